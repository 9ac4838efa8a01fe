#pragma once
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeLanguage.h"
#include "VivirovVizivurad/Core/Code/CodeLineEndings.h"

namespace vivirov {

class CodeFindBar;
class CodeGrammarColourer;
struct HighlightRun;
struct SyntaxLanguage;
class CodeLineNumberRuler;
class CodeSelectionBridge;
class CodeSyntaxHighlighter;
class CodeTextView;

// The source editor: a text view with its gutter, the caret-line band, a
// find bar, Ctrl+S, and colouring at once for a text or language from the
// model and 0.25 s after the last keystroke while the user types. Files of a
// language with a built-in grammar (chosen by the path) are coloured by it
// instead, off the GUI thread, over what is shown plus a margin, and again
// after each keystroke.
//
// The model's text reaches the view through `sync`, which replaces the view's
// text only when it differs (the caret then goes to the start and colouring
// runs at once). An edit in the view writes the text back through
// `onTextEdited`, then runs `onUserEdit`. The text written back keeps the
// file's own line breaks ("\r\n", "\r", "\n") wherever the user did not edit.
class CodeEditorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHighlightDelayMs = 250;

    explicit CodeEditorView(CodeSelectionBridge* bridge = nullptr, QWidget* parent = nullptr);
    ~CodeEditorView() override;

    std::function<void(const QString&)> onTextEdited; // the binding's write
    std::function<void()> onUserEdit;                // after every user edit
    void setOnSave(std::function<void()> onSave);

    // Brings the editor up to date with the model's text and language;
    // `path` picks a grammar where one is built in.
    void sync(const QString& text, CodeLanguage language, std::string_view path = {});
    // The grammar colouring the text, if any ("cpp", "rust", …).
    const SyntaxLanguage* grammar() const { return grammar_; }
    // The text as the file would hold it.
    const QString& text() const { return text_; }

    CodeTextView* textView() const { return view_; }
    CodeLineNumberRuler* ruler() const;
    CodeFindBar* findBar() const { return findBar_; }
    // Colouring runs so far (a count for checks of the debounce).
    int colourings() const { return colourings_; }
    bool colouringPending() const { return debounce_.isActive(); }
    // Stretches a grammar has coloured so far (for checks that wait on one).
    int grammarColourings() const { return grammarColourings_; }
    // Whether the grammar is colouring now: not past the colouring limit.
    bool grammarRunning() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void userEdited();

    void colourNow(CodeLanguage language);
    bool withinColourLimit() const;
    // Hands the whole text to the grammar and asks for what is shown.
    void startGrammar();
    // Asks for the colours of what is shown plus a margin, unless they are
    // there already (or `always`).
    void requestShown(bool always);
    // Passes one change of the document on to the grammar.
    void forwardEdit(int position, int removed, int added);
    void grammarColoured(int from, int to, std::vector<HighlightRun> runs);

    CodeTextView* view_ = nullptr;
    CodeFindBar* findBar_ = nullptr;
    CodeSyntaxHighlighter* highlighter_ = nullptr;
    CodeGrammarColourer* colourer_ = nullptr;
    const SyntaxLanguage* grammar_ = nullptr;
    bool grammarLost_ = false;              // an edit it could not follow: start again
    int coveredFrom_ = 0, coveredTo_ = -1;  // coloured since the last edit (document offsets)
    int shownFrom_ = -1;                    // the first shown block's offset at the last look
    int grammarColourings_ = 0;
    QTimer debounce_;
    bool updatingFromModel_ = false;
    std::optional<CodeLanguage> lastLanguage_;
    int colourings_ = 0;
    int seenRevision_ = -1;
    struct Edit {
        int position, removed, added;
    };
    std::vector<Edit> pendingEdits_; // reported since the last look at the text
    // Carries the one edit the document reported over to `text_`; false
    // when it does not fit.
    bool followEdit(const Edit& edit);
    int blockCount_ = 1;              // the document's blocks at that look

    QString text_;  // with the file's line breaks
    QString spare_; // the text before the last edit, its buffer reused once the binding lets go of it
    CodeLineEndings::Kind fallback_ = CodeLineEndings::Kind::lf;
};

} // namespace vivirov
