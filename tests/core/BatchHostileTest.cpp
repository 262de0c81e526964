// The batch against a hostile world: a disk that fills, a report nobody can
// take, a user who presses Ctrl+C half-way. A good result is never lost,
// nothing half-written is left, and every failure shows in the status.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/BatchCommand.h"
#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::ReadAll;
using testing::TempFolder;

QStringList AllEntries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The real program, with `prepare` run in the child before it starts.
struct Started {
    QProcess process;
    explicit Started(const QStringList& arguments,
                     std::function<void()> prepare = std::function<void()>()) {
        if (prepare) process.setChildProcessModifier(prepare);
        process.start(QStringLiteral(TOLVANE_PROGRAM), arguments);
    }
};

TEST(BatchHostile, AReportThatCannotBePrintedIsAFailure) {
    const TempFolder in;
    const TempFolder out;
    out.write(QStringLiteral("keep.txt"), "x");
    const QString a = in.file(QStringLiteral("a.bmp"));
    pictures::SavePicture(PatternCanvas(8, 8), a);
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full here";
    std::FILE* err = std::tmpfile();
    const int status =
        RunBatchCommand({"--width", "3", "--format", "bmp", "--output", out.path(), a}, full, err);
    std::fclose(full);
    std::rewind(err);
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, err);
    std::fclose(err);
    EXPECT_EQ(status, kBatchSomeFailed);
    EXPECT_NE(QByteArray(text, static_cast<qsizetype>(n)).indexOf("could not be printed"), -1)
        << text;
    // The picture itself was written.
    EXPECT_EQ(pictures::LoadPicture(out.file(QStringLiteral("a-shadowed.bmp"))).imageWidth, 11);
}

// A disk that fills mid-file: the run says so and fails, the good result an
// earlier run left at the name is still there, and nothing else is.
TEST(BatchHostile, AFullDiskNeverReplacesAGoodResult) {
    const TempFolder in;
    const TempFolder out;
    const QString a = in.file(QStringLiteral("a.bmp"));
    pictures::SavePicture(PatternCanvas(300, 200), a);
    // A JPEG made JPEG takes the road from its coefficients.
    const QString p = in.file(QStringLiteral("p.jpg"));
    WriteFileAtomically(p, pictures::EncodeJpeg(PatternCanvas(600, 400), 95));
    const std::pair<QString, const char*> runs[] = {
        {a, "bmp"}, {a, "jpg"}, {a, "png"}, {a, "webp"}, {p, "jpg"}};
    for (const auto& [source, format] : runs) {
        SCOPED_TRACE(format);
        const QString earlier = out.file(QFileInfo(source).completeBaseName() +
                                         QStringLiteral("-shadowed.") + QLatin1String(format));
        WriteFileAtomically(earlier, QByteArray("an earlier good result"));
        Started run({"--batch", "--width", "9", "--format", format, "--output", out.path(), source},
                    [] {
                        ::signal(SIGXFSZ, SIG_IGN);
                        rlimit limit{};
                        ::getrlimit(RLIMIT_FSIZE, &limit);
                        limit.rlim_cur = 4096;
                        ::setrlimit(RLIMIT_FSIZE, &limit);
                    });
        ASSERT_TRUE(run.process.waitForFinished(-1));
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process.exitCode(), kBatchSomeFailed);
        EXPECT_TRUE(run.process.readAllStandardOutput().isEmpty());
        const QByteArray err = run.process.readAllStandardError();
        EXPECT_TRUE(err.contains(format == QLatin1String("bmp") ? "Disk full" : "GDI+ Error:7"))
            << err.toStdString();
        EXPECT_EQ(ReadAll(earlier), QByteArray("an earlier good result"));
    }
    EXPECT_EQ(AllEntries(out.path()),
              (QStringList{"a-shadowed.bmp", "a-shadowed.jpg", "a-shadowed.png", "a-shadowed.webp",
                           "p-shadowed.jpg"}));
}

// Ctrl+C or a kill half-way through a long batch: what was written is whole,
// what was being written is gone, and the status tells of the signal.
TEST(BatchHostile, AnInterruptedBatchLeavesNoHalfWrittenFile) {
    const TempFolder in;
    const QString a = in.file(QStringLiteral("photo.bmp"));
    pictures::SavePicture(PatternCanvas(1200, 900), a);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const TempFolder out;
        out.write(QStringLiteral("keep.txt"), "x");
        // The same picture sixty times: each written under a name of its own.
        QStringList arguments{"--batch", "--width", "9",        "--format", "bmp",
                              "--jobs",  "2",       "--output", out.path()};
        for (int i = 0; i < 60; ++i) arguments << a;
        Started run(arguments);
        ASSERT_TRUE(run.process.waitForStarted(-1));
        // Once the first result is out, the run is well under way.
        while (!run.process.canReadLine() && run.process.state() == QProcess::Running)
            run.process.waitForReadyRead(-1);
        ::kill(static_cast<pid_t>(run.process.processId()), signal);
        ASSERT_TRUE(run.process.waitForFinished(-1));
        if (run.process.exitStatus() == QProcess::CrashExit) {
            // Ended by the signal itself, as a shell shows: 128 + its number.
            EXPECT_EQ(run.process.exitCode(), signal);
        } else {
            ADD_FAILURE() << "the batch ended before the signal came";
        }
        const QStringList printed = QString::fromLocal8Bit(run.process.readAllStandardOutput())
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList entries = AllEntries(out.path());
        entries.removeAll(QStringLiteral("keep.txt"));
        EXPECT_LT(entries.size(), 60);
        for (const QString& name : entries) {
            EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
            // Every file there is a whole result.
            EXPECT_EQ(pictures::LoadPicture(out.file(name)).imageWidth, 1209) << name.toStdString();
        }
        // Everything reported as written is there.
        for (const QString& path : printed) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
}

