// Writing canvases: the BMP writer, the JPEG writer and the atomic file
// write both of them go through.

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "PictureFiles.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

using testing::PatternCanvas;
using testing::ReadAll;
using testing::SameCanvas;
using testing::TempFolder;

using testing::Caught;
using testing::FailureOf;

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

::testing::AssertionResult ImageEqualsCanvas(const QImage& image, const Canvas& canvas) {
    if (image.width() != canvas.width() || image.height() != canvas.height()) {
        return ::testing::AssertionFailure() << "size " << image.width() << "x" << image.height();
    }
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (PackColour(qRed(p), qGreen(p), qBlue(p)) != canvas.pixel(x, y)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A pattern canvas whose row padding holds garbage, as a canvas's may.
Canvas PaddedPattern(int width, int height) {
    Canvas canvas = PatternCanvas(width, height);
    for (int y = 0; y < height; ++y) {
        for (std::ptrdiff_t i = std::ptrdiff_t{width} * 3; i < canvas.stride(); ++i) {
            canvas.row(y)[i] = 0xAB;
        }
    }
    return canvas;
}

std::uint32_t U32At(const QByteArray& bytes, qsizetype at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

TEST(EncodeBmp, IsAnUncompressedBottomUpBitmapOfTheCanvas) {
    const Canvas canvas = PaddedPattern(13, 7);  // 39 bytes a row, one byte of padding
    const QByteArray bmp = EncodeBmp(canvas);
    ASSERT_EQ(bmp.size(), 54 + canvas.stride() * 7);
    EXPECT_TRUE(bmp.startsWith("BM"));
    EXPECT_EQ(U32At(bmp, 2), static_cast<std::uint32_t>(bmp.size()));
    EXPECT_EQ(U32At(bmp, 10), 54u);          // pixel offset
    EXPECT_EQ(U32At(bmp, 14), 40u);          // info header size
    EXPECT_EQ(U32At(bmp, 18), 13u);          // width
    EXPECT_EQ(U32At(bmp, 22), 7u);           // positive height: bottom-up
    EXPECT_EQ(U32At(bmp, 26) & 0xFFFF, 1u);  // planes
    EXPECT_EQ(U32At(bmp, 26) >> 16, 24u);    // bits per pixel
    EXPECT_EQ(U32At(bmp, 30), 0u);           // no compression
    EXPECT_EQ(U32At(bmp, 34), static_cast<std::uint32_t>(canvas.byteSize()));
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(bmp.at(static_cast<qsizetype>(54 + row * canvas.stride() + 39)), '\0')
            << "padding of row " << row;
    }
    EXPECT_EQ(static_cast<unsigned char>(bmp[54]), canvas.row(6)[0]);  // the bottom row first
    EXPECT_TRUE(ImageEqualsCanvas(QImage::fromData(bmp, "BMP"), canvas));
    EXPECT_THROW(EncodeBmp(Canvas()), Failure);
}

TEST(SavePicture, WritesTheSameBytesAsEncodeBmpAndReplacesTheOldFile) {
    const TempFolder folder;
    // The tall one spans several of the writer's chunks.
    for (const auto& [width, height] : {std::pair{13, 7}, std::pair{601, 900}}) {
        const Canvas canvas = PaddedPattern(width, height);
        const QString path = folder.write("result.bmp", "an older file");
        SavePicture(canvas, path);
        EXPECT_EQ(ReadAll(path), EncodeBmp(canvas)) << width << "x" << height;
        EXPECT_EQ(Entries(folder.path()), QStringList{"result.bmp"});
        const Picture back = LoadPicture(path);
        EXPECT_TRUE(SameCanvas(canvas, back.canvas));
    }
}

TEST(SavePicture, FailuresSayWhyAndLeaveNothingBehind) {
    const TempFolder folder;
    const Canvas canvas = PatternCanvas(5, 5);
    const QString existingFolder = folder.mkdir("already-a-folder.bmp");
    const QString notes = folder.write("notes.txt", "text");
    struct Case {
        QString path;
        std::string expected;
    };
    const Case cases[] = {
        {folder.file("missing/result.bmp"), "Path not found"},
        {notes + QStringLiteral("/result.bmp"), "Path not found"},
        {existingFolder, "Path/File access error"},
        {QString(), "Path not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf([&] { SavePicture(canvas, c.path); }).what, c.expected)
            << c.path.toStdString();
    }
    EXPECT_EQ(FailureOf([&] { SavePicture(Canvas(), folder.file("empty.bmp")); }).what,
              "Invalid picture");
    EXPECT_EQ(Entries(folder.path()), (QStringList{"already-a-folder.bmp", "notes.txt"}));
}

TEST(SavePicture, ReadOnlyFolderIsPermissionDenied) {
    const TempFolder folder;
    const QString locked = folder.mkdir("locked");
    const QString old = folder.write("locked/result.bmp", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
    if (::access(QFile::encodeName(locked).constData(), W_OK) == 0) {
        ::chmod(QFile::encodeName(locked).constData(), 0700);
        GTEST_SKIP() << "running with the power to write anywhere (root)";
    }
    EXPECT_EQ(FailureOf([&] { SavePicture(PatternCanvas(3, 3), old); }).what, "Permission denied");
    EXPECT_EQ(FailureOf([&] { SaveAsJPG::SaveAsJpeg(PatternCanvas(3, 3), old, 85); }).number, 7);
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    EXPECT_EQ(ReadAll(old), QByteArray("old"));
    EXPECT_EQ(Entries(locked), QStringList{"result.bmp"});
}

// The quantisation tables of a JPEG, by table number, in zigzag order.
std::map<int, std::vector<int>> QuantisationTables(const QByteArray& jpeg) {
    std::map<int, std::vector<int>> tables;
    const auto* d = reinterpret_cast<const unsigned char*>(jpeg.constData());
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && d[pos] == 0xFF && d[pos + 1] != 0xDA) {
        const int length = (d[pos + 2] << 8) | d[pos + 3];
        if (d[pos + 1] == 0xDB) {
            for (qsizetype at = pos + 4; at < pos + 2 + length; at += 65) {
                std::vector<int>& table = tables[d[at] & 0x0F];
                table.assign(d + at + 1, d + at + 65);
            }
        }
        pos += 2 + length;
    }
    return tables;
}

TEST(EncodeJpeg, UsesTheStandardTablesScaledForTheQualityAnd420Sampling) {
    // The tables of the JPEG standard's annex K, in natural order.
    const int luminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                               58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                               22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                               77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                               103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    const int chrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const auto scaled = [&](const int* table, int quality) {
        const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        std::vector<int> out(64);
        for (int i = 0; i < 64; ++i)
            out[i] = std::clamp((table[zigzag[i]] * scale + 50) / 100, 1, 255);
        return out;
    };
    const Canvas canvas = picturetest::GradientCanvas(40, 24);
    for (const int quality : {85, 50, 10}) {
        const QByteArray jpeg = EncodeJpeg(canvas, quality);
        const auto tables = QuantisationTables(jpeg);
        ASSERT_EQ(tables.size(), 2u) << quality;
        EXPECT_EQ(tables.at(0), scaled(luminance, quality)) << quality;
        EXPECT_EQ(tables.at(1), scaled(chrominance, quality)) << quality;
    }
    const QByteArray jpeg = EncodeJpeg(canvas, 85);
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");  // baseline
    ASSERT_GT(sof, 0);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[sof + 9]), 3);      // components
    EXPECT_EQ(static_cast<unsigned char>(jpeg[sof + 11]), 0x22);  // luminance 2x2
    EXPECT_EQ(static_cast<unsigned char>(jpeg[sof + 14]), 0x11);  // chrominance 1x1
    EXPECT_EQ(static_cast<unsigned char>(jpeg[sof + 17]), 0x11);
    EXPECT_EQ(EncodeJpeg(canvas, 0), EncodeJpeg(canvas, 1));
}

TEST(SaveAsJpeg, WritesTheSameBytesEveryTimeAndReplacesTheOldFile) {
    const TempFolder folder;
    const Canvas canvas = PatternCanvas(37, 29);
    const QByteArray once = EncodeJpeg(canvas, 85);
    EXPECT_EQ(EncodeJpeg(canvas, 85), once);
    const QString path = folder.write("result.jpg", "an older, longer file than the new one ..");
    SaveAsJPG::SaveAsJpeg(canvas, path, 85);
    EXPECT_EQ(ReadAll(path), once);
    SaveAsJPG::SaveAsJpeg(canvas, path, 85);
    EXPECT_EQ(ReadAll(path), once);
    EXPECT_EQ(Entries(folder.path()), QStringList{"result.jpg"});
    const QImage back(path);
    EXPECT_EQ(back.size(), QSize(37, 29));
}

TEST(SaveAsJpeg, FailuresCarryTheEncoderStatus) {
    const TempFolder folder;
    const Canvas canvas = PatternCanvas(8, 8);
    const QString existingFolder = folder.mkdir("a-folder.jpg");
    struct Case {
        const char* what;
        std::function<void()> save;
        int status;
    };
    const Case cases[] = {
        {"missing folder", [&] { SaveAsJPG::SaveAsJpeg(canvas, folder.file("no/such/x.jpg"), 85); },
         7},
        {"path is a folder", [&] { SaveAsJPG::SaveAsJpeg(canvas, existingFolder, 85); }, 7},
        {"empty path", [&] { SaveAsJPG::SaveAsJpeg(canvas, QString(), 85); }, 7},
        {"empty canvas", [&] { SaveAsJPG::SaveAsJpeg(Canvas(), folder.file("e.jpg"), 85); }, 2},
        {"quality above 100", [&] { SaveAsJPG::SaveAsJpeg(canvas, folder.file("q.jpg"), 101); }, 2},
        {"profile beyond 255 segments",
         [&] {
             SaveAsJPG::SaveAsJpeg(canvas, folder.file("icc.jpg"), 85,
                                   QByteArray(256 * 65519, 'x'));
         },
         2},
    };
    for (const Case& c : cases) {
        const Caught caught = FailureOf(c.save);
        EXPECT_EQ(caught.what, "Cannot save the image. GDI+ Error:" + std::to_string(c.status))
            << c.what;
        EXPECT_EQ(caught.number, c.status) << c.what;
    }
    EXPECT_EQ(Entries(folder.path()), QStringList{"a-folder.jpg"});
    EXPECT_TRUE(Entries(existingFolder).isEmpty());
}

TEST(SaveAsJpeg, CarriesTheColourProfile) {
    const TempFolder folder;
    const Canvas canvas = PatternCanvas(16, 16);

    // A real profile, read back by Qt's own reader.
    const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    const QString small = folder.file("srgb.jpg");
    SaveAsJPG::SaveAsJpeg(canvas, small, 85, srgb);
    const QByteArray bytes = ReadAll(small);
    ASSERT_GE(bytes.size(), 40);
    EXPECT_EQ(bytes.mid(2, 2), QByteArray("\xFF\xE0", 2));
    EXPECT_EQ(bytes.mid(20, 2), QByteArray("\xFF\xE2", 2));  // right after the JFIF header
    EXPECT_EQ(bytes.mid(24, 12), QByteArray("ICC_PROFILE\0", 12));
    EXPECT_EQ(QImage(small).colorSpace().iccProfile(), srgb);

    // One that needs three segments comes back whole.
    const QByteArray big = picturetest::IccProfile(150000);
    const QString large = folder.file("big-profile.jpg");
    SaveAsJPG::SaveAsJpeg(canvas, large, 85, big);
    const QByteArray withBig = ReadAll(large);
    EXPECT_EQ(withBig.count("ICC_PROFILE"), 3);
    const Picture back = LoadPicture(large);
    EXPECT_EQ(back.iccProfile, big);
    EXPECT_EQ(back.imageWidth, 16);
}

TEST(ToImage, CopiesTheCanvasForDisplay) {
    const Canvas canvas = PatternCanvas(7, 5);
    const QImage image = ToImage(canvas);
    EXPECT_TRUE(image.format() == QImage::Format_BGR888 || image.format() == QImage::Format_RGB888);
    EXPECT_TRUE(ImageEqualsCanvas(image, canvas));
    EXPECT_NE(image.constBits(), canvas.data());
    EXPECT_TRUE(ToImage(Canvas()).isNull());
}

}  // namespace
}  // namespace tolvane::pictures
