#pragma once
#include <QWidget>

#include <functional>

#include "VivirovKit/Agentic/ArtifactEngine.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

class ArtifactView;

// One artifact large over the whole stage, on a dimmed backdrop; a click on
// the backdrop or the artifact's close control ends it. It comes and goes on
// the window's spring, growing from 98.5 % about its centre while the
// backdrop fades (the page itself, drawn by the web engine, takes no fade).
class ArtifactFocusOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxArtifactWidth = 1100;
    static constexpr int margin = 40;
    static constexpr double startScale = 0.985;

    ArtifactFocusOverlay(const Artifact& artifact, std::function<void()> onClose, QWidget* parent = nullptr);

    ArtifactView* artifactView() const { return view_; }
    // Comes in; or goes out, takes no more input and then calls `gone`.
    void appear();
    void leave(std::function<void()> gone);
    // 0 (gone) to 1 (in place).
    double presence() const { return motion_.value(presence_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    std::function<void()> onClose_;
    ArtifactView* view_;
    MotionDriver motion_{this};
    MotionDriver::Channel presence_ = motion_.add(0);
    std::function<void()> gone_;
};

} // namespace vivirov
