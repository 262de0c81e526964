#include "QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>

#include "platform/Files.h"
#include "platform/System.h"

namespace tolvane {

namespace {

QMessageBox::Icon ToQt(Dialogs::Icon icon) {
    switch (icon) {
        case Dialogs::Icon::Information:
            return QMessageBox::Information;
        case Dialogs::Icon::Exclamation:
            return QMessageBox::Warning;
        case Dialogs::Icon::Critical:
            return QMessageBox::Critical;
        case Dialogs::Icon::Question:
            return QMessageBox::Question;
        case Dialogs::Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The folder part of an absolute path: "/" for a file in the root.
QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// "*.bmp" matches .BMP and .Bmp too: Qt's dialog filters by case on Linux.
QString AnyCasePattern(const QString& pattern) {
    QString out;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper()) {
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        } else {
            out += c;
        }
    }
    return out;
}

// Message texts break lines with carriage returns; Qt's labels break on
// line feeds.
// A name's bytes that are not text show as U+FFFD.
QString ForDisplay(QString text) {
    text = files::DisplayName(text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Runs a dialog modally. When its owner goes away meanwhile, the dialog
// goes with it, and the run counts as a cancel.
template <class D>
int RunModal(std::unique_ptr<D>& dialog) {
    const QPointer<D> alive(dialog.get());
    const int result = dialog->exec();
    if (!alive) {
        (void)dialog.release();
        return QDialog::Rejected;
    }
    return result;
}

}  // namespace

QString QtFilterFor(const QString& filter) {
    if (!filter.contains(QLatin1Char('|'))) return filter;
    // "Description|patterns" pairs, one after the other.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << AnyCasePattern(p.trimmed());
        entries << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

QString FileDialogResultText(const QStringList& paths) {
    if (paths.isEmpty()) return {};
    if (paths.size() == 1) return paths.front();
    // The names alone are enough when every file is in the first one's
    // folder. Files typed in from several folders are given from the root
    // instead, "/" and each path without its leading "/", so that folder,
    // "/" and name rebuild every path exactly ("//" at the front is read as
    // "/").
    const QString folder = FolderOf(paths.front());
    const bool oneFolder = std::all_of(paths.cbegin(), paths.cend(),
                                       [&](const QString& p) { return FolderOf(p) == folder; });
    QString text = oneFolder ? folder : QStringLiteral("/");
    for (const QString& p : paths) {
        text += QChar(u'\0');
        text += oneFolder ? p.mid(p.lastIndexOf(QLatin1Char('/')) + 1) : p.mid(1);
    }
    return text;
}

std::unique_ptr<QMessageBox> MessageBoxFor(QWidget* owner, const QString& text,
                                           const QString& title, Dialogs::Icon icon,
                                           Dialogs::Buttons buttons) {
    auto box = std::make_unique<QMessageBox>(ToQt(icon), title, ForDisplay(text),
                                             buttons == Dialogs::Buttons::YesNo
                                                 ? (QMessageBox::Yes | QMessageBox::No)
                                                 : QMessageBox::StandardButtons(QMessageBox::Ok),
                                             owner);
    // A file called "<b>x.png" is named as it is, not read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

std::unique_ptr<QInputDialog> InputDialogFor(QWidget* owner, const QString& prompt,
                                             const QString& title, const QString& proposal) {
    auto dialog = std::make_unique<QInputDialog>(owner);
    dialog->setWindowTitle(title);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setLabelText(ForDisplay(prompt));
    dialog->setTextValue(proposal);
    for (QLabel* label : dialog->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return dialog;
}

std::unique_ptr<QFileDialog> FolderDialogFor(QWidget* owner, const QString& prompt) {
    // The tree starts at the top, the desktop, not wherever the program
    // was started from.
    auto dialog = std::make_unique<QFileDialog>(owner, prompt, DesktopFolder());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    return dialog;
}

Dialogs::Answer QtDialogs::messageBox(QWidget* owner, const QString& text, const QString& title,
                                      Icon icon, Buttons buttons) {
    auto box = MessageBoxFor(owner, text, title, icon, buttons);
    const int result = RunModal(box);
    if (buttons == Buttons::YesNo) return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
    return Answer::Ok;
}

QString QtDialogs::inputBox(QWidget* owner, const QString& prompt, const QString& title,
                            const QString& proposal) {
    auto dialog = InputDialogFor(owner, prompt, title, proposal);
    return RunModal(dialog) == QDialog::Accepted ? dialog->textValue() : QString();
}

QString QtDialogs::openFiles(QWidget* owner, const OpenFileRequest& request) {
    QFileDialog dialog(owner, request.title);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilter(QtFilterFor(request.filter));
    if (dialog.exec() != QDialog::Accepted) return {};
    // No cap on the result's length: Qt's dialog has no fixed buffer to overflow.
    return FileDialogResultText(dialog.selectedFiles());
}

QString QtDialogs::browseForFolder(QWidget* owner, const QString& prompt) {
    auto dialog = FolderDialogFor(owner, prompt);
    if (RunModal(dialog) != QDialog::Accepted) return {};
    QString folder = dialog->selectedFiles().value(0);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

}  // namespace tolvane
