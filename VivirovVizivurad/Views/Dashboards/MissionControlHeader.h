#pragma once
#include <QWidget>

#include "VivirovVizivurad/Core/Activity/AgentActivityViewModel.h"

namespace vivirov {

class RollingText;

// The panel's top line: the status dot, "MISSION CONTROL", and the running
// model with its rate, or "IDLE". It repaints only when what it shows changes;
// the rate's changed digits roll like a counter.
class MissionControlHeader : public QWidget {
    Q_OBJECT
public:
    explicit MissionControlHeader(QWidget* parent = nullptr);
    void setLook(const AgentActivityViewModel::Header& look);
    const AgentActivityViewModel::Header& look() const { return look_; }
    int paintCount() const { return paints_; }
    const RollingText& rate() const { return *rate_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRate();

    AgentActivityViewModel::Header look_;
    int paints_ = 0;
    RollingText* rate_;
};

} // namespace vivirov
