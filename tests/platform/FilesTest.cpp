#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "platform/Files.h"
#include "support/TestSupport.h"

namespace tolvane::files {
namespace {

using tolvane::testing::TempFolder;

QStringList Names(const std::vector<Entry>& entries) {
    QStringList names;
    for (const Entry& e : entries) names << e.name;
    return names;
}

QStringList Folders(const std::vector<Entry>& entries) {
    QStringList names;
    for (const Entry& e : entries) {
        if (e.isFolder) names << e.name;
    }
    return names;
}

void MakeLink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}

void MakeFifo(const QString& path) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

TEST(MatchesWildcard, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "a.jpg", true},
        {"*", "README", true},
        {"**", "x", true},
        // "*.*" takes every name, with or without a dot.
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".hidden", true},
        // A final ".*" may also stand for no extension at all.
        {"photo.*", "photo", true},
        {"photo.*", "photo.png", true},
        {"photo.*", "photos", false},
        {"*.jpg", "a.jpg", true},
        {"*.jpg", ".jpg", true},  // "*" may be empty
        {"*.jpg", "a.jpeg", false},
        {"*.jpg", "a.jpg.bak", false},
        {"*.jpg", "jpg", false},
        // Letter case is ignored both ways.
        {"*.jpg", "A.JPG", true},
        {"*.JPG", "b.Jpg", true},
        {"*.jpg", "\xc3\x84rger.JPG", true},
        {"\xc3\xa4*", "\xc3\x84pfel", true},
        // The answer ".jpg" gives two dots in a row.
        {"*..jpg", "a.jpg", false},
        {"*..jpg", "a..jpg", true},
        // "?" is exactly one character, never none.
        {"?.jpg", "a.jpg", true},
        {"?.jpg", "ab.jpg", false},
        {"?.jpg", ".jpg", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c",
         "a\xc3\xa9"
         "c",
         true},  // one character, two bytes
        {"a?c",
         "a\xf0\x9f\x98\x80"
         "c",
         true},  // one character beyond 16 bits
        // Backtracking after a "*" that took too little.
        {"*a*b", "xaybzb", true},
        {"*a*b", "xaybz", false},
        {"abc", "ABC", true},
        {"abc", "abcd", false},
        {"", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesWildcard(QString::fromUtf8(c.pattern), QString::fromUtf8(c.name)), c.match)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