// A picture named like an option, after "--", is a picture.
TEST(BatchHostile, AfterTwoDashesEveryArgumentIsAPath) {
    const TempFolder in;
    pictures::SavePicture(PatternCanvas(8, 8), in.file(QStringLiteral("--help")));
    const TempFolder out;
    const QString folder = in.path();
    Started run(
        {"--batch", "--width", "3", "--format", "bmp", "--output", out.path(), "--", "--help"},
        [folder] { [[maybe_unused]] const int changed = ::chdir(QFile::encodeName(folder)); });
    ASSERT_TRUE(run.process.waitForFinished(-1));
    EXPECT_EQ(run.process.exitCode(), kBatchAllWritten);
    EXPECT_EQ(AllEntries(out.path()), QStringList{"--help-shadowed.bmp"});
}

// The real program started with arguments that are bytes, not text; what it
// prints on standard output (a pipe) is returned. With `firstLineOnly` the
// reader goes away after the first line (as `| head -n1` does).
struct RawRun {
    int status = -1;  // the exit status, or -1 when a signal ended it
    QByteArray out;
};
RawRun RunWithRawArguments(const std::vector<QByteArray>& arguments, bool firstLineOnly = false) {
    std::vector<char*> argv{const_cast<char*>(TOLVANE_PROGRAM)};
    for (const QByteArray& a : arguments) argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    RawRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, firstLineOnly ? 1 : sizeof buffer)) > 0;) {
        run.out.append(buffer, n);
        if (firstLineOnly && buffer[0] == '\n') break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A reader of the report that goes away (`| head -n1`) does not end the
// batch half-way: every result is written whole, nothing half-written is
// left, and the status says the report failed.
TEST(BatchHostile, AReaderThatGoesAwayCostsNoResult) {
    const TempFolder in;
    const QString a = in.file(QStringLiteral("photo.bmp"));
    pictures::SavePicture(PatternCanvas(1200, 900), a);
    const TempFolder out;
    std::vector<QByteArray> arguments{"--batch",  "--width",  "9",
                                      "--format", "bmp",      "--jobs",
                                      "2",        "--output", QFile::encodeName(out.path())};
    for (int i = 0; i < 40; ++i) arguments.push_back(QFile::encodeName(a));
    const RawRun run = RunWithRawArguments(arguments, true);
    EXPECT_EQ(run.status, kBatchSomeFailed);  // not ended by SIGPIPE
    const QStringList entries = AllEntries(out.path());
    EXPECT_EQ(entries.size(), 40);
    for (const QString& name : entries) {
        EXPECT_EQ(pictures::LoadPicture(out.file(name)).imageWidth, 1209) << name.toStdString();
    }
}

// Files, folders and an output folder whose names are not UTF-8 are read,
// walked and written under their own bytes, and printed as those bytes.
TEST(BatchHostile, NamesThatAreNotTextAreReadWalkedAndWritten) {
    const TempFolder in;
    const TempFolder out;
    const QByteArray inFolder = files::NativeName(in.path());
    const QString odd = out.mkdir(files::NameFromNative(QByteArray("r\xe9sultats")));
    const QByteArray outFolder = files::NativeName(odd);
    pictures::SavePicture(PatternCanvas(9, 9), files::NameFromNative(inFolder + "/a\xe9.bmp"));
    in.mkdir(files::NameFromNative(QByteArray("sub \xff?")));
    pictures::SavePicture(PatternCanvas(8, 6),
                          files::NameFromNative(inFolder + "/sub \xff?/b\x80.bmp"));
    const RawRun run =
        RunWithRawArguments({"--batch", "--width", "3", "--format", "bmp", "--output", outFolder,
                             inFolder + "/a\xe9.bmp", inFolder + "/sub \xff?"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, outFolder + "/a\xe9-shadowed.bmp\n" + outFolder + "/b\x80-shadowed.bmp\n");
    EXPECT_EQ(
        pictures::LoadPicture(files::NameFromNative(outFolder + "/a\xe9-shadowed.bmp")).imageWidth,
        12);
    EXPECT_EQ(
        pictures::LoadPicture(files::NameFromNative(outFolder + "/b\x80-shadowed.bmp")).imageWidth,
        11);
}

// On a terminal a name cannot move the cursor or retitle the window; to a
// pipe or a file, names go out as the bytes they are.
TEST(BatchHostile, ReportLinesEscapeOnlyForATerminal) {
    const struct {
        QByteArray name;
        QByteArray terminal;
    } cases[] = {
        {"/out/plain-shadowed.jpg", "/out/plain-shadowed.jpg"},
        {"/out/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg", "/out/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg"},
        {"/out/\x1b]0;owned\x07x.jpg", "/out/\\x1b]0;owned\\x07x.jpg"},
        {"/out/line\nbreak\rx\x7f.jpg", "/out/line\\x0abreak\\x0dx\\x7f.jpg"},
        {"/out/c1 \xc2\x9b"
         "2J.jpg",
         "/out/c1 \\xc2\\x9b2J.jpg"},
        {"/out/latin\xe9.jpg", "/out/latin\\xe9.jpg"},
    };
    for (const auto& c : cases) {
        const QString text = files::NameFromNative(c.name);
        EXPECT_EQ(ReportBytes(text, false), c.name) << c.name.toHex().constData();
        EXPECT_EQ(ReportBytes(text, true), c.terminal) << c.name.toHex().constData();
    }
}

}  // namespace
}  // namespace tolvane
