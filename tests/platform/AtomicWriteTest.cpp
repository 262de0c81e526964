// Writing files as a hostile world would have it go wrong: a disk that fills
// half-way, a link planted at the target's name, names as long as the file
// system takes, a program killed mid-write. Whatever happens, the old file
// stays, nothing is written outside the target's folder and nothing is left
// behind.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <stdexcept>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "platform/PrivateFiles.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::FileSizeLimit;
using testing::PatternCanvas;
using testing::ReadAll;
using testing::TempFolder;

using testing::Caught;
using testing::FailureOf;

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool IsLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(AtomicFile, TheTargetChangesOnlyWhenTheNewContentIsComplete) {
    const TempFolder folder;
    const QString path = folder.write("target.bin", "old content");
    {
        AtomicFile file(path);
        file.write("half of the new", 15);
        // Gone before commit(): the producer gave up.
    }
    EXPECT_EQ(ReadAll(path), QByteArray("old content"));
    EXPECT_EQ(Entries(folder.path()), QStringList{"target.bin"});

    WriteFileAtomically(path, QByteArray("new content"));
    EXPECT_EQ(ReadAll(path), QByteArray("new content"));
    WriteFileAtomically(folder.file("fresh.bin"), QByteArray());
    EXPECT_TRUE(QFileInfo::exists(folder.file("fresh.bin")));
    EXPECT_EQ(Entries(folder.path()), (QStringList{"fresh.bin", "target.bin"}));
}

TEST(AtomicFile, ANewFileGetsTheUsualPermissionsAReplacedOneKeepsItsOwn) {
    const TempFolder folder;
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);

    const QString fresh = folder.file("fresh.bin");
    WriteFileAtomically(fresh, QByteArray("new"));
    EXPECT_EQ(modeOf(fresh), 0666u & ~mask);

    for (const mode_t kept : {0600u, 0640u, 0666u}) {
        const QString old = folder.write("old.bin", "old");
        ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), kept), 0);
        WriteFileAtomically(old, QByteArray("replaced"));
        EXPECT_EQ(ReadAll(old), QByteArray("replaced"));
        EXPECT_EQ(modeOf(old), kept) << std::oct << kept;
    }
}

// A link at the name, whoever planted it, is replaced by the new file; what
// it leads to stays exactly as it was, and nothing appears where it points.
TEST(AtomicFile, ALinkAtTheNameIsReplacedNeverFollowed) {
    const TempFolder out;
    const TempFolder elsewhere;
    const QString victim = elsewhere.write("private.txt", "precious");
    const QString folderTarget = elsewhere.mkdir("a folder");
    struct Case {
        const char* what;
        QString linkTo;
    };
    const Case cases[] = {
        {"a file elsewhere", victim},
        {"a name elsewhere that does not exist", elsewhere.file("planted.bin")},
        {"a folder elsewhere", folderTarget},
        {"a link to itself", out.file("result.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString link = out.file("result.bin");
        QFile::remove(link);
        ASSERT_EQ(
            ::symlink(QFile::encodeName(c.linkTo).constData(), QFile::encodeName(link).constData()),
            0);
        WriteFileAtomically(link, QByteArray("result"));
        EXPECT_FALSE(IsLink(link));
        EXPECT_EQ(ReadAll(link), QByteArray("result"));
        EXPECT_EQ(Entries(out.path()), QStringList{"result.bin"});
        EXPECT_EQ(ReadAll(victim), QByteArray("precious"));
        EXPECT_EQ(Entries(elsewhere.path()), (QStringList{"a folder", "private.txt"}));
        EXPECT_TRUE(Entries(folderTarget).isEmpty());
    }
    // The BMP and JPEG writers go the same way.
    for (const QString& name : {QStringLiteral("p.bmp"), QStringLiteral("p.jpg")}) {
        const QString link = out.file(name);
        ASSERT_EQ(
            ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()),
            0);
        if (name.endsWith(QLatin1String("bmp"))) {
            pictures::SavePicture(PatternCanvas(4, 3), link);
        } else {
            pictures::SaveAsJPG::SaveAsJpeg(PatternCanvas(4, 3), link, 85);
        }
        EXPECT_FALSE(IsLink(link)) << name.toStdString();
        EXPECT_EQ(ReadAll(victim), QByteArray("precious"));
    }
}

// A file made read-only is left alone, whoever runs the program (root, whom
// the system lets write anything, included).
TEST(AtomicFile, AReadOnlyFileIsLeftAlone) {
    const TempFolder folder;
    const QString old = folder.write("result.jpg", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0444), 0);
    EXPECT_EQ(FailureOf([&] { WriteFileAtomically(old, QByteArray("new")); }).what,
              "Permission denied");
    EXPECT_EQ(ReadAll(old), QByteArray("old"));
    EXPECT_EQ(Entries(folder.path()), QStringList{"result.jpg"});
}

