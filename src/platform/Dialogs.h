#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tolvane {

/// Every modal dialog the program shows goes through this interface, so that
/// tests can answer them (tests/support/ScriptedDialogs.h) and the program uses Qt's
/// (QtDialogs).
class Dialogs {
  public:
    enum class Icon { None, Information, Exclamation, Critical, Question };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    struct OpenFileRequest {
        QString title;
        /// Description and patterns as one text: "Description|*.a;*.b".
        QString filter;
        bool multiSelect = true;
        int maxLength = 30000;
    };

    virtual ~Dialogs() = default;

    /// A modal message box; returns the button pressed.
    virtual Answer messageBox(QWidget* owner, const QString& text, const QString& title, Icon icon,
                              Buttons buttons) = 0;

    /// An input box with a proposed answer. Cancel gives "".
    virtual QString inputBox(QWidget* owner, const QString& prompt, const QString& title,
                             const QString& proposal) = 0;

    /// The file-open dialog. Returns "" on cancel; one full path for one file;
    /// for several files the folder, then a NUL and each name.
    virtual QString openFiles(QWidget* owner, const OpenFileRequest& request) = 0;

    /// A modal folder chooser with a prompt: the chosen folder without a
    /// trailing "/" (except the root "/"), or "" on cancel.
    virtual QString browseForFolder(QWidget* owner, const QString& prompt) = 0;
};

}  // namespace tolvane
