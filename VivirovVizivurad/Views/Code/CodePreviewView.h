#pragma once
#include <QWidget>

#include <optional>

#include "VivirovKit/Agentic/ArtifactEngine.h"
#include "VivirovVizivurad/Core/Code/OpenCodeFile.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;

namespace vivirov {

class ArtifactView;
class CodeEmptyState;
class CodeWorkspaceModel;
class MarkdownMessage;

// The dock's Preview: the open file as it reads now, saved or not, as
// formatted Markdown, as a web page (HTML and SVG), or as its source.
class CodePreviewView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { nothing, markdown, artifact, source };
    struct Choice {
        Mode mode = Mode::nothing;
        ArtifactKind kind = ArtifactKind::html; // for `artifact`
        QString sourceHeader;                   // for `source`: "Source · swift"
        bool operator==(const Choice&) const = default;
    };
    static Choice choose(const std::optional<OpenCodeFile>& file);

    explicit CodePreviewView(CodeWorkspaceModel& model, QWidget* parent = nullptr);

    Mode mode() const { return shown_.mode; }
    ArtifactView* artifactView() const { return artifact_; }
    CodeEmptyState* emptyState() const { return empty_; }
    QLabel* sourceHeader() const { return sourceHeader_; }
    QPlainTextEdit* sourceText() const { return source_; }
    MarkdownMessage* markdown() const { return markdown_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();

    CodeWorkspaceModel& model_;
    Choice shown_;
    QStackedWidget* stack_;
    CodeEmptyState* empty_;
    QScrollArea* markdownScroll_;
    MarkdownMessage* markdown_;
    QWidget* artifactHolder_;
    ArtifactView* artifact_ = nullptr;
    std::string artifactUrl_;
    UUID artifactId_;
    QWidget* sourcePage_;
    QLabel* sourceHeader_;
    QPlainTextEdit* source_;
};

} // namespace vivirov
