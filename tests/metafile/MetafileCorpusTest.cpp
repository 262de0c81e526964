// Every metafile of the shared corpus (skipped where it is absent).

#include "MetafileBuilders.h"

namespace tolvane::pictures {
namespace {

using namespace metafile_test;

// ----------------------------------------------------------------- corpus

TEST(MetafileCorpus, GoodFilesLoadAndBrokenOnesAreRefused) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    QFile manifest(corpus + QStringLiteral("/MANIFEST.tsv"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    QTextStream in(&manifest);
    in.readLine();
    int good = 0, bad = 0, steppedOver = 0;
    while (!in.atEnd()) {
        const QStringList columns = in.readLine().split(QLatin1Char('\t'));
        if (columns.size() < 5) continue;
        const QString path = columns[0], kind = columns[4];
        if (!path.endsWith(QStringLiteral(".wmf"), Qt::CaseInsensitive) &&
            !path.endsWith(QStringLiteral(".emf"), Qt::CaseInsensitive)) {
            continue;
        }
        const std::string name = path.toStdString();
        try {
            const Picture picture = LoadPicture(corpus + QLatin1Char('/') + path, 14);
            if (kind == QStringLiteral("bad")) {
                // Damaged records inside a sound frame are stepped over: the
                // file is drawn from the rest of its records.
                ++steppedOver;
            } else {
                ++good;
                EXPECT_EQ(picture.canvas.width(), picture.imageWidth + 14) << name;
                // Something was drawn: not every pixel of the picture is white.
                bool drawn = false;
                for (int y = 0; y < picture.imageHeight && !drawn; y += 3) {
                    for (int x = 0; x < picture.imageWidth && !drawn; x += 3) {
                        drawn = picture.canvas.pixel(x, y) != kWhite;
                    }
                }
                // An empty picture, one drawn only in EMF+ records, and one of
                // white shapes on white.
                const bool empty = path.endsWith(QStringLiteral("test-030.emf")) ||
                                   path.endsWith(QStringLiteral("test_libuemf_p_ref.emf")) ||
                                   path.endsWith(QStringLiteral("empty-polygon-close.wmf"));
                EXPECT_TRUE(drawn || empty) << name << " drew nothing";
            }
        } catch (const Failure& failure) {
            if (kind == QStringLiteral("good")) {
                ADD_FAILURE() << name << ": " << failure.what();
            } else {
                ++bad;
                const std::string text = failure.what();
                EXPECT_EQ(text.rfind("Invalid picture (", 0), 0u) << name << ": " << text;
                EXPECT_GT(text.size(), 40u) << name << ": " << text;
            }
        }
    }
    EXPECT_GE(good, 50);
    // Files cut short, or whose records or header reach past their end.
    EXPECT_GE(bad, 5);
    EXPECT_LE(steppedOver, 12);
}

}  // namespace
}  // namespace tolvane::pictures
