/*
 * Tests the private working folder, the raw canvas and scratch bitmap files, and large-page
 * canvases, each test building real files inside a TempFolder and checking what the code keeps,
 * refuses or removes. PrivateFolder takes a callback giving its parent folder plus a name prefix,
 * makes its folder lazily on path(), and sweeps folders of ended programs, whose .owner file holds
 * a process number under an flock that vanishes with the process. The file-format tests start from
 * a good file, alter its length or header bytes, and expect a Failure exception. ScratchBitmap
 * keeps a hidden spare file beside the name between writes, and that spare must be gone once the
 * object is destroyed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "platform/PrivateFiles.h"
#include "platform/System.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using pictures::ReadScratchBitmap;
using pictures::ScratchBitmap;
using pictures::WriteScratchBitmap;
using testing::PatternCanvas;
using testing::ReadAll;
using testing::SameCanvas;
using testing::TempFolder;

// True only when the owner has read, write and execute and group and others have none of the
// three; 0700 passes, while 0755 fails because group and others may read and enter.
bool OnlyOwnerMayEnter(const QString& folder) {
    const QFile::Permissions mode = QFile::permissions(folder);
    return mode.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
           !(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                     QFile::WriteOther | QFile::ExeOther));
}

TEST(PrivateFolderTest, IsMadeOnceForItsOwnerAndRemovedWithItsContents) {
    TempFolder files;
    QString made;
    {
        PrivateFolder folder([&] { return files.path(); }, QStringLiteral("run-"));
        // Nothing exists before the first path() call, so made() is still empty here.
        EXPECT_TRUE(folder.made().isEmpty());
        made = folder.path();
        EXPECT_EQ(QFileInfo(made).absolutePath(), files.path());
        EXPECT_TRUE(QFileInfo(made).fileName().startsWith(QStringLiteral("run-")));
        EXPECT_TRUE(OnlyOwnerMayEnter(made));
        // A second call returns the same folder rather than making another.
        EXPECT_EQ(folder.path(), made);
        // A second PrivateFolder with the same parent and prefix must get its own folder, so two
        // runs never share one.
        PrivateFolder other([&] { return files.path(); }, QStringLiteral("run-"));
        EXPECT_NE(other.path(), made);
        // Nested content is put inside so that the check after the scope shows the folder is
        // removed with everything in it.
        files.write(QFileInfo(made).fileName() + QStringLiteral("/inner/file"), "x");
    }
    EXPECT_FALSE(QFileInfo::exists(made));
    // Both objects are destroyed at the closing brace, so the parent being empty shows that the
    // other folder went too.
    EXPECT_TRUE(QDir(files.path()).isEmpty());
}

TEST(PrivateFolderTest, OneThatWentAwayOrWasOpenedUpIsMadeAfresh) {
    TempFolder files;
    PrivateFolder folder([&] { return files.path(); }, QStringLiteral("run-"));
    const QString first = folder.path();
    // path() checks the folder on every call: once it has been removed, the next call makes it
    // again.
    QDir(first).removeRecursively();
    const QString second = folder.path();
    EXPECT_TRUE(QFileInfo(second).isDir());
    // Giving others read and enter rights makes the folder no longer private, so the next path()
    // must move to a new name instead of reusing it.
    QFile::setPermissions(second, QFile::permissions(second) | QFile::ReadOther | QFile::ExeOther);
    const QString third = folder.path();
    EXPECT_NE(third, second);
    EXPECT_TRUE(OnlyOwnerMayEnter(third));
    // What is no longer private is no longer ours to remove.
    folder.remove();
    // remove() leaves the opened-up folder in place and takes only the private one it made last.
    EXPECT_TRUE(QFileInfo(second).isDir());
    EXPECT_FALSE(QFileInfo::exists(third));
}

TEST(PrivateFolderTest, FoldersLeftByEndedProgramsAreSweptAndNoOtherIs) {
    TempFolder files;
    // Folders as a program leaves them: its process number in a locked
    // owner file, the lock gone with the process.
    const auto leftBehind = [&](const QString& name, const char* owner, int mode = 0700) {
        const QString folder = files.mkdir(name);
        files.write(name + QStringLiteral("/result-1.raw"), "a kept picture");
        if (owner) files.write(name + QStringLiteral("/.owner"), owner);
        ::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(mode));
        return folder;
    };
    const struct {
        const char* name;
        const char* owner;
        int mode;
        bool locked;  // its program still runs
        bool swept;
    } cases[] = {
        {"run-ended1", "4242\n", 0700, false, true},
        {"run-living", "4243\n", 0700, true, false},
        {"run-making", "", 0700, false, false},  // owner not written yet
        {"run-noownr", nullptr, 0700, false, false},
        {"run-opened", "4244\n", 0755, false, false},  // not private
        {"run-toolong1", "4245\n", 0700, false, false},
        {"walk-ended", "4246\n", 0700, false, false},  // another prefix
    };
    std::vector<int> locks;
    for (const auto& c : cases) {
        const QString folder = leftBehind(QString::fromLatin1(c.name), c.owner, c.mode);
        if (c.locked) {
            // The test process holds an exclusive flock on .owner for the locked cases and keeps
            // each descriptor in locks until the end, so those folders read as belonging to a
            // running program.
            const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/.owner")).constData(),
                                  O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // LOCK_NB makes flock fail at once instead of waiting if the lock is already held.
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            locks.push_back(fd);
        }
    }
    // A link to an ended program's folder elsewhere is not followed.
    TempFolder elsewhere;
    const QString target = elsewhere.mkdir(QStringLiteral("run-target"));
    elsewhere.write(QStringLiteral("run-target/.owner"), "4247\n");
    ::chmod(QFile::encodeName(target).constData(), 0700);
    // run-linked matches the prefix and points to a folder whose owner is not locked; the sweep
    // must neither remove the link nor follow it into the target.
    ASSERT_TRUE(QFile::link(target, files.file(QStringLiteral("run-linked"))));

    PrivateFolder folder([&] { return files.path(); }, QStringLiteral("run-"));
    // The sweep is checked right after this first path() call, which makes the new folder.
    const QString made = folder.path();
    for (const auto& c : cases) {
        EXPECT_EQ(QFileInfo::exists(files.file(QString::fromLatin1(c.name))), !c.swept) << c.name;
    }
    EXPECT_TRUE(QFileInfo(files.file(QStringLiteral("run-linked"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/.owner")));

    // The new folder carries its own owner file, locked while it is in use,
    // so a program starting meanwhile leaves it alone.
    PrivateFolder another([&] { return files.path(); }, QStringLiteral("run-"));
    // This second instance sweeps again; made must survive it because its .owner is locked by the
    // first instance.
    another.path();
    EXPECT_TRUE(QFileInfo::exists(made));
    const QString owner = made + QStringLiteral("/.owner");
    // The owner file holds this process's number as text, trimmed of its newline before parsing.
    EXPECT_EQ(ReadAll(owner).trimmed().toLongLong(), static_cast<long long>(::getpid()));
    const int fd = ::open(QFile::encodeName(owner).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file description, so a fresh descriptor is refused even
    // within the same process while PrivateFolder holds its lock.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // Closing the descriptors drops the locks taken for the living case, and run-opened is set
    // back to 0700 before the TempFolder goes.
    for (const int lock : locks) ::close(lock);
    for (const char* name : {"run-opened"})
        ::chmod(QFile::encodeName(files.file(QString::fromLatin1(name))).constData(), 0700);
}

TEST(RawCanvasTest, ForeignShortAndMissingFilesAreRefused) {
    TempFolder files;
    const QString good = files.file(QStringLiteral("good.raw"));
    WriteRawCanvas(PatternCanvas(6, 6), good);
    const QByteArray bytes = ReadAll(good);
    QByteArray huge = bytes;
    // The huge case differs from the good file only in header bytes 8 to 10, so its refusal has to
    // come from reading the header and not from the file length.
    huge[8] = '\xFF';
    huge[9] = '\xFF';
    huge[10] = '\xFF';
    // One byte short, one byte extra, a replaced two-byte start, the altered header, an empty file
    // and a missing one must each throw Failure.
    const QString cases[] = {
        files.write(QStringLiteral("short.raw"), bytes.left(bytes.size() - 1)),
        files.write(QStringLiteral("long.raw"), bytes + "x"),
        files.write(QStringLiteral("foreign.raw"), "BM" + bytes.mid(2)),
        files.write(QStringLiteral("huge.raw"), huge),
        files.write(QStringLiteral("empty.raw"), {}),
        files.file(QStringLiteral("missing.raw")),
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(ReadRawCanvas(path), Failure);
    }
    // Writing an empty Canvas throws and must not leave a file behind at the name.
    EXPECT_THROW(WriteRawCanvas(Canvas(), files.file(QStringLiteral("none.raw"))), Failure);
    EXPECT_FALSE(QFileInfo::exists(files.file(QStringLiteral("none.raw"))));
}

TEST(ScratchBitmapTest, IsABmpFileAnyReaderTakesAndComesBackIntoTheSameCanvas) {
    TempFolder files;
    // Widths with and without row padding.
    for (const int width : {1, 4, 7, 33}) {
        SCOPED_TRACE(width);
        const QString path = files.file(QStringLiteral("temp_image.bmp"));
        const Canvas picture = PatternCanvas(width, 5);
        WriteScratchBitmap(picture, path);
        // The file must be readable by the general picture loader as well as by ReadScratchBitmap.
        EXPECT_TRUE(SameCanvas(picture, pictures::LoadPicture(path).canvas));
        // ReadScratchBitmap fills a canvas the caller has already sized to the expected width and
        // height.
        Canvas back = Canvas::Filled(width, 5, 0);
        ReadScratchBitmap(path, back);
        EXPECT_TRUE(SameCanvas(picture, back));
        // Written again over the old file, without a trace of the old one.
        WriteScratchBitmap(PatternCanvas(width, 2), path);
        Canvas shorter = Canvas::Filled(width, 2, 0);
        ReadScratchBitmap(path, shorter);
        EXPECT_TRUE(SameCanvas(PatternCanvas(width, 2), shorter));
    }
}

TEST(ScratchBitmapTest, FilesOfAnotherSizeShortForeignOrMissingAreRefused) {
    TempFolder files;
    const QString good = files.file(QStringLiteral("good.bmp"));
    WriteScratchBitmap(PatternCanvas(6, 4), good);
    const QByteArray bytes = ReadAll(good);
    QByteArray foreign = bytes;
    foreign[25] = '\0';  // the top byte of the (negative) height
    const struct {
        const char* name;
        QString path;
        int width, height;
    } cases[] = {
        {"other width", good, 5, 4},
        {"other height", good, 6, 5},
        {"short", files.write(QStringLiteral("short.bmp"), bytes.left(bytes.size() - 1)), 6, 4},
        {"long", files.write(QStringLiteral("long.bmp"), bytes + "x"), 6, 4},
        {"foreign header", files.write(QStringLiteral("foreign.bmp"), foreign), 6, 4},
        {"missing", files.file(QStringLiteral("missing.bmp")), 6, 4},
        {"folder", files.mkdir(QStringLiteral("folder.bmp")), 6, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target canvas size is what the file is checked against, so the good file is refused
        // for a 5 by 4 or a 6 by 5 canvas.
        Canvas into = Canvas::Filled(c.width, c.height);
        EXPECT_THROW(ReadScratchBitmap(c.path, into), Failure);
    }
}

TEST(ScratchBitmapTest, ALinkAtTheNameIsRefusedAndAFailedWriteLeavesNothing) {
    TempFolder files;
    const QString target = files.write(QStringLiteral("elsewhere"), "keep me");
    const QString link = files.file(QStringLiteral("temp_image.bmp"));
    // A symbolic link at the scratch name must be refused for both writing and reading, and the
    // link's target must keep its contents.
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_THROW(WriteScratchBitmap(PatternCanvas(3, 3), link), Failure);
    EXPECT_EQ(ReadAll(target), QByteArray("keep me"));
    Canvas into = Canvas::Filled(3, 3);
    EXPECT_THROW(ReadScratchBitmap(link, into), Failure);

    // A path whose parent folders are missing and a name taken by a folder both make the write
    // throw.
    for (const QString& path : {files.file(QStringLiteral("no/such/folder/temp_image.bmp")),
                                files.mkdir(QStringLiteral("a-folder"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(WriteScratchBitmap(PatternCanvas(3, 3), path), Failure);
    }
    // An empty canvas is refused before anything is created at the name.
    EXPECT_THROW(WriteScratchBitmap(Canvas(), files.file(QStringLiteral("empty.bmp"))), Failure);
    EXPECT_FALSE(QFileInfo::exists(files.file(QStringLiteral("empty.bmp"))));
}

TEST(ScratchBitmapTest, RowAfterRowTheNameHoldsOnlyThatRowsBitmapAndNothingOutlivesTheRun) {
    TempFolder files;
    const QString path = files.file(QStringLiteral("temp_image.bmp"));
    const QString target = files.write(QStringLiteral("elsewhere"), "keep me");
    {
        ScratchBitmap scratch;
        // Rows of other sizes, larger and smaller, each written where the
        // last one was kept aside.
        const std::pair<int, int> rows[] = {{7, 5}, {33, 9}, {4, 2}, {4, 2}};
        for (const auto& [width, height] : rows) {
            SCOPED_TRACE(width * 100 + height);
            // remove() on a name that does not exist yet must succeed quietly.
            scratch.remove(path);
            EXPECT_FALSE(QFileInfo::exists(path));
            const Canvas picture = PatternCanvas(width, height);
            scratch.write(picture, path);
            EXPECT_TRUE(SameCanvas(picture, pictures::LoadPicture(path).canvas));
            // A BMP carries 54 bytes of file and info headers ahead of the pixels, so the size is
            // exactly that plus the canvas bytes, with no leftovers from a larger earlier row.
            EXPECT_EQ(QFileInfo(path).size(), 54 + picture.byteSize());
            scratch.remove(path);
            // After remove() the file is only kept aside under a hidden spare name, which
            // QDir::Files without QDir::Hidden does not list.
            EXPECT_EQ(QDir(files.path()).entryList(QDir::Files), QStringList{"elsewhere"});
        }
        // Something that is not a file where the spare would be: the write
        // is made afresh and nothing else is touched.
        scratch.write(PatternCanvas(3, 3), path);
        scratch.remove(path);
        // With hidden files counted there are exactly two: elsewhere and the spare.
        ASSERT_TRUE(QDir(files.path()).entryList(QDir::Hidden | QDir::Files).size() == 2);
        const QString spare = files.file(QStringLiteral(".temp_image.bmp.spare"));
        ASSERT_TRUE(QFile::remove(spare));
        // A folder now sits at the spare name; the write must still succeed and leave the folder
        // as it is.
        files.mkdir(QStringLiteral(".temp_image.bmp.spare"));
        scratch.write(PatternCanvas(3, 3), path);
        EXPECT_TRUE(SameCanvas(PatternCanvas(3, 3), pictures::LoadPicture(path).canvas));
        EXPECT_TRUE(QFileInfo(spare).isDir());
        QDir().rmdir(spare);
        // A link at the name goes as DeleteFileQuietly takes it: the link,
        // never its target.
        scratch.remove(path);
        ASSERT_TRUE(QFile::link(target, path));
        scratch.remove(path);
        // Only the link is deleted; its target keeps its contents.
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(ReadAll(target), QByteArray("keep me"));
        scratch.write(PatternCanvas(2, 2), path);
        scratch.remove(path);
    }
    // With the ScratchBitmap destroyed, even hidden files show only elsewhere, so the spare did
    // not outlive the run.
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot),
              QStringList{"elsewhere"});
}

TEST(LargePagesTest, PhotographSizedCanvasesSitOnWholeLargePagesAndSmallOnesAsBefore) {
    UseLargePagesForPictures();
    // 2000 x 1500 is 9 MB: on large pages; 100 x 100 stays with new[].
    // Made twice, the second time on the pixels the first gave back.
    const std::tuple<int, int, bool> sizes[] = {
        {2000, 1500, true}, {2000, 1500, true}, {100, 100, false}};
    for (const auto& [width, height, aligned] : sizes) {
        Canvas c = Canvas::Filled(width, height, PackColour(1, 2, 3));
        if (aligned) {
            // 2u << 20 is 2 MiB, so the pixel buffer must begin on a whole 2 MiB boundary.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.data()) % (2u << 20), 0u);
        }
        c.setPixel(width - 1, height - 1, kWhite);
        EXPECT_EQ(c.pixel(width - 1, height - 1), kWhite);
        EXPECT_EQ(c.pixel(0, 0), PackColour(1, 2, 3));
        // Moving must keep the pixels, and Clone must copy them, in both large-page and ordinary
        // canvases.
        Canvas moved = std::move(c);
        EXPECT_EQ(moved.Clone().pixel(width - 1, height - 1), kWhite);
    }
}

}  // namespace
}  // namespace tolvane
