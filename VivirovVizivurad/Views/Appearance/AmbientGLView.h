#pragma once
#include <QOpenGLExtraFunctions>
#include <QImage>
#include <QString>
#include <QWidget>


#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

namespace vivirov {

class VisibilityGate;

// A view drawn with OpenGL on its own frame loop, only while it can be seen,
// with one shader program. The frame is drawn offscreen, read back and
// painted as an image, so the window stays an ordinary raster window: a GL
// widget inside it would have the whole window composed by OpenGL for every
// small frame, which on a software renderer costs a core. Where the platform
// has no OpenGL the view stays an empty widget; a program that does not
// build prints one line ("[vivirov] <name> init failed: ...") once per view,
// and the view draws nothing. A view that can stand still instead (see
// `drawStillsWithoutHardwareGL`) paints a still image with the processor
// where OpenGL is missing, software or broken, and only when it changes.
class AmbientGLView : public QWidget, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    ~AmbientGLView() override;

    bool isAnimating() const;
    // Frames drawn so far.
    int frames() const { return frames_; }
    bool hasPipeline() const { return program_ != nullptr; }
    // The view itself where it draws with OpenGL, none without OpenGL.
    QWidget* surface() { return openGLAvailable() ? this : nullptr; }
    // The last frame drawn (device pixels); null before the first.
    const QImage& lastFrame() const { return frame_; }
    // Whether the view's GL context exists (made at its first paint).
    bool contextReady() const { return context_ != nullptr; }
    // Whether OpenGL contexts can be made here (asked once).
    static bool openGLAvailable();
    // Whether the view paints stills instead of GL frames.
    bool drawsStills() const;
    // Stills painted so far.
    int stills() const { return stills_; }

protected:
    // `samples` for multisampling, `depth` for a depth buffer.
    AmbientGLView(const QString& name, int frameMillis, int samples, bool depth, QWidget* parent);

    // The view's own GL objects, made once the program is built, and freed
    // with the context current.
    virtual void prepare() {}
    virtual void release() {}
    // Draws one frame with the program; the target is cleared already.
    virtual void paintFrame() = 0;
    // Paints the still on a transparent image of the view's device pixels
    // (its device pixel ratio set).
    virtual void paintStill(QImage&) {}
    // Called from a derived constructor: without hardware OpenGL the view
    // paints stills, with no frame loop, and repaints on `update()`.
    void drawStillsWithoutHardwareGL();
    // Whether a view that draws stills repaints them on its frame loop, for
    // a still that moves only while something flows (off by default).
    void setStillsLoop(bool looping);
    // Repaints the view after a change of what it shows: a still is painted
    // afresh only after this (or on its loop), else the last one is reused.
    void redraw();
    // Called when the gate opens or closes.
    virtual void visibilityChanged(bool) {}
    virtual const char* vertexSource() const = 0;
    virtual const char* fragmentSource() const = 0;
    // Derived views call this from their destructors, while their own GL
    // objects still exist.
    void teardown();
    // The view's device pixels per point, 2 until it is in a window.
    double backingScale() const;
    void paintEvent(QPaintEvent* event) override;

    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLVertexArrayObject> vao_;

private:
    bool makeCurrent();
    void initializeSurface();
    void paintSurface();
    void releaseAll();

    QString name_;
    int samples_;
    bool depth_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> offscreen_;
    std::unique_ptr<QOpenGLFramebufferObject> target_;
    QImage frame_;
    bool initialized_ = false;
    VisibilityGate* gate_;
    bool reportedFailure_ = false;
    bool stillFallback_ = false;
    bool programFailed_ = false;
    bool stillStale_ = true;
    int frames_ = 0;
    int stills_ = 0;
};

} // namespace vivirov
