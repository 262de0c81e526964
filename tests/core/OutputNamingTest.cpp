#include <gtest/gtest.h>

#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "core/OutputNaming.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::TempFolder;

constexpr OutputFormat kBmp = OutputFormat::Bmp;
constexpr OutputFormat kJpeg = OutputFormat::Jpeg;

TEST(OutputNaming, ExtensionIsLowerCaseAndNamesTheFormat) {
    EXPECT_EQ(OutputExtension(kBmp), QStringLiteral("bmp"));
    EXPECT_EQ(OutputExtension(kJpeg), QStringLiteral("jpg"));
}

TEST(OutputNaming, StemDropsOnlyTheLastExtension) {
    const struct {
        const char* source;
        const char* stem;
    } cases[] = {
        {"/pics/holiday.photo.PNG", "holiday.photo"},
        {"/pics/a.b.jpg", "a.b"},
        {"/pics/.png", ""},
        {"/pics/README", "README"},
        {"/pics/name.", "name"},
        {"/pics.d/name", "name"},    // a dot in a folder is not an extension
        {"/pics/a\\b.png", "a\\b"},  // a backslash is an ordinary character here
        {"plain.gif", "plain"},
        {"/pics/Grüße.jpeg", "Grüße"},
        {"/pics/..", "."},
        {"/pics/...", ".."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputStem(QString::fromUtf8(c.source)), QString::fromUtf8(c.stem)) << c.source;
    }
}

TEST(OutputNaming, PathIsFolderSeparatorStemSuffixAndExtension) {
    const struct {
        const char* folder;
        const char* source;
        OutputFormat format;
        const char* expected;
    } cases[] = {
        {"/out/", "/pics/holiday.photo.PNG", kJpeg, "/out/holiday.photo-shadowed.jpg"},
        {"/out", "/pics/a.png", kBmp, "/out/a-shadowed.bmp"},
        {"/out/", "/pics/a.png", kBmp, "/out/a-shadowed.bmp"},
        {"/", "/a.jpg", kBmp, "/a-shadowed.bmp"},
        {"/out//", "/pics/a.png", kJpeg, "/out//a-shadowed.jpg"},
        {"/out/", "/pics/a.b.jpg", kJpeg, "/out/a.b-shadowed.jpg"},
        {"/out/", "/pics/.png", kBmp, "/out/-shadowed.bmp"},
        {"/out/", "/pics/README", kJpeg, "/out/README-shadowed.jpg"},
        {"/out/", "/pics/X.JPG", kBmp, "/out/X-shadowed.bmp"},
        {"/out/", "/pics/X.bmp", kJpeg, "/out/X-shadowed.jpg"},
        {"/my out/", "/pics/two words.gif", kJpeg, "/my out/two words-shadowed.jpg"},
        {"", "/pics/a.png", kJpeg, "a-shadowed.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.source), c.format),
                  QString::fromUtf8(c.expected))
            << c.folder << " + " << c.source;
    }
}

// Whatever the source is called, its result lands directly in the folder.
TEST(OutputNaming, ResultsStayInsideTheOutputFolder) {
    const QStringList sources = {"/p/..",      "/p/...", "/p/..png", "/p/.",     "/p/",
                                 "/p/.hidden", "..",     "/p/a..",   "/p/*.jpg", "/p/~"};
    for (const QString& source : sources) {
        for (OutputFormat format : {kBmp, kJpeg}) {
            const QString path = OutputPath(QStringLiteral("/out/"), source, format);
            const QString cleaned = QDir::cleanPath(path);
            EXPECT_EQ(QFileInfo(cleaned).path(), QStringLiteral("/out")) << path.toStdString();
            EXPECT_TRUE(cleaned.endsWith(QStringLiteral("-shadowed.") + OutputExtension(format)))
                << path.toStdString();
        }
    }
}

struct Row {
    QString folder;
    QString source;
    OutputFormat format;
    QString expected;
};

