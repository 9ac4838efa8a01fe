#include "VivirovVizivurad/Core/Markdown/InlineMarkdown.h"

#include "VivirovVizivurad/Core/Look/SystemFont.h"

#include <QTextBlock>
#include <QTextDocument>

#include <map>
#include <tuple>

namespace vivirov {

namespace {

struct Style {
    bool strong = false, emphasis = false, strikethrough = false;
    QString link;
};

bool isAsciiPunct(QChar c) { return c.unicode() < 128 && (c.isPunct() || c.isSymbol()); }
bool isSpaceAt(QStringView t, qsizetype i) { return i < 0 || i >= t.size() || t[i].isSpace(); }
bool isWordAt(QStringView t, qsizetype i) { return i >= 0 && i < t.size() && t[i].isLetterOrNumber(); }

qsizetype runLength(QStringView t, qsizetype i, qsizetype end) {
    qsizetype j = i;
    while (j < end && t[j] == t[i]) ++j;
    return j - i;
}

// Nesting past this depth is taken literally: deeper levels cost a pass
// over their text each, and no reader nests styles this far.
constexpr int kMaxDepth = 24;

// The parse keeps to time linear in the text (times the depth bound): a
// bracket's partner and the end of a link target are found from tables
// built once, and a search for a closing run that failed is not repeated
// for a later opener of the same kind, which would fail again.
class Parser {
public:
    explicit Parser(QStringView text) : t_(text) {
        const qsizetype n = t_.size();
        bracketClose_.assign(size_t(n), -1);
        std::vector<qsizetype> open;
        for (qsizetype j = 0; j < n; ++j) {
            if (t_[j] == u'\\') { ++j; continue; }
            if (t_[j] == u'[') open.push_back(j);
            else if (t_[j] == u']' && !open.empty()) {
                bracketClose_[size_t(open.back())] = j;
                open.pop_back();
            }
        }
        targetStop_.assign(size_t(n) + 1, n);
        for (qsizetype j = n - 1; j >= 0; --j)
            targetStop_[size_t(j)] = t_[j] == u')' || t_[j].isSpace() ? j : targetStop_[size_t(j) + 1];
    }

    std::vector<InlineRun> run() {
        parse(0, t_.size(), Style{});
        flush(Style{});
        return std::move(out_);
    }

private:
    void flush(const Style& style) {
        if (pending_.isEmpty()) return;
        append(pending_, style, false);
        pending_.clear();
    }

    void append(const QString& text, const Style& style, bool code) {
        InlineRun next{text, style.strong, style.emphasis, style.strikethrough, code, style.link};
        if (!out_.empty()) {
            InlineRun& last = out_.back();
            InlineRun probe = last;
            probe.text = text;
            if (probe == next) {
                last.text += text;
                return;
            }
        }
        out_.push_back(std::move(next));
    }

    // Searches are made from just after a whole run of their character, so
    // one that found nothing from `from` finds nothing from any later start
    // either, up to the same end.
    struct SearchKey {
        char16_t c;
        qsizetype n, end;
        bool operator<(const SearchKey& o) const { return std::tie(c, n, end) < std::tie(o.c, o.n, o.end); }
    };
    bool knownToFail(const SearchKey& key, qsizetype from) const {
        auto it = failedFrom_.find(key);
        return it != failedFrom_.end() && it->second <= from;
    }
    void noteFailure(const SearchKey& key, qsizetype from) {
        auto [it, added] = failedFrom_.emplace(key, from);
        if (!added) it->second = std::min(it->second, from);
    }

    // A closing run of exactly `n` copies of `c` after `from`, or -1.
    qsizetype findCloser(QChar c, qsizetype n, qsizetype from, qsizetype end) {
        const SearchKey key{c.unicode(), n, end};
        if (knownToFail(key, from)) return -1;
        for (qsizetype j = from; j < end;) {
            if (t_[j] == u'\\') { j += 2; continue; }
            if (t_[j] != c) { ++j; continue; }
            const qsizetype len = runLength(t_, j, end);
            const bool rightFlanking = !isSpaceAt(t_, j - 1);
            const bool wordAfter = c == u'_' && isWordAt(t_, j + len);
            if (len == n && rightFlanking && !wordAfter && j > from) return j;
            j += len;
        }
        noteFailure(key, from);
        return -1;
    }

    // The end of a code span opened by `n` backticks, or -1.
    qsizetype findCodeClose(qsizetype n, qsizetype from, qsizetype end) {
        const SearchKey key{u'`', n, end};
        if (knownToFail(key, from)) return -1;
        for (qsizetype j = from; j < end;) {
            if (t_[j] != u'`') { ++j; continue; }
            const qsizetype len = runLength(t_, j, end);
            if (len == n) return j;
            j += len;
        }
        noteFailure(key, from);
        return -1;
    }

    // The bracket that balances the one at `open`, when it lies before `end`.
    qsizetype findBracketClose(qsizetype open, qsizetype end) const {
        const qsizetype close = bracketClose_[size_t(open)];
        return close >= 0 && close < end ? close : -1;
    }

