#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

#include "RunFixture.h"
#include "platform/Files.h"
#include "platform/PrivateFiles.h"
#include "results/Pipeline.h"
#include "results/SaveResults.h"

namespace tolvane {
namespace {

using testing::RunFixture;
using testing::SameCanvas;

using BatchRunTest = RunFixture;

Canvas Decoded(const QString& path) {
    return pictures::LoadPicture(path).canvas;
}

TEST_F(BatchRunTest, RefusedWidthsAndEmptyListsNeverLoadTheResultsWindow) {
    const struct {
        const char* width;
        bool withRow;
        QString message;
    } cases[] = {
        {"", true, kAskForWidthMessage},   {"abc", true, kAskForWidthMessage},
        {"", false, kAskForWidthMessage},  {"abc", false, kAskForWidthMessage},
        {"0", true, kWidthRangeMessage},   {"-5", true, kWidthRangeMessage},
        {"101", true, kWidthRangeMessage}, {"1000", true, kWidthRangeMessage},
        {"10", false, kNoFilesMessage},
    };
    const QString row = source(QStringLiteral("a.bmp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        t.dialogs.clearCalls();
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
        form2().PushButton8->click();  // "< Back"
    }
}

TEST_F(BatchRunTest, HandsOverTheFirstResultAndPutsTheMainWindowAtRest) {
    const QString a = source(QStringLiteral("first.bmp"), 40, 30);
    const QString b = source(QStringLiteral("second.bmp"), 20, 10);
    addRows({a, b});
    std::vector<int> progress;
    std::vector<int> pointer;
    program->batchRun().setLetEventsRun([&] {
        progress.push_back(form1().ProgressBar1->value());
        pointer.push_back(form1().pointer().code());
    });
    run(QStringLiteral("3"));

    // Three yields a row; the bar shows the share of rows begun.
    EXPECT_EQ(progress, (std::vector<int>{0, 50, 50, 50, 100, 100}));
    EXPECT_EQ(pointer, std::vector<int>(6, PointerRules::kBusy));
    EXPECT_EQ(form1().ProgressBar1->value(), 0);
    EXPECT_EQ(form1().pointer().code(), PointerRules::kDefault);
    EXPECT_FALSE(form1().isVisible());
    EXPECT_TRUE(form2().isVisible());
    EXPECT_EQ(resultRows(), (QStringList{a, b}));
    EXPECT_EQ(form2().Picture4->picture(), pictures::ToImage(Pattern(40, 30)));
    EXPECT_EQ(form2().Picture1->picture(), pictures::ToImage(Rendered(Pattern(40, 30), 3)));
}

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
    EXPECT_EQ(resultRows(), (QStringList{first, third}));

    // The same with a file that is no picture, as the first row.
    t.dialogs.clearCalls();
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
    const QString out = files.mkdir(QStringLiteral("out"));
    save(out);
    EXPECT_TRUE(SameCanvas(Rendered(Pattern(25, 15), 5),
                           Decoded(out + QStringLiteral("/first-shadowed.bmp"))));
    EXPECT_TRUE(SameCanvas(Rendered(Pattern(12, 33), 5),
                           Decoded(out + QStringLiteral("/third-shadowed.bmp"))));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/missing-shadowed.bmp")));
}

TEST_F(BatchRunTest, AWidthUnreadableMidRunIsToldAndThatPictureKeptWithoutShadow) {
    const QString a = source(QStringLiteral("a.bmp"), 9, 8);
    const QString b = source(QStringLiteral("b.bmp"), 7, 6);
    addRows({a, b});
    int yields = 0;
    program->batchRun().setLetEventsRun([&] {
        if (++yields == 3) form1().Text1->setText(QStringLiteral("abc"));
    });
    run(QStringLiteral("4"));
    ASSERT_EQ(reports().size(), 1);
    EXPECT_TRUE(reports().front().contains(QStringLiteral("at line 136")));
    ASSERT_EQ(program->results().size(), 2u);
    EXPECT_TRUE(SameCanvas(Rendered(Pattern(9, 8), 4), *program->results().picture(0)));
    EXPECT_TRUE(SameCanvas(Pattern(7, 6), *program->results().picture(1)));
}

TEST_F(BatchRunTest, TheSamePathTwiceIsRenderedListedAndSavedTwice) {
    const QString a = source(QStringLiteral("a.bmp"));
    addRows({a, a});
    run();
    EXPECT_EQ(resultRows(), (QStringList{a, a}));
    const QString out = files.mkdir(QStringLiteral("out"));
    save(out);
    const Canvas expected = Rendered(Pattern(23, 17), 10);
    EXPECT_TRUE(SameCanvas(expected, Decoded(out + QStringLiteral("/a-shadowed.bmp"))));
    EXPECT_TRUE(SameCanvas(expected, Decoded(out + QStringLiteral("/a-shadowed (2).bmp"))));
}

TEST_F(BatchRunTest, ARunAfterBackStartsFromAnEmptyResultsList) {
    const QString a = source(QStringLiteral("a.bmp"), 30, 20);
    const QString b = source(QStringLiteral("b.bmp"), 15, 25);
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

TEST_F(BatchRunTest, TheScratchFileLivesInAPrivateFolderAndNothingIsLeftBehind) {
    addRows({source(QStringLiteral("a.bmp")), source(QStringLiteral("b.bmp"))});
    QStringList seen;
    program->batchRun().setLetEventsRun(
        [&] { seen << QDir(program->batchRun().scratchFolder()).entryList(QDir::Files); });
    run();
    const QString folder = program->batchRun().scratchFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), tempFolder);
    const QFile::Permissions mode = QFile::permissions(folder);
    EXPECT_TRUE(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                         QFile::WriteOther | QFile::ExeOther));
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(tempFolder + QStringLiteral("/temp_image.bmp")));
    EXPECT_EQ(program->results().size(), 2u);

    // A second run uses the same folder; the end of the program removes it.
    form2().PushButton8->click();
    run();
    EXPECT_EQ(program->batchRun().scratchFolder(), folder);
    program.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(tempFolder).isEmpty());
}

