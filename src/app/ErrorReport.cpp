/*
 * Builds the "Application Error" text and shows it through the handed-in Dialogs. Statements
 * counts each failing statement and reports it there; when the box itself throws, the failure goes
 * to the Qt warning log instead.
 */
#include "ErrorReport.h"

#include <QDebug>

namespace tolvane {

QString ErrorMessageText(const QString& description, const QString& location, int statement) {
    // The location follows the fixed text with no separator. A space and "at line " come before
    // the number, and CR CR before the request.
    return description + QStringLiteral("\r\n") + QStringLiteral("in Tolvane11/7/2013.") +
           location + QLatin1Char(' ') + QStringLiteral("at line ") + QString::number(statement) +
           QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") +
           QLatin1String(kSupportAddress);
}

void ReportError(Dialogs& dialogs, QWidget* owner, const QString& description,
                 const QString& location, int statement) {
    dialogs.messageBox(owner, ErrorMessageText(description, location, statement),
                       QStringLiteral("Application Error"), Dialogs::Icon::Exclamation,
                       Dialogs::Buttons::Ok);
}

void Statements::report(int number, const QString& description) {
    // Counted before the box is shown, so failures() also includes a report whose box threw.
    ++failures_;
    // The box itself must not end the handler either.
    try {
        ReportError(dialogs_, owner_, description, location_, number);
    } catch (...) {
        LogUnreported(location_.toUtf8().constData(), description);
    }
}

void LogUnreported(const char* location, const QString& description) {
    qWarning("tolvane: %s: %s", location, qPrintable(description));
}

}  // namespace tolvane
