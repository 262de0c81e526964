/*
 * Tests for saving kept results from the results window. SaveResultsTest builds a Form1 and Form2
 * pair and a ResultStore by hand: keep() puts a result and its row in, and save() fills the folder
 * text, picks an option and presses PushButton6. The tests check how a folder is refused, the
 * report for each failed row, how names are built with " (2)", reading the format again for each
 * row, pictures from the cache, and the same output with any number of jobs. WindowRoadTest drives
 * the whole program through RunFixture and compares the window's saved files byte for byte with
 * what RunBatch writes. Dialogs are scripted, and only the "Application Error" ones count as
 * reports.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>
#include <cstdio>
#include <initializer_list>

#include "RunFixture.h"
#include "app/Form1.h"
#include "app/ListView.h"
#include "core/BatchCommand.h"
#include "core/Pipeline.h"
#include "imagelist/ImageListCommands.h"
#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "platform/Files.h"
#include "results/Form2.h"
#include "results/ResultStore.h"
#include "results/SaveResults.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::ReadAll;
using testing::SameCanvas;
using testing::TempFolder;
using testing::TestContext;

/// The results window with kept results put in by hand.
class SaveResultsTest : public ::testing::Test {
  protected:
    // Scripted context: every dialog shown is recorded as a call with text, title, icon and owner,
    // which reports() and the message checks read.
    TestContext t;
    TempFolder files;
    // Made once for each test; written() lists only this folder.
    QString out = files.mkdir(QStringLiteral("out"));
    Form1 form1{t.context};
    Form2 form2{t.context, form1};
    // Large enough by default that kept pictures stay in memory; a test lowers it and then calls
    // makeStore() again.
    std::size_t budget = ResultStore::kDefaultMemoryBudget;
    std::unique_ptr<ResultStore> store;
    std::unique_ptr<SaveResults> saving;

    SaveResultsTest() {
        form2.Form_Load();
        makeStore();
    }
    // Rebuilds the store and the saver together, so a changed budget takes effect before any
    // result is kept.
    void makeStore() {
        // Drops the saver before the store it was built with is replaced, then builds a new saver
        // on the new store.
        saving.reset();
        // The folder lambda calls mkdir each time the store asks for its parent, so the "cache"
        // folder exists whenever it is needed.
        store = std::make_unique<ResultStore>(
            [this] { return files.mkdir(QStringLiteral("cache")); }, budget);
        // The format lambda reads Form1's option buttons on every call, so a choice changed
        // partway through a save is seen by the rows after it.
        saving = std::make_unique<SaveResults>(
            form2, form1, [this] { return ChosenFormat(form1); }, *store);
    }

    /// Keeps a result of its own size for the row.
    Canvas keep(const QString& row, int width, int height, const QByteArray& icc = {}) {
        // The result's source path and the row text are the same string, which is what lets the
        // saver find this result for this row.
        store->add(row, PatternCanvas(width, height), pictures::Carried{icc, {}});
        AppendRow(*form2.ListView1, row);
        // Returns the same pattern again, so tests can compare saved bytes against an encoding of
        // it.
        return PatternCanvas(width, height);
    }
    // Option1 saves as BMP and Option2 as JPEG; PushButton6 is the save button.
    void save(const QString& folder, bool bmp = true) {
        form2.Text1->setText(folder);
        Form1::SetOptionValue(bmp ? form1.Option1 : form1.Option2, true);
        form2.PushButton6->click();
    }
    // Hidden files are listed too, so a half-written file left under a hidden name would break the
    // expected lists.
    QStringList written() const {
        return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Keeps only "Application Error" dialogs, so warnings and "Done." are not counted as reports.
    QStringList reports() const {
        QStringList r;
        for (const auto& call : t.dialogs.calls())
            if (call.title == QStringLiteral("Application Error")) r << call.text;
        return r;
    }
};

TEST_F(SaveResultsTest, AFolderThatIsNotThereIsRefusedBeforeAnythingIsWritten) {
    keep(QStringLiteral("/pics/a.png"), 5, 4);
    const QString missing = files.file(QStringLiteral("missing"));
    // A missing folder, the same with a trailing separator, and an empty folder text must each
    // give the same single warning.
    for (const QString& folder : {missing, missing + QLatin1Char('/'), QString()}) {
        SCOPED_TRACE(folder.toStdString());
        // Cleared on each pass, so every spelling must show exactly one dialog of its own.
        t.dialogs.clearCalls();
        save(folder);
        ASSERT_EQ(t.dialogs.calls().size(), 1u);
        EXPECT_EQ(t.dialogs.calls()[0].text, QStringLiteral("Output folder not exists."));
        EXPECT_EQ(t.dialogs.calls()[0].title, QStringLiteral("Tolvane"));
        EXPECT_EQ(t.dialogs.calls()[0].icon, Dialogs::Icon::Exclamation);
    }
    // The refusal must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(missing));
    // This relative name is looked up in the working directory, so an empty folder text must not
    // fall back to saving there.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a-shadowed.bmp")));
}

// A folder path that names a file lets the save go on: each row fails with its own report, and the
// save still ends with "Done.".
TEST_F(SaveResultsTest, AFolderThatIsAFileFailsEveryRowAndThenSaysDone) {
    keep(QStringLiteral("/pics/a.png"), 5, 4);
    keep(QStringLiteral("/pics/b.png"), 6, 4);
    const QString aFile = files.write(QStringLiteral("not-a-folder"), "x");
    for (const bool bmp : {true, false}) {
        SCOPED_TRACE(bmp ? "bmp" : "jpg");
        t.dialogs.clearCalls();
        save(aFile, bmp);
        // Two kept rows give two reports, one for each row.
        ASSERT_EQ(reports().size(), 2);
        for (const QString& r : reports()) {
            // The report text differs between the BMP and JPEG cases, so the statement named
            // depends on the format chosen.
            EXPECT_TRUE(r.contains(bmp ? QStringLiteral("Form2.PushButton6_Click at line 130")
                                       : QStringLiteral("Form2.PushButton6_Click at line 132")))
                << r.toStdString();
            if (!bmp) {
                EXPECT_TRUE(r.startsWith(QStringLiteral("Cannot save the image. GDI+ Error:")));
            }
        }
        // "Done." is shown with no icon, even after failures.
        EXPECT_EQ(t.dialogs.messages().last(), QStringLiteral("Done."));
        EXPECT_EQ(t.dialogs.calls().back().icon, Dialogs::Icon::None);
    }
    // The file in the way is left untouched.
    EXPECT_EQ(ReadAll(aFile), QByteArray("x"));
}

// A disk that fills during the save: each row that does not fit is told,
// the good files an earlier save left at those names stay whole, and nothing
// half-written is left beside them.
TEST_F(SaveResultsTest, AFullDiskIsToldForEveryRowAndCostsNoEarlierFile) {
    // At 300 x 200 each picture has 60,000 pixels, so its encoded file is expected to exceed the
    // 8192-byte limit set below in both formats.
    keep(QStringLiteral("/pics/a.png"), 300, 200);
    keep(QStringLiteral("/pics/b.png"), 310, 200);
    for (const bool bmp : {true, false}) {
        SCOPED_TRACE(bmp ? "bmp" : "jpg");
        const QString extension = bmp ? QStringLiteral("bmp") : QStringLiteral("jpg");
        // Earlier results sit under the names this save will use, so the test can check that a
        // failed write does not destroy them.
        for (const char* stem : {"a", "b"})
            files.write(QStringLiteral("out/%1-shadowed.").arg(QLatin1String(stem)) + extension,
                        "an earlier result");
        t.dialogs.clearCalls();
        {
            // The limit lasts only for this block, so reading the files afterwards is not limited.
            const testing::FileSizeLimit limit(8192);
            save(out, bmp);
        }
        ASSERT_EQ(reports().size(), 2);
        for (const QString& r : reports())
            EXPECT_TRUE(r.contains(bmp ? QStringLiteral("Disk full")
                                       : QStringLiteral("Cannot save the image. GDI+ Error:7")))
                << r.toStdString();
        EXPECT_EQ(t.dialogs.messages().last(), QStringLiteral("Done."));
        // After both rows fail, each earlier file still holds its old bytes.
        for (const char* stem : {"a", "b"})
            EXPECT_EQ(
                ReadAll(out + QStringLiteral("/%1-shadowed.").arg(QLatin1String(stem)) + extension),
                QByteArray("an earlier result"));
    }
    // Only the four seeded files remain across both formats, so no temporary or partial file was
    // left behind.
    EXPECT_EQ(written(), (QStringList{"a-shadowed.bmp", "a-shadowed.jpg", "b-shadowed.bmp",
                                      "b-shadowed.jpg"}));
}

// With no rows, the save shows only "Done." and writes nothing.
TEST_F(SaveResultsTest, AnEmptyListSaysDoneAtOnce) {
    save(out);
    EXPECT_EQ(t.dialogs.messages(), QStringList{QStringLiteral("Done.")});
    EXPECT_TRUE(written().isEmpty());
}

// The stem is the file name without its last extension: "a.b.jpg" gives "a.b", ".png" gives an
// empty stem, and a name with no dot is kept whole.
TEST_F(SaveResultsTest, NamesComeFromTheStemWhateverTheFolderTextLooksLike) {
    const struct {
        const char* row;
        const char* name;
    } cases[] = {
        {"/pics/a.b.jpg", "a.b-shadowed.bmp"},
        {"/pics/.png", "-shadowed.bmp"},
        {"/pics/noext", "noext-shadowed.bmp"},
        {"/pics/holiday.photo.PNG", "holiday.photo-shadowed.bmp"},
    };
    // Widths 4, 5, 6 and 7 make each row's picture distinct, so each file's bytes show which row
    // wrote it.
    int size = 3;
    for (const auto& c : cases) keep(QString::fromLatin1(c.row), ++size, 3);
    // The folder text has no trailing separator; the saver must add one.
    save(out);  // typed without the "/"
    QStringList expected;
    for (const auto& c : cases) expected << QString::fromLatin1(c.name);
    // written() sorts by name, so the expected list is sorted the same way.
    expected.sort();
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(t.dialogs.messages(), QStringList{QStringLiteral("Done.")});
    size = 3;
    for (const auto& c : cases) {
        EXPECT_EQ(ReadAll(out + QLatin1Char('/') + QString::fromLatin1(c.name)),
                  pictures::EncodeBmp(PatternCanvas(++size, 3)))
            << c.row;
    }
}

// Both rows have the stem "p": the first takes the plain name and replaces the file already there,
// and the second gets " (2)".
TEST_F(SaveResultsTest, TwoRowsWithOneNameKeepBothAndAnOlderFileIsReplaced) {
    const QString old = files.write(QStringLiteral("out/p-shadowed.bmp"), "older");
    const Canvas first = keep(QStringLiteral("/x/p.jpg"), 7, 5);
    const Canvas second = keep(QStringLiteral("/y/p.png"), 9, 5);
    // A trailing separator on the folder text gives the same names.
    save(out + QLatin1Char('/'));
    EXPECT_EQ(ReadAll(old), pictures::EncodeBmp(first));
    EXPECT_EQ(ReadAll(out + QStringLiteral("/p-shadowed (2).bmp")), pictures::EncodeBmp(second));
    // Exactly two files, so the older file was replaced rather than kept beside them.
    EXPECT_EQ(written().size(), 2);
}

TEST_F(SaveResultsTest, TheFormatIsTheOneChosenNowReadAfreshForEveryRow) {
    const QByteArray icc("a colour profile");
    const Canvas a = keep(QStringLiteral("/pics/a.jpg"), 16, 12, icc);
    const Canvas b = keep(QStringLiteral("/pics/b.bmp"), 8, 8);
    // The callback runs once for each row; on its second call, before row b is saved, it switches
    // the choice to JPEG.
    int rows = 0;
    // The choice changes between the first and the second row.
    saving->setLetEventsRun([&] {
        if (++rows == 2) Form1::SetOptionValue(form1.Option2, true);
    });
    save(out, true);
    EXPECT_EQ(written(), (QStringList{"a-shadowed.bmp", "b-shadowed.jpg"}));
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a-shadowed.bmp")), pictures::EncodeBmp(a));
    // b was kept without a profile, so its JPEG is encoded without one.
    EXPECT_EQ(ReadAll(out + QStringLiteral("/b-shadowed.jpg")),
              pictures::EncodeJpeg(b, kJpegQuality));

    // An empty callback stops the switching for the second save.
    saving->setLetEventsRun([] {});
    // The folder is emptied, so the second save's names do not collide with the first save's
    // files.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    save(out, false);
    EXPECT_EQ(written(), (QStringList{"a-shadowed.jpg", "b-shadowed.jpg"}));
    // Saved as JPEG, a carries the colour profile it was kept with.
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a-shadowed.jpg")),
              pictures::EncodeJpeg(a, kJpegQuality, icc));
}

// A budget of 0 sends every kept picture to a cache file; reading them back must give the same
// bytes as encoding the originals.
TEST_F(SaveResultsTest, PicturesKeptInTheCacheAreSavedAsTheyWereMade) {
    budget = 0;
    makeStore();
    const Canvas a = keep(QStringLiteral("/pics/a.png"), 33, 21);
    const Canvas b = keep(QStringLiteral("/pics/b.png"), 10, 40);
    ASSERT_TRUE(store->inCache(0) && store->inCache(1));
    save(out);
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a-shadowed.bmp")), pictures::EncodeBmp(a));
    EXPECT_EQ(ReadAll(out + QStringLiteral("/b-shadowed.bmp")), pictures::EncodeBmp(b));
}

TEST_F(SaveResultsTest, ARowWithoutItsOwnPictureIsToldAndTheNextOneSaved) {
    // The store holds a result for a path that is not listed, while row a has no result of its
    // own.
    store->add(QStringLiteral("/pics/other.png"), PatternCanvas(4, 4), {});
    AppendRow(*form2.ListView1, QStringLiteral("/pics/a.png"));
    const Canvas b = keep(QStringLiteral("/pics/b.png"), 5, 5);
    AppendRow(*form2.ListView1, QStringLiteral("/pics/c.png"));  // nothing kept for it
    save(out);
    ASSERT_EQ(reports().size(), 2);
    // The first report names the row that had no picture; the second, for c, carries the BMP
    // statement's marker.
    EXPECT_TRUE(reports()[0].contains(QStringLiteral("/pics/a.png")));
    EXPECT_TRUE(reports()[1].contains(QStringLiteral("at line 130")));
    EXPECT_EQ(written(), QStringList{QStringLiteral("b-shadowed.bmp")});
    EXPECT_EQ(ReadAll(out + QStringLiteral("/b-shadowed.bmp")), pictures::EncodeBmp(b));
    EXPECT_EQ(t.dialogs.messages().last(), QStringLiteral("Done."));
}

// The expected names show that a row whose cache file is damaged claims no name: /z/p.png fails,
// and /w/p.png takes "p-shadowed (2).jpg".
TEST_F(SaveResultsTest, FilesEncodedAheadAreTheOnesOneJobWritesUnderTheSameNames) {
    // Two pictures in memory, the rest in the cache; one cache file damaged.
    budget = 2 * static_cast<std::size_t>(Canvas::StrideFor(12)) * 9;
    makeStore();
    const QByteArray icc("a colour profile");
    keep(QStringLiteral("/x/p.png"), 12, 9, icc);
    keep(QStringLiteral("/y/q.png"), 11, 9);
    keep(QStringLiteral("/z/p.png"), 10, 9);  // in the cache, damaged below
    keep(QStringLiteral("/w/p.png"), 9, 9);
    keep(QStringLiteral("/u/q.png"), 8, 9);
    keep(QStringLiteral("/t/s.png"), 7, 9);
    AppendRow(*form2.ListView1, QStringLiteral("/v/r.png"));  // nothing kept for it
    ASSERT_TRUE(store->inCache(2));
    // Cut to 50 bytes, the cache file can no longer be read as a picture, so that row's read
    // fails.
    ASSERT_TRUE(QFile::resize(store->cacheFolder() + QStringLiteral("/result-1.raw"), 50));

    struct Outcome {
        QStringList names;
        std::vector<QByteArray> bytes;
        QStringList reports;
    };
    // Sets the job count, switches to BMP on the sixth callback, saves as JPEG, and collects the
    // names in name order, their bytes and the reports.
    const auto saveWith = [&](int jobs, const QString& folder) {
        t.dialogs.clearCalls();
        saving->setJobs(jobs);
        int rows = 0;
        // JPEG at first; the choice turns to BMP before the sixth row.
        saving->setLetEventsRun([&] {
            if (++rows == 6) Form1::SetOptionValue(form1.Option1, true);
        });
        save(folder, false);
        Outcome o{QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), {}, reports()};
        for (const QString& name : o.names) o.bytes.push_back(ReadAll(folder + '/' + name));
        return o;
    };

    // The p and q rows are JPEG; the sixth row, s, is saved after the switch and is therefore BMP.
    const Outcome one = saveWith(1, files.mkdir(QStringLiteral("one")));
    EXPECT_EQ(one.names, (QStringList{"p-shadowed (2).jpg", "p-shadowed.jpg", "q-shadowed (2).jpg",
                                      "q-shadowed.jpg", "s-shadowed.bmp"}));
    // The damaged read is reported under the JPEG statement, and the missing /v/r.png row under
    // the BMP statement that applies after the switch.
    ASSERT_EQ(one.reports.size(), 2);
    EXPECT_TRUE(one.reports[0].contains(QStringLiteral("at line 132")));
    EXPECT_TRUE(one.reports[0].contains(QStringLiteral("is damaged")));
    EXPECT_TRUE(one.reports[1].contains(QStringLiteral("/v/r.png")));
    EXPECT_TRUE(one.reports[1].contains(QStringLiteral("at line 130")));
    // In name order, "p-shadowed (2).jpg" comes before "p-shadowed.jpg" because a space sorts
    // before a dot, so bytes[1] is /x/p.png with its profile.
    EXPECT_EQ(one.bytes[1], pictures::EncodeJpeg(PatternCanvas(12, 9), kJpegQuality, icc));

    // With two or three jobs, files may be encoded ahead, yet names, bytes and the order of
    // reports must match the single job.
    for (const int jobs : {2, 3}) {
        SCOPED_TRACE(jobs);
        const Outcome many = saveWith(jobs, files.mkdir(QStringLiteral("jobs-%1").arg(jobs)));
        EXPECT_EQ(many.names, one.names);
        EXPECT_EQ(many.bytes, one.bytes);
        EXPECT_EQ(many.reports, one.reports);
    }
}

// The callback records the pointer and presses save again on each row; the second press must not
// start a nested save.
TEST_F(SaveResultsTest, ShowsTheBusyPointerAndIgnoresASecondPressWhileSaving) {
    keep(QStringLiteral("/pics/a.png"), 5, 4);
    keep(QStringLiteral("/pics/b.png"), 6, 4);
    std::vector<int> pointer;
    saving->setLetEventsRun([&] {
        pointer.push_back(form2.pointer().code());
        form2.PushButton6->click();
    });
    save(out);
    // One busy pointer for each of the two rows; the default pointer is back once the save ends.
    EXPECT_EQ(pointer, (std::vector<int>{PointerRules::kBusy, PointerRules::kBusy}));
    EXPECT_EQ(form2.pointer().code(), PointerRules::kDefault);
    // A single "Done." shows that the extra presses started nothing.
    EXPECT_EQ(t.dialogs.messages(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(written().size(), 2);
}

// --- The whole road: list, run, save, against the batch command -------------

using WindowRoadTest = testing::RunFixture;

// What `tolvane --batch --road pixels` writes: the window makes its JPEG
// files from the pictures it has drawn anyway, which costs less than
// reading each source's coefficients once more.
QStringList BatchWrites(const QStringList& rows, OutputFormat format, const QString& folder) {
    // Width 7, the pixel road, one job, and the same rows as the window.
    BatchRequest request;
    request.widthText = QStringLiteral("7");
    request.format = format;
    request.road = JpegRoadRule::Pixels;
    request.outputFolder = folder;
    request.jobs = 1;
    request.paths = rows;
    // The batch's output and error text go to a temporary file that is discarded when closed.
    std::FILE* sink = std::tmpfile();
    EXPECT_EQ(RunBatch(request, sink, sink), kBatchAllWritten);
    std::fclose(sink);
    // Sorted by name, so the list can be compared with the window's folder listing.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

TEST_F(WindowRoadTest, SavedFilesAreTheBytesTheBatchCommandWrites) {
    const QString bmp = source(QStringLiteral("in/poster.bmp"), 41, 29);
    const QString jpeg = files.file(QStringLiteral("in/photo.jpg"));
    // A JPEG source with an embedded profile, so profile handling must match between the window
    // and the batch.
    WriteFileAtomically(
        jpeg, pictures::EncodeJpeg(PatternCanvas(64, 48), 92, QByteArray("profile bytes")));
    const QString png = files.file(QStringLiteral("in/shape.png"));
    QImage image(30, 20, QImage::Format_ARGB32);
    // A half-transparent PNG source, to check that transparency is treated the same way.
    image.fill(QColor(200, 40, 90, 128));
    ASSERT_TRUE(image.save(png, "PNG"));

    // A smooth photograph, whose files are far smaller than its pixels: with
    // helpers and JPG chosen, every one after the first result is kept as
    // the file the run made and the recipe, and comes back pixel for pixel.
    const QString smooth = files.file(QStringLiteral("in/smooth.jpg"));
    {
        // A smooth gradient compresses well, so its JPEG is much smaller than its pixels.
        Canvas c = Canvas::Filled(320, 240, PackColour(90, 140, 200));
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) c.setPixel(x, y, PackColour(x * 255 / 320, 120, y));
        WriteFileAtomically(smooth, pictures::EncodeJpeg(c, 90));
    }
    // bmp and smooth each appear twice, so the " (2)" naming must agree with the batch.
    const QStringList rows{bmp, jpeg, smooth, png, bmp, smooth};
    for (const QString& row : rows) program->imageList().AddListRow(row);
    program->batchRun().setJobs(3);
    // JPG is chosen before the run, which lets the store keep later results as their file and
    // recipe.
    Form1::SetOptionValue(form1().Option2, true);
    run(QStringLiteral("7"));
    ASSERT_TRUE(reports().isEmpty()) << reports().join(QLatin1Char('\n')).toStdString();
    const ResultStore& kept = program->results();
    ASSERT_EQ(kept.size(), 6u);
    // The first result keeps its pixels, as the store tests require.
    EXPECT_FALSE(kept.keptAsRecipe(0));
    EXPECT_TRUE(kept.keptAsRecipe(2) && kept.keptAsRecipe(5));
    // Row 4 repeats the BMP source, whose file is no smaller than its pixels.
    EXPECT_FALSE(kept.keptAsRecipe(4));  // a BMP file is no smaller than its pixels
    std::int32_t width = 7;
    // A result rebuilt from its recipe must equal a fresh render of the source.
    EXPECT_TRUE(SameCanvas(*kept.picture(2), RenderShadowed(smooth, width).canvas));

    const struct {
        OutputFormat format;
        QRadioButton* option;
    } choices[] = {{OutputFormat::Bmp, form1().Option1},
                   {OutputFormat::Jpeg, form1().Option2},
                   {OutputFormat::Png, form1().Option3}};
    // Each format is saved from the window and from the batch into separate folders; the file
    // names and every byte must agree.
    for (const auto& choice : choices) {
        const QString extension = OutputExtension(choice.format);
        SCOPED_TRACE(extension.toStdString());
        const QString window = files.mkdir(QStringLiteral("window-") + extension);
        const QString batch = files.mkdir(QStringLiteral("batch-") + extension);
        saveAs(window, choice.option);
        const OutputFormat format = choice.format;
        const QStringList names = BatchWrites(rows, format, batch);
        ASSERT_EQ(names.size(), 6);
        EXPECT_EQ(QDir(window).entryList(QDir::Files, QDir::Name), names);
        for (const QString& name : names) {
            EXPECT_EQ(ReadAll(window + QLatin1Char('/') + name),
                      ReadAll(batch + QLatin1Char('/') + name))
                << name.toStdString();
        }
    }
    // One "Done." for each of the three saves, and nothing else.
    EXPECT_EQ(t.dialogs.messages(), (QStringList{"Done.", "Done.", "Done."}));
}

// Names are bytes: a folder and a picture whose names are not UTF-8 (and a
// "?" in a folder's name) go from a file manager's drop through the run to
// the saved file under their own bytes, and the list shows them readably.
TEST_F(WindowRoadTest, NamesThatAreNotTextGoFromTheDropToTheSavedFile) {
    // The folder name is made from bytes that are not valid UTF-8, and it also contains a "?".
    const QString folder = files.mkdir(files::NameFromNative(QByteArray("in/\xe9t\xe9 a?b")));
    const QString picture = folder + files::NameFromNative(QByteArray("/pl\xe4ge.bmp"));
    pictures::SavePicture(Pattern(23, 17), picture);

    // File managers send the name's bytes percent-escaped.
    QMimeData drop;
    // The native bytes are percent-encoded with "/" left as it is, the way file managers send a
    // drop.
    const QByteArray address =
        "file://" + files::NativeName(files.file("in")).toPercentEncoding("/");
    drop.setUrls({QUrl::fromEncoded(address)});
    // Dropping the folder adds the one picture inside it as a row.
    program->imageList().ListView1_OLEDragDrop(drop);
    ASSERT_EQ(RowCount(*form1().ListView1), 1);
    EXPECT_EQ(RowText(*form1().ListView1, 1), picture);
    // The row keeps the exact name, while the visible text is DisplayName's readable form.
    EXPECT_EQ(form1().ListView1->topLevelItem(0)->text(0), files::DisplayName(picture));

    run(QStringLiteral("7"));
    ASSERT_TRUE(reports().isEmpty()) << reports().join(QLatin1Char('\n')).toStdString();
    // The output folder's name is not valid UTF-8 either.
    const QString out = files.mkdir(files::NameFromNative(QByteArray("out \xff")));
    save(out);
    EXPECT_EQ(t.dialogs.messages(), QStringList{QStringLiteral("Done.")});
    const QString saved = out + files::NameFromNative(QByteArray("/pl\xe4ge-shadowed.bmp"));
    const QString batch = files.mkdir(QStringLiteral("batch"));
    BatchWrites({picture}, OutputFormat::Bmp, batch);
    // The saved file must exist under its own bytes and match what the batch writes for the same
    // picture.
    EXPECT_EQ(ReadAll(saved),
              ReadAll(batch + files::NameFromNative(QByteArray("/pl\xe4ge-shadowed.bmp"))));
    // Guards against the equality passing because both reads came back empty.
    EXPECT_FALSE(ReadAll(saved).isEmpty());
}

// A listed file that fails to load gives no result, but it is still one of
// the run's files: when its name is the name a result would get, the save
// writes " (2)" beside it, as the batch command does, and the file stays as
// it was.
TEST_F(WindowRoadTest, AListedFileThatFailedToLoadIsNeverReplacedBySaving) {
    const QString out = files.mkdir(QStringLiteral("out"));
    const QString picture = source(QStringLiteral("in/a.bmp"));
    const QString ownBmp =
        files.write(QStringLiteral("out/a-shadowed.bmp"), "the user's own, not a picture");
    const QString ownJpg = files.write(QStringLiteral("out/a-shadowed.jpg"), "the user's too");
    // The user's two files are listed but do not load, so only the picture gives a result.
    addRows({ownBmp, picture, ownJpg});
    run(QStringLiteral("7"));
    ASSERT_EQ(reports().size(), 2);  // neither loads (statement 130)
    ASSERT_EQ(resultRows(), QStringList{picture});

    const QByteArray rendered = pictures::EncodeBmp(Rendered(Pattern(23, 17), 7));
    // Both formats are saved; each name already taken by a listed file gets " (2)".
    save(out, true);
    save(out, false);
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{"a-shadowed (2).bmp", "a-shadowed (2).jpg", "a-shadowed.bmp",
                           "a-shadowed.jpg"}));
    EXPECT_EQ(ReadAll(ownBmp), QByteArray("the user's own, not a picture"));
    EXPECT_EQ(ReadAll(ownJpg), QByteArray("the user's too"));
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a-shadowed (2).bmp")), rendered);
    // Starts with the JPEG start-of-image marker bytes.
    EXPECT_TRUE(ReadAll(out + QStringLiteral("/a-shadowed (2).jpg")).startsWith("\xff\xd8"));
    EXPECT_EQ(reports().size(), 2);
    // Skips the two load reports from the run; each save then shows only "Done.".
    EXPECT_EQ(t.dialogs.messages().mid(2), (QStringList{"Done.", "Done."}));

    // A run that does not take that file leaves it unprotected: a file that
    // was in the folder before the save is replaced.
    form1().PushButton3->click();
    // The list is rebuilt with only the picture, so the user's file is no longer one of the run's
    // files.
    addRows({picture});
    run(QStringLiteral("7"));
    save(out, true);
    // This time the user's file is replaced by the rendered result.
    EXPECT_EQ(ReadAll(ownBmp), rendered);
}

// Saving lets window events run between rows, but no command starts
// meanwhile: every push button of both windows is pressed during the save
// and does nothing. The results window stays, and "Done." is told over it.
TEST_F(WindowRoadTest, WhileSavingTheButtonsOfBothWindowsDoNothing) {
    const QStringList rows{source(QStringLiteral("in/a.bmp")),
                           source(QStringLiteral("in/b.bmp"), 30, 20)};
    addRows(rows);
    run(QStringLiteral("7"));
    // After the run, the results window is shown and the main window hidden.
    ASSERT_TRUE(form2().isVisible());
    ASSERT_FALSE(form1().isVisible());
    const QString out = files.mkdir(QStringLiteral("out"));

    int presses = 0;
    // On each row, every push button of both windows is clicked, results window first, and the
    // presses are counted.
    program->saveResults().setLetEventsRun([&] {
        // "< Back" first: were it let through, the rest would find the main
        // window shown.
        for (QWidget* window : std::initializer_list<QWidget*>{&form2(), &form1()}) {
            for (QPushButton* button : window->findChildren<QPushButton*>()) {
                button->click();
                ++presses;
            }
        }
    });
    bool doneOverTheResults = false;
    // Records whether the results window is still visible at the moment "Done." appears.
    t.dialogs.onShow([&](const ScriptedDialogs::Call& call) {
        if (call.text == kSavedMessage) doneOverTheResults = form2().isVisible();
    });
    t.dialogs.clearCalls();
    save(out);

    // Two rows and eight buttons give 16 presses, none of which ran a command.
    EXPECT_EQ(presses, 2 * 8);  // two rows, eight buttons
    ASSERT_EQ(t.dialogs.calls().size(), 1u);
    EXPECT_EQ(t.dialogs.calls()[0].text, QStringLiteral("Done."));
    // "Done." is owned by the results window.
    EXPECT_EQ(t.dialogs.calls()[0].owner, &form2());
    EXPECT_TRUE(doneOverTheResults);
    EXPECT_TRUE(form2().isVisible());
    EXPECT_FALSE(form1().isVisible());
    QStringList listed;
    for (long long i = 1; i <= RowCount(*form1().ListView1); ++i)
        listed << RowText(*form1().ListView1, i);
    // Both lists are unchanged, so no list command ran during the save.
    EXPECT_EQ(listed, rows);
    EXPECT_EQ(resultRows(), rows);
    // The folder text is kept after the save.
    EXPECT_EQ(form2().Text1->text(), out);
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{"a-shadowed.bmp", "b-shadowed.bmp"}));

    // Once "Done." is told, the buttons work again.
    form2().PushButton8->click();
    EXPECT_TRUE(form1().isVisible());
    EXPECT_FALSE(form2().isVisible());
}

}  // namespace
}  // namespace tolvane