TEST(AtomicFile, ThingsThatAreNotFilesAreNotReplaced) {
    const TempFolder folder;
    const QString sub = folder.mkdir("sub");
    EXPECT_EQ(FailureOf([&] { WriteFileAtomically(sub, "x"); }).what, "Path/File access error");
    const QString fifo = folder.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(FailureOf([&] { WriteFileAtomically(fifo, "x"); }).what, "Path/File access error");
    EXPECT_EQ(FailureOf([&] { WriteFileAtomically(folder.file("none/x.bin"), "x"); }).what,
              "Path not found");
    EXPECT_EQ(FailureOf([&] { WriteFileAtomically(folder.file("sub/"), "x"); }).what,
              "Path/File access error");
    EXPECT_EQ(Entries(folder.path()), (QStringList{"pipe", "sub"}));
}

// A disk that fills half-way through: every writer says so, the old file at
// the name stays as it was, and no temporary file is left.
TEST(AtomicFile, AFullDiskCostsNoFileAndIsTold) {
    const Canvas big = PatternCanvas(300, 200);  // about 180 KB as BMP
    struct Case {
        const char* what;
        std::function<void(const QString&)> write;
        bool keepsOld;  // the private files are written in place
        int number;
    };
    const Case cases[] = {
        {"BMP", [&](const QString& p) { pictures::SavePicture(big, p); }, true, 0},
        {"JPEG", [&](const QString& p) { pictures::SaveAsJPG::SaveAsJpeg(big, p, 100); }, true, 7},
        {"bytes", [&](const QString& p) { WriteFileAtomically(p, QByteArray(100000, 'x')); }, true,
         0},
        {"kept canvas", [&](const QString& p) { WriteRawCanvas(big, p); }, false, 0},
        {"scratch bitmap", [&](const QString& p) { pictures::WriteScratchBitmap(big, p); }, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder;
        const QString target =
            c.keepsOld ? folder.write("result", "the old result") : folder.file("result");
        Caught caught;
        {
            const FileSizeLimit limit(16384);
            caught = FailureOf([&] { c.write(target); });
        }
        if (c.number != 0) {
            EXPECT_EQ(caught.number, c.number) << caught.what;
        } else {
            EXPECT_EQ(caught.what, "Disk full");
        }
        if (c.keepsOld) {
            EXPECT_EQ(ReadAll(target), QByteArray("the old result"));
            EXPECT_EQ(Entries(folder.path()), QStringList{"result"});
        } else {
            EXPECT_TRUE(Entries(folder.path()).isEmpty());
        }
        // With room again, the same write goes through.
        c.write(target);
        EXPECT_GT(QFileInfo(target).size(), 16384);
    }
}

// The temporary name does not grow with the target's, so every name the
// file system takes can be written; a longer one is told as such.
TEST(AtomicFile, EveryNameTheFileSystemTakesCanBeWritten) {
    const TempFolder folder;
    const QString cjk = QString::fromUtf8("\xe5\x86\x99");  // three bytes in UTF-8
    struct Case {
        QString name;
        bool fits;
    };
    const Case cases[] = {
        {QString(250, QLatin1Char('a')), true},
        {QString(254, QLatin1Char('b')), true},
        {QString(255, QLatin1Char('c')), true},
        {cjk.repeated(76) + QStringLiteral("-shadowed.jpg"), true},  // 241 bytes
        {cjk.repeated(85), true},                                    // 255 bytes
        {QString(256, QLatin1Char('d')), false},
        {cjk.repeated(86), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QFile::encodeName(c.name).size());
        const QString path = folder.file(c.name);
        const Caught caught = FailureOf([&] { pictures::SavePicture(PatternCanvas(5, 4), path); });
        if (c.fits) {
            EXPECT_EQ(caught.what, "(no failure)");
            EXPECT_EQ(pictures::LoadPicture(path).imageWidth, 5);
        } else {
            EXPECT_EQ(caught.what, "File name too long");
        }
    }
    for (const QString& name : Entries(folder.path())) EXPECT_FALSE(IsTemporaryWriteName(name));
}

// A process number no program has: one that ran and was waited for.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(AtomicFile, TemporaryFilesOfEndedWritersAreSweptAndNeverListed) {
    const TempFolder folder;
    const auto name = [](pid_t pid, const char* random) {
        return QStringLiteral(".tolvane-%1-%2.tmp").arg(pid).arg(QLatin1String(random));
    };
    const QString dead = name(EndedProcess(), "abc123");
    const QString mine = name(::getpid(), "def456");
    const QString parent = name(::getppid(), "ghi789");  // still running
    for (const QString& n : {dead, mine, parent}) folder.write(n, "half a picture");
    folder.write(".tolvane-notes.txt", "not ours");
    // The user's own files that merely look alike: kept and listed.
    const QStringList alike{name(EndedProcess(), "keep"), name(EndedProcess(), "ABCDEF"),
                            name(EndedProcess(), "abcdefg"),
                            QStringLiteral(".tolvane- 7-abcdef.tmp")};
    for (const QString& n : alike) folder.write(n, "the user's");
    folder.write("photo.jpg", "a picture");

    EXPECT_TRUE(IsTemporaryWriteName(dead));
    EXPECT_FALSE(IsTemporaryWriteName(QStringLiteral(".tolvane-notes.txt")));
    EXPECT_FALSE(IsTemporaryWriteName(QStringLiteral("photo.jpg")));
    for (const QString& n : alike) EXPECT_FALSE(IsTemporaryWriteName(n)) << n.toStdString();
    // Listings leave them out, so a scan never takes one for a picture.
    QStringList listed;
    for (const files::Entry& e : files::ListDirectory(folder.path() + QStringLiteral("/"),
                                                      files::kHidden | files::kSystem)) {
        listed << e.name;
    }
    QStringList expected = alike + QStringList{".tolvane-notes.txt", "photo.jpg"};
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);

    // The first write into the folder sweeps what ended writers left.
    WriteFileAtomically(folder.file("photo-shadowed.jpg"), QByteArray("result"));
    QStringList kept =
        alike + QStringList{".tolvane-notes.txt", mine, parent, "photo-shadowed.jpg", "photo.jpg"};
    kept.sort();
    QStringList left = Entries(folder.path());
    left.sort();
    EXPECT_EQ(left.join(QLatin1Char(' ')).toStdString(), kept.join(QLatin1Char(' ')).toStdString());
}

