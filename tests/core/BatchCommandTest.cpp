/*
 * Tests the command-line batch that draws drop shadows onto pictures and writes them into an
 * output folder. Most tests drive RunBatchCommand in process with temporary files as its streams;
 * a few start the built program as a child process. Each fixture test gets fresh input and output
 * TempFolders and makes its pictures from PatternCanvas, and expected bytes come from the same
 * renderer and encoders the batch uses, so comparisons are byte-exact. Results are judged by exit
 * status (all written, some failed, refused), by the written paths on stdout and the reasons on
 * stderr, and by the files left in the output folder. Later tests cover script use: option order,
 * path lists, kept subfolders, skipping existing results, terminal progress and sharding with GNU
 * parallel.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "core/BatchCommand.h"
#include "core/Pipeline.h"
#include "pictures/Pictures.h"
#include "render/modDropShadow.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::ReadAll;
using testing::TempFolder;

// What one batch printed and returned.
struct Outcome {
    // Stays −1 only if RunBatchCommand is never reached.
    int status = -1;
    QStringList out;
    QStringList err;
};

// Reads the whole stream from its start, then closes it, so a stream must not be used after being
// passed here.
QStringList Lines(std::FILE* stream) {
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stream))
        bytes.append(buffer, static_cast<qsizetype>(n));
    std::fclose(stream);
    QStringList lines = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
    // A final newline would leave one empty string after the split; it is dropped so that "a\n"
    // gives one line. A path holding a line break still splits into two lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// `input` is what the batch finds on its standard input.
Outcome Batch(const QStringList& arguments, const QByteArray& input = {}) {
    // Each stream is a temporary file. The input is written and then rewound so the batch reads it
    // from the first byte. Lines closes out and err, and in is closed here.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    std::fwrite(input.constData(), 1, static_cast<std::size_t>(input.size()), in);
    std::rewind(in);
    Outcome o;
    o.status = RunBatchCommand(arguments, out, err, in);
    std::fclose(in);
    o.out = Lines(out);
    o.err = Lines(err);
    return o;
}

// The expected result of a source canvas: the renderer itself, on a copy.
QByteArray ExpectedBmp(const Canvas& source, std::int32_t width) {
    // The renderer draws in place, so a clone keeps the caller's canvas unchanged for later cases.
    Canvas c = source.Clone();
    modDropShadow::DrawDropShadow(c, width);
    return pictures::EncodeBmp(c);
}

class BatchCommandTest : public ::testing::Test {
  protected:
    BatchCommandTest() {
        // The output folder is made up front and given keep.txt, so a folder that exists but holds
        // no results can be told apart from one the batch made. outputs() hides that file again.
        QDir().mkpath(out.path());
        // The output-folder test needs one visible entry in the folder.
        out.write(QStringLiteral("keep.txt"), "x");
    }

    QString picture(const QString& relative, int w, int h) {
        const QString path = in.file(relative);
        // Parent folders are made first, so nested names such as "tree/sub/b.BMP" can be saved.
        QDir().mkpath(QFileInfo(path).path());
        pictures::SavePicture(PatternCanvas(w, h), path);
        return path;
    }

    QStringList outputs() const {
        // Only files, sorted by name, so lists compare in a fixed order whatever order the batch
        // wrote in.
        QStringList names = QDir(out.path()).entryList(QDir::Files, QDir::Name);
        names.removeAll(QStringLiteral("keep.txt"));
        return names;
    }

    TempFolder in;
    TempFolder out;
};

TEST_F(BatchCommandTest, RefusedWidthOrFolderWritesNothingAndExitsTwo) {
    const QString a = picture(QStringLiteral("a.bmp"), 20, 20);
    // Text widths that are no number, including "inf", get one message. Numbers out of range,
    // among them 0, 101, "1e309" and "-1e400" that overflow a double and "1e-400" that underflows
    // it, get another. A missing folder gets a third. Each message stands alone on stderr without
    // the "tolvane: " prefix.
    const struct {
        const char* width;
        bool goodFolder;
        const char* message;
    } cases[] = {
        {"", true, "Please specify a shadow width number."},
        {"abc", true, "Please specify a shadow width number."},
        {"0", true, "Number should be between 1 and 100"},
        {"-5", true, "Number should be between 1 and 100"},
        {"101", true, "Number should be between 1 and 100"},
        {"1000", true, "Number should be between 1 and 100"},
        {"1e309", true, "Number should be between 1 and 100"},
        {"-1e400", true, "Number should be between 1 and 100"},
        {"1e-400", true, "Number should be between 1 and 100"},
        {"inf", true, "Please specify a shadow width number."},
        {"5", false, "Output folder not exists."},
        // The width is checked before the folder.
        {"abc", false, "Please specify a shadow width number."},
    };
    for (const auto& c : cases) {
        // A missing folder is a path inside the input folder that is never created.
        const QString folder = c.goodFolder ? out.path() : in.file(QStringLiteral("missing"));
        const Outcome o = Batch(
            {"--width", QString::fromUtf8(c.width), "--output", folder, "--format", "bmp", a});
        EXPECT_EQ(o.status, kBatchRefused) << c.width;
        EXPECT_EQ(o.err, QStringList{QString::fromUtf8(c.message)}) << c.width;
        EXPECT_TRUE(o.out.isEmpty()) << c.width;
        // A refusal happens before any row is processed, so not one result appears.
        EXPECT_TRUE(outputs().isEmpty()) << c.width;
    }
}

// An existing folder passes the folder test even when empty; a file passes
// it too, and then every row fails on its own.
TEST_F(BatchCommandTest, OutputFolderTestAndNoRows) {
    TempFolder empty;
    const QString a = picture(QStringLiteral("a.bmp"), 20, 20);
    // The folder is empty, even without keep.txt, and still passes. With no --format the result is
    // a JPEG.
    Outcome o = Batch({"--width", "5", "--output", empty.path(), a});
    EXPECT_EQ(o.status, kBatchAllWritten);
    EXPECT_EQ(o.out, QStringList{empty.path() + "/a-shadowed.jpg"});

    const QString file = out.file(QStringLiteral("keep.txt"));
    // The output is a file, so the folder check passes, but each of the two rows then fails to
    // write, and the file keeps its one byte "x".
    o = Batch({"--width", "5", "--output", file, a, a});
    EXPECT_EQ(o.status, kBatchSomeFailed);
    EXPECT_EQ(o.err.size(), 2);
    EXPECT_TRUE(o.out.isEmpty());
    EXPECT_EQ(ReadAll(file), "x");

    const QString nothing = in.mkdir(QStringLiteral("nothing"));
    // A folder with no pictures adds no rows, which refuses the whole batch rather than failing
    // row by row.
    o = Batch({"--width", "5", "--output", out.path(), nothing});
    EXPECT_EQ(o.status, kBatchRefused);
    EXPECT_EQ(o.err, QStringList{"No files added."});
}

TEST_F(BatchCommandTest, UsageErrorsPrintTheUsage) {
    // Each malformed command line is refused with a first stderr line naming the fault, followed
    // by the usage text. Values are checked exactly as typed, so "--road=Pixels" is refused for
    // its capital letter, and an option that ends the command line "needs a value".
    const struct {
        QStringList args;
        const char* message;  // the first line, after "tolvane: "
    } cases[] = {
        {{"--output", out.path(), "x"}, "--width is missing"},
        {{"--width", "5", "x"}, "--output is missing"},
        {{"--width", "5", "--output", out.path(), "--format", "gif", "x"},
         "--format takes bmp, jpg, png or webp, not gif"},
        {{"--width", "5", "--output", out.path(), "--jobs", "0", "x"},
         "--jobs takes a number from 1 to 256, not 0"},
        {{"--width", "5", "--output", out.path(), "--quality", "0", "x"},
         "--quality takes a number from 1 to 100, not 0"},
        {{"--width", "5", "--output", out.path(), "--quality=101", "x"},
         "--quality takes a number from 1 to 100, not 101"},
        {{"--width", "5", "--output", out.path(), "--quality", "high", "x"},
         "--quality takes a number from 1 to 100, not high"},
        {{"--width", "5", "--output", out.path(), "--quality"}, "--quality needs a value"},
        {{"--width", "5", "--output", out.path(), "--road", "fast", "x"},
         "--road takes auto or pixels, not fast"},
        {{"--width", "5", "--output", out.path(), "--road=Pixels", "x"},
         "--road takes auto or pixels, not Pixels"},
        {{"--width", "5", "--output", out.path(), "--road"}, "--road needs a value"},
        {{"--width", "5", "--output", out.path(), "--frob"}, "unknown option --frob"},
        {{"--width"}, "--width needs a value"},
    };
    for (const auto& c : cases) {
        const Outcome o = Batch(c.args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(o.status, kBatchRefused);
        ASSERT_FALSE(o.err.isEmpty());
        EXPECT_EQ(o.err.first(), QStringLiteral("tolvane: ") + QString::fromUtf8(c.message));
        EXPECT_TRUE(o.err.join('\n').contains("Usage: tolvane --batch"));
        EXPECT_TRUE(outputs().isEmpty());
    }
}

// Every format by its name, with the quality where the format has one: the
// bytes are those of the shared encoder at that quality.
TEST_F(BatchCommandTest, FormatsAndQualityChooseTheFileWritten) {
    const QString a = picture(QStringLiteral("a.bmp"), 24, 18);
    // The reference render is made once from the same source file the batch reads, and each case
    // encodes it as the batch should.
    std::int32_t width = 5;
    const ShadowedPicture made = RenderShadowed(a, width);
    const struct {
        const char* format;
        const char* quality;  // nullptr: left to its default
        const char* name;
        QByteArray expected;
    } cases[] = {
        {"jpg", nullptr, "a-shadowed.jpg",
         EncodeResult(made.canvas, made.carried, OutputFormat::Jpeg)},
        {"JPEG", "40", "a-shadowed.jpg",
         EncodeResult(made.canvas, made.carried, OutputFormat::Jpeg, 40)},
        {"png", "40", "a-shadowed.png", EncodeResult(made.canvas, made.carried, OutputFormat::Png)},
        {"webp", nullptr, "a-shadowed.webp",
         EncodeResult(made.canvas, made.carried, OutputFormat::Webp, 85)},
        {"WebP", "100", "a-shadowed.webp",
         EncodeResult(made.canvas, made.carried, OutputFormat::Webp, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + (c.quality ? c.quality : "default"));
        QStringList args{"--width", "5", "--format", c.format, "--output", out.path()};
        if (c.quality) args << "--quality" << c.quality;
        const Outcome o = Batch(args << a);
        ASSERT_EQ(o.status, kBatchAllWritten) << o.err.join('\n').toStdString();
        EXPECT_EQ(o.out, QStringList{out.file(c.name)});
        EXPECT_EQ(ReadAll(out.file(c.name)), c.expected);
        // Removing the result keeps the next case with the same name from being numbered "(2)".
        QFile::remove(out.file(c.name));
    }
    // Guards that the quality really reached the encoder: JPEG at its default differs from JPEG at
    // 40, and WebP at 85 differs from WebP at 100.
    EXPECT_NE(cases[0].expected, cases[1].expected);
    EXPECT_NE(cases[3].expected, cases[4].expected);
}

// Good rows are written and printed in row order; bad rows are reported on
// stderr with their reason and never stop the batch or leave a file.
TEST_F(BatchCommandTest, BadRowsAreReportedAndTheRestWrittenPixelExact) {
    const QString a = picture(QStringLiteral("a.bmp"), 31, 17);
    const QString missing = in.file(QStringLiteral("missing.bmp"));
    const QString text = in.write(QStringLiteral("notes.bmp"), "this is not a picture");
    const QString b = picture(QStringLiteral("b.bmp"), 12, 40);
    // The first 80 bytes of a valid BMP give a file that starts like a picture but cannot be
    // decoded.
    const QString truncated = in.write(QStringLiteral("cut.bmp"), ReadAll(b).left(80));

    // With one, two or three jobs, stdout and stderr must still follow the row order, even though
    // rows may finish out of order.
    for (const char* jobs : {"1", "2", "3"}) {
        // Results from the previous job count are cleared, so names are not numbered "(2)".
        for (const QString& name : outputs()) QFile::remove(out.file(name));
        const Outcome o = Batch({"--width", "9", "--format", "bmp", "--output", out.path(),
                                 "--jobs", jobs, a, missing, text, b, truncated});
        EXPECT_EQ(o.status, kBatchSomeFailed);
        EXPECT_EQ(o.out, (QStringList{out.file("a-shadowed.bmp"), out.file("b-shadowed.bmp")}))
            << jobs;
        ASSERT_EQ(o.err.size(), 3) << jobs;
        // A missing file gives an exact message. Undecodable files only have to begin with
        // "Invalid picture", since any further detail may vary.
        EXPECT_EQ(o.err[0], missing + ": File not found");
        EXPECT_TRUE(o.err[1].startsWith(text + ": Invalid picture")) << o.err[1].toStdString();
        EXPECT_TRUE(o.err[2].startsWith(truncated + ": Invalid picture")) << o.err[2].toStdString();
        EXPECT_EQ(outputs(), (QStringList{"a-shadowed.bmp", "b-shadowed.bmp"}));
        EXPECT_EQ(ReadAll(out.file("a-shadowed.bmp")), ExpectedBmp(PatternCanvas(31, 17), 9));
        EXPECT_EQ(ReadAll(out.file("b-shadowed.bmp")), ExpectedBmp(PatternCanvas(12, 40), 9));
    }
}

TEST_F(BatchCommandTest, WidthIsRoundedHalfToEvenAndCappedAtFourteen) {
    const QString a = picture(QStringLiteral("a.bmp"), 16, 16);
    // All these texts are accepted, and the drawn width is the text rounded half to even and
    // capped at 14. For example, 0.5 gives 0, 2.5 gives 2, 3.5 gives 4, and 15 and 100.6 both give
    // 14.
    const struct {
        const char* text;
        std::int32_t drawn;
    } cases[] = {{"0.4", 0}, {"0.5", 0}, {"1", 1},    {"2.5", 2},   {"3.5", 4},
                 {"14", 14}, {"15", 14}, {"100", 14}, {"100.6", 14}};
    for (const auto& c : cases) {
        const Outcome o = Batch({"--width", c.text, "--format", "bmp", "--output", out.path(), a});
        ASSERT_EQ(o.status, kBatchAllWritten) << c.text;
        EXPECT_EQ(ReadAll(out.file("a-shadowed.bmp")), ExpectedBmp(PatternCanvas(16, 16), c.drawn))
            << c.text;
    }
}

TEST_F(BatchCommandTest, JpegIsTheDefaultFormat) {
    // Only the last extension is replaced, so "photo.one.bmp" becomes "photo.one-shadowed.jpg".
    const QString a = picture(QStringLiteral("photo.one.bmp"), 64, 48);
    const Outcome o = Batch({"--width", "14", "--output", out.path(), a});
    ASSERT_EQ(o.status, kBatchAllWritten);
    EXPECT_EQ(o.out, QStringList{out.file("photo.one-shadowed.jpg")});
    const QByteArray bytes = ReadAll(out.file("photo.one-shadowed.jpg"));
    // Every JPEG file starts with the bytes FF D8 FF.
    EXPECT_TRUE(bytes.startsWith("\xFF\xD8\xFF"));
    const QImage decoded = QImage::fromData(bytes);
    // The shadow adds the width to each dimension: 64 + 14 = 78 and 48 + 14 = 62.
    EXPECT_EQ(decoded.size(), QSize(78, 62));
    // The same batch again gives the same bytes.
    ASSERT_EQ(Batch({"--width", "14", "--output", out.path(), a}).status, kBatchAllWritten);
    EXPECT_EQ(ReadAll(out.file("photo.one-shadowed.jpg")), bytes);
}

TEST_F(BatchCommandTest, FoldersAddTheirTreeAsADropOrAsTheExtensionScan) {
    // "~skip.bmp" is left out in both modes below. The upper-case ".BMP" and the ".dib" file are
    // taken when a folder is added as a drop.
    picture(QStringLiteral("tree/a.bmp"), 10, 10);
    picture(QStringLiteral("tree/~skip.bmp"), 10, 10);
    picture(QStringLiteral("tree/sub/b.BMP"), 10, 10);
    picture(QStringLiteral("tree/sub/c.dib"), 10, 10);
    const QString tree = in.file(QStringLiteral("tree"));

    BatchRequest request;
    request.paths = {tree};
    EXPECT_EQ(CollectBatchRows(request).paths,
              (QStringList{tree + "/a.bmp", tree + "/sub/b.BMP", tree + "/sub/c.dib"}));
    // With an extension, only that extension is scanned, matched without regard to case: b.BMP is
    // kept and c.dib is dropped.
    request.haveExtension = true;
    request.extension = QStringLiteral("bmp");
    EXPECT_EQ(CollectBatchRows(request).paths, (QStringList{tree + "/a.bmp", tree + "/sub/b.BMP"}));

    const Outcome o = Batch(
        {"--width", "3", "--format", "bmp", "--extension", "*", "--output", out.path(), tree});
    EXPECT_EQ(o.status, kBatchAllWritten);
    EXPECT_EQ(outputs(), (QStringList{"a-shadowed.bmp", "b-shadowed.bmp", "c-shadowed.bmp"}));
}

TEST_F(BatchCommandTest, SameNamesGetNumberedAndNeverOverwriteASource) {
    const QString one = picture(QStringLiteral("one/pic.bmp"), 10, 10);
    const QString two = picture(QStringLiteral("two/pic.bmp"), 11, 11);
    // A source that sits in the output folder under the name a result would take.
    const QString inOut = out.file(QStringLiteral("x.bmp"));
    pictures::SavePicture(PatternCanvas(5, 5), inOut);
    const QString clash = out.file(QStringLiteral("x-shadowed.bmp"));
    pictures::SavePicture(PatternCanvas(6, 6), clash);
    const QByteArray clashBefore = ReadAll(clash);

    const Outcome o =
        Batch({"--width", "2", "--format", "bmp", "--output", out.path(), one, two, clash, inOut});
    ASSERT_EQ(o.status, kBatchAllWritten) << o.err.join('\n').toStdString();
    // Rows are numbered in command-line order. The second pic.bmp, from a different folder,
    // becomes "(2)" rather than overwriting the first.
    EXPECT_EQ(o.out,
              (QStringList{out.file("pic-shadowed.bmp"), out.file("pic-shadowed (2).bmp"),
                           out.file("x-shadowed-shadowed.bmp"), out.file("x-shadowed (2).bmp")}));
    EXPECT_EQ(ReadAll(out.file("pic-shadowed.bmp")), ExpectedBmp(PatternCanvas(10, 10), 2));
    EXPECT_EQ(ReadAll(out.file("pic-shadowed (2).bmp")), ExpectedBmp(PatternCanvas(11, 11), 2));
    // The source that shared a result's name is left byte for byte as it was.
    EXPECT_EQ(ReadAll(clash), clashBefore);
}

// The real program, started without any display: the batch needs none.
TEST_F(BatchCommandTest, ProgramRunsTheBatchWithoutADisplay) {
    const QString a = picture(QStringLiteral("a.bmp"), 20, 10);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these variables removed, any attempt to open a window platform would fail the run, so a
    // zero exit shows that the batch path never needs one.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    auto run = [&](const QStringList& args, QByteArray* out = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TOLVANE_PROGRAM), args);
        EXPECT_TRUE(p.waitForFinished(-1));
        if (out) *out = p.readAllStandardOutput();
        // A crash is reported as −1, so it can never be taken for one of the batch statuses.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QByteArray printed;
    EXPECT_EQ(
        run({"--batch", "--width", "4", "--format", "bmp", "--output", out.path(), a}, &printed),
        0);
    EXPECT_EQ(printed, (out.file("a-shadowed.bmp") + "\n").toLocal8Bit());
    EXPECT_EQ(ReadAll(out.file("a-shadowed.bmp")), ExpectedBmp(PatternCanvas(20, 10), 4));
    // The child process's exit codes are 0 when all rows are written, 2 when the batch is refused,
    // and 1 when some rows fail, as with the missing gone.jpg.
    EXPECT_EQ(run({"--batch", "--width", "x", "--output", out.path(), a}), 2);
    EXPECT_EQ(run({"--batch", "--width", "4", "--output", out.path(), a,
                   in.file(QStringLiteral("gone.jpg"))}),
              1);
    EXPECT_EQ(run({"--help"}, &printed), 0);
    EXPECT_TRUE(printed.contains("--batch"));
    EXPECT_EQ(run({"--version"}, &printed), 0);
    EXPECT_TRUE(printed.startsWith("tolvane "));
}

// A width beyond what a double holds is refused by the real program like any
// width out of range: the message, status 2, nothing written.
TEST_F(BatchCommandTest, ProgramRefusesWidthsNoNumberHolds) {
    const QString a = picture(QStringLiteral("a.bmp"), 20, 10);
    // 2000 nines overflow a double just as "1e99999" does.
    const QString manyNines = QString(2000, QLatin1Char('9'));
    for (const QString& width : {QStringLiteral("1e309"), QStringLiteral("1e99999"),
                                 QStringLiteral("-1e400"), manyNines}) {
        SCOPED_TRACE(width.left(40).toStdString());
        QProcess p;
        p.start(QStringLiteral(TOLVANE_PROGRAM),
                {"--batch", "--width", width, "--format", "bmp", "--output", out.path(), a});
        ASSERT_TRUE(p.waitForFinished(-1));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), kBatchRefused);
        // Stderr holds exactly the one message and its newline, with no usage text.
        EXPECT_EQ(p.readAllStandardError(), QByteArray("Number should be between 1 and 100\n"));
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(outputs().isEmpty());
    }
}

// --- Driven by scripts ------------------------------------------------------

// Options and paths in any order, -h anywhere, "--" ending the options, and
// the single-letter options that are not paths.
TEST_F(BatchCommandTest, OptionsComeInAnyOrderAndHelpWinsAnywhere) {
    const QString a = picture(QStringLiteral("a.bmp"), 12, 9);
    // Paths may come before the options they follow.
    const Outcome first = Batch({a, "--output", out.path(), "--format", "bmp", "--width", "3"});
    EXPECT_EQ(first.status, kBatchAllWritten);
    EXPECT_EQ(first.out, QStringList{out.file("a-shadowed.bmp")});

    for (const QStringList& args : {QStringList{"-h"}, QStringList{"--width", "3", "--help"},
                                    QStringList{"--frob-later", "-h"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome o = Batch(args);
        if (args.first() == QStringLiteral("--frob-later")) {
            // An unknown option is refused before -h is seen.
            EXPECT_EQ(o.status, kBatchRefused);
            continue;
        }
        EXPECT_EQ(o.status, kBatchAllWritten);
        // Help is printed on stdout, with the all-written status and an empty stderr.
        EXPECT_TRUE(o.out.first().startsWith("Usage: tolvane --batch"));
        EXPECT_TRUE(o.err.isEmpty());
    }

    const struct {
        QStringList args;
        const char* message;
    } refused[] = {
        {{"--width", "3", "--", "--output", out.path()}, "--output is missing"},
        {{"--width", "3", "--output", out.path(), "-0", a}, "-0 needs --files-from"},
        {{"--width", "3", "--output", out.path(), "-x", a}, "unknown option -x"},
        {{"--width", "3", "--output", out.path(), "--mkdir=yes", a}, "unknown option --mkdir=yes"},
        {{"--width", "3", "--output", out.path(), "--files-from"}, "--files-from needs a value"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        const Outcome o = Batch(c.args);
        EXPECT_EQ(o.status, kBatchRefused);
        ASSERT_FALSE(o.err.isEmpty());
        EXPECT_EQ(o.err.first(), QStringLiteral("tolvane: ") + QString::fromUtf8(c.message));
    }
}

// A list of paths on standard input or in a file: one a line (empty lines
// and CR LF endings allowed) or NUL-separated, after the PATH arguments.
TEST_F(BatchCommandTest, FilesFromTakesLinesOrNulSeparatedPaths) {
    const QString a = picture(QStringLiteral("a.bmp"), 12, 9);
    const QString b = picture(QStringLiteral("b c.bmp"), 10, 8);
    // A name holding a line break can only be listed NUL-separated.
    const QString odd = picture(QStringLiteral("odd\nname.bmp"), 9, 9);
    const QString listFile = in.write(QStringLiteral("list.txt"), (b + "\n").toUtf8());
    const QStringList base{"--width", "2", "--format", "bmp", "--output", out.path()};
    const struct {
        QStringList extra;
        QByteArray input;
        QStringList written;  // stems, in order
    } cases[] = {
        {{"--files-from", "-", a}, (b + "\r\n\n" + a + "\n").toUtf8(), {"a", "b c", "a"}},
        {{"--files-from", "-", "-0"}, (odd + '\0' + b).toUtf8() + '\0', {"odd\nname", "b c"}},
        {{"--files-from=" + listFile}, {}, {"b c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        for (const QString& name : outputs()) QFile::remove(out.file(name));
        const Outcome o = Batch(base + c.extra, c.input);
        EXPECT_EQ(o.status, kBatchAllWritten) << o.err.join('\n').toStdString();
        QStringList expected;
        for (const QString& stem : c.written) {
            const QString name = stem + "-shadowed.bmp";
            // The second time a stem is written, it is expected under its "(2)" name.
            expected << out.file(expected.contains(out.file(name)) ? stem + "-shadowed (2).bmp"
                                                                   : name);
        }
        // A name holding a line break prints as two lines.
        EXPECT_EQ(o.out.join('\n'), expected.join('\n'));
    }

    const Outcome missing = Batch(base + QStringList{"--files-from", in.file("nowhere.txt")});
    EXPECT_EQ(missing.status, kBatchRefused);
    // The message ends with the system's text for the failed open.
    EXPECT_EQ(missing.err, QStringList{"tolvane: the list of paths cannot be read (No such file "
                                       "or directory)"});
    // A list of only empty lines adds no rows and is refused like an empty folder.
    const Outcome empty = Batch(base + QStringList{"--files-from", "-"}, "\n\n");
    EXPECT_EQ(empty.status, kBatchRefused);
    EXPECT_EQ(empty.err, QStringList{"No files added."});
}

TEST(BatchNames, TheProgramsOwnResultsAreKnownByName) {
    const struct {
        const char* name;
        bool result;
    } cases[] = {
        {"x-shadowed.bmp", true},      {"x-shadowed.jpg", true},
        {"x-shadowed.png", true},      {"x-shadowed.webp", true},
        {"x-shadowed (2).jpg", true},  {"a.b-shadowed (17).png", true},
        {"-shadowed.bmp", true},       {"x-shadowed.tif", false},
        {"x-shadowed.JPG", false},     {"x-Shadowed.jpg", false},
        {"x-shadowed (a).jpg", false}, {"x-shadowed ().jpg", false},
        {"x-shadowed.jpg.txt", false}, {"x.jpg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsResultName(QString::fromUtf8(c.name)), c.result) << c.name;
}

// Running twice into the source folder does not shadow the shadows; a
// result named on its own is still taken.
TEST_F(BatchCommandTest, FolderArgumentsPassOverEarlierResults) {
    const QString tree = in.file(QStringLiteral("tree"));
    picture(QStringLiteral("tree/x.bmp"), 10, 10);
    picture(QStringLiteral("tree/sub/y.bmp"), 10, 10);
    const QStringList args{"--width", "2", "--format", "bmp", "--output", tree};
    // The output folder is the tree itself. Without --keep-tree, y's result lands at the top of
    // the tree.
    ASSERT_EQ(Batch(args + QStringList{tree}).status, kBatchAllWritten);
    const Outcome again = Batch(args + QStringList{tree});
    EXPECT_EQ(again.status, kBatchAllWritten);
    // On the second run the folder scan passes over the earlier results. The fresh results keep
    // their plain names, not "(2)", because those files are not sources this time.
    EXPECT_EQ(again.out, (QStringList{tree + "/x-shadowed.bmp", tree + "/y-shadowed.bmp"}));
    const Outcome named = Batch(args + QStringList{tree + "/x-shadowed.bmp"});
    // A result named directly is a source like any other and gets a second "-shadowed".
    EXPECT_EQ(named.out, QStringList{tree + "/x-shadowed-shadowed.bmp"});
}

// --keep-tree keeps each result's subfolder, so equal names never meet; a
// link planted where a subfolder goes is never followed. --skip-existing
// finishes only what is missing.
TEST_F(BatchCommandTest, KeepTreeAndSkipExistingFinishAnInterruptedJob) {
    const QString tree = in.file(QStringLiteral("tree"));
    picture(QStringLiteral("tree/a.bmp"), 10, 10);
    picture(QStringLiteral("tree/one/a.bmp"), 11, 10);
    picture(QStringLiteral("tree/two/deep/a.bmp"), 12, 10);
    const QStringList args{"--width",     "2",        "--format", "bmp",
                           "--keep-tree", "--output", out.path(), tree};
    const Outcome o = Batch(args);
    ASSERT_EQ(o.status, kBatchAllWritten) << o.err.join('\n').toStdString();
    // Each result keeps its source's subfolder, so the three a.bmp never collide.
    EXPECT_EQ(o.out, (QStringList{out.file("a-shadowed.bmp"), out.file("one/a-shadowed.bmp"),
                                  out.file("two/deep/a-shadowed.bmp")}));
    EXPECT_EQ(ReadAll(out.file("two/deep/a-shadowed.bmp")), ExpectedBmp(PatternCanvas(12, 10), 2));

    // Two results gone (as from an interrupted run), one changed by hand.
    QFile::remove(out.file("one/a-shadowed.bmp"));
    QFile::remove(out.file("two/deep/a-shadowed.bmp"));
    out.write(QStringLiteral("a-shadowed.bmp"), "kept as it is");
    // --skip-existing leaves an existing result untouched even when its content is not a picture,
    // and reports how many were skipped on stderr.
    const Outcome resumed = Batch(QStringList{"--skip-existing"} + args);
    EXPECT_EQ(resumed.status, kBatchAllWritten);
    EXPECT_EQ(resumed.out,
              (QStringList{out.file("one/a-shadowed.bmp"), out.file("two/deep/a-shadowed.bmp")}));
    EXPECT_EQ(resumed.err,
              QStringList{"tolvane: 1 of 3 results were there already and were left alone"});
    EXPECT_EQ(ReadAll(out.file("a-shadowed.bmp")), QByteArray("kept as it is"));

    // A link where a subfolder goes: that row fails, nothing lands elsewhere.
    const TempFolder elsewhere;
    QDir(out.file("one")).removeRecursively();
    // The subfolder "one" is replaced by a symbolic link to an empty folder outside the output.
    ASSERT_TRUE(QFile::link(elsewhere.path(), out.file("one")));
    const Outcome linked = Batch(args);
    EXPECT_EQ(linked.status, kBatchSomeFailed);
    ASSERT_EQ(linked.err.size(), 1);
    EXPECT_TRUE(linked.err[0].startsWith(tree + "/one/a.bmp: ")) << linked.err[0].toStdString();
    // Nothing was written through the link, hidden files included.
    EXPECT_TRUE(QDir(elsewhere.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());

    // A relative listed path keeps its folders; one that climbs out does not.
    BatchRequest request;
    request.keepTree = true;
    request.paths = {"photos/2024/x.jpg", "./y.jpg", "../up/z.jpg", "/abs/w.jpg", "a/../b/v.jpg"};
    // Relative paths keep their folders after normalisation, so "a/../b" becomes "b". "./", paths
    // that climb above their start and absolute paths keep no subfolder.
    EXPECT_EQ(CollectBatchRows(request).subfolders, (QStringList{"photos/2024", "", "", "", "b"}));
}

// Folders whose names begin with a dot are folders: one named as the
// output or as a PATH is used (the hidden folders inside a PATH are left
// out, as the window's scan leaves them out). The current folder as the
// PATH keeps the tree with --keep-tree.
TEST_F(BatchCommandTest, DottedFoldersAndTheCurrentFolderAreWalkedAsNamed) {
    picture(QStringLiteral(".pics/a.bmp"), 10, 10);
    picture(QStringLiteral(".pics/sub/b.bmp"), 11, 10);
    // ".inner" sits inside a named PATH, so it is hidden and skipped. ".pics" itself and the
    // ".results" output are used because they were named.
    picture(QStringLiteral(".pics/.inner/c.bmp"), 12, 10);
    const QString hiddenOut = out.mkdir(QStringLiteral(".results"));
    const Outcome o = Batch({"--width", "2", "--format", "bmp", "--output", hiddenOut,
                             in.file(QStringLiteral(".pics"))});
    EXPECT_EQ(o.status, kBatchAllWritten) << o.err.join('\n').toStdString();
    EXPECT_EQ(o.out, (QStringList{hiddenOut + "/a-shadowed.bmp", hiddenOut + "/b-shadowed.bmp"}));

    // Restores the previous current folder on destruction, even when an assertion ends the test
    // early.
    struct InFolder {
        QString before = QDir::currentPath();
        explicit InFolder(const QString& folder) { QDir::setCurrent(folder); }
        ~InFolder() { QDir::setCurrent(before); }
    } inPictures(in.file(QStringLiteral(".pics")));
    // ".", "./" and "sub/.." all name the current folder, and with --keep-tree, sub/b keeps its
    // subfolder under each of them.
    for (const char* here : {".", "./", "sub/.."}) {
        SCOPED_TRACE(here);
        const TempFolder kept;
        const Outcome tree = Batch(
            {"--width", "2", "--format", "bmp", "--keep-tree", "--output", kept.path(), here});
        EXPECT_EQ(tree.status, kBatchAllWritten) << tree.err.join('\n').toStdString();
        EXPECT_EQ(tree.out,
                  (QStringList{kept.file("a-shadowed.bmp"), kept.file("sub/b-shadowed.bmp")}));
    }
}

// A folder of the tree that cannot be listed is told, and the batch fails,
// though every picture it could reach is written.
TEST_F(BatchCommandTest, AFolderThatCannotBeListedIsToldAndFails) {
    picture(QStringLiteral("tree/a.bmp"), 10, 10);
    picture(QStringLiteral("tree/locked/b.bmp"), 10, 10);
    const QString locked = in.file(QStringLiteral("tree/locked"));
    // Mode 0 removes the permission to list the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    // A process that can still read the folder runs with full rights. The mode is restored so the
    // temporary folder can be removed, and the test is skipped.
    if (::access(QFile::encodeName(locked).constData(), R_OK) == 0) {
        ::chmod(QFile::encodeName(locked).constData(), 0700);
        GTEST_SKIP() << "running with the power to read anything (root)";
    }
    const Outcome o = Batch({"--width", "2", "--format", "bmp", "--output", out.path(),
                             in.file(QStringLiteral("tree"))});
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    EXPECT_EQ(o.status, kBatchSomeFailed);
    // The one error line is the folder path and the system's text for EACCES. a.bmp is still
    // written.
    EXPECT_EQ(o.err, QStringList{locked + ": " + QString::fromLocal8Bit(std::strerror(EACCES))});
    EXPECT_EQ(outputs(), QStringList{"a-shadowed.bmp"});
}

TEST_F(BatchCommandTest, MkdirMakesAMissingOutputFolder) {
    const QString a = picture(QStringLiteral("a.bmp"), 10, 10);
    const QString target = out.file(QStringLiteral("new/deeper"));
    const QStringList args{"--width", "2", "--format", "bmp", "--output", target, a};
    const Outcome without = Batch(args);
    EXPECT_EQ(without.status, kBatchRefused);
    EXPECT_EQ(without.err, QStringList{"Output folder not exists."});
    // A refused batch must not make even part of the missing folder.
    EXPECT_FALSE(QFileInfo::exists(target));

    // --mkdir may follow the paths. It makes both missing levels, new and deeper.
    const Outcome with = Batch(args + QStringList{"--mkdir"});
    EXPECT_EQ(with.status, kBatchAllWritten) << with.err.join('\n').toStdString();
    EXPECT_EQ(with.out, QStringList{target + "/a-shadowed.bmp"});

    out.write(QStringLiteral("a-file"), "x");
    const Outcome blocked =
        Batch({"--width", "2", "--mkdir", "--output", out.file(QStringLiteral("a-file/sub")), a});
    EXPECT_EQ(blocked.status, kBatchRefused);
    ASSERT_EQ(blocked.err.size(), 1);
    EXPECT_TRUE(blocked.err[0].startsWith("tolvane: the output folder cannot be made"))
        << blocked.err[0].toStdString();
}

// The progress line shows on a terminal only, and never with --quiet; it is
// gone by the end.
TEST_F(BatchCommandTest, ProgressShowsOnATerminalOnly) {
    const QString a = picture(QStringLiteral("a.bmp"), 10, 10);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        int master = -1;
        int slave = -1;
        // Returns from the whole test when no pseudo-terminal is available.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            GTEST_SKIP() << "no pseudo-terminal to be had here";
        std::FILE* err = ::fdopen(slave, "w");
        std::FILE* outFile = std::tmpfile();
        QStringList args{"--width", "2", "--format", "bmp", "--output", out.path(), a, a};
        if (quiet) args << "--quiet";
        // The slave end of the pseudo-terminal stands in as stderr, so the batch sees a terminal
        // there. The input stream is left to its default.
        EXPECT_EQ(RunBatchCommand(args, outFile, err), kBatchAllWritten);
        std::fclose(err);
        std::fclose(outFile);
        QByteArray shown;
        char buffer[4096];
        // Closing the slave end above makes read on the master end return zero or fail once the
        // buffered bytes are drained, which ends this loop.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<qsizetype>(n));
        ::close(master);
        if (quiet) {
            EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
        } else {
            // Two rows give the count "2/2" and a rate in pictures per second.
            EXPECT_TRUE(shown.contains("2/2")) << shown.toStdString();
            EXPECT_TRUE(shown.contains("pictures/s")) << shown.toStdString();
            // A carriage return followed by the erase-to-end-of-line sequence leaves the last
            // progress line cleared.
            EXPECT_TRUE(shown.endsWith("\r\033[K")) << shown.toStdString();
        }
    }
}

// A catalogue split across machines: four GNU parallel shards, each a batch
// of its own reading its share of the list, together write exactly the files
// one batch writes, byte for byte; run again, they finish nothing twice.
TEST_F(BatchCommandTest, FourShardsWriteWhatOneRunWrites) {
    if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty())
        GTEST_SKIP() << "GNU parallel is not installed";
    int n = 0;
    for (const char* folder : {"cat/a", "cat/b", "cat/b/deep", "cat/c"}) {
        // Four folders of five pictures plus the two same.bmp make 22 rows. n and i vary the
        // sizes, so every picture differs.
        for (int i = 0; i < 5; ++i, ++n)
            picture(QStringLiteral("%1/p%2.bmp").arg(QLatin1String(folder)).arg(i), 9 + n, 7 + i);
    }
    // One name in several folders: the kept tree keeps them apart.
    picture(QStringLiteral("cat/a/same.bmp"), 10, 10);
    picture(QStringLiteral("cat/c/same.bmp"), 11, 10);

    const auto shell = [&](const QString& script) {
        QProcess p;
        // Run from cat, find prints paths such as "./a/p0.bmp", which --keep-tree turns into
        // subfolder a.
        p.setWorkingDirectory(in.file(QStringLiteral("cat")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE"), QStringLiteral(TOLVANE_PROGRAM));
        env.insert(QStringLiteral("OUT"), out.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("set -o pipefail; ") + script});
        EXPECT_TRUE(p.waitForFinished(-1));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(p.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // -0 and --files-from - read NUL-separated paths from the pipe. --mkdir lets each run make its
    // own output folder. --quiet keeps stdout to the written paths alone.
    const QString common = QStringLiteral(
        "--batch -0 --files-from - --keep-tree --mkdir --format png --width 5 --quiet");
    const QStringList one = shell("find . -type f -print0 | sort -z | \"$TOLVANE\" " + common +
                                  " --output \"$OUT/one\"");
    const QString sharded =
        "find . -type f -print0 | sort -z | parallel --will-cite -0 --pipe -N 3 -j 4 "
        "\"$TOLVANE\" " +
        common + " --skip-existing --output \"$OUT/shards\"";
    const QStringList shards = shell(sharded);
    EXPECT_EQ(one.size(), 22);
    EXPECT_EQ(shards.size(), 22);

    const auto tree = [](const QString& root) {
        QMap<QString, QByteArray> files;
        // Maps each file's path below the root to its bytes, hidden files included, so two trees
        // compare by both names and contents.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path.mid(root.size()), ReadAll(path));
        }
        return files;
    };
    const QMap<QString, QByteArray> single = tree(out.file(QStringLiteral("one")));
    EXPECT_EQ(single.size(), 22);
    EXPECT_TRUE(single.contains(QStringLiteral("/a/same-shadowed.png")));
    EXPECT_TRUE(single.contains(QStringLiteral("/c/same-shadowed.png")));
    EXPECT_EQ(tree(out.file(QStringLiteral("shards"))), single);

    // Run again, as after an interruption: every result is there already.
    EXPECT_TRUE(shell(sharded).isEmpty());
    EXPECT_EQ(tree(out.file(QStringLiteral("shards"))), single);
}

}  // namespace
}  // namespace tolvane