TEST_F(BatchRunTest, ATemporaryFolderThatCannotTakeTheScratchFolderIsToldOnce) {
    const QString aFile = files.write(QStringLiteral("plain-file"), "x");
    for (const QString& temp : {files.file(QStringLiteral("no/such/folder")), aFile}) {
        SCOPED_TRACE(temp.toStdString());
        tempFolder = temp;
        t.dialogs.clearCalls();
        RemoveAllRows(*form1().ListView1);
        addRows({source(QStringLiteral("a.bmp")), source(QStringLiteral("b.bmp"))});
        run();
        ASSERT_EQ(reports().size(), 1);
        EXPECT_TRUE(reports().front().contains(temp)) << reports().front().toStdString();
        EXPECT_TRUE(reports().front().contains(QStringLiteral("at line 142")));
        EXPECT_TRUE(resultRows().isEmpty());
        EXPECT_EQ(form1().pointer().code(), PointerRules::kDefault);
        EXPECT_EQ(form1().ProgressBar1->value(), 0);
        EXPECT_TRUE(form1().isVisible());
        EXPECT_FALSE(form2().isVisible());
    }
}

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

TEST_F(BatchRunTest, WithoutResultsTheResultsWindowShowsEmptyPanes) {
    addRows({source(QStringLiteral("a.bmp"))});
    run();
    form2().PushButton8->click();
    RemoveAllRows(*form1().ListView1);
    addRows({files.file(QStringLiteral("gone.bmp"))});
    run();
    EXPECT_TRUE(resultRows().isEmpty());
    EXPECT_TRUE(form2().Picture1->picture().isNull());
    EXPECT_TRUE(form2().Picture4->picture().isNull());
}

}  // namespace
}  // namespace tolvane
