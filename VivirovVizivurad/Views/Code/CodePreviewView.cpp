/*
 * Shows the workspace's open file in one of four pages of a stacked widget: an empty state,
 * rendered Markdown, an artifact view for HTML and SVG, or read-only source under a language
 * header. `choose` maps the file to a Choice from its language and extension, and `sync` applies
 * that choice to the model's current file. The constructor builds every page up front except the
 * artifact view, which `sync` creates on the first HTML or SVG file, and then syncs once. Edits
 * reach `sync` through the model's signal while visible, and through `showEvent` after being
 * hidden.
 */
#include "VivirovVizivurad/Views/Code/CodePreviewView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Views/Code/CodeEmptyState.h"
#include "VivirovVizivurad/Core/Code/CodeLanguage.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Views/Markdown/MarkdownMessage.h"

namespace vivirov {

// No file gives the default Choice (nothing). Markdown is decided by language alone; HTML and SVG
// only when the language is plain. For example, "Page.SVG" with a plain language gives artifact
// with kind svg, while a plain "notes.txt" falls through to source.
CodePreviewView::Choice CodePreviewView::choose(const std::optional<OpenCodeFile>& file) {
    if (!file) return {};
    const CodeLanguage language = CodeLanguages::of(file->url);
    if (language == CodeLanguage::markdown) return {Mode::markdown};
    // Lowercased so "INDEX.HTM" matches "htm".
    const QString ext = QString::fromStdString(CodePath::extension(file->url)).toLower();
    if (language == CodeLanguage::plain && (ext == "html" || ext == "htm" || ext == "svg"))
        return {Mode::artifact, ext == "svg" ? ArtifactKind::svg : ArtifactKind::html};
    // Every other file, plain or not, shows as source; the kind stays html and is ignored in this
    // mode, and the header reads "Source · " plus the language's raw value.
    return {Mode::source, ArtifactKind::html,
            QStringLiteral("Source \u00B7 ") + QString::fromStdString(CodeLanguages::rawValue(language))};
}

CodePreviewView::CodePreviewView(CodeWorkspaceModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    frame->addWidget(stack_);
    empty_ = new CodeEmptyState(QStringLiteral("eye"), QStringLiteral("Nothing to preview"),
                                QStringLiteral("Open a file \u2014 Markdown renders here,\n"
                                               "HTML/SVG preview through the artifact canvas."));
    stack_->addWidget(empty_);

    markdownScroll_ = new QScrollArea;
    markdownScroll_->setFrameShape(QFrame::NoFrame);
    markdownScroll_->setWidgetResizable(true);
    auto* markdownPage = new QWidget;
    auto* markdownLayout = new QVBoxLayout(markdownPage);
    markdownLayout->setContentsMargins(24, 24, 24, 24);
    markdown_ = new MarkdownMessage(QString(), false);
    markdownLayout->addWidget(markdown_);
    // The stretch keeps short documents at the top of the page instead of spread over its height.
    markdownLayout->addStretch(1);
    markdownScroll_->setWidget(markdownPage);
    stack_->addWidget(markdownScroll_);

    artifactHolder_ = new QWidget;
    auto* artifactLayout = new QVBoxLayout(artifactHolder_);
    artifactLayout->setContentsMargins(8, 8, 8, 8);
    // The holder stays empty until `sync` meets the first HTML or SVG file.
    stack_->addWidget(artifactHolder_);

    sourcePage_ = new QWidget;
    auto* sourceLayout = new QVBoxLayout(sourcePage_);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->setSpacing(0);
    sourceHeader_ = new QLabel;
    sourceHeader_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    sourceHeader_->setContentsMargins(16, 8, 16, 8);
    // The header's colour is read once, here.
    sourceHeader_->setStyleSheet(
        QStringLiteral("color:%1;").arg(CodeViewParts::tertiary(this).name(QColor::HexArgb)));
    sourceLayout->addWidget(sourceHeader_);
    source_ = new QPlainTextEdit;
    source_->setReadOnly(true);
    source_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    source_->setFrameShape(QFrame::NoFrame);
    source_->setFont(CodeViewParts::monospace(12));
    source_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;}"));
    auto* sourceInset = new QVBoxLayout;
    sourceInset->setContentsMargins(16, 0, 16, 16);
    sourceInset->addWidget(source_);
    sourceLayout->addLayout(sourceInset, 1);
    stack_->addWidget(sourcePage_);

    // Every edit re-announces the file; a hidden preview catches up when shown.
    connect(&model_, &CodeWorkspaceModel::openFileChanged, this, [this] {
        if (isVisible()) sync();
    });
    // Without this first sync the stack would show its first page whatever the model holds.
    sync();
}

void CodePreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up with edits announced while the preview was hidden, since the signal handler skips
    // them.
    sync();
}

// `file` is dereferenced only in the non-nothing modes, which `choose` returns only when a file is
// open.
void CodePreviewView::sync() {
    const auto& file = model_.openFile();
    shown_ = choose(file);
    switch (shown_.mode) {
    case Mode::nothing: stack_->setCurrentWidget(empty_); break;
    case Mode::markdown:
        // Comparing first means a re-announced but unchanged file does not render the Markdown
        // again.
        if (markdown_->content() != file->text) markdown_->setContent(file->text, false);
        stack_->setCurrentWidget(markdownScroll_);
        break;
    case Mode::artifact: {
        // One id per file: the page reloads only when the text changes.
        if (artifactUrl_ != file->url) {
            artifactUrl_ = file->url;
            // A new id only when the URL changes, so edits to the same file keep the same artifact
            // id.
            artifactId_ = UUID::random();
        }
        Artifact artifact;
        artifact.id = artifactId_;
        artifact.kind = shown_.kind;
        artifact.title = CodePath::lastComponent(file->url);
        artifact.content = file->text.toStdString();
        artifact.isStreaming = false;
        if (!artifact_) {
            // Created without a parent; adding it to the holder's layout reparents it to the
            // holder.
            artifact_ = new ArtifactView(artifact, nullptr, nullptr, false);
            artifactHolder_->layout()->addWidget(artifact_);
        } else {
            artifact_->setArtifact(artifact);
        }
        stack_->setCurrentWidget(artifactHolder_);
        break;
    }
    case Mode::source:
        sourceHeader_->setText(shown_.sourceHeader);
        // Set only when the text differs, so re-announcing an unchanged file does not reload the
        // editor and drop its selection and scroll position.
        if (source_->toPlainText() != file->text) source_->setPlainText(file->text);
        stack_->setCurrentWidget(sourcePage_);
        break;
    }
}

} // namespace vivirov
