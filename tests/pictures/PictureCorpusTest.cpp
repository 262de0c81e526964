// Every real-world file of the shared corpus: the good ones load, the bad
// ones are refused with a Failure (never a crash, a hang or an unbounded
// allocation). Skipped where the corpus is not present.

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

struct CorpusFile {
    QString path;
    QString folder;
    QString kind;  // good, questionable, bad
};

QList<CorpusFile> ReadManifest(const QString& corpus) {
    QList<CorpusFile> files;
    QFile manifest(corpus + QStringLiteral("/MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly)) return files;
    QTextStream in(&manifest);
    in.readLine();  // column names
    while (!in.atEnd()) {
        const QStringList columns = in.readLine().split(QLatin1Char('\t'));
        if (columns.size() < 5) continue;
        files.append({columns[0], columns[0].section(QLatin1Char('/'), 0, 0), columns[4]});
    }
    return files;
}

TEST(PictureCorpus, GoodRasterFilesLoad) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    const QSet<QString> raster = {"bmp", "gif", "jpeg", "ico", "cur", "png"};
    int tried = 0;
    for (const CorpusFile& file : ReadManifest(corpus)) {
        if (file.kind != QStringLiteral("good") || !raster.contains(file.folder)) continue;
        ++tried;
        try {
            const Picture picture = LoadPicture(corpus + QLatin1Char('/') + file.path, 14);
            EXPECT_EQ(picture.canvas.width(), picture.imageWidth + 14) << file.path.toStdString();
            EXPECT_EQ(picture.canvas.height(), picture.imageHeight + 14) << file.path.toStdString();
        } catch (const Failure& failure) {
            ADD_FAILURE() << file.path.toStdString() << ": " << failure.what();
        }
    }
    EXPECT_GT(tried, 100);
}

// Files the corpus counts as bad that nevertheless decode to a complete,
// correct picture: their damage lies in parts no reader needs.
const QSet<QString> kAcceptedBadFiles = {
    // Fuzzed JPEGs whose markers and entropy data are still valid; libjpeg
    // decodes them without a warning, and they look right.
    QStringLiteral("bad/316be81dfdeeb942e904feb3a77f4f83.jpg"),
    QStringLiteral("bad/865db3dd2d380626f16b6f9dc6d62dba.jpg"),
    QStringLiteral("bad/d22db5be7594c17a18a047ca9264ea0a.jpg"),
    // Only the directory's byte count is wrong; the image data is all there
    // (a good cursor of the corpus has the same fault).
    QStringLiteral("bad/Bad_smile-incorrect-image-length.ico"),
    // Odd colour masks in a header whose compression says the masks are unused.
    QStringLiteral("bad/V5_A8_R8_G8_B8_Rgb_BadMask.bmp"),
    // The LZW data and block structure are valid and complete.
    QStringLiteral("bad/issue-208-block-type-beta.gif"),
    // Frames that reach beyond the logical screen, clipped to it as
    // browsers do: the second frame of the first (never shown), part of the
    // only frame of the other.
    QStringLiteral("bad/decompression_bomb_extents.gif"),
    QStringLiteral("bad/oob.gif"),
    // The Adobe segment's length is one short; libjpeg (and ImageMagick)
    // step over the byte left before the next marker, and the picture is
    // whole.
    QStringLiteral("bad/truncated_app14.jpg"),
    // Metafiles whose damage lies inside records of a sound length (a
    // wrong restore index, a text or point count past its record, an
    // unknown record type): those records are stepped over and the rest is
    // drawn.
    QStringLiteral("bad/bad_corrupted_2014-12-02-215339.emf"),
    QStringLiteral("bad/bad_corrupted_2014-12-02-215358.emf"),
    QStringLiteral("bad/bad_corrupted_2014-12-02-215425.emf"),
    QStringLiteral("bad/bad_corrupted_2014-12-07-160856.emf"),
    QStringLiteral("bad/bad_corrupted_2014-12-07-163010.emf"),
    QStringLiteral("bad/bad_corrupted_2014-12-07-235709.emf"),
    QStringLiteral("bad/bad_corrupted_2014-12-09-002112.emf"),
    QStringLiteral("bad/bad_corrupted_2014-12-13-133727.emf"),
    QStringLiteral("bad/bad_corrupted_2016-02-02-210039.emf"),
    QStringLiteral("bad/bad_corrupted_2017-02-12-010400.emf"),
    QStringLiteral("bad/bad_corrupted_2017-05-12-074000.emf"),
};

TEST(PictureCorpus, BadFilesAreRefused) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    int tried = 0;
    for (const CorpusFile& file : ReadManifest(corpus)) {
        if (file.kind != QStringLiteral("bad") || kAcceptedBadFiles.contains(file.path)) continue;
        ++tried;
        try {
            const Picture picture = LoadPicture(corpus + QLatin1Char('/') + file.path, 14);
            ADD_FAILURE() << file.path.toStdString() << " was accepted as " << picture.imageWidth
                          << "x" << picture.imageHeight;
        } catch (const Failure& failure) {
            // Raster files are told with the file's name.
            const QString name = file.path.section(QLatin1Char('/'), -1);
            const bool metafile =
                name.endsWith(QStringLiteral(".wmf")) || name.endsWith(QStringLiteral(".emf"));
            const QString expected =
                QStringLiteral("Invalid picture (") + (metafile ? QString() : name + u' ');
            EXPECT_TRUE(QString::fromUtf8(failure.what()).startsWith(expected))
                << file.path.toStdString() << ": " << failure.what();
        }
    }
    EXPECT_GT(tried, 60);
}

// Unusual files may load or be refused, but only ever with a Failure.
TEST(PictureCorpus, QuestionableFilesLoadOrAreRefusedCleanly) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    for (const CorpusFile& file : ReadManifest(corpus)) {
        if (file.kind != QStringLiteral("questionable")) continue;
        try {
            const Picture picture = LoadPicture(corpus + QLatin1Char('/') + file.path, 14);
            EXPECT_GT(picture.imageWidth, 0) << file.path.toStdString();
        } catch (const Failure&) {
        }
    }
}

}  // namespace
}  // namespace tolvane::pictures