// Runs one save: the namer knows every row's source, then names the rows in order.
void ExpectNames(const std::vector<Row>& rows, const QStringList& extraSources = {}) {
    QStringList sources = extraSources;
    for (const Row& row : rows) sources << row.source;
    OutputNamer namer(sources);
    for (const Row& row : rows) {
        EXPECT_EQ(namer.next(row.folder, row.source, row.format), row.expected)
            << row.source.toStdString();
    }
}

TEST(OutputNamer, DistinctNamesAreLeftAlone) {
    ExpectNames({
        {"/out/", "/x/a.jpg", kJpeg, "/out/a-shadowed.jpg"},
        {"/out/", "/x/b.jpg", kJpeg, "/out/b-shadowed.jpg"},
        // Letter case tells names apart.
        {"/out/", "/x/A.jpg", kJpeg, "/out/A-shadowed.jpg"},
        // So does the format.
        {"/out/", "/y/a.png", kBmp, "/out/a-shadowed.bmp"},
        // And the folder.
        {"/other", "/y/a.png", kJpeg, "/other/a-shadowed.jpg"},
    });
}

TEST(OutputNamer, RowsWithTheSameStemAreNumbered) {
    ExpectNames({
        {"/out/", "/x/p.jpg", kJpeg, "/out/p-shadowed.jpg"},
        {"/out/", "/y/p.png", kJpeg, "/out/p-shadowed (2).jpg"},
        {"/out/", "/z/p.gif", kJpeg, "/out/p-shadowed (3).jpg"},
        {"/out/", "/z/p.gif", kBmp, "/out/p-shadowed.bmp"},
        {"/out/", "/z/p.gif", kBmp, "/out/p-shadowed (2).bmp"},
    });
}

TEST(OutputNamer, TheSameFolderWrittenDifferentlyStillCollides) {
    ExpectNames({
        {"/out/", "/x/p.jpg", kJpeg, "/out/p-shadowed.jpg"},
        {"/out", "/y/p.jpg", kJpeg, "/out/p-shadowed (2).jpg"},
        {"/out//", "/z/p.jpg", kJpeg, "/out//p-shadowed (3).jpg"},
        {"/work/../out/", "/w/p.jpg", kJpeg, "/work/../out/p-shadowed (4).jpg"},
    });
}

TEST(OutputNamer, ASourceOfTheSaveIsNeverOverwritten) {
    // The second row's plain result name is the first row's source.
    ExpectNames({
        {"/out/", "/out/a-shadowed.jpg", kJpeg, "/out/a-shadowed-shadowed.jpg"},
        {"/out/", "/pics/a.png", kJpeg, "/out/a-shadowed (2).jpg"},
    });
    // A source later in the list counts as much as an earlier one, and is
    // found however its path is written.
    ExpectNames({
        {"/out", "/pics/a.png", kBmp, "/out/a-shadowed (2).bmp"},
        {"/out", "/out/./a-shadowed.bmp", kBmp, "/out/a-shadowed-shadowed.bmp"},
    });
    ExpectNames({{"/out/", "/pics/a.png", kJpeg, "/out/a-shadowed (3).jpg"}},
                {"/out/sub/../a-shadowed.jpg", "/out//a-shadowed (2).jpg"});
}

TEST(OutputNamer, NumberingSkipsNamesTakenBySourcesAndEarlierRows) {
    ExpectNames({
        {"/out/", "/x/p.jpg", kJpeg, "/out/p-shadowed.jpg"},
        {"/out/", "/y/p.jpg", kJpeg, "/out/p-shadowed (3).jpg"},
        {"/out/", "/out/p-shadowed (2).jpg", kJpeg, "/out/p-shadowed (2)-shadowed.jpg"},
        {"/out/", "/z/p.jpg", kJpeg, "/out/p-shadowed (4).jpg"},
    });
}

TEST(OutputNamer, AFileThatWasThereBeforeIsReplacedNotAvoided) {
    TempFolder temp;
    const QString out = temp.mkdir(QStringLiteral("out"));
    temp.write(QStringLiteral("out/a-shadowed.jpg"), "old result");
    ExpectNames({{out, temp.write(QStringLiteral("pics/a.png")), kJpeg, out + "/a-shadowed.jpg"}});
}

