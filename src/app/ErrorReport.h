#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "platform/Dialogs.h"
#include "platform/Failure.h"

class QWidget;

namespace tolvane {

inline constexpr const char* kSupportAddress = "support@kestrelwick.example";
inline constexpr const char* kApplicationTitle = "Tolvane";

/// The text of the "Application Error" box: the description, CR LF, the
/// location ("in Tolvane11/7/2013.Form1.Form_Load "), "at line ", the
/// statement number, CR CR, and the request to mail a screenshot.
QString ErrorMessageText(const QString& description, const QString& location, int statement);

/// Shows the "Application Error" box (exclamation icon, OK) and returns when
/// the user has closed it.
void ReportError(Dialogs& dialogs, QWidget* owner, const QString& description,
                 const QString& location, int statement);

/// The numbered statements of one reporting handler. Each statement runs
/// through it; when one fails, the failure is reported with that statement's
/// number and the handler carries on with the statement after it:
///
///     Statements s(dialogs, this, "Form1.Form_Load");
///     s(100, [&] { LoadSkin(*this); });
///     if (s.test(104, [&] { return FileExists(cursorPath); }))
///         s(106, [&] { loadCursor(); });
///
/// A condition that fails counts as true, so the handler goes on inside the
/// branch, the statement that follows the test.
class Statements {
  public:
    Statements(Dialogs& dialogs, QWidget* owner, QString location)
        : dialogs_(dialogs), owner_(owner), location_(std::move(location)) {}

    /// Runs one statement.
    template <class Body>
    void operator()(int number, Body&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            report(number, DescribeException(e));
        } catch (...) {
            report(number, QStringLiteral("Unexpected failure"));
        }
    }

    /// Runs the condition of a test; a failing condition gives true.
    template <class Condition>
    bool test(int number, Condition&& condition) {
        try {
            return static_cast<bool>(condition());
        } catch (const std::exception& e) {
            report(number, DescribeException(e));
        } catch (...) {
            report(number, QStringLiteral("Unexpected failure"));
        }
        return true;
    }

    /// How many failures this handler has reported so far.
    int failures() const { return failures_; }
    const QString& location() const { return location_; }

  private:
    void report(int number, const QString& description);

    Dialogs& dialogs_;
    QWidget* owner_;
    QString location_;
    int failures_ = 0;
};

/// Writes a failure that no dialog reports to the log.
void LogUnreported(const char* location, const QString& description);

/// Runs a handler that has no report of its own: a failure there is not
/// expected, so it is written to the log and the program goes on.
template <class Body>
void Unreported(const char* location, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        LogUnreported(location, DescribeException(e));
    } catch (...) {
        LogUnreported(location, QStringLiteral("Unexpected failure"));
    }
}

}  // namespace tolvane
