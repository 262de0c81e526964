// How much memory a long run of large pictures takes through the windows:
// generates COUNT JPEG pictures of WIDTH x HEIGHT, fills the main window's
// list with them, presses "Start Adding", then "Save Results", offscreen,
// and prints the wall and processor time of the run and of the save and the
// peak resident size of the process.
//
//   window-run-memory [--count N] [--size WxH] [--format jpg|bmp] [--dir FOLDER]
//                     [--photos PHOTOS] [--width W]
//
// With --photos, the list is filled with the JPEG files of PHOTOS (all of
// them, or the first N with --count) instead of generated pictures, so the
// run can be timed against `tolvane --batch` over the same files; the
// pictures' own sizes are used. --width is the shadow width text (10).
//
// Everything is made in a fresh folder inside FOLDER (default: the temporary
// folder) and removed at the end. The rendered pictures beyond the results'
// memory budget go to disk, so FOLDER needs room for about
// COUNT x WIDTH x HEIGHT x 3 bytes.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include "Program.h"
#include "app/Form1.h"
#include "app/ListView.h"
#include "core/Pipeline.h"
#include "imagelist/ImageListCommands.h"
#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "platform/Dialogs.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "render/modDropShadow.h"
#include "results/Form2.h"
#include "results/ResultStore.h"
#include "support/ScriptedDialogs.h"

namespace {

using namespace tolvane;

class QuietShell : public Shell {
  public:
    void open(const QUrl&) override {}
};

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Processor time of the whole process (every thread), in seconds.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ResidentMiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// A picture with detail everywhere (so the JPEG is of a realistic size)
// and a band that moves with the number, so no two pictures are alike.
Canvas MakePicture(int width, int height, int number) {
    Canvas c = Canvas::ForImage(width, height, 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = c.row(y);
        const bool band = ((y + number * 37) / 64) % 7 == 0;
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = static_cast<std::uint8_t>((x ^ y) + number);
            p[1] = static_cast<std::uint8_t>(band ? 255 : (x * 3 + y) >> 3);
            p[2] = static_cast<std::uint8_t>((x + 2 * y) >> 4);
        }
    }
    return c;
}

