#pragma once
#include <QWidget>

#include <functional>

#include "VivirovKit/Agentic/ArtifactEngine.h"

namespace vivirov {

class ArtifactView;

// One artifact large over the whole stage, on a dimmed backdrop; a click on
// the backdrop or the artifact's close control ends it.
class ArtifactFocusOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxArtifactWidth = 1100;
    static constexpr int margin = 40;

    ArtifactFocusOverlay(const Artifact& artifact, std::function<void()> onClose, QWidget* parent = nullptr);

    ArtifactView* artifactView() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> onClose_;
    ArtifactView* view_;
};

} // namespace vivirov
