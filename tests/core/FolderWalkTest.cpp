/*
 * Tests the folder walk. ListFiles gives the bare names of matching files in one folder.
 * CollectSubfolders grows a folder list breadth-first, skipping folders it has already reached
 * through links and calling a yield between pieces of work. AddFolderTree gathers the tree that
 * way, then hands each matching file to a row callback. Each test builds a tree in a TempFolder,
 * sometimes with symlinks and FIFOs, and checks row order, which names and folders are skipped,
 * how a stopping yield ends the scan, how "//" roots are composed, and how numbered steps given to
 * a StepRunner report a failure and go on.
 */
#include "core/FolderWalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <utility>

#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using tolvane::testing::TempFolder;

void MakeLink(const QString& target, const QString& link) {
    // A failing ASSERT inside this void helper returns only from the helper, so the calling test
    // carries on and its later expectations show the damage.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}

/// The rows of a folder scan, with the folder's own path cut off so the
/// expectations read as relative paths.
QStringList Scan(const QString& folder, const QString& pattern,
                 RootRepair repair = RootRepair::Repair, const StepRunner& step = {}) {
    QStringList rows;
    // No yield callback is passed, so only the step runner can affect the walk.
    AddFolderTree(
        folder, pattern,
        [&](const QString& row) {
            // Rows outside the folder's prefix stay whole. A repaired "//" root composes rows with
            // a single leading slash, which no longer match folder + "/".
            rows << (row.startsWith(folder + "/") ? row.mid(folder.size() + 1) : row);
        },
        {}, repair, step);
    return rows;
}

QStringList Relative(const TempFolder& tmp, const QStringList& folders) {
    QStringList out;
    for (const QString& f : folders) {
        // Strips the temp path and its separator but keeps each entry's trailing slash, so
        // "/tmp/x/A/B/" reads "A/B/".
        out << (f.startsWith(tmp.path()) ? f.mid(tmp.path().size() + 1) : f);
    }
    return out;
}

// The expected order sorts by byte value: '.' before 'A' before 'b' before '~'. The folder named
// folder.jpg is never a file name, and "*.*" counts the four jpg files plus c.png, giving 5. A
// missing folder yields an empty list, not a failure.
TEST(ListFiles, BareNamesOfFilesOnlyInListingOrder) {
    TempFolder tmp;
    tmp.write("f/b.jpg");
    tmp.write("f/A.JPG");
    tmp.write("f/.hidden.jpg");
    tmp.write("f/~tmp.jpg");
    tmp.write("f/c.png");
    tmp.mkdir("f/folder.jpg");
    const QStringList expected{".hidden.jpg", "A.JPG", "b.jpg", "~tmp.jpg"};
    EXPECT_EQ(ListFiles(tmp.file("f"), "*.jpg"), expected);
    EXPECT_EQ(ListFiles(tmp.file("f/"), "*.jpg"), expected);
    EXPECT_EQ(ListFiles(tmp.file("f"), "*.*").size(), 5);
    EXPECT_TRUE(ListFiles(tmp.file("f"), "*..jpg").isEmpty());
    EXPECT_TRUE(ListFiles(tmp.file("missing"), "*.*").isEmpty());
}

// The folder is literally named "*.", so a pattern that could be read as a path would climb to
// outside.jpg. Empty results show the pattern only matches names inside f.
TEST(ListFiles, PatternNeverReachesAnotherFolder) {
    TempFolder tmp;
    tmp.write("outside.jpg");
    tmp.mkdir("f/*.");
    EXPECT_TRUE(ListFiles(tmp.file("f"), "*./../../outside.jpg").isEmpty());
    EXPECT_TRUE(ListFiles(tmp.file("f"), "*./../../*").isEmpty());
}

// A's children B and C come before any grandchild, and D (under B) comes before E (under C). With
// false, only A's direct children are added.
TEST(CollectSubfolders, BreadthFirstGroupedByParent) {
    TempFolder tmp;
    tmp.mkdir("A/C/E");
    tmp.mkdir("A/B/D");
    tmp.write("A/f.jpg");

    QStringList list{tmp.file("A/")};
    CollectSubfolders(list, true, {});
    EXPECT_EQ(Relative(tmp, list), (QStringList{"A/", "A/B/", "A/C/", "A/B/D/", "A/C/E/"}));

    QStringList direct{tmp.file("A/")};
    CollectSubfolders(direct, false, {});
    EXPECT_EQ(Relative(tmp, direct), (QStringList{"A/", "A/B/", "A/C/"}));
}

// Of A's eight entries only four are entered: the hidden folder, the plain file and the FIFO are
// passed over. The link is followed, so its target's child appears as A/link/deep/.
TEST(CollectSubfolders, EntersOnlyVisibleRealFolders) {
    TempFolder tmp;
    tmp.mkdir("A/.hidden/inside");
    // "?" and "*" are letters like any other in a name here.
    tmp.mkdir("A/what?");
    tmp.mkdir("A/st*r");
    tmp.mkdir("A/ok");
    tmp.write("A/file");
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.file("A/pipe")).constData(), 0600), 0);
    tmp.mkdir("elsewhere/deep");
    MakeLink(tmp.file("elsewhere"), tmp.file("A/link"));

    QStringList list{tmp.file("A/")};
    CollectSubfolders(list, true, {});
    EXPECT_EQ(Relative(tmp, list),
              (QStringList{"A/", "A/link/", "A/ok/", "A/st*r/", "A/what?/", "A/link/deep/"}));
}

