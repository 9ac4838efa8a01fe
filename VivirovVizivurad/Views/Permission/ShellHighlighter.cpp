/*
 * Turns a shell command into coloured text for the permission card. `tokenize` splits the source,
 * `color` picks one colour per token from the theme palette at call time, `attributed` pairs
 * tokens with colours and puts a one-blank span between neighbours, and `render` writes those
 * spans into a QTextDocument. Runs of blanks and tabs therefore come out as a single blank.
 */
#include "VivirovVizivurad/Views/Permission/ShellHighlighter.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

// Function-local static, built once on first call; membership is an exact, case-sensitive match of
// the whole token.
const QStringList& ShellHighlighter::keywords() {
    static const QStringList words{
        "cd",    "ls",    "cat",   "echo",  "grep",    "rg",    "find",  "sed",   "awk",   "cp",
        "mv",    "rm",    "mkdir", "touch", "curl",    "wget",  "git",   "npm",   "pip",   "python",
        "python3", "swift", "cargo", "make", "chmod",  "chown", "tar",   "ssh",   "kill",  "ps",
        "sudo",  "export", "for",  "while", "if",      "then",  "do",    "done",  "fi",    "in"};
    return words;
}

const QStringList& ShellHighlighter::operators() {
    static const QStringList ops{"|", "||", "&&", ">", ">>", "<", "&", ";"};
    return ops;
}

// Splits on blanks and tabs outside quotes; a quote opened mid-word joins the same token, so `echo
// "a b" | x` gives echo, "a b", |, x. An unclosed quote swallows the rest of the input, line feeds
// included. Empty input gives no tokens.
std::vector<QString> ShellHighlighter::tokenize(const QString& source) {
    std::vector<QString> tokens;
    QString current;
    QChar quote;
    auto emitCurrent = [&] {
        if (!current.isEmpty()) tokens.push_back(current);
        current.clear();
    };
    for (QChar c : source) {
        if (!quote.isNull()) {
            current += c;
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            current += c;
            quote = c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            emitCurrent();
        } else if (c == QLatin1Char('\n')) {
            emitCurrent();
            tokens.push_back(QStringLiteral("\n"));
        } else {
            current += c;
        }
    }
    emitCurrent();
    return tokens;
}

QColor ShellHighlighter::color(const QString& token, bool isFirstWord) {
    const auto& palette = ThemeSnapshot::palette;
    if (token == QLatin1String("\n")) return Qt::transparent;
    // Rule order decides overlaps: a quoted token holding '/' is gold, and a keyword is crimson
    // even as the first word.
    if (operators().contains(token)) return palette.orange;
    if (token.startsWith(QLatin1Char('"')) || token.startsWith(QLatin1Char('\''))) return palette.gold;
    // A lone "-" is not an option and falls through to the later rules.
    if (token.startsWith(QLatin1String("--")) || (token.startsWith(QLatin1Char('-')) && token.size() > 1))
        return palette.cyan;
    if (keywords().contains(token)) return palette.crimson;
    // Checked before the path rule, so a first word like `./run.sh` is white rather than
    // path-coloured.
    if (isFirstWord) return QColor::fromRgbF(1, 1, 1, 0.92f);
    if (token.contains(QLatin1Char('/')) || token.startsWith(QLatin1Char('~')) || token.startsWith(QLatin1Char('.')))
        return pathColor();
    return QColor::fromRgbF(1, 1, 1, 0.80f);
}

std::vector<ShellHighlighter::Span> ShellHighlighter::attributed(const QString& source) {
    std::vector<Span> spans;
    bool firstWord = true;
    const QColor separator = QColor::fromRgbF(1, 1, 1, 0.80f);
    for (const QString& token : tokenize(source)) {
        // The blank span also sits on both sides of each line-feed token, so every following line
        // starts with a blank.
        if (!spans.empty()) spans.push_back({QStringLiteral(" "), separator});
        spans.push_back({token, color(token, firstWord)});
        // Only an operator starts a new command; the word after a line feed is not treated as a
        // first word.
        firstWord = operators().contains(token);
    }
    return spans;
}

void ShellHighlighter::render(const QString& source, QTextDocument& document, const QFont& font, double lineSpacing) {
    document.clear();
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    // LineDistanceHeight adds `lineSpacing` between lines; each new block reuses this format so
    // every line gets it.
    block.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    for (const Span& span : attributed(source)) {
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(span.color);
        if (span.text == QLatin1String("\n")) {
            cursor.insertBlock(block, format);
            continue;
        }
        cursor.insertText(span.text, format);
    }
}

} // namespace vivirov
