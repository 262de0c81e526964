#include "System.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

namespace tolvane {

void DesktopShell::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void EventLoopWaiter::waitSeconds(double seconds) {
    QElapsedTimer clock;
    clock.start();
    const qint64 total = static_cast<qint64>(std::llround(seconds * 1000.0));
    // A local loop with a timer: events run and nothing spins. The loop is
    // woken again if it returns early (for example when a nested loop quits).
    while (clock.elapsed() < total) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(total - clock.elapsed()), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

std::uint32_t SecondsSinceMidnight() {
    return static_cast<std::uint32_t>(QTime::currentTime().msecsSinceStartOfDay() / 1000);
}

QString ProgramFolder() {
    QString folder = QCoreApplication::applicationDirPath();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

QString DesktopFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

QString EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

QString TempFolder() {
    QString folder = EnvironmentValue("TEMP");
    if (folder.isEmpty()) folder = EnvironmentValue("TMPDIR");
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder;
}

std::uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

ScreenSize PrimaryScreenSize() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = app->primaryScreen()) {
            const QSize s = screen->size();
            return {s.width(), s.height()};
        }
    }
    return {1024, 768};
}

}  // namespace tolvane
