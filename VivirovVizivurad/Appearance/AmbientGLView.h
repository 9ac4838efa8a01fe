#pragma once
#include <QOpenGLExtraFunctions>
#include <QString>
#include <QWidget>

#include <memory>

class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;
class QOpenGLWidget;

namespace vivirov {

class VisibilityGate;

// A view drawn with OpenGL on its own frame loop, only while it can be seen,
// with one shader program. Where the platform has no OpenGL the view stays
// an empty widget (no GL surface is made at all); a program that does not
// build prints one line ("[vivirov] <name> init failed: ...") once per view,
// and the view draws nothing.
class AmbientGLView : public QWidget, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    ~AmbientGLView() override;

    bool isAnimating() const;
    // Frames drawn so far.
    int frames() const { return frames_; }
    bool hasPipeline() const { return program_ != nullptr; }
    // The GL surface, none without OpenGL.
    QOpenGLWidget* surface() const { return surface_; }
    // Whether OpenGL contexts can be made here (asked once).
    static bool openGLAvailable();

protected:
    // `samples` for multisampling, `depth` for a depth buffer.
    AmbientGLView(const QString& name, int frameMillis, int samples, bool depth, QWidget* parent);

    // The view's own GL objects, made once the program is built, and freed
    // with the context current.
    virtual void prepare() {}
    virtual void release() {}
    // Draws one frame with the program; the target is cleared already.
    virtual void paintFrame() = 0;
    // Called when the gate opens or closes.
    virtual void visibilityChanged(bool) {}
    virtual const char* vertexSource() const = 0;
    virtual const char* fragmentSource() const = 0;
    // Derived views call this from their destructors, while their own GL
    // objects still exist.
    void teardown();
    // The surface's device pixels per point, 2 until it is in a window.
    double backingScale() const;

    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLVertexArrayObject> vao_;

private:
    friend class AmbientSurface;
    void initializeSurface();
    void paintSurface();
    void releaseAll();

    QString name_;
    bool depth_;
    QOpenGLWidget* surface_ = nullptr;
    VisibilityGate* gate_;
    bool reportedFailure_ = false;
    int frames_ = 0;
};

} // namespace vivirov