// up and self lead to A and A/B, which are already in the walk. x1 and x2 share one target, so
// only x1, met first, is kept: the guard goes by where a folder really is, not by its path.
TEST(CollectSubfolders, LinksBackIntoTheTreeDoNotLoop) {
    TempFolder tmp;
    tmp.mkdir("A/B");
    tmp.mkdir("X");
    MakeLink(tmp.file("A"), tmp.file("A/B/up"));
    MakeLink(tmp.file("A/B"), tmp.file("A/B/self"));
    MakeLink(tmp.file("X"), tmp.file("A/x1"));
    MakeLink(tmp.file("X"), tmp.file("A/x2"));

    QStringList list{tmp.file("A/")};
    CollectSubfolders(list, true, {});
    EXPECT_EQ(Relative(tmp, list), (QStringList{"A/", "A/B/", "A/x1/"}));

    // The guard belongs to one walk: the next walk sees the same tree.
    QStringList again{tmp.file("A/")};
    CollectSubfolders(again, true, {});
    EXPECT_EQ(again, list);
}

TEST(CollectSubfolders, YieldsPerFolderPerEntryAndPerHandedBackFolder) {
    TempFolder tmp;
    tmp.write("A/a.jpg");
    tmp.write("A/C/c.jpg");
    tmp.write("A/B/D/d.jpg");
    int yields = 0;
    QStringList list{tmp.file("A/")};
    // A yield that always answers true lets the walk finish, so the call reports true.
    EXPECT_TRUE(CollectSubfolders(list, true, [&] {
        ++yields;
        return true;
    }));
    // Listings: A (. .. a.jpg B C), B (. .. D), C (. .. c.jpg), D (. .. d.jpg):
    // 4 folders and 14 entries. Handed back: D to its level, then B, C, D.
    EXPECT_EQ(yields, 4 + 14 + 1 + 3);
}

// The program ends while the tree is gathered (a window was closed during
// the events a yield let run): the walk stops at that yield, wherever it is,
// and the scan adds no row.
TEST(AddFolderTree, AYieldThatSaysStopEndsTheScanThere) {
    TempFolder tmp;
    tmp.write("A/a.jpg");
    tmp.write("A/C/c.jpg");
    tmp.write("A/B/D/d.jpg");
    const int allYields = 4 + 14 + 1 + 3;
    // The first listing, an entry deep in the tree, the last folder handed back.
    for (const int stopAt : {1, 12, allYields}) {
        SCOPED_TRACE(stopAt);
        int yields = 0;
        QStringList rows;
        const bool finished = AddFolderTree(
            tmp.file("A"), "*.*", [&](const QString& row) { rows << row; },
            [&] { return ++yields < stopAt; }, RootRepair::Repair);
        EXPECT_FALSE(finished);
        // yields equal to stopAt shows the walk makes no further yield once one returns false.
        EXPECT_EQ(yields, stopAt);
        EXPECT_TRUE(rows.isEmpty()) << rows.join(' ').toStdString();
    }
    int yields = 0;
    EXPECT_TRUE(AddFolderTree(
        tmp.file("A"), "*.*", [](const QString&) {},
        [&] {
            ++yields;
            return true;
        },
        RootRepair::Repair));
    EXPECT_EQ(yields, allYields);
}

