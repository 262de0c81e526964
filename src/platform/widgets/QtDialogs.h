#pragma once

#include <memory>

#include "platform/Dialogs.h"

class QFileDialog;
class QInputDialog;
class QMessageBox;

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

/// Turns "Description|*.a;*.b|Other|*.c" into Qt's filter syntax, an entry
/// for each pair, keeping the descriptions and matching the patterns in any
/// letter case.
QString QtFilterFor(const QString& filter);

/// The dialog's result in the text form the handlers read: "" for none, the
/// path for one file, or the folder, a NUL and each name for several. Files
/// from more than one folder are given as the folder "/" and each path
/// without its leading "/". The paths are absolute, as the dialog gives them.
QString FileDialogResultText(const QStringList& paths);

/// The dialogs as they are shown, ready to run. Their texts are plain text,
/// shown as given.
std::unique_ptr<QMessageBox> MessageBoxFor(QWidget* owner, const QString& text,
                                           const QString& title, Dialogs::Icon icon,
                                           Dialogs::Buttons buttons);
std::unique_ptr<QInputDialog> InputDialogFor(QWidget* owner, const QString& prompt,
                                             const QString& title, const QString& proposal);
/// The folder chooser, opening at the desktop.
std::unique_ptr<QFileDialog> FolderDialogFor(QWidget* owner, const QString& prompt);

}  // namespace tolvane
