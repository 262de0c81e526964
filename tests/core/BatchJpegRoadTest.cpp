// JPEG results of JPEG pictures in the batch: from the coefficients where
// ChooseJpegRoad allows (the file read once, no pixels decoded), from the
// pixels everywhere else and always with --road pixels; the same bytes
// whatever the number of jobs.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/BatchCommand.h"
#include "core/Pipeline.h"
#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ReadAll;
using testing::TempFolder;

// A photograph-like picture: smooth shading with hard-edged shapes.
QImage Photograph(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool shape = (x / 6 + y / 5) % 5 == 0;
            image.setPixel(x, y, qRgb(shape ? 220 : x * 255 / width, 90 + y, shape ? 30 : 160));
        }
    }
    return image.convertToFormat(format);
}

QByteArray QtJpeg(const QImage& image, bool progressive) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return buffer.data();
}

Canvas CanvasOf(const QImage& image) {
    return pictures::DecodePicture(QtJpeg(image, false), pictures::PictureFormat::Jpeg, 0,
                                   QStringLiteral("x"))
        .canvas;
}

// The JPEG with an EXIF orientation, right after its JFIF header.
QByteArray WithOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
    tiff[19] = static_cast<char>(orientation);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment += static_cast<char>((payload.size() + 2) >> 8);
    segment += static_cast<char>((payload.size() + 2) & 0xFF);
    const qsizetype at = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) |
                              static_cast<unsigned char>(jpeg[5]));  // after APP0
    return jpeg.left(at) + segment + payload + jpeg.mid(at);
}

struct Row {
    const char* name;
    QByteArray bytes;
    bool coefficients;  // the road auto takes for it
};

class BatchJpegRoadTest : public ::testing::Test {
  protected:
    BatchJpegRoadTest() {
        const QImage photo = Photograph(67, 45);
        QImage png(30, 20, QImage::Format_ARGB32);
        png.fill(QColor(200, 40, 90, 128));
        QBuffer pngFile;
        pngFile.open(QIODevice::WriteOnly);
        png.save(&pngFile, "PNG");
        rows = {
            {"plain.jpg", pictures::EncodeJpeg(CanvasOf(photo), 92), true},
            {"progressive.jpg", QtJpeg(Photograph(80, 61), true), true},
            {"grey.jpg", QtJpeg(Photograph(41, 33, QImage::Format_Grayscale8), false), true},
            {"turned.jpg", WithOrientation(pictures::EncodeJpeg(CanvasOf(photo), 92), 6), false},
            {"shape.png", pngFile.data(), false},
            {"tiny.jpg", pictures::EncodeJpeg(CanvasOf(Photograph(12, 40)), 92), false},
        };
        for (const Row& row : rows)
            paths << sources.write(QString::fromLatin1(row.name), row.bytes);
    }

    // The files one batch writes, by name, into a fresh folder.
    QMap<QString, QByteArray> batch(const QString& folder, int jobs,
                                    JpegRoadRule road = JpegRoadRule::Auto, int quality = 85) {
        BatchRequest request;
        request.widthText = QStringLiteral("7");
        request.outputFolder = results.mkdir(folder);
        request.jobs = jobs;
        request.road = road;
        request.quality = quality;
        request.paths = paths;
        std::FILE* sink = std::tmpfile();
        EXPECT_EQ(RunBatch(request, sink, sink), kBatchAllWritten);
        std::fclose(sink);
        QMap<QString, QByteArray> written;
        for (const QString& name : QDir(request.outputFolder).entryList(QDir::Files))
            written[name] = ReadAll(request.outputFolder + QLatin1Char('/') + name);
        EXPECT_EQ(written.size(), rows.size());
        return written;
    }

    static QString ResultName(const Row& row) {
        const QString name = QString::fromLatin1(row.name);
        return name.left(name.lastIndexOf(QLatin1Char('.'))) + QStringLiteral("-shadowed.jpg");
    }

    TempFolder sources;
    TempFolder results;
    std::vector<Row> rows;
    QStringList paths;
};