TEST(FileExists, Table) {
    TempFolder tmp;
    const QString file = tmp.write("a.jpg");
    const QString folder = tmp.mkdir("sub");
    const QString starred = tmp.write("st*r.jpg");
    MakeLink(tmp.file("nowhere"), tmp.file("dangling"));
    MakeLink(file, tmp.file("to-file"));
    MakeLink(folder, tmp.file("to-folder"));

    struct Case {
        QString path;
        bool exists;
    };
    const Case cases[] = {
        {"", false},
        {file, true},
        {folder, true},
        {folder + "/", true},
        {tmp.file("missing.jpg"), false},
        {tmp.file("missing/a.jpg"), false},
        // Wildcards never name one file, even when such a name exists.
        {starred, false},
        {tmp.file("*.jpg"), false},
        {tmp.file("?.jpg"), false},
        // Links are followed.
        {tmp.file("dangling"), false},
        {tmp.file("to-file"), true},
        {tmp.file("to-folder"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path.toStdString();
    }
}

TEST(DeleteFileQuietly, MissingFileTwiceIsSilent) {
    TempFolder tmp;
    const QString file = tmp.write("scratch.bmp", "x");
    DeleteFileQuietly(file);
    EXPECT_FALSE(QFileInfo::exists(file));
    DeleteFileQuietly(file);
    DeleteFileQuietly(tmp.file("never/there.bmp"));
    DeleteFileQuietly("");
}

TEST(DeleteFileQuietly, WildcardDeletesOnlyMatchingFiles) {
    TempFolder tmp;
    tmp.write("a.tmp");
    tmp.write("B.TMP");
    tmp.write("a.txt");
    tmp.write(".hidden.tmp");
    tmp.mkdir("dir.tmp");
    const QString target = tmp.write("keep.jpg");
    MakeLink(target, tmp.file("link.tmp"));

    DeleteFileQuietly(tmp.file("*.tmp"));

    EXPECT_FALSE(QFileInfo::exists(tmp.file("a.tmp")));
    EXPECT_FALSE(QFileInfo::exists(tmp.file("B.TMP")));
    // The link goes, never what it points to.
    EXPECT_FALSE(QFileInfo(tmp.file("link.tmp")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(tmp.file("a.txt")));
    EXPECT_TRUE(QFileInfo(tmp.file("dir.tmp")).isDir());
    // A pattern matches what a listing without hidden entries shows.
    EXPECT_TRUE(QFileInfo::exists(tmp.file(".hidden.tmp")));
}

TEST(DeleteFileQuietly, NeverDeletesFolders) {
    TempFolder tmp;
    const QString folder = tmp.mkdir("empty");
    const QString linkToFolder = tmp.file("to-folder");
    MakeLink(folder, linkToFolder);
    DeleteFileQuietly(folder);
    DeleteFileQuietly(linkToFolder);
    DeleteFileQuietly(tmp.file("*"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(linkToFolder).isSymLink());
}

TEST(ListDirectory, CaseInsensitiveOrderWithExactTies) {
    TempFolder tmp;
    for (const char* name : {"b.jpg", "A.jpg", "a.jpg", "C.jpg", "B.jpg", "_x.jpg", "a1.jpg"}) {
        tmp.write(name);
    }
    EXPECT_EQ(Names(ListDirectory(tmp.file("*.jpg"), kPlain)),
              (QStringList{"_x.jpg", "A.jpg", "a.jpg", "a1.jpg", "B.jpg", "b.jpg", "C.jpg"}));
}

TEST(ListDirectory, MaskDecidesHiddenEntriesAndFolders) {
    TempFolder tmp;
    tmp.write("x/v.jpg");
    tmp.write("x/.h.jpg");
    tmp.mkdir("x/vd");
    tmp.mkdir("x/.hd");
    const QString x = tmp.file("x/");

    struct Case {
        unsigned mask;
        QStringList names;
    };
    const Case cases[] = {
        {kPlain, {"v.jpg"}},
        {kSystem, {"v.jpg"}},
        {kHidden, {".h.jpg", "v.jpg"}},
        {kHidden | kSystem, {".h.jpg", "v.jpg"}},
        // The folder's own "." and ".." come with the folders.
        {kFolder, {".", "..", "v.jpg", "vd"}},
        {kFolder | kHidden, {".", "..", ".h.jpg", ".hd", "v.jpg", "vd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Names(ListDirectory(x, c.mask)), c.names) << "mask " << c.mask;
    }
    EXPECT_EQ(Folders(ListDirectory(x, kFolder | kHidden)), (QStringList{".", "..", ".hd", "vd"}));
    EXPECT_EQ(Names(ListDirectory(x + "*.jpg", kHidden)), (QStringList{".h.jpg", "v.jpg"}));
    EXPECT_EQ(Names(ListDirectory(x + "*.jpg", kPlain)), (QStringList{"v.jpg"}));
}

TEST(ListDirectory, NamedEntryListsItself) {
    TempFolder tmp;
    const QString file = tmp.write("f/pic.jpg");
    const QString hiddenFile = tmp.write("f/.pic.jpg");
    const QString folder = tmp.mkdir("f/sub");
    const QString hiddenFolder = tmp.mkdir("f/.sub");
    MakeFifo(tmp.file("f/pipe"));

    struct Case {
        QString request;
        unsigned mask;
        QStringList names;
    };
    const Case cases[] = {
        {file, kPlain, {"pic.jpg"}},
        {file, kFolder, {"pic.jpg"}},
        {tmp.file("f//pic.jpg"), kFolder, {"pic.jpg"}},
        {hiddenFile, kPlain, {}},
        {hiddenFile, kHidden, {".pic.jpg"}},
        {folder, kPlain, {}},
        {folder, kFolder, {"sub"}},
        {hiddenFolder, kFolder, {}},
        {hiddenFolder, kFolder | kHidden, {".sub"}},
        {tmp.file("f/missing"), kFolder | kHidden, {}},
        {tmp.file("f/pipe"), kFolder | kHidden | kSystem, {}},
        {"", kFolder | kHidden, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Names(ListDirectory(c.request, c.mask)), c.names)
            << c.request.toStdString() << " mask " << c.mask;
    }
    const std::vector<Entry> sub = ListDirectory(folder, kFolder);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_TRUE(sub[0].isFolder);
}

TEST(ListDirectory, RootAndDoubledSlashesListTheRoot) {
    for (const QString& root : {QStringLiteral("/"), QStringLiteral("//")}) {
        const QStringList names = Names(ListDirectory(root, kFolder | kHidden));
        EXPECT_TRUE(names.contains(".")) << root.toStdString();
        EXPECT_TRUE(names.contains("..")) << root.toStdString();
        EXPECT_TRUE(names.contains("tmp") || names.contains("usr")) << root.toStdString();
    }
}

TEST(ListDirectory, FifosSocketsAndDevicesAreNeverListed) {
    TempFolder tmp;
    tmp.write("d/a.jpg");
    MakeFifo(tmp.file("d/pipe.jpg"));
    MakeLink(tmp.file("d/pipe.jpg"), tmp.file("d/to-pipe.jpg"));
    MakeLink("/dev/null", tmp.file("d/null.jpg"));
    const unsigned all = kFolder | kHidden | kSystem;
    EXPECT_EQ(Names(ListDirectory(tmp.file("d/"), all)), (QStringList{".", "..", "a.jpg"}));
    EXPECT_EQ(Names(ListDirectory(tmp.file("d/*.jpg"), all)), (QStringList{"a.jpg"}));
    EXPECT_TRUE(ListDirectory("/dev/null", all).empty());
}

TEST(ListDirectory, LinksListAsWhatTheyPointTo) {
    TempFolder tmp;
    const QString file = tmp.write("target/pic.jpg");
    tmp.mkdir("d");
    MakeLink(file, tmp.file("d/l-file.jpg"));
    MakeLink(tmp.file("target"), tmp.file("d/l-folder"));
    MakeLink(tmp.file("gone"), tmp.file("d/l-dangling"));
    const std::vector<Entry> entries = ListDirectory(tmp.file("d/"), kFolder);
    EXPECT_EQ(Names(entries), (QStringList{".", "..", "l-file.jpg", "l-folder"}));
    EXPECT_EQ(Folders(entries), (QStringList{".", "..", "l-folder"}));
}

TEST(ListDirectory, UnreadableFolderListsNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempFolder tmp;
    tmp.write("locked/a.jpg");
    const QString locked = tmp.file("locked");
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    EXPECT_TRUE(ListDirectory(locked + "/", kFolder | kHidden).empty());
    EXPECT_TRUE(ListDirectory(locked + "/*", kHidden).empty());
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(ListDirectory, EachCallStandsAlone) {
    TempFolder tmp;
    tmp.write("one/a.jpg");
    tmp.write("one/b.jpg");
    tmp.write("two/c.jpg");
    const std::vector<Entry> first = ListDirectory(tmp.file("one/*.jpg"), kPlain);
    const std::vector<Entry> other = ListDirectory(tmp.file("two/*.jpg"), kPlain);
    EXPECT_EQ(Names(first), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(Names(other), (QStringList{"c.jpg"}));
    EXPECT_EQ(Names(ListDirectory(tmp.file("one/*.jpg"), kPlain)), Names(first));
}

TEST(IsFolderAndCanonicalFolder, FollowLinks) {
    TempFolder tmp;
    const QString folder = tmp.mkdir("real");
    const QString file = tmp.write("real/a.jpg");
    MakeLink(folder, tmp.file("alias"));
    MakeLink(file, tmp.file("file-alias"));

    EXPECT_TRUE(IsFolder(folder));
    EXPECT_TRUE(IsFolder(tmp.file("alias")));
    EXPECT_TRUE(IsFolder("/"));
    EXPECT_FALSE(IsFolder(file));
    EXPECT_FALSE(IsFolder(tmp.file("file-alias")));
    EXPECT_FALSE(IsFolder(tmp.file("missing")));
    EXPECT_FALSE(IsFolder(""));

    const QString canonical = CanonicalFolder(folder);
    EXPECT_FALSE(canonical.isEmpty());
    EXPECT_EQ(CanonicalFolder(tmp.file("alias")), canonical);
    EXPECT_EQ(CanonicalFolder(tmp.file("alias/")), canonical);
    EXPECT_EQ(CanonicalFolder(tmp.file("real/../real//")), canonical);
    EXPECT_EQ(CanonicalFolder("//"), "/");
    EXPECT_EQ(CanonicalFolder(tmp.file("missing")), "");
    EXPECT_EQ(CanonicalFolder(""), "");
}

TEST(EntryExists, CountsDanglingLinks) {
    TempFolder tmp;
    MakeLink(tmp.file("gone"), tmp.file("dangling"));
    EXPECT_TRUE(EntryExists(tmp.file("dangling")));
    EXPECT_TRUE(EntryExists(tmp.path()));
    EXPECT_FALSE(EntryExists(tmp.file("gone")));
    EXPECT_FALSE(EntryExists(""));
}

}  // namespace
}  // namespace tolvane::files
