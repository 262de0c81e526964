/*
 * Tests the batch run started from the main window, using the RunFixture helpers to make source
 * pictures, add rows, run at a width and read back result rows, reports and pictures. A hook set
 * with setLetEventsRun is called at each yield of the run. Tests count those calls and, at a
 * chosen one, edit or remove rows, change the width text, rewrite a file or close a window.
 * setJobs sets how many helper threads render rows ahead, and takenAhead counts the rows served
 * from those renders. RenderAhead is also tested directly: take hands back a render only when the
 * file, width and contents still match the request.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <future>

#include "RunFixture.h"
#include "core/Pipeline.h"
#include "core/RenderAhead.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/PrivateFiles.h"
#include "results/SaveResults.h"

namespace tolvane {
namespace {

using testing::RunFixture;
using testing::SameCanvas;

using BatchRunTest = RunFixture;

// Reads a saved output file back and keeps only its canvas, so it can be compared with SameCanvas.
Canvas Decoded(const QString& path) {
    return pictures::LoadPicture(path).canvas;
}

// --- Pictures made ahead on helper threads ---------------------------------
//
// Whatever the helpers got done, a run must list, keep and report exactly
// what one thread working row by row would.

TEST(RenderAheadTest, APictureMadeAheadIsTakenOnlyForTheSameFileAtTheSameWidthUnchanged) {
    // Each case works on its own copy of b; missing is only a path and is never written.
    testing::TempFolder files;
    const QString b = files.file(QStringLiteral("b.bmp"));
    const QString missing = files.file(QStringLiteral("missing.bmp"));
    // Every case asks for row 1 at width 5 and then takes at takenAt. taken tells whether take
    // must return an outcome, and a failed render counts as an outcome too.
    const struct {
        const char* name;
        QString asked;
        std::int32_t takenAt;
        bool rewrite;  // the file is written anew after the helper read it
        bool taken;
    } cases[] = {
        {"as asked", b, 5, false, true},
        {"another width", b, 6, false, false},
        {"written anew", b, 5, true, false},
        {"a failure is taken too", missing, 5, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // b is written again at 8 x 6 at the start of each case, so the 9 x 6 rewrite of an
        // earlier case cannot leak into the next one.
        pictures::SavePicture(testing::PatternCanvas(8, 6), b);
        // This promise is fulfilled when the render function returns or throws, which tells the
        // test that the helper has finished reading the file.
        std::promise<void> read;
        RenderAhead ahead(1, 2, [&](const QString& source, std::int32_t width) {
            // A destructor is used so that set_value also runs when RenderShadowed throws for the
            // missing file; otherwise the wait below would never return.
            struct Done {
                std::promise<void>& p;
                ~Done() { p.set_value(); }
            } done{read};
            return RenderShadowed(source, width);
        });
        // Only row 1 is asked for, at width 5, whatever width the case later takes at.
        ahead.ask(1, c.asked, 5);
        // The expected picture is the same 8 x 6 pattern with the shadow drawn at width 5, built
        // independently of RenderAhead.
        Canvas expected = testing::PatternCanvas(8, 6);
        std::int32_t width = 5;
        modDropShadow::DrawDropShadow(expected, width);
        // Once the helper is through, whatever happens to the file is news.
        read.get_future().wait();
        // A 9 x 6 picture makes the file differ from what the helper read, so take must refuse the
        // stale render.
        if (c.rewrite) pictures::SavePicture(testing::PatternCanvas(9, 6), b);
        // In the "another width" case takenAt is 6 against the asked 5, so nothing is handed back.
        std::optional<RenderAhead::Outcome> made = ahead.take(1, c.asked, c.takenAt);
        ASSERT_EQ(made.has_value(), c.taken);
        if (!made) continue;
        if (c.asked == missing) {
            ASSERT_TRUE(made->failure);
            // The failure travels as an exception_ptr, and rethrowing it must give the program's
            // Failure type.
            EXPECT_THROW(std::rethrow_exception(made->failure), Failure);
        } else {
            ASSERT_TRUE(made->picture);
            EXPECT_TRUE(SameCanvas(expected, made->picture->canvas));
        }
    }
}

// Seven rows mix good pictures, a text file named as a BMP, a missing file, a GIF holding text and
// a repeated path. The run must give four results and three reports.
TEST_F(BatchRunTest, AnyNumberOfJobsListsKeepsAndReportsWhatOneJobDoes) {
    const QString a = source(QStringLiteral("in/a.bmp"), 23, 17);
    const QString notes = files.write(QStringLiteral("in/notes.bmp"), "just words");
    const QString b = source(QStringLiteral("in/b.bmp"), 12, 33);
    const QString missing = files.file(QStringLiteral("in/missing.bmp"));
    const QString other = files.write(QStringLiteral("in/other.gif"), "no picture either");
    const QString c = source(QStringLiteral("in/c.bmp"), 9, 8);
    // In order these are a, notes, b, missing, a, other, c, so the results are a, b, a, c and the
    // reports are for notes, missing and other.
    const QStringList rows{a, notes, b, missing, a, other, c};
    addRows(rows);

    struct Outcome {
        QStringList rows;
        QStringList reports;
        std::vector<Canvas> pictures;
    };
    // Each run clears the dialog log, goes back first if the results window is up, and runs at
    // width 5. The result pictures are cloned so they stay intact for comparison after later runs.
    const auto runWith = [&](int jobs) {
        t.dialogs.clearCalls();
        if (program->form2Loaded()) form2().PushButton8->click();  // "< Back"
        program->batchRun().setJobs(jobs);
        run(QStringLiteral("5"));
        Outcome o{resultRows(), reports(), {}};
        for (std::size_t i = 0; i < program->results().size(); ++i)
            o.pictures.push_back(program->results().picture(i)->Clone());
        return o;
    };

    // With a single job nothing is rendered ahead, so this run is the reference.
    const Outcome one = runWith(1);
    EXPECT_EQ(program->batchRun().takenAhead(), 0);
    EXPECT_EQ(one.rows, (QStringList{a, b, a, c}));
    ASSERT_EQ(one.reports.size(), 3);
    // All three failures must carry the same location text, whatever the cause.
    for (const QString& r : one.reports) EXPECT_TRUE(r.contains(QStringLiteral("at line 130")));
    EXPECT_TRUE(one.reports[0].contains(QStringLiteral("notes.bmp")));
    EXPECT_TRUE(one.reports[1].contains(QStringLiteral("File not found")));
    EXPECT_TRUE(one.reports[2].contains(QStringLiteral("other.gif")));
    // These are the source sizes of the four surviving rows, in result order.
    const int sizes[][2] = {{23, 17}, {12, 33}, {23, 17}, {9, 8}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameCanvas(Rendered(Pattern(sizes[i][0], sizes[i][1]), 5), one.pictures[i]));
    }

    // Eight jobs is more than the seven rows, which checks that extra helpers change nothing.
    for (const int jobs : {2, 3, 8}) {
        SCOPED_TRACE(jobs);
        const Outcome many = runWith(jobs);
        // Every row, failing ones too, took what was made for it ahead.
        EXPECT_EQ(program->batchRun().takenAhead(), rows.size());
        EXPECT_EQ(many.rows, one.rows);
        EXPECT_EQ(many.reports, one.reports);
        ASSERT_EQ(many.pictures.size(), one.pictures.size());
        for (std::size_t i = 0; i < one.pictures.size(); ++i)
            EXPECT_TRUE(SameCanvas(one.pictures[i], many.pictures[i])) << i;
    }
}

// The hook edits the second row to x and removes c on the second yield. Renders already asked for
// b and c must not be used for the rows that now sit in those places.
TEST_F(BatchRunTest, RowsEditedOrRemovedAfterTheirPictureWasAskedForAreMadeFromWhatTheyHold) {
    const QString a = source(QStringLiteral("a.bmp"), 10, 11);
    const QString b = source(QStringLiteral("b.bmp"), 12, 13);
    const QString c = source(QStringLiteral("c.bmp"), 14, 15);
    const QString d = source(QStringLiteral("d.bmp"), 16, 17);
    const QString e = source(QStringLiteral("e.bmp"), 18, 19);
    const QString x = source(QStringLiteral("x.bmp"), 20, 21);
    // Rows are five distinct sizes, so each result picture shows which file it came from.
    addRows({a, b, c, d, e});
    // Two helpers: by the end of the first row, rows 2 to 4 have been asked for.
    program->batchRun().setJobs(2);
    int yields = 0;
    program->batchRun().setLetEventsRun([&] {
        // The second yield is the moment the edit is made; earlier and later yields do nothing.
        if (++yields != 2) return;  // after the first row
        // topLevelItem(1) is the second row, b, which now names x.
        form1().ListView1->topLevelItem(1)->setText(0, x);
        // Removing c shifts d and e up, so the run sees four rows: a, x, d, e.
        RemoveRow(*form1().ListView1, 3);
    });
    run();
    EXPECT_TRUE(t.dialogs.calls().empty());
    // Row 5 is gone by its turn.
    EXPECT_EQ(resultRows(), (QStringList{a, x, d, e}));
    const int sizes[][2] = {{10, 11}, {20, 21}, {16, 17}, {18, 19}};
    // run() without a width draws at 10, as the expected pictures below show.
    ASSERT_EQ(program->results().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameCanvas(Rendered(Pattern(sizes[i][0], sizes[i][1]), 10),
                               *program->results().picture(i)))
            << i;
    }
    // The pictures of a and of d (asked for as row 4, taken as row 3).
    EXPECT_EQ(program->batchRun().takenAhead(), 2);
}

// With two jobs, b has already been asked for ahead when its file is rewritten at 30 x 7, so the
// render made from the old file must be refused and b read again.
TEST_F(BatchRunTest, AFileWrittenAnewBeforeItsTurnIsReadAgain) {
    const QString a = source(QStringLiteral("a.bmp"), 10, 11);
    const QString b = source(QStringLiteral("b.bmp"), 12, 13);
    addRows({a, b});
    program->batchRun().setJobs(2);
    int yields = 0;
    program->batchRun().setLetEventsRun([&] {
        // The rewrite happens on the second yield only.
        if (++yields == 2) pictures::SavePicture(Pattern(30, 7), b);
    });
    run();
    ASSERT_EQ(program->results().size(), 2u);
    EXPECT_TRUE(SameCanvas(Rendered(Pattern(30, 7), 10), *program->results().picture(1)));
}

// The width text changes at the second yield. The first row is drawn at 3 and rows 2 to 4 at the
// case's drawn width. "40" is capped at 14, and only the first row is taken ahead whenever the
// whole width changed.
TEST_F(BatchRunTest, AWidthChangedMidRunIsDrawnFromTheTurnOfTheNextRow) {
    const struct {
        const char* changedTo;
        int drawn;
        long long takenAhead;
    } cases[] = {
        {"7", 7, 1},
        {"3.4", 3, 4},  // the same whole width: what was made ahead stands
        {"40", 14, 1},
    };
    const QString rows[] = {
        source(QStringLiteral("a.bmp"), 10, 11), source(QStringLiteral("b.bmp"), 12, 13),
        source(QStringLiteral("c.bmp"), 14, 15), source(QStringLiteral("d.bmp"), 16, 17)};
    addRows({rows[0], rows[1], rows[2], rows[3]});
    // Three jobs are used for all cases, so rows 2 to 4 are asked for ahead at width 3 before the
    // change.
    program->batchRun().setJobs(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changedTo);
        // Going back between cases makes each run start from the main window.
        if (program->form2Loaded()) form2().PushButton8->click();
        int yields = 0;
        program->batchRun().setLetEventsRun([&] {
            // The new text is read from the second yield on, which is what makes the first row
            // keep width 3.
            if (++yields == 2) form1().Text1->setText(QString::fromLatin1(c.changedTo));
        });
        run(QStringLiteral("3"));
        EXPECT_TRUE(t.dialogs.calls().empty());
        ASSERT_EQ(program->results().size(), 4u);
        EXPECT_TRUE(SameCanvas(Rendered(Pattern(10, 11), 3), *program->results().picture(0)));
        for (std::size_t i = 1; i < 4; ++i) {
            // Row i has source size (10 + 2i) x (11 + 2i); for example i = 1 gives 12 x 13.
            const int w = 10 + 2 * static_cast<int>(i);
            EXPECT_TRUE(
                SameCanvas(Rendered(Pattern(w, w + 1), c.drawn), *program->results().picture(i)))
                << i;
        }
        EXPECT_EQ(program->batchRun().takenAhead(), c.takenAhead);
    }
}

// Each refused input shows exactly one message box, titled as the window and without an icon.
// Nothing is loaded or left busy, and the main window stays up.
TEST_F(BatchRunTest, RefusedWidthsAndEmptyListsNeverLoadTheResultsWindow) {
    // Blank and non-numeric widths ask for a number even with no rows, so the width is checked
    // before the list. Values that overflow or underflow a double fall under the range message,
    // while "inf" is treated as unreadable. A good width with no rows gives the no-files message.
    const struct {
        const char* width;
        bool withRow;
        QString message;
    } cases[] = {
        {"", true, kAskForWidthMessage},      {"abc", true, kAskForWidthMessage},
        {"", false, kAskForWidthMessage},     {"abc", false, kAskForWidthMessage},
        {"0", true, kWidthRangeMessage},      {"-5", true, kWidthRangeMessage},
        {"101", true, kWidthRangeMessage},    {"1000", true, kWidthRangeMessage},
        {"1e309", true, kWidthRangeMessage},  {"-1e400", true, kWidthRangeMessage},
        {"1e-400", true, kWidthRangeMessage}, {"inf", true, kAskForWidthMessage},
        {"10", false, kNoFilesMessage},
    };
    const QString row = source(QStringLiteral("a.bmp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        t.dialogs.clearCalls();
        // Rows are cleared for every case so that only withRow decides whether the list is empty.
        RemoveAllRows(*form1().ListView1);
        if (c.withRow) addRows({row});
        run(QString::fromLatin1(c.width));
        ASSERT_EQ(t.dialogs.calls().size(), 1u);
        const auto& box = t.dialogs.calls().front();
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.title, QStringLiteral("Tolvane"));
        EXPECT_EQ(box.icon, Dialogs::Icon::None);
        EXPECT_FALSE(program->form2Loaded());
        EXPECT_EQ(form1().pointer().code(), PointerRules::kDefault);
        EXPECT_TRUE(form1().isVisible());
    }
}

// The range check is applied to the typed value before rounding. So "0.5" passes and draws 0 while
// "0" is refused, and "100.9" passes and draws 14 while "101" is refused.
TEST_F(BatchRunTest, WidthsThatPassAreRoundedHalfToEvenAndCappedAt14) {
    const struct {
        const char* width;
        int drawn;
    } cases[] = {{"1", 1}, {"100", 14}, {"0.5", 0}, {"100.9", 14}, {"2.5", 2}, {"3.5", 4}};
    const QString row = source(QStringLiteral("a.bmp"), 31, 19);
    addRows({row});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        t.dialogs.clearCalls();
        run(QString::fromLatin1(c.width));
        EXPECT_TRUE(t.dialogs.calls().empty());
        ASSERT_EQ(program->results().size(), 1u);
        EXPECT_TRUE(SameCanvas(Rendered(Pattern(31, 19), c.drawn), *program->results().picture(0)));
        // Going back returns to the main window before the next case's run.
        form2().PushButton8->click();  // "< Back"
    }
}

// The hook records the progress bar and pointer code at every yield. The run must stay busy
// throughout and then restore the bar and pointer, hide the main window and show the first result.
TEST_F(BatchRunTest, HandsOverTheFirstResultAndPutsTheMainWindowAtRest) {
    const QString a = source(QStringLiteral("first.bmp"), 40, 30);
    const QString b = source(QStringLiteral("second.bmp"), 20, 10);
    addRows({a, b});
    std::vector<int> progress;
    std::vector<int> pointer;
    // Two rows give six yields, so six entries are recorded.
    program->batchRun().setLetEventsRun([&] {
        progress.push_back(form1().ProgressBar1->value());
        pointer.push_back(form1().pointer().code());
    });
    run(QStringLiteral("3"));

    // Three yields a row; the bar shows the share of rows begun.
    EXPECT_EQ(progress, (std::vector<int>{0, 50, 50, 50, 100, 100}));
    EXPECT_EQ(pointer, std::vector<int>(6, PointerRules::kBusy));
    // After the run the bar is back at 0 and the pointer is back to the arrow.
    EXPECT_EQ(form1().ProgressBar1->value(), 0);
    EXPECT_EQ(form1().pointer().code(), PointerRules::kDefault);
    EXPECT_FALSE(form1().isVisible());
    EXPECT_TRUE(form2().isVisible());
    EXPECT_EQ(resultRows(), (QStringList{a, b}));
    // Picture4 shows the first row's source and Picture1 its rendering at width 3.
    EXPECT_EQ(form2().Picture4->picture(), pictures::ToImage(Pattern(40, 30)));
    EXPECT_EQ(form2().Picture1->picture(), pictures::ToImage(Rendered(Pattern(40, 30), 3)));
}

// Real sample files of three formats are used, so the before pane must match what LoadPicture
// decodes, not a re-encoded copy.
TEST_F(BatchRunTest, TheBeforePreviewIsTheSourceAsDecodedWhateverItsFormatAndTheWidth) {
    // The before preview is taken from the result's top-left, so it must be
    // the source exactly as the loader gives it, for every kind of source.
    const QString samples = testing::SourceFolder() + QStringLiteral("/assets/Samples/");
    const struct {
        const char* file;
        const char* width;
    } cases[] = {
        {"seascape.jpg", "14"},
        {"mandala.gif", "3"},
        {"city-night.bmp", "1"},
        {"still-life.jpg", "60"},  // drawn as 14
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case goes back, clears the list and runs a single row.
        if (program->form2Loaded()) form2().PushButton8->click();  // "< Back"
        RemoveAllRows(*form1().ListView1);
        const QString path = samples + QLatin1String(c.file);
        addRows({path});
        run(QString::fromLatin1(c.width));
        ASSERT_EQ(program->results().size(), 1u);
        EXPECT_EQ(form2().Picture4->picture(),
                  pictures::ToImage(pictures::LoadPicture(path).canvas));
        // The after pane must be exactly the stored result, drawn at the case's width.
        EXPECT_EQ(form2().Picture1->picture(), pictures::ToImage(*program->results().picture(0)));
    }
}

// A missing file in the middle and a non-picture in first place each give one report and no
// result. The other rows keep their own pictures, the previews and saved files follow the
// surviving rows, and the failed row is never saved.
TEST_F(BatchRunTest, ARowThatFailsToLoadYieldsNoResultAndTheOthersKeepTheirOwnPictures) {
    const QString first = source(QStringLiteral("in/first.bmp"), 25, 15);
    const QString missing = files.file(QStringLiteral("in/missing.bmp"));
    const QString notAPicture = files.write(QStringLiteral("in/notes.bmp"), "just words");
    const QString third = source(QStringLiteral("in/third.bmp"), 12, 33);
    addRows({first, missing, third});
    run(QStringLiteral("5"));

    ASSERT_EQ(reports().size(), 1);
    EXPECT_TRUE(reports().front().contains(
        QStringLiteral("in Tolvane11/7/2013.Form1.PushButton2_Click at line 130")));
    // The missing row is left out, so the results hold only first and third.
    EXPECT_EQ(resultRows(), (QStringList{first, third}));

    // The same with a file that is no picture, as the first row.
    t.dialogs.clearCalls();
    // Going back before the second part so the list can be rebuilt.
    form2().PushButton8->click();
    RemoveAllRows(*form1().ListView1);
    addRows({notAPicture, third});
    run(QStringLiteral("5"));
    ASSERT_EQ(reports().size(), 1);
    EXPECT_TRUE(reports().front().contains(QStringLiteral("at line 130")));
    EXPECT_EQ(resultRows(), (QStringList{third}));
    // The previews show the first result, not the row that failed.
    EXPECT_EQ(form2().Picture4->picture(), pictures::ToImage(Pattern(12, 33)));

    // Saved, each file holds the picture of the row it is named after.
    form2().PushButton8->click();
    RemoveAllRows(*form1().ListView1);
    addRows({first, missing, third});
    run(QStringLiteral("5"));
    // The output folder is fresh, so only the files this save writes can be in it.
    const QString out = files.mkdir(QStringLiteral("out"));
    save(out);
    EXPECT_TRUE(SameCanvas(Rendered(Pattern(25, 15), 5),
                           Decoded(out + QStringLiteral("/first-shadowed.bmp"))));
    EXPECT_TRUE(SameCanvas(Rendered(Pattern(12, 33), 5),
                           Decoded(out + QStringLiteral("/third-shadowed.bmp"))));
    // No file is made for the row that failed.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/missing-shadowed.bmp")));
}

// The width text turns unreadable at the third yield. The run reports once at a different
// location, draws a at 4 and keeps b unchanged at 7 x 6.
TEST_F(BatchRunTest, AWidthUnreadableMidRunIsToldAndThatPictureKeptWithoutShadow) {
    const QString a = source(QStringLiteral("a.bmp"), 9, 8);
    const QString b = source(QStringLiteral("b.bmp"), 7, 6);
    addRows({a, b});
    int yields = 0;
    program->batchRun().setLetEventsRun([&] {
        // The hook changes the width text only on the third yield.
        if (++yields == 3) form1().Text1->setText(QStringLiteral("abc"));
    });
    run(QStringLiteral("4"));
    ASSERT_EQ(reports().size(), 1);
    EXPECT_TRUE(reports().front().contains(QStringLiteral("at line 136")));
    ASSERT_EQ(program->results().size(), 2u);
    EXPECT_TRUE(SameCanvas(Rendered(Pattern(9, 8), 4), *program->results().picture(0)));
    // The second result equals the plain source: no shadow is drawn when the width cannot be read.
    EXPECT_TRUE(SameCanvas(Pattern(7, 6), *program->results().picture(1)));
}

// The same file twice gives two identical results. Saving them gives the second output a " (2)"
// suffix so the first is not overwritten.
TEST_F(BatchRunTest, TheSamePathTwiceIsRenderedListedAndSavedTwice) {
    const QString a = source(QStringLiteral("a.bmp"));
    addRows({a, a});
    run();
    EXPECT_EQ(resultRows(), (QStringList{a, a}));
    const QString out = files.mkdir(QStringLiteral("out"));
    save(out);
    // source() without a size makes a 23 x 17 picture, drawn here at the default width 10.
    const Canvas expected = Rendered(Pattern(23, 17), 10);
    EXPECT_TRUE(SameCanvas(expected, Decoded(out + QStringLiteral("/a-shadowed.bmp"))));
    EXPECT_TRUE(SameCanvas(expected, Decoded(out + QStringLiteral("/a-shadowed (2).bmp"))));
}

// A second run after Back reuses the same results window but starts with an empty results list and
// an after pane scrolled back to the corner.
TEST_F(BatchRunTest, ARunAfterBackStartsFromAnEmptyResultsList) {
    const QString a = source(QStringLiteral("a.bmp"), 30, 20);
    const QString b = source(QStringLiteral("b.bmp"), 15, 25);
    // Three copies of a fill the list with rows that must not survive into the next run.
    addRows({a, a, a});
    run();
    Form2* window = &form2();
    window->PushButton8->click();
    EXPECT_TRUE(form1().isVisible());
    RemoveAllRows(*form1().ListView1);
    addRows({b});
    run();
    EXPECT_EQ(&form2(), window);  // loaded once, shown again
    EXPECT_EQ(resultRows(), (QStringList{b}));
    EXPECT_EQ(program->results().size(), 1u);
    EXPECT_EQ(form2().Picture4->picture(), pictures::ToImage(Pattern(15, 25)));
    EXPECT_EQ(form2().imageOffset(*form2().Picture1), QPointF(0, 0));
}

// While the run is going, the hook lists the files in the scratch folder at every yield. None may
// be there then, and no scratch file may be written straight into the temporary folder.
TEST_F(BatchRunTest, TheScratchFileLivesInAPrivateFolderAndNothingIsLeftBehind) {
    addRows({source(QStringLiteral("a.bmp")), source(QStringLiteral("b.bmp"))});
    QStringList seen;
    program->batchRun().setLetEventsRun(
        [&] { seen << QDir(program->batchRun().scratchFolder()).entryList(QDir::Files); });
    run();
    const QString folder = program->batchRun().scratchFolder();
    ASSERT_FALSE(folder.isEmpty());
    // The scratch folder sits directly inside the fixture's temporary folder.
    EXPECT_EQ(QFileInfo(folder).absolutePath(), tempFolder);
    const QFile::Permissions mode = QFile::permissions(folder);
    // Owner read, write and search are set, and every group and other bit is clear.
    EXPECT_TRUE(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                         QFile::WriteOther | QFile::ExeOther));
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(tempFolder + QStringLiteral("/temp_image.bmp")));
    EXPECT_EQ(program->results().size(), 2u);

    // A second run uses the same folder; the end of the program removes it.
    form2().PushButton8->click();
    run();
    // A second run reuses the first run's folder instead of making a new one.
    EXPECT_EQ(program->batchRun().scratchFolder(), folder);
    // Destroying the program is what removes the folder, leaving the temporary folder empty.
    program.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(tempFolder).isEmpty());
}

// The temporary folder is set to a path that does not exist and then to a plain file. Either way
// the run reports once, naming the path, and ends with no results and the main window at rest.
TEST_F(BatchRunTest, ATemporaryFolderThatCannotTakeTheScratchFolderIsToldOnce) {
    const QString aFile = files.write(QStringLiteral("plain-file"), "x");
    for (const QString& temp : {files.file(QStringLiteral("no/such/folder")), aFile}) {
        SCOPED_TRACE(temp.toStdString());
        // tempFolder is the fixture's temporary folder; setting it makes the run try to create its
        // scratch folder under the given path.
        tempFolder = temp;
        t.dialogs.clearCalls();
        RemoveAllRows(*form1().ListView1);
        addRows({source(QStringLiteral("a.bmp")), source(QStringLiteral("b.bmp"))});
        run();
        ASSERT_EQ(reports().size(), 1);
        EXPECT_TRUE(reports().front().contains(temp)) << reports().front().toStdString();
        // This location differs from the row failures above, so the report comes from the scratch
        // folder step.
        EXPECT_TRUE(reports().front().contains(QStringLiteral("at line 142")));
        EXPECT_TRUE(resultRows().isEmpty());
        EXPECT_EQ(form1().pointer().code(), PointerRules::kDefault);
        EXPECT_EQ(form1().ProgressBar1->value(), 0);
        EXPECT_TRUE(form1().isVisible());
        EXPECT_FALSE(form2().isVisible());
    }
}

// Clicking start again on the first yield must not begin a nested run: the two rows still yield
// six times in all and give two results, with no dialog.
TEST_F(BatchRunTest, ASecondStartDuringARunIsIgnored) {
    addRows({source(QStringLiteral("a.bmp")), source(QStringLiteral("b.bmp"))});
    int yields = 0;
    program->batchRun().setLetEventsRun([&] {
        if (++yields == 1) form1().PushButton2->click();
    });
    run();
    EXPECT_EQ(yields, 6);
    EXPECT_EQ(program->results().size(), 2u);
    EXPECT_TRUE(t.dialogs.calls().empty());
}

// Removing the last row on the third yield drops its result without a report, and the run still
// finishes and shows the results.
TEST_F(BatchRunTest, RowsRemovedDuringTheRunYieldNoResultAndStopNothing) {
    const QString a = source(QStringLiteral("a.bmp"));
    const QString b = source(QStringLiteral("b.bmp"));
    const QString c = source(QStringLiteral("c.bmp"));
    addRows({a, b, c});
    int yields = 0;
    program->batchRun().setLetEventsRun([&] {
        // After the first row, the user removes the last one.
        if (++yields == 3) RemoveRow(*form1().ListView1, 3);
    });
    run();
    EXPECT_TRUE(t.dialogs.calls().empty());
    EXPECT_EQ(resultRows(), (QStringList{a, b}));
    EXPECT_TRUE(form2().isVisible());
}

// Closing the main window on the second yield requests the program's end once. No later yield
// runs, at most one result is kept, and the results window is never shown.
TEST_F(BatchRunTest, ClosingAWindowDuringARunStopsIt) {
    addRows({source(QStringLiteral("a.bmp")), source(QStringLiteral("b.bmp")),
             source(QStringLiteral("c.bmp"))});
    int yields = 0;
    program->batchRun().setLetEventsRun([&] {
        if (++yields == 2) form1().close();
    });
    run();
    EXPECT_EQ(t.endRequests, 1);
    EXPECT_EQ(yields, 2);
    EXPECT_LE(program->results().size(), 1u);
    EXPECT_FALSE(form2().isVisible());
}

// After a run with results, a second run whose only row is a missing file must leave both panes
// without a picture.
TEST_F(BatchRunTest, WithoutResultsTheResultsWindowShowsEmptyPanes) {
    addRows({source(QStringLiteral("a.bmp"))});
    run();
    form2().PushButton8->click();
    RemoveAllRows(*form1().ListView1);
    // files.file gives only a path; gone.bmp is never written.
    addRows({files.file(QStringLiteral("gone.bmp"))});
    run();
    EXPECT_TRUE(resultRows().isEmpty());
    EXPECT_TRUE(form2().Picture1->picture().isNull());
    EXPECT_TRUE(form2().Picture4->picture().isNull());
}

}  // namespace
}  // namespace tolvane
