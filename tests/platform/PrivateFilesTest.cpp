#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Failure.h"
#include "platform/PrivateFiles.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::ReadAll;
using testing::TempFolder;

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
        EXPECT_TRUE(folder.made().isEmpty());
        made = folder.path();
        EXPECT_EQ(QFileInfo(made).absolutePath(), files.path());
        EXPECT_TRUE(QFileInfo(made).fileName().startsWith(QStringLiteral("run-")));
        EXPECT_TRUE(OnlyOwnerMayEnter(made));
        EXPECT_EQ(folder.path(), made);
        PrivateFolder other([&] { return files.path(); }, QStringLiteral("run-"));
        EXPECT_NE(other.path(), made);
        files.write(QFileInfo(made).fileName() + QStringLiteral("/inner/file"), "x");
    }
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_TRUE(QDir(files.path()).isEmpty());
}

TEST(PrivateFolderTest, OneThatWentAwayOrWasOpenedUpIsMadeAfresh) {
    TempFolder files;
    PrivateFolder folder([&] { return files.path(); }, QStringLiteral("run-"));
    const QString first = folder.path();
    QDir(first).removeRecursively();
    const QString second = folder.path();
    EXPECT_TRUE(QFileInfo(second).isDir());
    QFile::setPermissions(second, QFile::permissions(second) | QFile::ReadOther | QFile::ExeOther);
    const QString third = folder.path();
    EXPECT_NE(third, second);
    EXPECT_TRUE(OnlyOwnerMayEnter(third));
    // What is no longer private is no longer ours to remove.
    folder.remove();
    EXPECT_TRUE(QFileInfo(second).isDir());
    EXPECT_FALSE(QFileInfo::exists(third));
}

TEST(RawCanvasTest, ForeignShortAndMissingFilesAreRefused) {
    TempFolder files;
    const QString good = files.file(QStringLiteral("good.raw"));
    WriteRawCanvas(PatternCanvas(6, 6), good);
    const QByteArray bytes = ReadAll(good);
    QByteArray huge = bytes;
    huge[8] = '\xFF';
    huge[9] = '\xFF';
    huge[10] = '\xFF';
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
    EXPECT_THROW(WriteRawCanvas(Canvas(), files.file(QStringLiteral("none.raw"))), Failure);
    EXPECT_FALSE(QFileInfo::exists(files.file(QStringLiteral("none.raw"))));
}

}  // namespace
}  // namespace tolvane
