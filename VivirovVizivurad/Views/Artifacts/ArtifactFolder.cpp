/*
 * Chooses, creates and checks the per-user artifact folder and copies the bundled runtime scripts
 * into it. prepare makes the folder with mode 0700, then requires it to be a real directory owned
 * by this user, tightening its mode if needed. stageRuntime rewrites a runtime only when its
 * staged copy differs, and records the size and modification time of each copy it has checked in a
 * process-wide table, so later calls only stat it. stageRuntime does not create the folder;
 * without it each copy fails and is skipped.
 */
#include "VivirovVizivurad/Views/Artifacts/ArtifactFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this file-scope wrapper.
static void initRuntimeResources() { Q_INIT_RESOURCE(artifact_runtime); }

namespace vivirov {

namespace {
// Staged copies verified in this process, by path: size and modification
// time at verification, so a warm folder costs a stat per runtime.
struct Verified {
    qint64 size;
    qint64 modified;
};
QHash<QString, Verified>& verifiedCopies() {
    static QHash<QString, Verified> copies;
    return copies;
}

Verified stamp(const QFileInfo& info) {
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}
} // namespace

const QStringList ArtifactFolder::runtimeFiles = {
    QStringLiteral("react.production.min.js"), QStringLiteral("react-dom.production.min.js"),
    QStringLiteral("babel.min.js"), QStringLiteral("mermaid.min.js")};

QString ArtifactFolder::defaultPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without a usable runtime directory the user id keeps folders apart in the shared temporary
    // directory, e.g. uid 1000 gives vivirov-artifacts-1000.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/vivirov-artifacts");
    return QDir::tempPath() + QStringLiteral("/vivirov-artifacts-") + QString::number(getuid());
}

bool ArtifactFolder::prepare(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST counts as success so an existing folder goes on to the checks; any other failure
    // creates the parent path and retries once.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the path fails the S_ISDIR test below.
    if (::lstat(path.constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
    // 077 masks the group and other bits; if any is set the mode is narrowed to 0700, and failing
    // that the folder is refused.
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return false;
    return ::access(path.constData(), W_OK) == 0;
}

void ArtifactFolder::stageRuntime(const QString& folder, const QString& resources) {
    static const bool ready = (initRuntimeResources(), true);
    (void)ready;
    for (const QString& name : runtimeFiles) {
        const QString destination = folder + u'/' + name;
        const QFileInfo staged(destination);
        const auto known = verifiedCopies().constFind(destination);
        // Warm path: only a stat, skipping any copy whose size and time match the recorded ones.
        if (staged.exists() && known != verifiedCopies().cend() && known->size == stamp(staged).size &&
            known->modified == stamp(staged).modified)
            continue;

        QFile resource(resources + name);
        if (!resource.open(QIODevice::ReadOnly)) continue;
        const QByteArray wanted = resource.readAll();
        QFile current(destination);
        // Identical content is recorded without rewriting, so the file's modification time is
        // kept.
        if (current.open(QIODevice::ReadOnly) && current.size() == wanted.size() && current.readAll() == wanted) {
            verifiedCopies().insert(destination, stamp(QFileInfo(destination)));
            continue;
        }
        // Closed before QSaveFile replaces the file at the same path.
        current.close();
        QSaveFile copy(destination);
        // QSaveFile writes to a temporary file and renames it on commit; on any failure nothing is
        // recorded, so the next call tries again.
        if (!copy.open(QIODevice::WriteOnly) || copy.write(wanted) != wanted.size() || !copy.commit()) continue;
        verifiedCopies().insert(destination, stamp(QFileInfo(destination)));
    }
}

} // namespace vivirov
