#include "AddFolder.h"

namespace tolvane::AddFolder {

QString BrowseForFolder(Dialogs& dialogs, QWidget* owner, const QString& prompt) {
    QString folder = dialogs.browseForFolder(owner, prompt);
    // Only the text before a NUL counts, as with any path buffer.
    if (const qsizetype nul = folder.indexOf(QChar(u'\0')); nul >= 0) folder.truncate(nul);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

}  // namespace tolvane::AddFolder