// Each picture's file is the one its road makes, at the batch's quality:
// the coefficients' for the JPEGs they can take, the pixels' for a turned
// one, a PNG and one too small; every file of --road pixels is the pixels'.
TEST_F(BatchJpegRoadTest, EachPictureIsWrittenByItsRoad) {
    for (const JpegRoadRule road : {JpegRoadRule::Auto, JpegRoadRule::Pixels}) {
        for (const int quality : {85, 60}) {
            const bool pixels = road == JpegRoadRule::Pixels;
            SCOPED_TRACE((pixels ? "pixels, quality " : "auto, quality ") +
                         std::to_string(quality));
            const auto written =
                batch(QStringLiteral("q%1-%2").arg(quality).arg(pixels), 2, road, quality);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(rows[i].name);
                const ShadowedPicture made = RenderShadowed(paths[static_cast<qsizetype>(i)], 7);
                const QByteArray pixelRoad = pictures::EncodeJpeg(
                    made.canvas, quality, made.carried.iccProfile, made.carried.exif);
                const QByteArray& file = written.value(ResultName(rows[i]));
                if (rows[i].coefficients && !pixels) {
                    const std::optional<QByteArray> coefficientRoad =
                        pictures::ShadowedJpegFromCoefficients(
                            rows[i].bytes, 7, quality, made.carried.iccProfile, made.carried.exif);
                    ASSERT_TRUE(coefficientRoad.has_value());
                    EXPECT_EQ(file, *coefficientRoad);
                    EXPECT_NE(file, pixelRoad);
                } else {
                    EXPECT_EQ(file, pixelRoad);
                }
            }
        }
    }
}

// The files do not depend on how many pictures are worked on at once.
TEST_F(BatchJpegRoadTest, JobsGiveTheSameBytes) {
    const auto one = batch(QStringLiteral("jobs1"), 1);
    for (const int jobs : {2, 3}) {
        EXPECT_EQ(batch(QStringLiteral("jobs%1").arg(jobs), jobs), one) << jobs;
    }
}

struct Closeness {
    double psnr = 0;
    int worst = 0;
};

// How close a decoded result is to the rendered canvas over the part of it
// where `inside` holds.
template <typename Inside>
Closeness Compare(const Canvas& expected, const Canvas& actual, const Inside& inside) {
    double squares = 0, count = 0;
    Closeness c;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (!inside(x, y)) continue;
            for (int k = 0; k < 3; ++k) {
                const int d = expected.row(y)[3 * x + k] - actual.row(y)[3 * x + k];
                squares += d * d;
                count += 1;
                c.worst = std::max(c.worst, std::abs(d));
            }
        }
    }
    c.psnr = squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / squares);
    return c;
}

// A result made from the coefficients decodes as close to the rendered
// canvas as the pixel road's does, over the whole and over the shadow's
// strips alone.
TEST_F(BatchJpegRoadTest, CoefficientResultsDecodeCloseToTheRenderedCanvas) {
    const auto road = batch(QStringLiteral("auto"), 1);
    const auto pixels = batch(QStringLiteral("pixels"), 1, JpegRoadRule::Pixels);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].coefficients) continue;
        SCOPED_TRACE(rows[i].name);
        const ShadowedPicture made = RenderShadowed(paths[static_cast<qsizetype>(i)], 7);
        const auto decode = [](const QByteArray& jpeg) {
            return pictures::DecodePicture(jpeg, pictures::PictureFormat::Jpeg, 0,
                                           QStringLiteral("result"))
                .canvas;
        };
        const Canvas fromRoad = decode(road.value(ResultName(rows[i])));
        const Canvas fromPixels = decode(pixels.value(ResultName(rows[i])));
        ASSERT_EQ(fromRoad.width(), made.canvas.width());
        ASSERT_EQ(fromRoad.height(), made.canvas.height());
        const auto all = [](int, int) { return true; };
        const auto strips = [&](int x, int y) {
            return x >= made.imageWidth || y >= made.imageHeight;
        };
        for (const bool stripsOnly : {false, true}) {
            SCOPED_TRACE(stripsOnly ? "strips" : "whole");
            const Closeness r = stripsOnly ? Compare(made.canvas, fromRoad, strips)
                                           : Compare(made.canvas, fromRoad, all);
            const Closeness p = stripsOnly ? Compare(made.canvas, fromPixels, strips)
                                           : Compare(made.canvas, fromPixels, all);
            EXPECT_GE(r.psnr, 28.0);
            EXPECT_GE(r.psnr, p.psnr - 0.5);
            EXPECT_LE(r.worst, p.worst + 8);
        }
    }
}

}  // namespace
}  // namespace tolvane
