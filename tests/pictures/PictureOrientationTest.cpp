// Photographs that carry an EXIF orientation come out upright, and what is
// written from them carries no orientation (the pixels already stand right)
// but keeps the colour profile.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QColorSpace>

#include <memory>
#include <vector>

#include "PictureFiles.h"
#include "pictures/Pictures.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

using testing::TempFolder;

// The stored picture: 3 x 2 blocks of 16 pixels, each block one colour, so
// JPEG's losses stay well away from the block centres.
constexpr int kBlock = 16;
constexpr int kStoredWidth = 3 * kBlock;
constexpr int kStoredHeight = 2 * kBlock;
const Colour kBlockColours[2][3] = {
    {PackColour(220, 30, 30), PackColour(30, 200, 30), PackColour(30, 30, 220)},
    {PackColour(230, 230, 40), PackColour(40, 220, 220), PackColour(210, 40, 210)},
};

Canvas StoredBlocks() {
    Canvas c = Canvas::Filled(kStoredWidth, kStoredHeight);
    c.fillRect(0, 0, kStoredWidth, kStoredHeight, kWhite);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            c.fillRect(column * kBlock, row * kBlock, kBlock, kBlock, kBlockColours[row][column]);
        }
    }
    return c;
}

// An APP1 segment holding `body`.
QByteArray App1(const QByteArray& body) {
    QByteArray segment("\xFF\xE1", 2);
    segment += static_cast<char>((body.size() + 2) >> 8);
    segment += static_cast<char>((body.size() + 2) & 0xFF);
    return segment + body;
}