TEST(OutputNamer, LinkedFoldersAreSeenThrough) {
    TempFolder temp;
    const QString real = temp.mkdir(QStringLiteral("real"));
    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));
    const QString source = temp.write(QStringLiteral("real/a-shadowed.jpg"), "source");
    const QString other = temp.write(QStringLiteral("pics/a.png"));

    // The source reached through its real folder, the result named through the link.
    ExpectNames({{link + "/", other, kJpeg, link + "/a-shadowed (2).jpg"}}, {source});
    // And the other way round.
    ExpectNames({{real, other, kJpeg, real + "/a-shadowed (2).jpg"}}, {link + "/a-shadowed.jpg"});
    // Two rows whose results meet only through the link.
    ExpectNames({
        {real, other, kBmp, real + "/a-shadowed.bmp"},
        {link, temp.write(QStringLiteral("more/a.gif")), kBmp, link + "/a-shadowed (2).bmp"},
    });
}

// A result name that is a link to one of the sources would write through the
// link into the source.
TEST(OutputNamer, AResultNameLinkedToASourceIsAvoided) {
    TempFolder temp;
    const QString out = temp.mkdir(QStringLiteral("out"));
    const QString source = temp.write(QStringLiteral("pics/a.png"), "source");
    ASSERT_TRUE(QFile::link(source, out + "/a-shadowed.jpg"));
    ExpectNames({{out, source, kJpeg, out + "/a-shadowed (2).jpg"}});
}

// 3,000 folders each holding cover.jpg, saved into one folder: every
// folder is resolved once and every clash resumes where the last stopped,
// so the work grows with the rows, not with their square.
TEST(OutputNamer, ThousandsOfClashesCostAFewLookupsEach) {
    constexpr int kRows = 3000;
    QStringList sources;
    for (int i = 0; i < kRows; ++i) sources << QStringLiteral("/photos/%1/cover.jpg").arg(i);
    // Every source is there, the output folder too; no result name exists yet.
    long long lookups = 0;
    const auto resolve = [&lookups](const QString& path) -> QString {
        ++lookups;
        if (path == QLatin1String("/out") || path.endsWith(QLatin1String("/cover.jpg")) ||
            (path.startsWith(QLatin1String("/photos/")) && !path.contains(QLatin1Char('-'))))
            return path;
        return {};
    };
    OutputNamer namer(sources, resolve);
    for (int i = 0; i < kRows; ++i) {
        const QString expected = i == 0 ? QStringLiteral("/out/cover-shadowed.jpg")
                                        : QStringLiteral("/out/cover-shadowed (%1).jpg").arg(i + 1);
        ASSERT_EQ(namer.next(QStringLiteral("/out"), sources.at(i), kJpeg), expected);
    }
    // One for each source and its folder, one for the output folder, and one
    // for each name tried: about three per row.
    EXPECT_LE(lookups, 3LL * kRows + 10);
}

// A save whose names sources and earlier rows have partly taken still
// resumes correctly: the numbers it skips stay skipped.
TEST(OutputNamer, ResumedNumberingNeverHandsOutATakenName) {
    QStringList sources{"/a/p.jpg", "/b/p.jpg", "/out/p-shadowed (3).jpg", "/c/p.jpg"};
    OutputNamer namer(sources);
    QStringList names;
    for (const QString& source : sources) names << namer.next("/out", source, kJpeg);
    names << namer.next("/out", "/d/p.jpg", kJpeg);
    EXPECT_EQ(names, (QStringList{"/out/p-shadowed.jpg", "/out/p-shadowed (2).jpg",
                                  "/out/p-shadowed (3)-shadowed.jpg", "/out/p-shadowed (4).jpg",
                                  "/out/p-shadowed (5).jpg"}));
}

}  // namespace
}  // namespace tolvane
