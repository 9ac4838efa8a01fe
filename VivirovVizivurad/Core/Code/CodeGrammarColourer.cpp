#include "VivirovVizivurad/Core/Code/CodeGrammarColourer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <mutex>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Syntax/SyntaxHighlighter.h"

namespace vivirov {

namespace {
// One thread colours for every editor: parses are short, and an editor that
// closes mid-parse need not wait for it.
SerialQueue& colouringQueue() {
    static SerialQueue queue("code.colouring");
    return queue;
}

std::u16string utf16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}
} // namespace

// Touched on the colouring thread only, but for `latestRequest`.
struct CodeGrammarColourer::State {
    std::unique_ptr<SyntaxHighlighter> highlighter;
    std::atomic<uint64_t> latestRequest{0};
    std::atomic<size_t> dropped{0}; // read by the parser as its cancellation flag
};

CodeGrammarColourer::CodeGrammarColourer(QObject* parent) : QObject(parent) {}

CodeGrammarColourer::~CodeGrammarColourer() { stop(); }

std::optional<HighlightRun> CodeGrammarColourer::lookOf(SyntaxRole role) {
    auto run = [](CodeColorRole color, CodeFontRole font = CodeFontRole::base) {
        return HighlightRun{0, 0, color, font};
    };
    switch (role) {
    case SyntaxRole::keyword:
    case SyntaxRole::tag: return run(CodeColorRole::keyword);
    case SyntaxRole::string: return run(CodeColorRole::string);
    case SyntaxRole::comment: return run(CodeColorRole::comment, CodeFontRole::italic);
    case SyntaxRole::number:
    case SyntaxRole::constant: return run(CodeColorRole::number);
    case SyntaxRole::type:
    case SyntaxRole::function:
    case SyntaxRole::attribute: return run(CodeColorRole::type);
    case SyntaxRole::plain: break;
    }
    return std::nullopt;
}

void CodeGrammarColourer::start(const SyntaxLanguage& language, const QString& text) {
    stop();
    state_ = std::make_shared<State>();
    active_ = true;
    length_ = int(text.size());
    ++serial_;
    colouringQueue().async([state = state_, &language, text = utf16(text)]() mutable {
        state->highlighter = std::make_unique<SyntaxHighlighter>(language);
        static_assert(sizeof(std::atomic<size_t>) == sizeof(size_t));
        state->highlighter->setCancellationFlag(reinterpret_cast<const size_t*>(&state->dropped));
        state->highlighter->setText(std::move(text));
    });
}

void CodeGrammarColourer::stop() {
    if (state_) {
        state_->latestRequest = UINT64_MAX; // what is still queued does nothing
        state_->dropped = 1;                // and a parse under way stops
    }
    state_.reset();
    active_ = false;
    length_ = 0;
    ++serial_;
}

void CodeGrammarColourer::edit(int position, int removed, const QString& inserted) {
    if (!state_) return;
    length_ += int(inserted.size()) - removed;
    ++serial_;
    colouringQueue().async([state = state_, position, removed, inserted = utf16(inserted)] {
        if (state->latestRequest != UINT64_MAX) state->highlighter->edit(position, removed, inserted);
    });
}

void CodeGrammarColourer::request(int from, int to) {
    if (!state_) return;
    const uint64_t serial = serial_;
    const uint64_t ticket = ++state_->latestRequest;
    QPointer<CodeGrammarColourer> self(this);
    colouringQueue().async([state = state_, self, serial, ticket, from, to] {
        if (state->latestRequest != ticket) return; // a newer request is queued, or the text went
        std::vector<HighlightRun> runs;
        for (const SyntaxSpan& span : state->highlighter->spans(from, to))
            if (std::optional<HighlightRun> look = lookOf(span.role)) {
                look->start = span.start;
                look->length = span.length;
                runs.push_back(*look);
            }
        // A first screen coloured from the text's start alone: the whole
        // tree comes next, ready for the edits and scrolls that follow.
        if (!state->highlighter->parsed())
            colouringQueue().async([state] {
                if (state->latestRequest != UINT64_MAX) state->highlighter->parse();
            });
        // Handed to the application object, which outlives every editor;
        // whether this colourer still wants the runs is asked on its thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, state, serial, from, to, runs = std::move(runs)]() mutable {
                if (!self || self->state_ != state || self->serial_ != serial || !self->onColoured) return;
                self->onColoured(from, to, std::move(runs));
            },
            Qt::QueuedConnection);
    });
}

} // namespace vivirov
