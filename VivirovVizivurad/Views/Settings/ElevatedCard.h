#pragma once
#include <QColor>
#include <QWidget>

#include <optional>

#include "VivirovVizivurad/Views/Appearance/RefinedElevation.h"

namespace vivirov {

// A card of the settings screens: its children on the raised card look
// (corner 12), with an optional coloured ring.
class ElevatedCard : public QWidget {
    Q_OBJECT
public:
    explicit ElevatedCard(QWidget* parent = nullptr);

    void setRing(std::optional<QColor> ring, double width);
    const RefinedElevation& elevation() const { return elevation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RefinedElevation elevation_;
};

} // namespace vivirov
