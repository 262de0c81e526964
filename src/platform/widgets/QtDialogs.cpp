#include "QtDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/Files.h"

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

}  // namespace

QString QtFilterFor(const QString& filter) {
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    if (bar < 0) return filter;
    const QString description = filter.left(bar);
    QStringList patterns;
    for (const QString& p : filter.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        patterns << AnyCasePattern(p.trimmed());
    return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString FileDialogResultText(const QStringList& paths) {
    if (paths.isEmpty()) return {};
    if (paths.size() == 1) return QDir::toNativeSeparators(paths.front());
    QString folder = QFileInfo(paths.front()).absolutePath();
    QString text = folder;
    for (const QString& p : paths) text += QChar(u'\0') + QFileInfo(p).fileName();
    return text;
}

Dialogs::Answer QtDialogs::messageBox(QWidget* owner, const QString& text, const QString& title,
                                      Icon icon, Buttons buttons) {
    QMessageBox box(ToQt(icon), title, ForDisplay(text),
                    buttons == Buttons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                              : QMessageBox::StandardButtons(QMessageBox::Ok),
                    owner);
    box.setWindowModality(Qt::ApplicationModal);
    const int result = box.exec();
    if (buttons == Buttons::YesNo) return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
    return Answer::Ok;
}

QString QtDialogs::inputBox(QWidget* owner, const QString& prompt, const QString& title,
                            const QString& proposal) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(owner, title, ForDisplay(prompt), QLineEdit::Normal, proposal, &ok);
    return ok ? answer : QString();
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
    QString folder = QFileDialog::getExistingDirectory(owner, prompt);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

}  // namespace tolvane
