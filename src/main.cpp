// Tolvane: soft grey drop shadows for whole batches of pictures.
//
// The command line is read before any application object exists, so that
// --help, --version and --batch never need a display.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "Program.h"
#include "core/BatchCommand.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "platform/widgets/QtDialogs.h"

// Qt's resources of a static library are registered by hand, from outside
// any namespace.
static void InitResources() {
    Q_INIT_RESOURCE(app);
}

namespace {

const char* const kUsage =
    "Usage: tolvane [FILE_OR_FOLDER...]\n"
    "       tolvane --batch --width TEXT [--format bmp|jpg|png|webp] [--quality N]\n"
    "                       --output DIR [--extension EXT] [--jobs N] PATH...\n"
    "       tolvane --help | --version\n"
    "\n"
    "Gives every picture of a list a soft grey drop shadow.\n"
    "Without --batch the program opens its window, with the files and folders\n"
    "named added to its list as a drop adds them (Qt's own options, such as\n"
    "-platform or -style, are taken too); with --batch it works without one\n"
    "(tolvane --batch --help tells more).\n";

int RunWindows(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList paths;
    QString unknown;
    if (!tolvane::Program::PathsToOpen(argc, argv, paths, unknown)) {
        std::fprintf(stderr, "tolvane: unknown option %s\n\n%s", unknown.toLocal8Bit().constData(),
                     kUsage);
        return 2;
    }
    InitResources();
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kestrelwick.Tolvane"));
    QApplication::setQuitOnLastWindowClosed(false);

    tolvane::QtDialogs dialogs;
    tolvane::SettingsStore settings;
    tolvane::DesktopShell shell;
    tolvane::EventLoopWaiter waiter;
    tolvane::StandardRandom random;
    tolvane::AppContext context{
        dialogs, settings, shell, waiter, random, tolvane::ProgramFolder(), [] {
            QCoreApplication::exit(0);
        }};

    // Ctrl+C or a logout: the run or save stops after the file it is
    // writing, the windows close and the private folders go with them.
    tolvane::interrupts::EndGentlyOnInterrupt(&app, [](int signal) {
        QCoreApplication::exit(tolvane::interrupts::ExitStatusFor(signal));
    });
    tolvane::Program::SweepLeftBehind(tolvane::Program::DefaultFolders());
    tolvane::Program program(context);
    program.start();
    program.openWith(paths);
    // Told to end before the event loop ran (during the splash, say).
    if (const int signal = tolvane::interrupts::Received()) {
        return tolvane::interrupts::ExitStatusFor(signal);
    }
    return app.exec();
}

int RunBatchMode(int argc, char** argv) {
    // The arguments as the bytes they are, before anything reads them as
    // text: a path need not be UTF-8.
    QStringList arguments;
    for (int i = 2; i < argc; ++i) arguments << tolvane::files::NameFromNative(argv[i]);
    // No window and no display: a core application is all the codecs need.
    QCoreApplication app(argc, argv);
    // An interrupted batch leaves no half-written result behind.
    tolvane::interrupts::RemovePendingFilesOnInterrupt();
    // A reader of the report that goes away (`| head`) is told as a failure
    // of the report, and the batch goes on writing its results.
    std::signal(SIGPIPE, SIG_IGN);
    tolvane::Program::SweepLeftBehind(tolvane::Program::DefaultFolders());
    return tolvane::RunBatchCommand(arguments, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    tolvane::UseLargePagesForPictures();
    if (argc > 1 && std::strcmp(argv[1], "--batch") == 0) {
        tolvane::KeepFreedMemory();
        return RunBatchMode(argc, argv);
    }
    // Told before any display is needed: help, the version, and a long
    // option nobody knows (Qt's own are single-dash).
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tolvane %s\n", TOLVANE_VERSION);
            return 0;
        }
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "tolvane: unknown option %s\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return RunWindows(argc, argv);
}
