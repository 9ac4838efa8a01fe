/*
 * Turns a finished message into clickable file citations: tokenize splits the text into plain and
 * path-like runs, resolve drops a trailing line number and expands a tilde, and attributed writes
 * the runs into a document, linking only runs that resolve to something that exists. The
 * constructor runs these in that order. It shows the linked document when at least one link was
 * made, and the message's Markdown otherwise. Clicks from either view reach open, which hands
 * local files to the revealer and any other URL to the desktop.
 */
#include "VivirovVizivurad/Views/Markdown/FileCitationText.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCursor>
#include <QVBoxLayout>
#include <pwd.h>
#include <unistd.h>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Platform/FileReveal.h"
#include "VivirovVizivurad/Views/Markdown/FittedTextView.h"
#include "VivirovVizivurad/Views/Markdown/MarkdownMessage.h"

namespace vivirov {

namespace {
// One pattern, built once and shared. A run starts with a tilde or one of the listed root folders,
// goes on until whitespace, a closing bracket or a quote, and may end with a colon and digits, so
// "(/tmp/a.txt:12)" yields "/tmp/a.txt:12".
const QRegularExpression& pathPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(?:~|/Users|/tmp|/var|/opt|/private)[^\\s\\]\\)\"']+(?::\\d+)?"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// A path starts the text or follows a blank, an opening bracket or a quote;
// a prefix inside a word or a web address ("https://host/var/...") is no path.
bool startsPath(const QString& text, qsizetype at) {
    if (at == 0) return true;
    const QChar before = text[at - 1];
    return before.isSpace() || QStringLiteral("([{<\"'`").contains(before);
}
} // namespace

std::vector<FileCitationText::Run> FileCitationText::tokenize(const QString& text) {
    std::vector<Run> runs;
    qsizetype cursor = 0;
    auto matches = pathPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // A match that fails startsPath is skipped without moving cursor, so its text joins the
        // next plain run and the runs still join back into the whole text.
        if (!startsPath(text, match.capturedStart())) continue;
        if (match.capturedStart() > cursor)
            runs.push_back(Run{text.sliced(cursor, match.capturedStart() - cursor), false});
        runs.push_back(Run{match.captured(), true});
        cursor = match.capturedEnd();
    }
    // With no accepted match, the whole text, even an empty one, is a single plain run.
    if (runs.empty()) return {Run{text, false}};
    if (cursor < text.size()) runs.push_back(Run{text.sliced(cursor), false});
    return runs;
}

QString FileCitationText::expandTilde(const QString& path) {
    if (!path.startsWith(u'~')) return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~name/x" the user is "name" and rest is "/x". A bare "~" or "~/x" leaves user empty and
    // uses the current home.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.sliced(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // An unknown user or a failed lookup keeps the path as written; resolve then links it only if
    // that literal path exists.
    if (getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return path;
    return QString::fromLocal8Bit(found->pw_dir) + rest;
}

QString FileCitationText::resolve(const QString& pathRun) {
    static const QRegularExpression lineNumber(QStringLiteral(":\\d+$"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString path = pathRun;
    // Example: "~/a.txt:12" loses ":12" here and becomes the home folder plus "/a.txt" below; a
    // path without a line number is unchanged.
    path.remove(lineNumber);
    path = expandTilde(path);
    return QFileInfo::exists(path) ? path : QString();
}

int FileCitationText::attributed(const std::vector<Run>& runs, QTextDocument& document) {
    document.clear();
    QTextCursor cursor(&document);
    int linked = 0;
    for (const Run& run : runs) {
        const QString path = run.isPath ? resolve(run.text) : QString();
        if (path.isEmpty()) {
            // Each plain run gets a fresh format, so the link format of a preceding run does not
            // carry over.
            cursor.insertText(run.text, QTextCharFormat());
            continue;
        }
        QTextCharFormat link;
        link.setAnchor(true);
        // The href is a file URL, so open sees isLocalFile and passes it to the revealer.
        link.setAnchorHref(QUrl::fromLocalFile(path).toString());
        link.setForeground(ThemeSnapshot::palette.cyan);
        link.setFontUnderline(true);
        cursor.insertText(run.text, link);
        ++linked;
    }
    return linked;
}

FileCitationText::FileCitationText(const QString& text, bool isUser, QWidget* parent) : QWidget(parent) {
    // This is the default revealer. setRevealer may replace it, and open reads it only when a link
    // is clicked.
    reveal_ = [](const QUrl& url) { FileReveal().reveal(url); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    const std::vector<Run> runs = tokenize(text);
    // Only a path that resolved to a link gives up the message's Markdown: an
    // unlinked "~5" or a stray "/tmp" keeps headings, emphasis and code blocks.
    auto* links = new FittedTextView(this);
    if (attributed(runs, *links->document()) > 0) {
        showsLinks_ = true;
        links->breakUnbrokenRuns();
        connect(links, &QTextBrowser::anchorClicked, this, &FileCitationText::open);
        content_ = links;
    } else {
        // Nothing was linked, so the unused view is dropped and a Markdown view is built in its
        // place; an empty message shows an ellipsis.
        delete links;
        auto* markdown = new MarkdownMessage(text.isEmpty() ? QStringLiteral("…") : text, isUser, this);
        connect(markdown, &MarkdownMessage::linkActivated, this, &FileCitationText::open);
        content_ = markdown;
    }
    column->addWidget(content_);
}

void FileCitationText::open(const QUrl& url) {
    // Local files go to the revealer; other links, such as web links from the Markdown view, open
    // in the desktop's handler.
    if (url.isLocalFile()) reveal_(url);
    else QDesktopServices::openUrl(url);
}

} // namespace vivirov