TEST(AddFolderTree, RowsComeLevelByLevel) {
    TempFolder tmp;
    tmp.write("T/z.jpg");
    tmp.write("T/A/a.jpg");
    tmp.write("T/A/B/b.jpg");
    tmp.write("T/C/c.jpg");
    tmp.write("T/C/c.txt");
    // T's own file first, then level one (A before C), then A/B. c.txt fails the pattern.
    EXPECT_EQ(Scan(tmp.file("T"), "*.jpg"),
              (QStringList{"z.jpg", "A/a.jpg", "C/c.jpg", "A/B/b.jpg"}));
}

TEST(AddFolderTree, NameAndFolderRules) {
    TempFolder tmp;
    tmp.write("T/~tmp.jpg");
    tmp.write("T/a~b.jpg");
    tmp.write("T/.shown.jpg");
    tmp.write("T/noext");
    tmp.write("T/.hidden/never.jpg");
    tmp.write("T/why?/q.jpg");
    tmp.write("T/*/s.jpg");
    tmp.write("T/v/~x.txt");
    tmp.write("T/v/y.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.file("T/v/pipe.jpg")).constData(), 0600), 0);

    // A leading "~" drops a file (~tmp.jpg, v/~x.txt) but an inner one (a~b.jpg) does not. Hidden
    // files are rows while hidden folders are not entered. "*.*" also takes noext, and the FIFO
    // pipe.jpg is never a row.
    EXPECT_EQ(Scan(tmp.file("T"), "*.*"),
              (QStringList{".shown.jpg", "a~b.jpg", "noext", "*/s.jpg", "v/y.txt", "why?/q.jpg"}));
    EXPECT_EQ(Scan(tmp.file("T"), "*.jpg"),
              (QStringList{".shown.jpg", "a~b.jpg", "*/s.jpg", "why?/q.jpg"}));
}

TEST(AddFolderTree, ExtensionIgnoresLetterCase) {
    TempFolder tmp;
    tmp.write("T/a.jpg");
    tmp.write("T/b.JPG");
    tmp.write("T/c.Jpg");
    tmp.write("T/d.jpeg");
    const QStringList all{"a.jpg", "b.JPG", "c.Jpg"};
    // The pattern's letter case and the file's both leave the match unchanged. d.jpeg fails
    // because the extension must equal jpg.
    EXPECT_EQ(Scan(tmp.file("T"), "*.JPG"), all);
    EXPECT_EQ(Scan(tmp.file("T"), "*.jpg"), all);
    EXPECT_TRUE(Scan(tmp.file("T"), "*..jpg").isEmpty());
}

TEST(AddFolderTree, LinkLoopListsEachFileOnce) {
    TempFolder tmp;
    tmp.write("T/a.jpg");
    tmp.write("T/B/b.jpg");
    MakeLink(tmp.file("T"), tmp.file("T/B/loop"));
    // T/B/loop leads back to T, which the walk already holds, so a.jpg is not listed again as
    // B/loop/a.jpg.
    EXPECT_EQ(Scan(tmp.file("T"), "*.jpg"), (QStringList{"a.jpg", "B/b.jpg"}));
}

TEST(AddFolderTree, OnlyGatheringTheTreeYields) {
    TempFolder tmp;
    tmp.write("T/a.jpg");
    tmp.write("T/S/b.jpg");
    tmp.write("T/S/c.jpg");
    int yieldsBeforeRows = 0;
    int yieldsAfterRows = 0;
    bool rowsStarted = false;
    int rows = 0;
    AddFolderTree(
        tmp.file("T"), "*.*",
        [&](const QString&) {
            rowsStarted = true;
            ++rows;
        },
        [&] {
            // Counts each yield on whichever side of the first row it falls.
            ++(rowsStarted ? yieldsAfterRows : yieldsBeforeRows);
            return true;
        },
        RootRepair::Repair);
    EXPECT_EQ(rows, 3);
    EXPECT_GT(yieldsBeforeRows, 0);
    EXPECT_EQ(yieldsAfterRows, 0);
}

TEST(ComposeRowPath, RootRepairTable) {
    struct Case {
        const char* folder;
        const char* name;
        const char* repaired;
        const char* plain;
    };
    // A scan of "/" holds "//" and "//Sub/" in its folder list.
    const Case cases[] = {
        {"/", "a.jpg", "/a.jpg", "//a.jpg"},
        {"//Sub", "b.jpg", "/Sub/b.jpg", "//Sub/b.jpg"},
        {"/home/u/Pictures", "c.jpg", "/home/u/Pictures/c.jpg", "/home/u/Pictures/c.jpg"},
        {"/home//u", "d.jpg", "/home//u/d.jpg", "/home//u/d.jpg"},
        {"", "e.jpg", "/e.jpg", "/e.jpg"},
    };
    for (const Case& c : cases) {
        // Repair turns a leading "//" into "/", as "//Sub" gives "/Sub/b.jpg". A doubled slash
        // further in, as in "/home//u", is kept either way, and an empty folder composes "/e.jpg"
        // in both modes.
        EXPECT_EQ(ComposeRowPath(c.folder, c.name, RootRepair::Repair), c.repaired) << c.folder;
        EXPECT_EQ(ComposeRowPath(c.folder, c.name, RootRepair::None), c.plain) << c.folder;
    }
}

TEST(AddFolderTree, RootRepairReachesEveryRow) {
    // A folder spelt with a leading "//" composes rows as a scan of the root
    // does, without walking the whole file system.
    TempFolder tmp;
    tmp.write("T/a.jpg");
    tmp.write("T/Sub/b.jpg");
    // tmp.file is absolute, so prefixing "/" spells the folder with a leading "//".
    const QString doubled = "/" + tmp.file("T");
    EXPECT_EQ(Scan(doubled, "*.jpg", RootRepair::Repair),
              (QStringList{tmp.file("T/a.jpg"), tmp.file("T/Sub/b.jpg")}));
    EXPECT_EQ(Scan(doubled, "*.jpg", RootRepair::None), (QStringList{"a.jpg", "Sub/b.jpg"}));
}

/// A runner that reports what fails, like the window's, and makes one
/// chosen step fail on its n-th run.
struct FailingRunner {
    // The step number whose runs are counted.
    int statement;
    // Which run of that step, counting from 1, is made to throw.
    int occurrence;
    QList<int> reported;
    int seen = 0;

    StepRunner runner() {
        // The lambda holds this, so the FailingRunner must outlive every call of the runner it
        // returns.
        return [this](int number, const std::function<void()>& body) {
            try {
                // ++seen runs only when the number matches, so seen counts runs of the chosen step
                // alone.
                if (number == statement && ++seen == occurrence) throw Failure("Injected failure");
                body();
            } catch (const std::exception&) {
                // The failure is recorded and swallowed, so the walk goes on with its next step.
                reported << number;
            }
        };
    }
};

TEST(AddFolderTree, FailingStepReportsAndGoesOn) {
    TempFolder tmp;
    tmp.write("T/a.jpg");
    tmp.write("T/~t.jpg");
    tmp.write("T/S/s.jpg");
    struct Case {
        int statement;
        int occurrence;
        QStringList rows;
    };
    // In the {124, 2} case, a.jpg makes the first run of step 124 and ~t.jpg the second. Failing
    // that run lets ~t.jpg become a row it would otherwise not be.
    const Case cases[] = {
        {112, 1, {}},                              // no folder list: nothing to walk
        {114, 1, {"a.jpg"}},                       // the folder alone
        {116, 1, {}},                              // the loop makes no pass
        {118, 1, {"S/s.jpg"}},                     // first pass has no folder
        {120, 1, {"S/s.jpg"}},                     // first pass has no names
        {122, 1, {"S/s.jpg"}},                     // first pass has no names
        {124, 2, {"a.jpg", "~t.jpg", "S/s.jpg"}},  // a failed test goes in
        {126, 1, {"S/s.jpg"}},                     // no path, no row
        {128, 1, {"S/s.jpg"}},                     // row not added
        {130, 1, {"a.jpg", "S/s.jpg"}},            // the loop still advances
        {130, 3, {"a.jpg", "S/s.jpg"}},            // the outer loop's end too
    };
    for (const Case& c : cases) {
        FailingRunner failing{c.statement, c.occurrence, {}};
        EXPECT_EQ(Scan(tmp.file("T"), "*.jpg", RootRepair::Repair, failing.runner()), c.rows)
            << "statement " << c.statement << " run " << c.occurrence;
        // Exactly one report, naming the chosen step, shows the injected failure was the only one.
        EXPECT_EQ(failing.reported, QList<int>{c.statement});
    }
}

TEST(AddFolderTree, FailingRowIsReportedAsStatement128) {
    TempFolder tmp;
    tmp.write("T/a.jpg");
    tmp.write("T/b.jpg");
    QList<int> reported;
    QStringList rows;
    bool first = true;
    AddFolderTree(
        tmp.file("T"), "*.jpg",
        [&](const QString& row) {
            // std::exchange hands back true only once, so only the first row throws.
            if (std::exchange(first, false)) throw Failure("Out of memory");
            rows << row;
        },
        {}, RootRepair::Repair,
        [&](int number, const std::function<void()>& body) {
            try {
                body();
            } catch (const Failure&) {
                reported << number;
            }
        });
    // Rows here are full paths because no Scan strips them. b.jpg still arrives after a.jpg
    // failed.
    EXPECT_EQ(rows, QStringList{tmp.file("T/b.jpg")});
    EXPECT_EQ(reported, QList<int>{128});
}

TEST(AddFolderTree, WithoutRunnerFailuresReachTheCaller) {
    TempFolder tmp;
    tmp.write("T/a.jpg");
    // With no StepRunner, the row callback's Failure passes out of AddFolderTree to the caller.
    EXPECT_THROW(AddFolderTree(
                     tmp.file("T"), "*.jpg", [](const QString&) { throw Failure("Disk full"); }, {},
                     RootRepair::None),
                 Failure);
}

TEST(IsWalkableFolder, Table) {
    TempFolder tmp;
    const QString folder = tmp.mkdir("pics");
    tmp.write("pics/a.jpg");
    const QString empty = tmp.mkdir("empty");
    const QString hidden = tmp.mkdir(".secret");
    const QString file = tmp.write("note.txt");
    MakeLink(folder, tmp.file("alias"));
    MakeLink(tmp.file("gone"), tmp.file("dangling"));

    struct Case {
        QString path;
        bool walkable;
    };
    const Case cases[] = {
        {folder, true},
        {folder + "/", true},
        {empty, true},         // walked, adds nothing
        {empty + "/", false},  // like an empty drive root: one row
        {hidden, false},
        {file, false},
        {tmp.file("alias"), true},
        {tmp.file("dangling"), false},
        {tmp.file("missing"), false},
        {"", false},
        {"/", true},
    };
    // A trailing slash changes the answer only for the empty folder; alias is walkable because it
    // leads to a folder.
    for (const Case& c : cases) {
        EXPECT_EQ(IsWalkableFolder(c.path), c.walkable) << c.path.toStdString();
    }
}

TEST(PathCanBeExamined, Table) {
    TempFolder tmp;
    MakeLink(tmp.file("gone"), tmp.file("dangling"));
    EXPECT_TRUE(PathCanBeExamined(tmp.write("a.jpg")));
    EXPECT_TRUE(PathCanBeExamined(tmp.path()));
    // The dangling link exists as a link even though its target does not, so it can be examined
    // while gone cannot.
    EXPECT_TRUE(PathCanBeExamined(tmp.file("dangling")));
    EXPECT_FALSE(PathCanBeExamined(tmp.file("gone")));
    EXPECT_FALSE(PathCanBeExamined(""));
}

}  // namespace
}  // namespace tolvane
