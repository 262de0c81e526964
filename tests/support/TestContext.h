#pragma once

#include <QUrl>
#include <functional>
#include <vector>

#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/AppContext.h"
#include "platform/Dialogs.h"
#include "platform/Settings.h"
#include "platform/System.h"

namespace tolvane::testing {

class RecordingShell : public Shell {
  public:
    void open(const QUrl& url) override { opened.push_back(url); }
    std::vector<QUrl> opened;
};

/// Returns at once, noting how long it was asked to wait; `during` runs in
/// the wait, as window events would.
class RecordingWaiter : public Waiter {
  public:
    void waitSeconds(double seconds) override {
        waits.push_back(seconds);
        if (during) during();
    }
    std::vector<double> waits;
    std::function<void()> during;
};

/// Answers every draw with the same value and notes the seeds.
class FixedRandom : public RandomSource {
  public:
    explicit FixedRandom(double value = 0.5) : value(value) {}
    void seed(std::uint32_t s) override { seeds.push_back(s); }
    double next() override { return value; }
    double value;
    std::vector<std::uint32_t> seeds;
};

/// Everything a window needs, pointed at a private folder: scripted dialogs,
/// a settings file of its own, a program folder of its own.
struct TestContext {
    TempFolder folder;
    ScriptedDialogs dialogs;
    SettingsStore settings{folder.file(QStringLiteral("config/Kestrelwick.ini"))};
    RecordingShell shell;
    RecordingWaiter waiter;
    FixedRandom random;
    int endRequests = 0;
    AppContext context{
        dialogs, settings, shell, waiter, random, folder.mkdir(QStringLiteral("program")), [this] {
            ++endRequests;
        }};

    QString programFile(const QString& relative) const {
        return context.programFolder + QLatin1Char('/') + relative;
    }
    /// Writes a file beside the program and returns its path.
    QString writeProgramFile(const QString& relative, const QByteArray& bytes = {}) const {
        return folder.write(QStringLiteral("program/") + relative, bytes);
    }
};

}  // namespace tolvane::testing
