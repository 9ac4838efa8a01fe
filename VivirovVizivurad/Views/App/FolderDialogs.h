#pragma once
// The window's own modal dialogs that the widget-free models ask through the
// callbacks they are given: folder choosers and the unsaved-edits question.
#include <QString>

#include <optional>
#include <string>

#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"

namespace vivirov::FolderDialogs {

// Where a chooser opens: `preferred` when it is a folder that exists, else
// the user's home, never the directory the app happened to start in.
QString startFolder(const QString& preferred = QString());

// The workspace panel's chooser of its root folder.
std::optional<QString> chooseWorkspaceRoot();
// The code screen's chooser, answering the folder's path bytes.
std::optional<std::string> chooseCodeFolder();
// Save, Don't Save or Cancel before the named file's edits would be dropped.
CodeWorkspaceModel::DiscardAnswer askToSaveEdits(const QString& fileName);

} // namespace vivirov::FolderDialogs