// Killed mid-write: the file being written is removed before the program
// ends by the signal, and nothing else is touched.
TEST(Interrupts, APendingFileIsRemovedWhenTheProgramIsInterrupted) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const TempFolder folder;
        const QString pending = folder.write(".tolvane-1-aaaaaa.tmp", "half");
        const QString finished = folder.write("done.jpg", "whole");
        const QString released = folder.write("released.jpg", "whole");
        const pid_t child = ::fork();
        if (child == 0) {
            interrupts::RemovePendingFilesOnInterrupt();
            interrupts::PendingFile a(QFile::encodeName(pending));
            interrupts::PendingFile b(QFile::encodeName(released));
            b.release();
            ::raise(signal);
            ::_exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(Entries(folder.path()), (QStringList{"done.jpg", "released.jpg"}));
        EXPECT_EQ(interrupts::ExitStatusFor(signal), 128 + signal);
    }
}

// The windows end in their own time: the first signal reaches the event loop,
// which ends the program with the signal's status; the file in the making is
// left to be finished. A second signal does not wait.
TEST(Interrupts, TheWindowsHearTheFirstSignalFromTheirEventLoop) {
    const TempFolder folder;
    const QString pending = folder.write(".tolvane-1-bbbbbb.tmp", "half");
    const pid_t child = ::fork();
    if (child == 0) {
        int heard = 0;
        interrupts::EndGentlyOnInterrupt(qApp, [&heard](int signal) {
            heard = signal;
            QCoreApplication::exit(interrupts::ExitStatusFor(signal));
        });
        interrupts::PendingFile file(QFile::encodeName(pending));
        ::raise(SIGTERM);
        const bool stillThere = QFile::exists(pending);
        const int status = QCoreApplication::exec();
        if (heard != SIGTERM || !stillThere || interrupts::Received() != SIGTERM) ::_exit(1);
        if (status != 143) ::_exit(2);
        ::raise(SIGINT);  // a second one: the pending file goes, and so do we
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(Entries(folder.path()).isEmpty());
}

}  // namespace
}  // namespace tolvane
