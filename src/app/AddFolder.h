#pragma once

#include <QString>

#include "platform/Dialogs.h"

class QWidget;

namespace tolvane::AddFolder {

inline const QString kSelectFolderPrompt = QStringLiteral("Please select folder:");

/// Shows the folder chooser, modal to `owner`, with the prompt; returns the
/// chosen folder (no trailing "/" except for "/" itself), or "" when the
/// user cancelled.
QString BrowseForFolder(Dialogs& dialogs, QWidget* owner, const QString& prompt);

}  // namespace tolvane::AddFolder
