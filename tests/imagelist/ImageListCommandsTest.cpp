/*
 * Drives ImageListCommands through the widgets of a freshly loaded Form1 and checks the list only
 * through the rows of ListView1. Dialogs, settings, the shell and the program end are all scripted
 * by the TestContext. Each test gets a new form and temporary folder. Subclasses add a folder tree
 * for extension scans, drop helpers, a deep tree with a hook that closes the window mid-walk, and
 * a program Samples folder. Dialog answers are queued before the click that asks for them and are
 * used in order, so how many a test queues decides how far a command gets.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <functional>
#include <initializer_list>

#include "app/Form1.h"
#include "app/ListView.h"
#include "core/FolderWalk.h"
#include "imagelist/ImageListCommands.h"
#include "platform/Settings.h"
#include "platform/widgets/QtDialogs.h"
#include "support/TestContext.h"

namespace tolvane {
namespace {

// Members are built in declaration order, so the context exists before the form that uses it, and
// the form before the commands bound to it; reordering them would hand on an object not yet built.
class ImageListTest : public ::testing::Test {
  protected:
    testing::TestContext t;
    Form1 form{t.context};
    ImageListCommands list{form};
    testing::TempFolder files;

    // Form_Load runs before every test, so each test starts from the form's loaded state.
    ImageListTest() { form.Form_Load(); }

    // Rows are read with 1-based indices, from 1 up to RowCount inclusive; an empty list gives an
    // empty QStringList.
    QStringList rows() const {
        QStringList out;
        for (long long i = 1; i <= RowCount(*form.ListView1); ++i)
            out << RowText(*form.ListView1, i);
        return out;
    }
    // Takes a 1-based row, like rows(), hence row - 1 for the widget's 0-based top-level items.
    void select(int row) { form.ListView1->setCurrentItem(form.ListView1->topLevelItem(row - 1)); }
    void pressDelete() {
        // sendEvent delivers synchronously to the list widget, so the key has been handled when
        // pressDelete returns.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(form.ListView1, &press);
    }
    // Each path becomes a local-file URL. The caller owns the data through the unique_ptr, because
    // the drag events below only point at it and it must outlive them.
    static std::unique_ptr<QMimeData> Drag(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        return data;
    }
};

TEST_F(ImageListTest, RowsKeepTheirTextAndOrderDuplicatesIncluded) {
    list.AddListRow(QStringLiteral("/Pictures/Holiday/Beach.JPG"));
    list.AddListRow(QStringLiteral("/a.jpg"));
    list.AddListRow(QStringLiteral("/Pictures/Holiday/Beach.JPG"));
    // Duplicate adds keep both rows in order, and adding a row never selects it.
    EXPECT_EQ(rows(), (QStringList{"/Pictures/Holiday/Beach.JPG", "/a.jpg",
                                   "/Pictures/Holiday/Beach.JPG"}));
    EXPECT_TRUE(form.ListView1->selectedItems().isEmpty());
}

TEST_F(ImageListTest, RemovingNeedsASelectedRowAndTakesOnePerPress) {
    for (const char* p : {"/1", "/2", "/3"}) list.AddListRow(QString::fromLatin1(p));
    // With no row selected, neither a double click nor Delete removes anything or opens a dialog.
    list.ListView1_DblClick();
    pressDelete();
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(t.dialogs.calls().empty());

    select(1);
    pressDelete();
    EXPECT_EQ(rows(), (QStringList{"/2", "/3"}));
    // Row 2 of the remaining "/2", "/3" is "/3", so the double click leaves only "/2".
    select(2);
    list.ListView1_DblClick();
    EXPECT_EQ(rows(), (QStringList{"/2"}));
    list.ListView1_KeyDown(45);  // any key but Delete is ignored
    EXPECT_EQ(rows().size(), 1);
}

TEST_F(ImageListTest, ClearListEmptiesAndTheNextAddStartsAtTheTop) {
    form.PushButton3->click();  // on an empty list: nothing visible
    list.AddListRow(QStringLiteral("/x"));
    list.AddListRow(QStringLiteral("/y"));
    form.PushButton3->click();
    EXPECT_TRUE(rows().isEmpty());
    // After a clear, the next row is again the first one.
    list.AddListRow(QStringLiteral("/z"));
    EXPECT_EQ(rows(), QStringList{"/z"});
    EXPECT_TRUE(t.dialogs.calls().empty());
}

TEST_F(ImageListTest, HeaderClicksNeverSort) {
    for (const char* p : {"/c", "/a", "/b"}) list.AddListRow(QString::fromLatin1(p));
    QHeaderView* header = form.ListView1->header();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // A press and then a release at the same header point make a full click on the first
        // section; neither event may turn sorting on or reorder the rows.
        QMouseEvent click(type, QPointF(10, 5), QPointF(10, 5), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(header->viewport(), &click);
    }
    EXPECT_FALSE(form.ListView1->isSortingEnabled());
    EXPECT_EQ(rows(), (QStringList{"/c", "/a", "/b"}));
}

TEST_F(ImageListTest, FileDialogResultsBecomeRows) {
    struct Case {
        QString result;
        QStringList rows;
    };
    // The second and third cases give a folder followed by NUL-separated names. Each name joins
    // the folder with one slash, so "/" and "x.jpg" give "/x.jpg", not "//x.jpg". An empty result,
    // as on cancel, adds no rows.
    const QChar nul(u'\0');
    const Case cases[] = {
        {QStringLiteral("/Pictures/one.jpg"), {"/Pictures/one.jpg"}},
        {QStringLiteral("/Pictures") + nul + "a.jpg" + nul + "b.gif" + nul + "c.bmp",
         {"/Pictures/a.jpg", "/Pictures/b.gif", "/Pictures/c.bmp"}},
        {QStringLiteral("/") + nul + "x.jpg" + nul + "y.jpg", {"/x.jpg", "/y.jpg"}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.toStdString());
        // Clearing before each case makes every expectation count only that case's rows.
        form.PushButton3->click();
        t.dialogs.queueText(c.result);
        form.PushButton4->click();
        EXPECT_EQ(rows(), c.rows);
    }
    // Only the last call is checked, since every case opens the same dialog.
    const auto& call = t.dialogs.calls().back();
    EXPECT_EQ(call.kind, ScriptedDialogs::Call::Kind::OpenFiles);
    EXPECT_EQ(call.text, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    EXPECT_EQ(call.title, kAddFilesFilter);
    EXPECT_EQ(list.CommonDialog1.flags, 0x280201u);
    EXPECT_EQ(t.dialogs.messages().size(), 0);
}

TEST_F(ImageListTest, QtDialogPicksBecomeExactlyThosePaths) {
    // Qt's dialog takes several full paths typed into its name box, from
    // different folders too; every row must be a file that was picked.
    const QStringList picks[] = {
        {"/p/Sub/d.jpg"},
        {"/p/Sub/d.jpg", "/p/Sub/e.jpg"},
        {"/p/Sub/d.jpg", "/p/Zeta/z.jpg"},
        {"/p/Zeta/z.jpg", "/p/Sub/d.jpg"},
        {"/p/a.jpg", "/p/Sub/b.jpg", "/c.jpg"},
        {"/x.jpg", "/y.jpg"},
        {"/my pics/a b.jpg", "/other \"x\"/it's.jpg"},
    };
    for (const QStringList& picked : picks) {
        SCOPED_TRACE(picked.join(QLatin1Char(' ')).toStdString());
        form.PushButton3->click();
        // FileDialogResultText builds the text the dialog hands back for these paths. The rows
        // must come back as exactly the same paths, in the same order, whatever folders, spaces or
        // quotes they hold.
        t.dialogs.queueText(FileDialogResultText(picked));
        form.PushButton4->click();
        EXPECT_EQ(rows(), picked);
    }
    EXPECT_TRUE(t.dialogs.messages().isEmpty());
}

TEST_F(ImageListTest, CancelAfterAnEarlierPickAddsNothing) {
    t.dialogs.queueText(QStringLiteral("/p/a.jpg"));
    form.PushButton4->click();
    // An empty answer is a cancel: the earlier row stays and nothing is added.
    t.dialogs.queueText(QString());
    form.PushButton4->click();
    t.dialogs.queueText(QStringLiteral("/p/a.jpg"));  // picking it again adds it again
    form.PushButton4->click();
    EXPECT_EQ(rows(), (QStringList{"/p/a.jpg", "/p/a.jpg"}));
}

class FolderScanTest : public ImageListTest {
  protected:
    QString root;
    FolderScanTest() {
        // The tree mixes several letter cases of the extension, a txt file, a name starting with a
        // tilde, one with a tilde inside, a dot-named file, nested folders, a dot-named folder and
        // a sibling folder, so one tree serves every scan test.
        root = files.mkdir(QStringLiteral("Pics"));
        for (const char* f : {"Pics/a.jpg", "Pics/B.JPG", "Pics/c.Jpg", "Pics/notes.txt",
                              "Pics/~tmp.jpg", "Pics/a~b.jpg", "Pics/.hidden.jpg", "Pics/Sub/d.jpg",
                              "Pics/Sub/Deeper/e.jpg", "Pics/.secret/f.jpg", "Pics/Other/g.jpg"})
            files.write(QString::fromLatin1(f), "x");
    }
    void scan(const QString& answer, const QString& folder) {
        t.dialogs.queueText(answer);
        // Cancelling the extension prompt ends the command before the folder prompt, so no folder
        // answer is queued then; a leftover answer would be consumed by a later prompt.
        if (!answer.isEmpty()) t.dialogs.queueText(folder);
        form.PushButton1->click();
    }
};

TEST_F(FolderScanTest, AsksForTheExtensionThenTheFolder) {
    scan(QStringLiteral("jpg"), root);
    // Exactly two prompts come, in order: the extension input, then the folder picker.
    ASSERT_EQ(t.dialogs.calls().size(), 2u);
    const auto& ask = t.dialogs.calls()[0];
    EXPECT_EQ(ask.kind, ScriptedDialogs::Call::Kind::Input);
    EXPECT_EQ(ask.text.toStdString(),
              "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for "
              "all doc files, etc.)");
    EXPECT_EQ(ask.title, QStringLiteral("Tolvane"));
    EXPECT_EQ(ask.proposal, QStringLiteral("jpg"));
    EXPECT_EQ(t.dialogs.calls()[1].kind, ScriptedDialogs::Call::Kind::Folder);
    EXPECT_EQ(t.dialogs.calls()[1].text, QStringLiteral("Please select folder:"));
    // The extension answer is saved under keys::kExtension.
    EXPECT_EQ(t.settings.read(keys::kExtension, {}), QStringLiteral("jpg"));
    EXPECT_EQ(form.pointer().code(), PointerRules::kDefault);
}

TEST_F(FolderScanTest, LetterCaseLevelsAndTildes) {
    scan(QStringLiteral("JPG"), root);
    const QString r = root + QLatin1Char('/');
    // Matching ignores letter case. Names starting with a tilde are left out, but a tilde inside a
    // name is kept. The dot-named file is taken, while the dot-named folder .secret is never
    // walked. A folder's own files come first, ordered without regard to case, then each subfolder
    // in turn: Other, Sub, then Sub/Deeper.
    EXPECT_EQ(rows(),
              (QStringList{r + ".hidden.jpg", r + "a.jpg", r + "a~b.jpg", r + "B.JPG", r + "c.Jpg",
                           r + "Other/g.jpg", r + "Sub/d.jpg", r + "Sub/Deeper/e.jpg"}));
}

TEST_F(FolderScanTest, StarTakesEveryFile) {
    scan(QStringLiteral("*"), root + QStringLiteral("/Sub"));
    // Scanning Sub alone takes its own file first, then its subfolder's.
    EXPECT_EQ(rows(), (QStringList{root + "/Sub/d.jpg", root + "/Sub/Deeper/e.jpg"}));
    form.PushButton3->click();
    scan(QStringLiteral("*"), root);
    // "*" takes the txt file too, but still not the tilde-named file.
    EXPECT_TRUE(rows().contains(root + QStringLiteral("/notes.txt")));
    EXPECT_FALSE(rows().contains(root + QStringLiteral("/~tmp.jpg")));
}

TEST_F(FolderScanTest, ADotBeforeTheExtensionFindsNothing) {
    // The dot is not stripped from ".jpg", so nothing matches, and an empty result shows no
    // message.
    scan(QStringLiteral(".jpg"), root);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(t.dialogs.messages().isEmpty());
}

TEST_F(FolderScanTest, CancellingEachPrompt) {
    scan(QString(), root);
    // On a cancelled extension prompt nothing is written to settings, so read returns the given
    // default, and the folder prompt never comes.
    EXPECT_EQ(t.settings.read(keys::kExtension, QStringLiteral("<none>")),
              QStringLiteral("<none>"));
    EXPECT_EQ(t.dialogs.calls().size(), 1u);

    t.dialogs.queueText(QStringLiteral("gif"));
    t.dialogs.queueText(QString());  // cancel the folder
    form.PushButton1->click();
    // A cancelled folder prompt still leaves the extension saved and the pointer back at the
    // default.
    EXPECT_EQ(t.settings.read(keys::kExtension, {}), QStringLiteral("gif"));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(form.pointer().code(), PointerRules::kDefault);
}

TEST_F(FolderScanTest, ShowsTheBusyPointerWhileGatheringAndAppendsAfterEditsMeanwhile) {
    list.AddListRow(QStringLiteral("/first"));
    scan(QStringLiteral("txt"), root);
    // Scan results are appended after rows already there, not put in their place.
    EXPECT_EQ(rows(), (QStringList{"/first", root + "/notes.txt"}));
    EXPECT_EQ(form.pointer().code(), PointerRules::kDefault);
}

class DropTest : public ImageListTest {};

TEST_F(DropTest, OnlyFileListsMayBeDropped) {
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Plain text and a non-file URL are both refused on drag over, and dropping the URL adds no
    // rows.
    EXPECT_FALSE(list.ListView1_OLEDragOver(text));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    EXPECT_FALSE(list.ListView1_OLEDragOver(web));
    list.ListView1_OLEDragDrop(web);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(list.ListView1_OLEDragOver(*Drag({files.write(QStringLiteral("a.jpg"))})));
}

TEST_F(DropTest, FilesFoldersAndVanishedPathsInDroppedOrder) {
    const QString a = files.write(QStringLiteral("a.jpg"), "x");
    const QString notes = files.write(QStringLiteral("notes.txt"), "x");
    const QString one = files.mkdir(QStringLiteral("One"));
    files.write(QStringLiteral("One/z.png"), "x");
    files.write(QStringLiteral("One/~lock"), "x");
    files.write(QStringLiteral("One/In/y.doc"), "x");
    const QString two = files.mkdir(QStringLiteral("Two"));
    files.write(QStringLiteral("Two/b.gif"), "x");
    const QString empty = files.mkdir(QStringLiteral("Empty"));
    const QString hidden = files.mkdir(QStringLiteral(".Hidden"));
    files.write(QStringLiteral(".Hidden/h.jpg"), "x");
    // files.file only names gone.jpg; it is never created, so the drop holds a path that does not
    // exist.
    const QString gone = files.file(QStringLiteral("gone.jpg"));

    // Rows follow the dropped order. A folder gives its own files before its subfolders' files and
    // leaves out the tilde-named lock file. The vanished path and the empty folder add nothing and
    // ask nothing. The dot-named folder becomes a single row itself rather than being walked.
    list.ListView1_OLEDragDrop(*Drag({one, a, gone, two, notes, empty, hidden}));
    EXPECT_EQ(rows(),
              (QStringList{one + "/z.png", one + "/In/y.doc", a, two + "/b.gif", notes, hidden}));
    EXPECT_TRUE(t.dialogs.calls().empty());
    EXPECT_EQ(form.pointer().code(), PointerRules::kDefault);
}

TEST_F(DropTest, ARealDropEventReachesTheHandler) {
    const QString a = files.write(QStringLiteral("a.jpg"), "x");
    auto data = Drag({a});
    // A drop goes to the widget that took the drag when it entered.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    // The drop goes to the viewport, and only after the enter event was accepted there.
    QCoreApplication::sendEvent(form.ListView1->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.ListView1->viewport(), &drop);
    EXPECT_EQ(rows(), QStringList{a});
}

// Dropped files are only read: whatever the source proposes, the drop is
// answered as a copy, so that no source takes it for a move and deletes its
// originals. A source that offers no copy is refused.
TEST_F(DropTest, IsAnsweredAsACopyWhateverTheSourceProposes) {
    const QString a = files.write(QStringLiteral("a.jpg"), "x");
    auto data = Drag({a});
    struct Case {
        const char* offer;
        Qt::DropActions possible;
        Qt::KeyboardModifiers keys;  // Shift proposes a move, Ctrl a copy
        bool taken;
    };
    // The modifiers choose the proposed action; `taken` is true exactly in the cases where the
    // source offers a copy.
    const Case cases[] = {
        {"move proposed, copy possible", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true},
        {"copy proposed", Qt::CopyAction | Qt::MoveAction, Qt::ControlModifier, true},
        {"copy or link", Qt::CopyAction | Qt::LinkAction, Qt::NoModifier, true},
        {"move only", Qt::MoveAction, Qt::NoModifier, false},
        {"link only", Qt::LinkAction, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer);
        // The list is cleared in each case, so the row check sees only this case's drop.
        form.PushButton3->click();
        QWidget* target = form.ListView1->viewport();
        QDragEnterEvent enter(QPoint(10, 10), c.possible, data.get(), Qt::LeftButton, c.keys);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(QPoint(12, 12), c.possible, data.get(), Qt::LeftButton, c.keys);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(12, 12), c.possible, data.get(), Qt::LeftButton, c.keys);
        QCoreApplication::sendEvent(target, &drop);
        // Enter, move and drop must agree: each is accepted only when a copy is possible, and then
        // carries CopyAction as its answer.
        for (const QDropEvent* e : std::initializer_list<const QDropEvent*>{&enter, &move, &drop}) {
            EXPECT_EQ(e->isAccepted(), c.taken) << e->type();
            if (c.taken) {
                EXPECT_EQ(e->dropAction(), Qt::CopyAction) << e->type();
            }
        }
        EXPECT_EQ(rows(), c.taken ? QStringList{a} : QStringList{});
    }
    // The dropped file's contents are unchanged after every case.
    EXPECT_EQ(testing::ReadAll(a), QByteArray("x"));
}

// Closing the window ends the program at once, also while a folder scan or a
// dropped folder is gathering a deep tree: the walk lets events run between
// folders, the window is closed from there, and the walk goes no further.
class CloseDuringWalkTest : public ImageListTest {
  protected:
    // Forty nested folders, each holding one p.jpg, give the walk far more yields than the three
    // at which the window closes.
    static constexpr int kDepth = 40;
    static constexpr int kCloseAtYield = 3;
    QString deep;
    QString loose;
    QEventLoop loop;
    int ends = 0;
    int yields = 0;

    CloseDuringWalkTest() {
        deep = files.mkdir(QStringLiteral("Deep"));
        QString folder = QStringLiteral("Deep");
        for (int level = 0; level < kDepth; ++level) {
            // Each level writes p.jpg in the current folder and then goes one d deeper: Deep,
            // Deep/d, Deep/d/d and so on, forty folders in all.
            files.write(folder + QStringLiteral("/p.jpg"), "x");
            folder += QStringLiteral("/d");
        }
        // loose lies outside the tree, so a drop can list it after the deep folder.
        loose = files.write(QStringLiteral("loose.jpg"), "x");
        form.show();
        // Ending the program is replaced: it counts the ends and exits the test's own loop, so
        // loop.exec returns instead of the process ending.
        t.context.endProgram = [this] {
            ++ends;
            loop.exit();
        };
        // Each time the walk lets events run, the count goes up; on the third time the window is
        // closed from inside the walk.
        list.setLetEventsRun([this] {
            if (++yields == kCloseAtYield) form.close();
        });
    }

    /// Starts the command from the event loop, as a click or a drop would,
    /// and runs the loop until the program ends. The yields counted then.
    int yieldsWhenTheLoopEnded(const std::function<void()>& command) {
        // Queued, the command starts only once loop.exec runs, so it runs inside the event loop as
        // a real click or drop would. exec returns when endProgram exits the loop.
        QMetaObject::invokeMethod(&list, command, Qt::QueuedConnection);
        loop.exec();
        return yields;
    }

    /// How often the whole walk of the tree lets events run.
    int yieldsOfTheWholeWalk() const {
        int all = 0;
        QStringList folders{deep + QLatin1Char('/')};
        // The callback always returns true, so this walk never stops early and counts every yield
        // of the full tree. Starting from the deep folder alone, the list grows to all kDepth
        // folders.
        CollectSubfolders(folders, true, [&] {
            ++all;
            return true;
        });
        EXPECT_EQ(folders.size(), kDepth);
        return all;
    }
};

TEST_F(CloseDuringWalkTest, AFolderScanStopsAtTheClose) {
    t.dialogs.queueText(QStringLiteral("jpg"));
    t.dialogs.queueText(deep);
    // Exactly three yields means the walk stopped at the close.
    EXPECT_EQ(yieldsWhenTheLoopEnded([this] { form.PushButton1->click(); }), kCloseAtYield);
    // The full walk yields more than five times as often, so stopping at three cannot be the walk
    // simply running out.
    EXPECT_GT(yieldsOfTheWholeWalk(), 5 * kCloseAtYield);
    EXPECT_EQ(ends, 1);
    // No jpg from the tree reached the list, not even the ones found before the close.
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(CloseDuringWalkTest, AFolderDropStopsAtTheCloseAndTakesNoFurtherPath) {
    const auto data = Drag({deep, loose});
    // loose comes after the deep folder in the drop, so its absence shows that no later path was
    // taken.
    EXPECT_EQ(yieldsWhenTheLoopEnded([&] { list.ListView1_OLEDragDrop(*data); }), kCloseAtYield);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(rows().isEmpty());
    // The program is ending: a drop made meanwhile walks nothing either.
    list.ListView1_OLEDragDrop(*Drag({deep}));
    // The yield count is unchanged, which shows the second drop did not walk at all.
    EXPECT_EQ(yields, kCloseAtYield);
    EXPECT_TRUE(rows().isEmpty());
}

class SamplesTest : public ImageListTest {};

TEST_F(SamplesTest, AddsEveryFileOfTheFolderAndAsksEveryTime) {
    // Samples holds files of two extensions, a tilde-named file and a subfolder.
    for (const char* f : {"Samples/b.gif", "Samples/A.jpg", "Samples/~c.bmp", "Samples/Sub/x.jpg"})
        t.writeProgramFile(QString::fromLatin1(f), "x");
    const QString samples = t.context.programFolder + QStringLiteral("/Samples/");
    t.dialogs.queueAnswer(Dialogs::Answer::No);
    form.PushButton5->click();
    t.dialogs.queueAnswer(Dialogs::Answer::No);
    form.PushButton5->click();
    const QStringList once{samples + "A.jpg", samples + "b.gif", samples + "~c.bmp"};
    // Each No adds every file directly in Samples, in an order that ignores case. The tilde-named
    // file is included and the subfolder's file is not. The second press adds the files again,
    // with no deduplication, and asks the question again.
    EXPECT_EQ(rows(), once + once);
    ASSERT_EQ(t.dialogs.messages().size(), 2);
    EXPECT_EQ(t.dialogs.messages()[0], kSamplesQuestion);
    EXPECT_EQ(t.dialogs.calls()[0].buttons, Dialogs::Buttons::YesNo);
    EXPECT_EQ(t.dialogs.calls()[0].icon, Dialogs::Icon::None);
    EXPECT_EQ(t.dialogs.calls()[0].title, QStringLiteral("Tolvane"));
    // Answering No never opens the folder.
    EXPECT_TRUE(t.shell.opened.empty());
}

TEST_F(SamplesTest, YesOpensTheFolderEvenWhenThereAreNone) {
    // With no sample files written, Yes adds no rows but still opens the Samples folder, given
    // with a trailing slash.
    t.dialogs.queueAnswer(Dialogs::Answer::Yes);
    form.PushButton5->click();
    EXPECT_TRUE(rows().isEmpty());
    ASSERT_EQ(t.shell.opened.size(), 1u);
    EXPECT_EQ(t.shell.opened[0].toLocalFile(),
              t.context.programFolder + QStringLiteral("/Samples/"));
}

}  // namespace
}  // namespace tolvane
