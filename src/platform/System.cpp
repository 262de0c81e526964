#include "System.h"

#include <malloc.h>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/Files.h"
#include "render/Canvas.h"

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

void LetEventsRun() {
    QCoreApplication::processEvents();
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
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
    // Qt names a desktop folder whether or not there is one; a missing one
    // is no place to offer or to save to, so the home folder stands in.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

QString EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    // A path as the bytes it is: a folder whose name is not UTF-8 is still
    // that folder.
    return value ? files::NameFromNative(QByteArray(value)) : QString();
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

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = std::size_t{4} << 10;

std::size_t MappedSize(std::size_t bytes) {
    return (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
}

// Pictures given back are kept for the next one of the same size, a few at
// most: a batch of photographs from one camera then faults in its canvases
// once, not once a picture.
constexpr std::size_t kMostSpares = 4;
constexpr std::size_t kMostSpareBytes = std::size_t{256} << 20;
struct Spare {
    void* pixels;
    std::size_t size;
};
std::mutex gSparesMutex;
std::deque<Spare> gSpares;
std::size_t gSpareBytes = 0;

// A range that starts on a large page; its whole large pages are asked to be
// large, the rest stays on small pages, so nothing is mapped beyond the
// picture.
void* MapOnLargePages(std::size_t bytes) {
    const std::size_t size = MappedSize(bytes);
    if (size < bytes || size > SIZE_MAX - kLargePage) return nullptr;
    {
        const std::lock_guard lock(gSparesMutex);
        for (auto it = gSpares.rbegin(); it != gSpares.rend(); ++it) {
            if (it->size != size) continue;
            void* pixels = it->pixels;
            gSpareBytes -= size;
            gSpares.erase(std::next(it).base());
            return pixels;
        }
    }
    void* mapped = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
    // The slack before and after goes back at once.
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + size + kLargePage;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    // Only a hint: where the system has no large pages to give, the range
    // keeps small ones.
    const std::size_t whole = size & ~(kLargePage - 1);
    if (whole > 0) ::madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void UnmapLargePages(void* pixels, std::size_t bytes) {
    const std::size_t size = MappedSize(bytes);
    std::vector<Spare> unmap;
    {
        const std::lock_guard lock(gSparesMutex);
        gSpares.push_back(Spare{pixels, size});
        gSpareBytes += size;
        while (gSpares.size() > kMostSpares || gSpareBytes > kMostSpareBytes) {
            unmap.push_back(gSpares.front());
            gSpareBytes -= gSpares.front().size;
            gSpares.pop_front();
        }
    }
    for (const Spare& s : unmap) ::munmap(s.pixels, s.size);
}

}  // namespace

void UseLargePagesForPictures() {
    SetCanvasMemory(CanvasMemory{MapOnLargePages, UnmapLargePages, kLargePage});
}

void KeepFreedMemory() {
    // Blocks up to 64 MiB come from the heap rather than mappings of their
    // own, and the heap keeps up to 256 MiB free before shrinking.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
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