    void parse(qsizetype i, qsizetype end, const Style& style) {
        while (i < end) {
            const QChar c = t_[i];
            if (c == u'\\' && i + 1 < end && isAsciiPunct(t_[i + 1])) {
                pending_ += t_[i + 1];
                i += 2;
            } else if (c == u'`') {
                const qsizetype n = runLength(t_, i, end);
                const qsizetype close = findCodeClose(n, i + n, end);
                if (close < 0) {
                    pending_ += t_.sliced(i, n);
                    i += n;
                    continue;
                }
                flush(style);
                append(t_.sliced(i + n, close - i - n).toString(), style, true);
                i = close + n;
            } else if (c == u'[') {
                const qsizetype close = depth_ < kMaxDepth ? findBracketClose(i, end) : -1;
                qsizetype target = -1;
                if (close > i && close + 1 < end && t_[close + 1] == u'(') {
                    const qsizetype stop = targetStop_[size_t(close) + 2];
                    if (stop < end && t_[stop] == u')') target = stop;
                }
                if (target < 0) {
                    pending_ += c;
                    ++i;
                    continue;
                }
                flush(style);
                Style inner = style;
                inner.link = t_.sliced(close + 2, target - close - 2).toString();
                ++depth_;
                parse(i + 1, close, inner);
                --depth_;
                flush(inner);
                i = target + 1;
            } else if (c == u'*' || c == u'_' || c == u'~') {
                const qsizetype n = runLength(t_, i, end);
                const bool leftFlanking = !isSpaceAt(t_, i + n);
                const bool wordBefore = c == u'_' && isWordAt(t_, i - 1);
                const bool usable = c == u'~' ? n == 2 : n <= 3;
                const qsizetype close = usable && leftFlanking && !wordBefore && depth_ < kMaxDepth
                                            ? findCloser(c, n, i + n, end)
                                            : -1;
                if (close < 0) {
                    pending_ += t_.sliced(i, n);
                    i += n;
                    continue;
                }
                flush(style);
                Style inner = style;
                if (c == u'~') inner.strikethrough = true;
                if (c != u'~' && n != 2) inner.emphasis = true;
                if (c != u'~' && n >= 2) inner.strong = true;
                ++depth_;
                parse(i + n, close, inner);
                --depth_;
                flush(inner);
                i = close + n;
            } else {
                pending_ += c;
                ++i;
            }
        }
        flush(style);
    }

    QStringView t_;
    QString pending_;
    std::vector<InlineRun> out_;
    std::vector<qsizetype> bracketClose_; // for each "[", its balancing "]" or -1
    std::vector<qsizetype> targetStop_;   // from each position, the next ")" or space
    std::map<SearchKey, qsizetype> failedFrom_;
    int depth_ = 0;
};

bool wellFormed(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Gives every fragment that `takes` the foreground `colour`, in place.
template <typename Takes>
void recolourWhere(QTextDocument& document, const QColor& colour, Takes takes) {
    // The ranges first: recolouring merges fragments under the iterator.
    std::vector<std::pair<int, int>> ranges;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment fragment = it.fragment();
                fragment.isValid() && fragment.charFormat().foreground().color() != colour && takes(fragment.charFormat()))
                ranges.emplace_back(fragment.position(), fragment.position() + fragment.length());
    QTextCharFormat format;
    format.setForeground(colour);
    for (auto [from, to] : ranges) {
        QTextCursor cursor(&document);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

} // namespace

void InlineMarkdown::recolourLinks(QTextDocument& document, const QColor& linkColor) {
    recolourWhere(document, linkColor, [](const QTextCharFormat& format) { return format.isAnchor(); });
}

void InlineMarkdown::recolourInk(QTextDocument& document, const QColor& from, const QColor& to) {
    recolourWhere(document, to, [&](const QTextCharFormat& format) {
        return !format.isAnchor() && format.foreground().color() == from;
    });
}

std::optional<std::vector<InlineRun>> InlineMarkdown::parse(QStringView text) {
    if (!wellFormed(text)) return std::nullopt;
    return Parser(text).run();
}

void InlineMarkdown::insert(QTextCursor& cursor, QStringView text, const QTextCharFormat& base,
                            const QColor& linkColor) {
    const auto runs = parse(text);
    if (!runs) {
        cursor.insertText(text.toString(), base);
        return;
    }
    const int pixels = base.font().pixelSize() > 0 ? base.font().pixelSize() : 13;
    // The layout itemises a line once per style change in it, each time over
    // the whole line: a line of thousands of changes (a reply of "*_[`" over
    // and over) would take seconds. Past this many, the rest of a line is plain.
    constexpr int maxStylesPerLine = 128;
    int stylesInLine = 0;
    // One edit for the layout: laid out after every piece, a line would be
    // itemised again for each.
    cursor.beginEditBlock();
    for (const InlineRun& run : *runs) {
        QTextCharFormat format = base;
        if (run.code) format.setFont(systemFont(pixels, QFont::Normal, FontDesign::monospaced));
        if (run.strong) format.setFontWeight(QFont::Bold);
        if (run.emphasis) format.setFontItalic(true);
        if (run.strikethrough) format.setFontStrikeOut(true);
        if (!run.link.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(run.link);
            format.setForeground(linkColor);
            format.setFontUnderline(true);
        }
        const bool styled = format != base;
        for (qsizetype from = 0; from < run.text.size();) {
            qsizetype feed = run.text.indexOf(u'\n', from);
            const qsizetype to = feed < 0 ? run.text.size() : feed + 1;
            if (styled) ++stylesInLine;
            cursor.insertText(run.text.sliced(from, to - from), stylesInLine > maxStylesPerLine ? base : format);
            if (feed >= 0) stylesInLine = 0;
            from = to;
        }
    }
    cursor.endEditBlock();
}

} // namespace vivirov