int Fail(const char* what) {
    std::fprintf(stderr, "window-run-memory: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 300;
    int width = 4000;
    int height = 3000;
    bool bmp = false;
    bool countGiven = false;
    QString parent;
    QString photos;
    QString shadowWidth = QStringLiteral("10");
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(a, "--count") == 0 && v) {
            count = std::atoi(v);
            countGiven = true;
            ++i;
        } else if (std::strcmp(a, "--size") == 0 && v) {
            if (std::sscanf(v, "%dx%d", &width, &height) != 2) return Fail("--size takes WxH");
            ++i;
        } else if (std::strcmp(a, "--format") == 0 && v) {
            bmp = std::strcmp(v, "bmp") == 0;
            ++i;
        } else if (std::strcmp(a, "--dir") == 0 && v) {
            parent = QString::fromLocal8Bit(v);
            ++i;
        } else if (std::strcmp(a, "--photos") == 0 && v) {
            photos = QString::fromLocal8Bit(v);
            ++i;
        } else if (std::strcmp(a, "--width") == 0 && v) {
            shadowWidth = QString::fromLocal8Bit(v);
            ++i;
        } else {
            std::fprintf(stderr,
                         "Usage: window-run-memory [--count N] [--size WxH] [--format jpg|bmp] "
                         "[--dir FOLDER] [--photos PHOTOS] [--width W]\n");
            return 2;
        }
    }
    if (count < 1 || width < 1 || height < 1) return Fail("nothing to do");
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Pictures are made on large pages, as in the program.
    UseLargePagesForPictures();
    QApplication app(argc, argv);

    QTemporaryDir work((parent.isEmpty() ? QDir::tempPath() : parent) +
                       QStringLiteral("/window-run-memory-XXXXXX"));
    if (!work.isValid()) return Fail("cannot make the work folder");
    const QString in = work.filePath(QStringLiteral("in"));
    const QString out = work.filePath(QStringLiteral("out"));
    const QString temp = work.filePath(QStringLiteral("temp"));
    const QString cache = work.filePath(QStringLiteral("cache"));
    for (const QString& f : {in, out, temp, cache, work.filePath(QStringLiteral("program"))})
        QDir().mkpath(f);

    QElapsedTimer clock;
    clock.start();
    QStringList paths;
    if (!photos.isEmpty()) {
        const QDir dir(photos);
        for (const QString& name : dir.entryList(
                 {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files, QDir::Name)) {
            if (countGiven && paths.size() == count) break;
            paths << dir.absoluteFilePath(name);
        }
        if (paths.isEmpty()) return Fail("no JPEG files in --photos");
        count = static_cast<int>(paths.size());
        const pictures::Picture first = pictures::LoadPicture(paths.front());
        width = first.canvas.width();
        height = first.canvas.height();
    }
    for (int i = 0; i < count && photos.isEmpty(); ++i) {
        const QString path = in + QStringLiteral("/picture-%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        WriteFileAtomically(path, pictures::EncodeJpeg(MakePicture(width, height, i), 90));
        paths << path;
    }
    const double generated = clock.restart() / 1000.0;
    double cpu = ProcessorSeconds();
    const auto cpuLap = [&cpu] {
        const double now = ProcessorSeconds();
        const double lap = now - cpu;
        cpu = now;
        return lap;
    };
    const double peakBefore = PeakResidentMiB();

    ScriptedDialogs dialogs;
    SettingsStore settings(work.filePath(QStringLiteral("config/Kestrelwick.ini")));
    QuietShell shell;
    EventLoopWaiter waiter;
    StandardRandom random;
    AppContext context{
        dialogs, settings, shell, waiter, random, work.filePath(QStringLiteral("program")), [] {}};
    auto program = std::make_unique<Program>(
        context, Program::Folders{[&] { return temp; }, [&] { return cache; }});
    program->start();
    for (const QString& p : paths) program->imageList().AddListRow(p);
    program->form1().Text1->setText(shadowWidth);
    Form1::SetOptionValue(bmp ? program->form1().Option1 : program->form1().Option2, true);

    cpuLap();
    program->form1().PushButton2->click();
    const double ran = clock.restart() / 1000.0;
    const double ranCpu = cpuLap();
    const double residentAfterRun = ResidentMiB();
    ResultStore& results = program->results();
    const std::size_t kept = results.size();
    std::size_t inCache = 0;
    std::size_t asFiles = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        inCache += results.inCache(i) ? 1 : 0;
        asFiles += results.keptAsRecipe(i) ? 1 : 0;
    }

    program->form2().Text1->setText(out);
    program->form2().PushButton6->click();
    const double saved = clock.restart() / 1000.0;
    const double savedCpu = cpuLap();

    // Check what was written: every file there, of the right size.
    const int margin = std::clamp(WidthFromText(shadowWidth), 0, modDropShadow::kMaxShadowWidth);
    const QStringList written = QDir(out).entryList(QDir::Files, QDir::Name);
    int wrong = 0;
    for (int i = 0; i < written.size(); i += std::max(1, static_cast<int>(written.size() / 10))) {
        const pictures::Picture p = pictures::LoadPicture(out + QLatin1Char('/') + written[i]);
        if (p.canvas.width() != width + margin || p.canvas.height() != height + margin) ++wrong;
    }
    // The scratch round trip every listed row makes, as the run makes it
    // (remove, write, read back into the canvas, remove), timed on its own
    // for the first result.
    double scratchMs = 0;
    if (kept > 0) {
        Canvas canvas = results.picture(0)->Clone();
        const QString scratch = temp + QStringLiteral("/round-trip.bmp");
        constexpr int kTrips = 10;
        pictures::ScratchBitmap file;
        QElapsedTimer trip;
        trip.start();
        for (int i = 0; i < kTrips; ++i) {
            file.remove(scratch);
            file.write(canvas, scratch);
            pictures::ReadScratchBitmap(scratch, canvas);
            file.remove(scratch);
        }
        scratchMs = static_cast<double>(trip.nsecsElapsed()) / 1e6 / kTrips;
    }
    const QStringList messages = dialogs.messages();
    const bool clean = messages == QStringList{QStringLiteral("Done.")};
    const double peak = PeakResidentMiB();
    program.reset();

    std::printf("pictures          %d of %d x %d (%.1f MP), saved as %s\n", count, width, height,
                width * static_cast<double>(height) / 1e6, bmp ? "BMP" : "JPEG");
    std::printf("generated         %.1f s (peak resident so far %.0f MiB)\n", generated,
                peakBefore);
    std::printf(
        "run               %.2f s (%.2f s of processor), %zu results, %zu of them in the "
        "cache folder, %zu kept as their JPEG file\n",
        ran, ranCpu, kept, inCache, asFiles);
    std::printf("resident after run %.0f MiB (budget %zu MiB)\n", residentAfterRun,
                results.memoryBudget() >> 20);
    std::printf(
        "save              %.2f s (%.2f s of processor), %lld files written, %d checked of "
        "wrong size\n",
        saved, savedCpu, static_cast<long long>(written.size()), wrong);
    std::printf("run + save        %.2f s (%.2f s of processor)\n", ran + saved, ranCpu + savedCpu);
    std::printf("scratch round trip %.1f ms a row, %.2f s for the run's %zu rows\n", scratchMs,
                scratchMs * static_cast<double>(kept) / 1000.0, kept);
    std::printf("messages          %s\n", qPrintable(messages.join(QStringLiteral(" | "))));
    std::printf("peak resident     %.0f MiB\n", peak);
    const bool ok =
        clean && written.size() == count && wrong == 0 && kept == static_cast<std::size_t>(count);
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
