#pragma once
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "VivirovVizivurad/Core/Code/StopgapHighlighter.h"
#include "VivirovKit/Syntax/SyntaxRole.h"

namespace vivirov {

struct SyntaxLanguage;

// Colours a text with a tree-sitter grammar off the GUI thread. The text
// goes over once; after that only edits do, and the kept syntax tree is
// re-parsed where they fall. Colours are asked for one stretch at a time
// (what the editor shows) and come back on the GUI thread, as runs of the
// editor's colour roles. A request made before the last edit or text is
// answered with nothing, since its offsets no longer hold; of requests
// queued behind one another only the newest is worked out.
class CodeGrammarColourer : public QObject {
    Q_OBJECT

public:
    explicit CodeGrammarColourer(QObject* parent = nullptr);
    ~CodeGrammarColourer() override;

    // How a role looks in the editor; none for the base style.
    static std::optional<HighlightRun> lookOf(SyntaxRole role);

    // A new text (UTF-16, "\n" line breaks) in `language`; drops any earlier one.
    void start(const SyntaxLanguage& language, const QString& text);
    void stop();
    bool active() const { return active_; }
    // Replaces `removed` units at `position` with `inserted`.
    void edit(int position, int removed, const QString& inserted);
    // Asks for the runs of [from, to); `onColoured` gets them.
    void request(int from, int to);
    // The text's length as the colourer holds it (after the edits so far).
    int length() const { return length_; }

    std::function<void(int from, int to, std::vector<HighlightRun> runs)> onColoured;

private:
    struct State;
    std::shared_ptr<State> state_;
    bool active_ = false;
    int length_ = 0;
    uint64_t serial_ = 0; // bumped by every text and edit
};

} // namespace vivirov
