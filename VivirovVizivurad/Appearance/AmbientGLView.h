#pragma once
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QString>

#include <memory>

class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

namespace vivirov {

class VisibilityGate;

// An OpenGL view that animates on its own frame loop, only while it can be
// seen, with one shader program. Without an OpenGL context nothing is drawn;
// a program that does not build prints one line ("<name> init failed: ...")
// once per view, and the view draws nothing.
class AmbientGLView : public QOpenGLWidget, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    bool isAnimating() const;
    // Frames drawn so far.
    int frames() const { return frames_; }
    bool hasPipeline() const { return program_ != nullptr; }

protected:
    // `samples` for multisampling, `depth` for a depth buffer.
    AmbientGLView(const QString& name, int frameMillis, int samples, bool depth, QWidget* parent);
    ~AmbientGLView() override;

    // Builds the program, then calls `prepare` with the context current.
    void initializeGL() final;
    // The view's own GL objects, made once the program is built.
    virtual void prepare() {}
    // Frees them; the context is current.
    virtual void release() {}
    // Called when the gate opens or closes.
    virtual void visibilityChanged(bool) {}
    // The sources of the program.
    virtual const char* vertexSource() const = 0;
    virtual const char* fragmentSource() const = 0;

    // Starts a frame: clears to transparent and counts it; false when there
    // is no program to draw with.
    bool beginFrame(bool clearDepth = false);

    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLVertexArrayObject> vao_;
    // Derived views call this from their destructors, while their own GL
    // objects still exist.
    void teardown();

private:
    void releaseAll();

    QString name_;
    VisibilityGate* gate_;
    bool reportedFailure_ = false;
    int frames_ = 0;
};

} // namespace vivirov
