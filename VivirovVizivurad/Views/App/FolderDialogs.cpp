/*
 * Runs the window's modal Qt dialogs: two folder choosers and a three-button question about
 * unsaved edits. Each blocks in exec until answered. The choosers open in startFolder and answer
 * nothing when cancelled.
 */
#include "VivirovVizivurad/Views/App/FolderDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace vivirov::FolderDialogs {

// An empty or missing preferred path, or one that is a file, falls back to home.
QString startFolder(const QString& preferred) {
    if (!preferred.isEmpty() && QFileInfo(preferred).isDir()) return preferred;
    return QDir::homePath();
}

std::optional<QString> chooseWorkspaceRoot() {
    QFileDialog dialog(nullptr, QStringLiteral("Select Vivirov workspace root"), startFolder());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Cancelling, or accepting with no selection, gives nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

std::optional<std::string> chooseCodeFolder() {
    QFileDialog dialog(nullptr, QStringLiteral("Open a folder in Vivirov Code"), startFolder());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // QFile::encodeName converts to the local filename encoding, so the string holds the path's
    // bytes.
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

// Any close other than the two named buttons, Escape included, counts as cancel.
CodeWorkspaceModel::DiscardAnswer askToSaveEdits(const QString& fileName) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Unsaved changes in ") + fileName,
                    QStringLiteral("Unsaved changes in ") + fileName);
    box.setInformativeText(QStringLiteral("Save before closing?"));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* dontSave = box.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return CodeWorkspaceModel::DiscardAnswer::save;
    if (box.clickedButton() == dontSave) return CodeWorkspaceModel::DiscardAnswer::dontSave;
    return CodeWorkspaceModel::DiscardAnswer::cancel;
}

} // namespace vivirov::FolderDialogs
