#pragma once
#include <QAbstractButton>

#include <cstdint>

namespace vivirov {

class SwarmOrchestrator;
class VizivuradEngine;

// The heads-up chip shown while the inspector is hidden: the engine's
// matrix hit counter and the stream's token rate. Clicking it is the
// owner's business (it brings the inspector back).
class RuzorAvirHUDChip : public QAbstractButton {
    Q_OBJECT
public:
    RuzorAvirHUDChip(VizivuradEngine& engine, SwarmOrchestrator& swarm, QWidget* parent = nullptr);

    // "SG 42": all 64 bits as an unsigned decimal.
    static QString hitsText(uint64_t hits);
    // "24 t/s".
    static QString rateText(double tps);

    QString hits() const { return hits_; }
    QString rate() const { return rate_; }
    // Whether the dot is cyan: the counter has seen a hit.
    bool live() const { return live_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QFont hitsFont() const;
    QFont rateFont() const;

    VizivuradEngine& engine_;
    SwarmOrchestrator& swarm_;
    QString hits_;
    QString rate_;
    bool live_ = false;
};

} // namespace vivirov
