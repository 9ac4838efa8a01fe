/*
 * Lists a workspace folder's top level for the panel. Raw names come from readdir as bytes; they
 * are decoded, filtered, and partly sorted by the code points of their composed form. Only the
 * first `cap` names are stat'ed, becoming entries that keep both the decoded name and the raw
 * bytes. `icon` maps an extension to a symbol name.
 */
#include "VivirovVizivurad/Core/Workspace/WorkspaceListing.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace vivirov {
namespace {

// Puts UTF-16 units in code-point order: surrogates above the rest of the BMP.
char16_t codePointRank(char16_t unit) {
    // UTF-16 order puts a character above U+FFFF, which is stored as surrogates from 0xD800, below
    // one such as U+FF01. Moving 0xD800–0xDFFF to 0xF800–0xFFFF, and 0xE000–0xFFFF down to
    // 0xD800–0xF7FF, ranks surrogates above every other BMP unit, as code-point order does.
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit + 0x2000;
    if (unit >= 0xE000) return unit - 0x800;
    return unit;
}

bool isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString composed(const QString& name) {
    // ASCII names skip normalization, which cannot change them.
    return isAscii(name) ? name : name.normalized(QString::NormalizationForm_C);
}

} // namespace

QList<QByteArray> WorkspaceListing::listNames(const QString& root) {
    QList<QByteArray> names;
    DIR* dir = ::opendir(QFile::encodeName(root).constData());
    if (!dir) return names;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        // Drops only "." and ".."; other dotted names are left to `isSkipped`.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        names.push_back(QByteArray(name));
    }
    ::closedir(dir);
    return names;
}

bool WorkspaceListing::isSkipped(const QString& name) {
    static const QStringList tools{QStringLiteral(".git"), QStringLiteral("node_modules"), QStringLiteral(".build"),
                                   QStringLiteral("DerivedData"), QStringLiteral(".DS_Store")};
    // Any name that starts with a dot is dropped, so of the listed names only node_modules and
    // DerivedData are dropped by the list itself.
    return name.startsWith(QLatin1Char('.')) || tools.contains(name);
}

bool WorkspaceListing::lessByCodePoint(const QString& a, const QString& b) {
    // Composing both sides first makes a precomposed "é" and an "e" plus a combining accent
    // compare as equal.
    const QString left = composed(a), right = composed(b);
    return std::lexicographical_compare(left.utf16(), left.utf16() + left.size(), right.utf16(),
                                        right.utf16() + right.size(), [](char16_t x, char16_t y) {
                                            return codePointRank(x) < codePointRank(y);
                                        });
}

std::vector<WorkspaceEntry> WorkspaceListing::scan(const QString& root) {
    std::vector<WorkspaceEntry> entries;
    if (root.isEmpty()) return entries;
    struct Listed {
        QString name;
        QByteArray bytes;
    };
    std::vector<Listed> listed;
    for (QByteArray& bytes : listNames(root)) {
        QString name = QFile::decodeName(bytes);
        if (!isSkipped(name)) listed.push_back({std::move(name), std::move(bytes)});
    }
    // Only the first `cap` positions are sorted into order. The rest are left unordered and
    // discarded, which costs less than a full sort for a large folder.
    const auto kept = listed.begin() + std::min<ptrdiff_t>(cap, ptrdiff_t(listed.size()));
    std::partial_sort(listed.begin(), kept, listed.end(),
                      [](const Listed& a, const Listed& b) { return lessByCodePoint(a.name, b.name); });
    // A slash is added only when missing, so a join reads "root/name" and never "root//name".
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const QByteArray baseBytes = QFile::encodeName(base);
    for (auto it = listed.begin(); it != kept; ++it) {
        const QString path = base + it->name;
        struct stat info {};
        // A name gone since the listing reads as a file.
        const bool isDir = ::stat((baseBytes + it->bytes).constData(), &info) == 0 && S_ISDIR(info.st_mode);
        // Both `id` and `path` are the full path.
        entries.push_back({path, it->name, path, isDir, it->bytes});
    }
    return entries;
}

QString WorkspaceListing::icon(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name with no dot gets an empty extension and so "doc". "A.TAR.GZ" gives "gz", and
    // ".profile" gives "profile".
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (ext == u"swift") return QStringLiteral("swift");
    static const QStringList code{QStringLiteral("cpp"), QStringLiteral("hpp"), QStringLiteral("h"),
                                  QStringLiteral("c"),   QStringLiteral("mm"),  QStringLiteral("py")};
    if (code.contains(ext)) return QStringLiteral("chevron.left.forwardslash.chevron.right");
    if (ext == u"md") return QStringLiteral("doc.richtext");
    if (ext == u"json" || ext == u"yaml" || ext == u"yml") return QStringLiteral("curlybraces");
    return QStringLiteral("doc");
}

} // namespace vivirov
