#pragma once

#include "platform/Dialogs.h"

namespace tolvane {

/// The dialogs as Qt shows them.
class QtDialogs : public Dialogs {
  public:
    Answer messageBox(QWidget* owner, const QString& text, const QString& title, Icon icon,
                      Buttons buttons) override;
    QString inputBox(QWidget* owner, const QString& prompt, const QString& title,
                     const QString& proposal) override;
    QString openFiles(QWidget* owner, const OpenFileRequest& request) override;
    QString browseForFolder(QWidget* owner, const QString& prompt) override;
};

/// Turns "Description|*.a;*.b" into Qt's filter syntax, keeping the
/// description and matching the patterns in any letter case.
QString QtFilterFor(const QString& filter);

/// The dialog's result in the text form the handlers read: "" for none, the
/// path for one file, or the folder, a NUL and each name for several.
QString FileDialogResultText(const QStringList& paths);

}  // namespace tolvane
