/*
 * Keeps the workspace panel's root folder, saved in QSettings under `kRootKey`, along with its
 * scanned entries and the selected id. Each change of root saves it, signals, then rescans. The
 * constructor scans the saved root at once.
 */
#include "VivirovVizivurad/Core/Workspace/WorkspaceScannerModel.h"

#include <QFileInfo>

#include "VivirovVizivurad/Core/Workspace/WorkspaceListing.h"

namespace vivirov {

WorkspaceScannerModel::WorkspaceScannerModel(QSettings& settings, FolderChooser chooser, QObject* parent)
    : QObject(parent), settings_(settings), chooser_(std::move(chooser)),
      rootPath_(settings.value(kRootKey).toString()) {
    rescan();
}

void WorkspaceScannerModel::setRootPath(const QString& path) {
    // An unchanged path is a no-op: no save, no signal, no rescan.
    if (path == rootPath_) return;
    rootPath_ = path;
    settings_.setValue(kRootKey, path);
    emit rootPathChanged();
    rescan();
}

void WorkspaceScannerModel::select(const QString& id) {
    if (id == selected_) return;
    selected_ = id;
    emit selectedChanged();
}

void WorkspaceScannerModel::rescan() {
    entries_ = WorkspaceListing::scan(rootPath_);
    emit entriesChanged();
}

void WorkspaceScannerModel::pickFolder() {
    if (!chooser_) return;
    if (auto chosen = chooser_()) setRootPath(*chosen);
}

void WorkspaceScannerModel::adoptOpenedFolder(const QString& path) {
    // Adopts a folder only while no root is set, so it never replaces one already chosen.
    if (rootPath_.isEmpty() && !path.isEmpty()) setRootPath(path);
}

QString WorkspaceScannerModel::folderName() const {
    QString path = rootPath_;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
}


} // namespace vivirov