// An "Exif" APP1 segment whose first directory holds the given entries
// (tag, type, count, value), in Intel or Motorola byte order.
struct ExifEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};
QByteArray ExifSegment(const std::vector<ExifEntry>& entries, bool intel = true,
                       std::uint32_t directoryOffset = 8) {
    QByteArray tiff;
    const auto u16 = [&](std::uint32_t v) {
        if (intel) {
            tiff += static_cast<char>(v & 0xFF);
            tiff += static_cast<char>((v >> 8) & 0xFF);
        } else {
            tiff += static_cast<char>((v >> 8) & 0xFF);
            tiff += static_cast<char>(v & 0xFF);
        }
    };
    const auto u32 = [&](std::uint32_t v) {
        if (intel) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    tiff += intel ? "II" : "MM";
    u16(42);
    u32(directoryOffset);
    u16(static_cast<std::uint32_t>(entries.size()));
    for (const ExifEntry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        if (e.type == 3 && e.count == 1) {
            u16(e.value);  // a SHORT sits at the start of the value field
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(0);  // no further directory
    return App1(QByteArray("Exif\0\0", 6) + tiff);
}

QByteArray OrientationExif(int orientation, bool intel = true) {
    return ExifSegment({{0x010F, 2, 4, 0},  // a Make tag before it
                        {0x0112, 3, 1, static_cast<std::uint32_t>(orientation)}},
                       intel);
}

// The segments go right after the JFIF header.
QByteArray WithSegments(const QByteArray& jpeg, const QByteArray& segments) {
    const auto* d = reinterpret_cast<const unsigned char*>(jpeg.constData());
    qsizetype at = 2;
    if (d[2] == 0xFF && d[3] == 0xE0) at = 4 + ((d[4] << 8) | d[5]);
    return jpeg.left(at) + segments + jpeg.mid(at);
}

// Where the stored picture's corner blocks must appear, from the meaning of
// the EXIF values: the side the stored top row and the side the stored left
// column are seen on.
struct Upright {
    int orientation;
    bool sideways;
    // Corners as (right?, bottom?) of the upright picture.
    int topLeftX, topLeftY;        // stored top-left block
    int topRightX, topRightY;      // stored top-right block
    int bottomLeftX, bottomLeftY;  // stored bottom-left block
};
const Upright kUpright[] = {
    {1, false, 0, 0, 1, 0, 0, 1},  // top row at the top, left column at the left
    {2, false, 1, 0, 0, 0, 1, 1},  // top row at the top, left column at the right
    {3, false, 1, 1, 0, 1, 1, 0},  // top row at the bottom, left column at the right
    {4, false, 0, 1, 1, 1, 0, 0},  // top row at the bottom, left column at the left
    {5, true, 0, 0, 0, 1, 1, 0},   // top row at the left, left column at the top
    {6, true, 1, 0, 1, 1, 0, 0},   // top row at the right, left column at the top
    {7, true, 1, 1, 1, 0, 0, 1},   // top row at the right, left column at the bottom
    {8, true, 0, 1, 0, 0, 1, 1},   // top row at the left, left column at the bottom
};

::testing::AssertionResult Near(Colour got, Colour want) {
    const int worst =
        std::max({std::abs(RedOf(got) - RedOf(want)), std::abs(GreenOf(got) - GreenOf(want)),
                  std::abs(BlueOf(got) - BlueOf(want))});
    if (worst <= 24) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "0x" << got << " instead of 0x" << want;
}

// Checks the upright picture's corners (each the centre of a corner block)
// and its white margins.
void ExpectUpright(const Picture& p, const Upright& u, int margin) {
    const int width = u.sideways ? kStoredHeight : kStoredWidth;
    const int height = u.sideways ? kStoredWidth : kStoredHeight;
    ASSERT_EQ(p.imageWidth, width);
    ASSERT_EQ(p.imageHeight, height);
    ASSERT_EQ(p.canvas.width(), width + margin);
    ASSERT_EQ(p.canvas.height(), height + margin);
    const auto at = [&](int right, int bottom) {
        const int x = right ? width - kBlock / 2 : kBlock / 2;
        const int y = bottom ? height - kBlock / 2 : kBlock / 2;
        return p.canvas.pixel(x, y);
    };
    EXPECT_TRUE(Near(at(u.topLeftX, u.topLeftY), kBlockColours[0][0])) << "stored top-left";
    EXPECT_TRUE(Near(at(u.topRightX, u.topRightY), kBlockColours[0][2])) << "stored top-right";
    EXPECT_TRUE(Near(at(u.bottomLeftX, u.bottomLeftY), kBlockColours[1][0]))
        << "stored bottom-left";
    // The stored bottom-right block always ends up opposite the top-left one.
    EXPECT_TRUE(Near(at(1 - u.topLeftX, 1 - u.topLeftY), kBlockColours[1][2]))
        << "stored bottom-right";
    for (int y = 0; y < p.canvas.height(); ++y) {
        for (int x = width; x < p.canvas.width(); ++x) ASSERT_EQ(p.canvas.pixel(x, y), kWhite);
    }
    for (int y = height; y < p.canvas.height(); ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(p.canvas.pixel(x, y), kWhite);
    }
}

TEST(PictureOrientation, EveryExifOrientationComesOutUpright) {
    const QByteArray plain = EncodeJpeg(StoredBlocks(), 95);
    const TempFolder folder;
    for (const Upright& u : kUpright) {
        for (const bool intel : {true, false}) {
            for (const int margin : {0, 14}) {
                SCOPED_TRACE("orientation " + std::to_string(u.orientation) +
                             (intel ? " II" : " MM") + " margin " + std::to_string(margin));
                const QString path =
                    folder.write(QStringLiteral("photo.jpg"),
                                 WithSegments(plain, OrientationExif(u.orientation, intel)));
                ExpectUpright(LoadPicture(path, margin), u, margin);
            }
        }
    }
}

TEST(PictureOrientation, MissingOrUnusableTagsLeaveThePictureAsStored) {
    const QByteArray plain = EncodeJpeg(StoredBlocks(), 95);
    QByteArray unknownOrder = OrientationExif(6);
    unknownOrder.replace(4 + 6, 2, "XX");
    struct Case {
        const char* what;
        QByteArray segments;
    };
    const Case cases[] = {
        {"no EXIF at all", {}},
        {"EXIF without orientation", ExifSegment({{0x010F, 2, 4, 0}})},
        {"orientation 0", OrientationExif(0)},
        {"orientation 9", OrientationExif(9)},
        {"orientation as a LONG", ExifSegment({{0x0112, 4, 1, 6}})},
        {"orientation with two values", ExifSegment({{0x0112, 3, 2, 6}})},
        {"directory outside the segment", ExifSegment({{0x0112, 3, 1, 6}}, true, 0x7F000000)},
        {"directory cut short", ExifSegment({{0x0112, 3, 1, 6}}, true, 20)},
        {"only the TIFF header", App1(QByteArray("Exif\0\0II*\0\x08\0\0\0", 14))},
        {"not even that", App1(QByteArray("Exif\0\0II", 8))},
        {"unknown byte order", unknownOrder},
        // Only the first EXIF segment counts.
        {"a second EXIF segment", OrientationExif(1) + OrientationExif(6)},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path =
            folder.write(QStringLiteral("photo.jpg"), WithSegments(plain, c.segments));
        ExpectUpright(LoadPicture(path, 3), kUpright[0], 3);
    }
}

TEST(PictureOrientation, CmykPhotographsAreTurnedToo) {
    // Adobe CMYK (inverted values) of the stored blocks.
    std::vector<unsigned char> cmyk;
    const Canvas stored = StoredBlocks();
    for (int y = 0; y < kStoredHeight; ++y) {
        for (int x = 0; x < kStoredWidth; ++x) {
            const Colour c = stored.pixel(x, y);
            // No black ink; cyan, magenta and yellow are what red, green and blue lack.
            cmyk.push_back(static_cast<unsigned char>(RedOf(c)));
            cmyk.push_back(static_cast<unsigned char>(GreenOf(c)));
            cmyk.push_back(static_cast<unsigned char>(BlueOf(c)));
            cmyk.push_back(255);
        }
    }
    const std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj.get(), cmyk.data(), kStoredWidth, 0, kStoredHeight, TJPF_CMYK, &out,
                          &size, TJSAMP_444, 95, 0),
              0);
    const QByteArray jpeg(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    tjFree(out);

    const TempFolder folder;
    for (const Upright& u : {kUpright[2], kUpright[5], kUpright[7]}) {
        SCOPED_TRACE("orientation " + std::to_string(u.orientation));
        const QString path = folder.write(QStringLiteral("cmyk.jpg"),
                                          WithSegments(jpeg, OrientationExif(u.orientation)));
        ExpectUpright(LoadPicture(path, 5), u, 5);
    }
}

// What is written from a turned photograph stands upright without any tag,
// and keeps the photograph's colour profile (one long enough to need several
// APP2 chunks).
TEST(PictureOrientation, OutputCarriesNoOrientationButKeepsTheProfile) {
    const QByteArray profile = picturetest::IccProfile(150000);
    const QByteArray source =
        WithSegments(EncodeJpeg(StoredBlocks(), 95, profile), OrientationExif(6));
    const TempFolder folder;
    const Picture loaded = LoadPicture(folder.write(QStringLiteral("turned.jpg"), source), 0);
    ASSERT_EQ(loaded.iccProfile, profile);

    const QString written = folder.file(QStringLiteral("turned-shadowed.jpg"));
    SaveAsJPG::SaveAsJpeg(loaded.canvas, written, 85, loaded.iccProfile);
    const QByteArray bytes = testing::ReadAll(written);
    EXPECT_EQ(bytes.indexOf("Exif"), -1);
    const Picture again = LoadPicture(written, 0);
    EXPECT_EQ(again.iccProfile, profile);
    // Read back without any tag, it stands as the turned original did.
    ExpectUpright(again, kUpright[5], 0);
}

// A PNG's own orientation (its eXIf chunk: the EXIF data without the JPEG
// segment's "Exif" prefix), before or after the pixels, with and without an
// alpha channel.
QByteArray PngWithOrientation(const QImage& image, int orientation, bool intel, bool afterPixels) {
    const QByteArray tiff = OrientationExif(orientation, intel).mid(4 + 6);
    return picturetest::WithPngChunk(picturetest::Encode(image, "png"),
                                     picturetest::PngChunk("eXIf", tiff), afterPixels);
}

TEST(PictureOrientation, PngOrientationComesOutUprightToo) {
    const QImage opaque = picturetest::ToQImage(StoredBlocks());
    const QImage withAlpha = opaque.convertToFormat(QImage::Format_ARGB32);
    const TempFolder folder;
    for (const Upright& u : kUpright) {
        for (const bool intel : {true, false}) {
            for (const bool afterPixels : {false, true}) {
                for (const QImage* image : {&opaque, &withAlpha}) {
                    SCOPED_TRACE("orientation " + std::to_string(u.orientation) +
                                 (intel ? " II" : " MM") + (afterPixels ? " after" : " before") +
                                 (image == &opaque ? " RGB" : " RGBA"));
                    const QString path =
                        folder.write(QStringLiteral("picture.png"),
                                     PngWithOrientation(*image, u.orientation, intel, afterPixels));
                    ExpectUpright(LoadPicture(path, 7), u, 7);
                }
            }
        }
    }
}

TEST(PictureOrientation, UnusablePngOrientationLeavesThePictureAsStored) {
    const QByteArray png = picturetest::Encode(picturetest::ToQImage(StoredBlocks()), "png");
    QByteArray badCrc = picturetest::PngChunk("eXIf", OrientationExif(6).mid(10));
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.at(badCrc.size() - 1) ^ 0x5A);
    struct Case {
        const char* what;
        QByteArray chunk;
    };
    const Case cases[] = {
        {"orientation 9", picturetest::PngChunk("eXIf", OrientationExif(9).mid(10))},
        {"directory outside the data",
         picturetest::PngChunk("eXIf", ExifSegment({{0x0112, 3, 1, 6}}, true, 0x7F000000).mid(10))},
        {"only a byte-order mark", picturetest::PngChunk("eXIf", QByteArray("II", 2))},
        {"a damaged chunk", badCrc},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path =
            folder.write(QStringLiteral("picture.png"), picturetest::WithPngChunk(png, c.chunk));
        ExpectUpright(LoadPicture(path, 2), kUpright[0], 2);
    }
    // Only the first eXIf counts.
    const QString twice =
        folder.write(QStringLiteral("twice.png"),
                     picturetest::WithPngChunk(
                         picturetest::WithPngChunk(
                             png, picturetest::PngChunk("eXIf", OrientationExif(6).mid(10))),
                         picturetest::PngChunk("eXIf", OrientationExif(3).mid(10)), true));
    ExpectUpright(LoadPicture(twice, 0), kUpright[5], 0);
}

TEST(PictureOrientation, JpegFromATurnedPngCarriesNoOrientation) {
    const TempFolder folder;
    const Picture loaded = LoadPicture(
        folder.write(QStringLiteral("turned.png"),
                     PngWithOrientation(picturetest::ToQImage(StoredBlocks()), 8, true, false)));
    const QByteArray jpeg = EncodeJpeg(loaded.canvas, 95, loaded.iccProfile);
    EXPECT_EQ(jpeg.indexOf("Exif"), -1);
    ExpectUpright(LoadPicture(folder.write(QStringLiteral("turned.jpg"), jpeg)), kUpright[7], 0);
}

// The corpus holds one photograph stored under each orientation.
TEST(PictureCorpus, OrientedPhotographsMatchTheUprightOne) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    const Picture upright = LoadPicture(corpus + QStringLiteral("/jpeg/hopper.jpg"));
    for (const int orientation : {2, 3, 4, 6, 7, 8}) {
        SCOPED_TRACE(orientation);
        const Picture p = LoadPicture(
            corpus + QStringLiteral("/jpeg/hopper_orientation_%1.jpg").arg(orientation));
        ASSERT_EQ(p.imageWidth, upright.imageWidth);
        ASSERT_EQ(p.imageHeight, upright.imageHeight);
        double total = 0;
        for (int y = 0; y < p.imageHeight; ++y) {
            for (int x = 0; x < p.imageWidth; ++x) {
                const Colour a = upright.canvas.pixel(x, y), b = p.canvas.pixel(x, y);
                total += std::abs(RedOf(a) - RedOf(b)) + std::abs(GreenOf(a) - GreenOf(b)) +
                         std::abs(BlueOf(a) - BlueOf(b));
            }
        }
        // Saved again by another encoder, not pixel for pixel the same; a
        // wrongly turned picture is off by several times as much.
        EXPECT_LT(total / (3.0 * p.imageWidth * p.imageHeight), 8.0);
    }
}

}  // namespace
}  // namespace tolvane::pictures
