// Loading pictures: every format onto the enlarged canvas, format by
// content, and the refusal of everything that is no sound picture file.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "PictureFiles.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

using namespace tolvane::picturetest;
using testing::PatternCanvas;
using testing::SameCanvas;
using testing::TempFolder;

using testing::FailureOf;

// Reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverted at the end: the
// checksum PNG keeps after each chunk, so a patched IHDR still passes its check and is refused for
// its size alone.
std::uint32_t Crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // XORed in only on a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Writes the four bytes most significant first, as PNG stores its lengths and checksums; at must
// leave room for four bytes.
void PutBigEndian(QByteArray& bytes, qsizetype at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The canvas LoadPicture should give for a margin: the image grown by margin columns on the right
// and margin rows below, filled with white, so 23 x 17 with margin 14 becomes 37 x 31.
Canvas WithMargin(const Canvas& image, int margin) {
    Canvas grown = image.Clone();
    grown.resize(image.width() + margin, image.height() + margin, kWhite);
    return grown;
}

::testing::AssertionResult MarginsWhite(const Picture& p) {
    // Walks the whole canvas and looks only at pixels outside imageWidth x imageHeight, the band
    // to the right and below, stopping at the first one that is not white and naming it in hex.
    for (int y = 0; y < p.canvas.height(); ++y) {
        for (int x = 0; x < p.canvas.width(); ++x) {
            if ((x >= p.imageWidth || y >= p.imageHeight) && p.canvas.pixel(x, y) != kWhite) {
                return ::testing::AssertionFailure()
                       << "margin pixel (" << x << ", " << y << ") is 0x" << std::hex
                       << p.canvas.pixel(x, y);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Compares only over the expected image's own area, so the margin never counts, and returns the
// worst single-channel gap; the JPEG tests hold this to 12.
int LargestDifference(const Canvas& expected, const Picture& p) {
    int worst = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const Colour a = expected.pixel(x, y), b = p.canvas.pixel(x, y);
            worst = std::max({worst, std::abs(RedOf(a) - RedOf(b)),
                              std::abs(GreenOf(a) - GreenOf(b)), std::abs(BlueOf(a) - BlueOf(b))});
        }
    }
    return worst;
}

// An indexed picture of 256 colours and the canvas it stands for.
struct IndexedPicture {
    // The 256-colour Qt image that is written out as GIF.
    QImage image;
    // The same pixels as canvas colours, built directly from the palette formula rather than by
    // decoding, so a decoder fault cannot hide in the expectation.
    Canvas canvas;
};
// Palette entry i is (i, 7i mod 256, 255 - i) and pixel (x, y) takes index (13x + 29y) & 0xFF; for
// (1, 1) that is index 42, colour (42, 38, 213), set alike in image and canvas.
IndexedPicture MakeIndexed(int width, int height) {
    IndexedPicture p{QImage(width, height, QImage::Format_Indexed8), Canvas::Filled(width, height)};
    p.image.setColorCount(256);
    for (int i = 0; i < 256; ++i) p.image.setColor(i, qRgb(i, (i * 7) & 0xFF, 255 - i));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int index = (x * 13 + y * 29) & 0xFF;
            p.image.setPixel(x, y, static_cast<uint>(index));
            p.canvas.setPixel(x, y, PackColour(index, (index * 7) & 0xFF, 255 - index));
        }
    }
    return p;
}

// Every case must keep all 23 x 17 pixels exactly; the GIF is checked against its palette colours,
// the rest against the opaque pattern.
TEST(LoadPicture, LosslessFormatsKeepEveryPixelAndGetWhiteMargins) {
    const Canvas pattern = PatternCanvas(23, 17);
    const QImage opaque = ToQImage(pattern);
    const IndexedPicture indexed = MakeIndexed(23, 17);
    const QByteArray bmp = Encode(opaque, "bmp");
    struct Case {
        const char* file;
        QByteArray bytes;
        const Canvas* expected;
    };
    // "picture.dib" drops the 14-byte file header, "really-a-png.jpg" lies in its extension and
    // "no-extension" has none, so the format must come from the bytes.
    const Case cases[] = {
        {"picture.bmp", bmp, &pattern},
        {"picture.dib", bmp.mid(14), &pattern},  // without the file header
        {"picture.png", Encode(opaque, "png"), &pattern},
        {"picture.gif", MakeGif(indexed.image), &indexed.canvas},
        {"picture.ico", MakeIcon(1, {Dib32Icon(opaque)}), &pattern},
        {"picture.cur", MakeIcon(2, {Dib32Icon(opaque)}), &pattern},
        {"really-a-png.jpg", Encode(opaque, "png"), &pattern},
        {"no-extension", bmp, &pattern},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        const QString path = folder.write(QString::fromLatin1(c.file), c.bytes);
        // Margin 0 must give exactly the image; margin 14 checks that the white band is added
        // without shifting any pixel.
        for (const int margin : {0, 14}) {
            SCOPED_TRACE(std::string(c.file) + " margin " + std::to_string(margin));
            try {
                const Picture p = LoadPicture(path, margin);
                EXPECT_EQ(p.imageWidth, 23);
                EXPECT_EQ(p.imageHeight, 17);
                EXPECT_TRUE(SameCanvas(WithMargin(*c.expected, margin), p.canvas));
                // None of these encodings carries a colour profile, so none may be reported.
                EXPECT_TRUE(p.iccProfile.isEmpty());
            } catch (const Failure& f) {
                ADD_FAILURE() << f.what();
            }
        }
    }
}

TEST(LoadPicture, JpegComesCloseAndLeavesTheMarginsWhite) {
    const TempFolder folder;
    // Odd sizes: the decoder writes whole rows straight into the canvas and
    // must not touch the margin beside them.
    for (const auto& [width, height] : {std::pair{17, 13}, std::pair{64, 48}, std::pair{1, 1}}) {
        const Canvas source = GradientCanvas(width, height);
        const QString path = folder.write(QStringLiteral("gradient.jpg"), EncodeJpeg(source, 95));
        for (const int margin : {0, 14}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " margin " +
                         std::to_string(margin));
            const Picture p = LoadPicture(path, margin);
            ASSERT_EQ(p.imageWidth, width);
            ASSERT_EQ(p.imageHeight, height);
            EXPECT_EQ(p.canvas.width(), width + margin);
            EXPECT_EQ(p.canvas.height(), height + margin);
            // JPEG is lossy, so pixels need only come within 12 per channel of the source at
            // quality 95.
            EXPECT_LE(LargestDifference(source, p), 12);
            EXPECT_TRUE(MarginsWhite(p));
        }
    }
}

TEST(LoadPicture, GreyAndProgressiveJpegs) {
    const TempFolder folder;
    const Canvas source = GradientCanvas(40, 30);

    QImage grey = ToQImage(source).convertToFormat(QImage::Format_Grayscale8);
    const Picture fromGrey = LoadPicture(folder.write("grey.jpg", Encode(grey, "jpeg", 95)), 3);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const Colour c = fromGrey.canvas.pixel(x, y);
            // A grey JPEG must come out with equal red, green and blue, each within 6 of the grey
            // it was encoded from.
            ASSERT_EQ(RedOf(c), GreenOf(c));
            ASSERT_EQ(GreenOf(c), BlueOf(c));
            ASSERT_NEAR(RedOf(c), qGray(grey.pixel(x, y)), 6) << x << "," << y;
        }
    }
    EXPECT_TRUE(MarginsWhite(fromGrey));

    QByteArray progressive;
    {
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(95);
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(ToQImage(source)));
    }
    const Picture fromProgressive = LoadPicture(folder.write("progressive.jpg", progressive), 14);
    EXPECT_LE(LargestDifference(source, fromProgressive), 12);
    EXPECT_TRUE(MarginsWhite(fromProgressive));

    // The same file with its later scans cut away but properly ended: the
    // decoder says nothing, yet the picture would be a blur.
    const qsizetype firstScan = progressive.indexOf("\xFF\xDA");
    const qsizetype secondScan = progressive.indexOf("\xFF\xDA", firstScan + 2);
    // At least two scans prove the writer really made a progressive file, so the cut below removes
    // real scans.
    ASSERT_GT(secondScan, firstScan);
    const qsizetype lastScan = progressive.lastIndexOf("\xFF\xDA");
    // Keeps everything before the last scan and adds the end marker, giving a file that is
    // properly ended yet lacks its final refinement.
    const QByteArray cut = progressive.left(lastScan) + QByteArray("\xFF\xD9", 2);
    EXPECT_TRUE(FailureOf([&] {
                    LoadPicture(folder.write("cut.jpg", cut));
                }).starts_with("Invalid picture (cut.jpg is damaged"));
}

TEST(LoadPicture, TransparentPixelsAreComposedOntoWhite) {
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(10, 20, 30, 255));
    image.setPixel(1, 0, qRgba(10, 20, 30, 0));
    image.setPixel(2, 0, qRgba(0, 0, 0, 128));
    image.setPixel(3, 0, qRgba(200, 100, 0, 51));
    // Composition over white: c * a / 255 + 255 - a; for red 200 at alpha 51 that is 40 + 204 =
    // 244, and black at alpha 128 gives about 127, allowed 1 either way for rounding.
    const auto expected = [](int c, int a) { return c * a / 255.0 + 255 - a; };

    IndexedPicture indexed = MakeIndexed(3, 2);
    const TempFolder folder;
    struct Case {
        const char* file;
        QByteArray bytes;
    };
    for (const Case& c : {Case{"alpha.png", Encode(image, "png")},
                          Case{"alpha.ico", MakeIcon(1, {Dib32Icon(image)})}}) {
        SCOPED_TRACE(c.file);
        const Picture p = LoadPicture(folder.write(QString::fromLatin1(c.file), c.bytes), 2);
        EXPECT_EQ(p.canvas.pixel(0, 0), PackColour(10, 20, 30));
        // A fully clear pixel shows only the white ground, whatever colour it stores.
        EXPECT_EQ(p.canvas.pixel(1, 0), kWhite);
        EXPECT_NEAR(RedOf(p.canvas.pixel(2, 0)), expected(0, 128), 1.0);
        EXPECT_NEAR(RedOf(p.canvas.pixel(3, 0)), expected(200, 51), 1.0);
        EXPECT_NEAR(GreenOf(p.canvas.pixel(3, 0)), expected(100, 51), 1.0);
        EXPECT_NEAR(BlueOf(p.canvas.pixel(3, 0)), expected(0, 51), 1.0);
        EXPECT_TRUE(MarginsWhite(p));
    }

    // A GIF's transparent index shows the white ground.
    const Picture gif = LoadPicture(folder.write("clear.gif", MakeGif(indexed.image, 13)));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const bool clear = ((x * 13 + y * 29) & 0xFF) == 13;
            EXPECT_EQ(gif.canvas.pixel(x, y), clear ? kWhite : indexed.canvas.pixel(x, y));
        }
    }
}

TEST(LoadPicture, IconsAndCursorsGiveTheLargestThenDeepestImage) {
    const Canvas big = PatternCanvas(32, 32);
    const IconImage deep = Dib32Icon(ToQImage(big));
    const IconImage small = Dib32Icon(ToQImage(PatternCanvas(16, 16)));
    const IconImage shallow = Dib1Icon(32, 32);
    const TempFolder folder;
    // Type 1 is an icon and 2 a cursor; both must pick alike.
    for (const int type : {1, 2}) {
        // Three orders of the same images: whatever comes first, the 32 x 32 at 32 bits beats the
        // 16 x 16 by size and the 32 x 32 at 1 bit by depth.
        for (const QList<IconImage>& images :
             {QList<IconImage>{small, shallow, deep}, QList<IconImage>{deep, small, shallow},
              QList<IconImage>{shallow, deep}}) {
            const Picture p = LoadPicture(folder.write("icon.ico", MakeIcon(type, images)), 14);
            EXPECT_TRUE(SameCanvas(WithMargin(big, 14), p.canvas)) << "type " << type;
        }
    }

    // A damaged best image does not give way to a smaller one: the file is
    // damaged, and showing its small image instead would hide that.
    IconImage brokenPng{64, 64, 32, Encode(ToQImage(PatternCanvas(64, 64)), "png")};
    // Cutting the PNG in half leaves the directory entry intact but its data undecodable.
    brokenPng.data.truncate(brokenPng.data.size() / 2);
    EXPECT_TRUE(FailureOf([&] {
                    LoadPicture(folder.write("icon.ico", MakeIcon(1, {small, brokenPng, deep})));
                }).starts_with("Invalid picture (icon.ico is damaged"));

    // The sizes come from each image's own header, not from the directory.
    IconImage misdeclared = deep;
    misdeclared.width = misdeclared.height = 8;
    // The directory claims 8 x 8, yet the image's own header says 32 x 32 at 32 bits, so it still
    // wins and loads at full size; with no margin given the canvas is exactly that image.
    const Picture p =
        LoadPicture(folder.write("icon.ico", MakeIcon(1, {small, misdeclared, shallow})));
    EXPECT_TRUE(SameCanvas(big, p.canvas));
}

TEST(SniffFormat, DecidesByContentAlone) {
    // An EMF head: record type 1 at offset 0 and the signature " EMF" at offset 40; notEmf
    // reverses the signature, so the type alone must not be enough.
    QByteArray emf(44, '\0');
    PutU32(emf, 0, 1);
    emf.replace(40, 4, " EMF");
    QByteArray notEmf = emf;
    notEmf.replace(40, 4, " FME");
    // A plain metafile header whose first word is type 1; diskWmf changes that word to 2, and both
    // must still count as WMF.
    QByteArray plainWmf("\x01\x00\x09\x00\x00\x03", 6);
    plainWmf += QByteArray(12, '\0');
    QByteArray diskWmf = plainWmf;
    diskWmf[0] = 2;
    const QImage small = ToQImage(PatternCanvas(3, 3));
    const QByteArray bmp = Encode(small, "bmp");
    struct Case {
        const char* what;
        QByteArray head;
        PictureFormat format;
    };
    const Case cases[] = {
        {"jpeg", EncodeJpeg(PatternCanvas(2, 2), 85), PictureFormat::Jpeg},
        {"png", Encode(small, "png"), PictureFormat::Png},
        {"gif87a", QByteArray("GIF87a") + QByteArray(20, '\0'), PictureFormat::Gif},
        {"gif89a", MakeGif(MakeIndexed(2, 2).image), PictureFormat::Gif},
        {"bmp", bmp, PictureFormat::Bmp},
        {"dib without file header", bmp.mid(14), PictureFormat::Bmp},
        {"ico", MakeIcon(1, {Dib1Icon(8, 8)}), PictureFormat::Ico},
        {"cur", MakeIcon(2, {Dib1Icon(8, 8)}), PictureFormat::Cur},
        {"placeable wmf", QByteArray("\xD7\xCD\xC6\x9A") + QByteArray(40, '\0'),
         PictureFormat::Wmf},
        {"plain wmf", plainWmf, PictureFormat::Wmf},
        {"disk wmf", diskWmf, PictureFormat::Wmf},
        {"emf", emf, PictureFormat::Emf},
        {"record 1 without the EMF signature", notEmf, PictureFormat::Unknown},
        {"empty", QByteArray(), PictureFormat::Unknown},
        {"text", QByteArray("BMW and other notes\n"), PictureFormat::Unknown},
        {"just BM", QByteArray("BM"), PictureFormat::Unknown},
        {"jpeg start only", QByteArray("\xFF\xD8", 2), PictureFormat::Unknown},
        {"zero icon count", QByteArray(22, '\0').replace(2, 1, "\x01"), PictureFormat::Unknown},
    };
    // SniffFormat gets only bytes and no name, so the decision rests on content; too little data,
    // such as "BM" alone or a bare JPEG start, gives Unknown.
    for (const Case& c : cases) EXPECT_EQ(SniffFormat(c.head), c.format) << c.what;
}

// Each path must fail with its exact message, and the margin given is a valid 14 so only the file
// is at fault.
TEST(LoadPicture, RefusesWhatIsNoPictureFile) {
    const TempFolder folder;
    const QString fifo = folder.file("pipe.bmp");
    // 0600 lets only the owner read and write the FIFO.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notes = folder.write("notes.txt", "Dear diary,\n");
    QByteArray emf(100, '\0');
    PutU32(emf, 0, 1);
    emf.replace(40, 4, " EMF");
    struct Case {
        QString path;
        std::string expected;
    };
    const Case cases[] = {
        // A FIFO would block an open until someone writes to it.
        {fifo, "Invalid picture (pipe.bmp is not a regular file)"},
        {QStringLiteral("/dev/null"), "Invalid picture (null is not a regular file)"},
        {folder.mkdir("photos.jpg"), "Invalid picture (photos.jpg is a folder)"},
        {folder.file("missing.jpg"), "File not found"},
        {folder.file("no/such/folder/a.jpg"), "File not found"},
        {notes + QStringLiteral("/inside.jpg"), "File not found"},
        {QString(), "File not found"},
        {folder.write("empty.bmp"), "Invalid picture (empty.bmp is empty)"},
        {notes, "Invalid picture (notes.txt is not a picture file)"},
        {folder.write("drawing.emf", emf),
         "Invalid picture (drawing.emf is damaged or of an unsupported kind: has a header of 0 "
         "bytes in a file of 100)"},
        {folder.write("drawing.wmf", QByteArray("\xD7\xCD\xC6\x9A") + QByteArray(40, '\0')),
         "Invalid picture (drawing.wmf is damaged or of an unsupported kind: has an unknown "
         "header (type 0, 0 words))"},
    };
    for (const Case& c : cases) {
        // Each lambda runs LoadPicture and FailureOf hands back the message it failed with,
        // compared whole.
        EXPECT_EQ(FailureOf([&] { LoadPicture(c.path, 14); }), c.expected) << c.path.toStdString();
    }
    // notes.txt would fail as no picture file, so getting kInvalidArgument shows a negative margin
    // is refused before the content is looked at.
    EXPECT_EQ(FailureOf([&] { LoadPicture(notes, -1); }), failures::kInvalidArgument);
}

TEST(LoadPicture, UnreadableFileIsPermissionDenied) {
    const TempFolder folder;
    const QString path = folder.write("secret.bmp", Encode(ToQImage(PatternCanvas(2, 2)), "bmp"));
    // Mode 0 removes every permission, so opening must fail with "Permission denied".
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    // Someone who can still read the file, such as root, would see it load, so the test cannot
    // prove anything there and is skipped.
    if (::access(QFile::encodeName(path).constData(), R_OK) == 0) {
        GTEST_SKIP() << "running with the power to read anything (root)";
    }
    EXPECT_EQ(FailureOf([&] { LoadPicture(path); }), "Permission denied");
}

// Headers that declare a picture far beyond the limits: refused from the
// header alone, before a buffer of that size exists.
TEST(LoadPicture, RefusesHugeDeclaredSizes) {
    // Only the 14-byte file header and 40-byte info header are kept, so no pixel data exists;
    // width at offset 18 and height at 22 become 100000 each.
    QByteArray bmp = Encode(ToQImage(PatternCanvas(4, 4)), "bmp").left(54);
    PutU32(bmp, 18, 100000);
    PutU32(bmp, 22, 100000);

    QByteArray jpeg = EncodeJpeg(PatternCanvas(16, 16), 85);
    // In the SOF0 segment the marker and length take 4 bytes and the precision one, so the height
    // is at sof + 5 and the width at sof + 7, both big-endian.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    jpeg[sof + 5] = static_cast<char>(65000 >> 8);
    jpeg[sof + 6] = static_cast<char>(65000 & 0xFF);
    jpeg[sof + 7] = static_cast<char>(65000 >> 8);
    jpeg[sof + 8] = static_cast<char>(65000 & 0xFF);

    QByteArray png = Encode(ToQImage(PatternCanvas(4, 4)), "png");
    // IHDR data starts at byte 16: 8 signature bytes, the 4-byte chunk length and the 4-byte type.
    png[16] = 0;  // IHDR width and height, big-endian: 100000 = 0x000186A0
    png[17] = 1;
    png[18] = static_cast<char>(0x86);
    png[19] = static_cast<char>(0xA0);
    // Copies the new width into the height field at 20.
    png.replace(20, 4, png.mid(16, 4));
    // The checksum covers the type and the 13 data bytes, offsets 12 to 28, and is stored right
    // after them at 29.
    PutBigEndian(png, 29, Crc32(png.mid(12, 17)));

    QByteArray gif = MakeGif(MakeIndexed(4, 4).image);
    // The logical screen width and height of a GIF sit at offsets 6 and 8.
    PutU16(gif, 6, 65535);
    PutU16(gif, 8, 65535);

    IconImage hugeIcon = Dib32Icon(ToQImage(PatternCanvas(4, 4)));
    // The DIB header's width is at offset 4 and its height at 8; an icon's height counts the
    // colour image and its mask together, so 120000 means 60000 rows, as the expected message
    // shows.
    PutU32(hugeIcon.data, 4, 60000);
    PutU32(hugeIcon.data, 8, 120000);
    hugeIcon.width = hugeIcon.height = 256;  // 0 in the directory: the header tells

    const TempFolder folder;
    struct Case {
        const char* file;
        QByteArray bytes;
        const char* size;
    };
    const Case cases[] = {
        {"bomb.bmp", bmp, "100000 x 100000"},
        {"bomb.jpg", jpeg, "65000 x 65000"},
        {"bomb.png", png, "100000 x 100000"},
        {"bomb.gif", gif, "65535 x 65535"},
        {"bomb.ico", MakeIcon(1, {hugeIcon}), "60000 x 60000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FailureOf([&] { LoadPicture(folder.write(QString::fromLatin1(c.file), c.bytes)); }),
            std::string("Invalid picture (") + c.file + " is too large: " + c.size + " pixels)");
    }
}

TEST(LoadPicture, RefusesDamagedFilesRatherThanShowThemHalfDrawn) {
    const QByteArray jpeg = EncodeJpeg(GradientCanvas(64, 64), 90);
    const QByteArray bmp = Encode(ToQImage(PatternCanvas(9, 9)), "bmp");
    const QByteArray png = Encode(ToQImage(PatternCanvas(9, 9)), "png");
    const QByteArray gif = MakeGif(MakeIndexed(30, 20).image);
    // bytes is taken by value, so each case patches its own copy and the cases stay independent.
    const auto patched = [](QByteArray bytes, qsizetype at, std::uint32_t value, int size) {
        if (size == 2) {
            PutU16(bytes, at, value);
        } else {
            PutU32(bytes, at, value);
        }
        return bytes;
    };
    QByteArray gifBadCode = gif;
    // The first codes of the LZW data become 511, a code the table does not hold.
    const qsizetype lzw = 13 + 768 + 10 + 1;  // the first sub-block's length byte
    // Overwriting the bytes after the length byte with all ones puts codes the decoder cannot have
    // in its table.
    gifBadCode[lzw + 1] = static_cast<char>(0xFF);
    gifBadCode[lzw + 2] = static_cast<char>(0xFF);
    gifBadCode[lzw + 3] = static_cast<char>(0xFF);
    QByteArray gifUnknownBlock = gif;
    // A byte that is no block introducer, placed where the first frame should start.
    gifUnknownBlock.insert(13 + 768, '\x99');

    struct Case {
        const char* file;
        QByteArray bytes;
    };
    // The BMP cases break one info-header field at a time: offsets 26 planes, 14 header size, 28
    // bits, 30 compression, 18 width, 22 height, 10 pixel offset, 34 image size, 38 and 42 the
    // densities.
    const Case cases[] = {
        {"half.jpg", jpeg.left(jpeg.size() / 2)},
        {"header-only.jpg", jpeg.left(jpeg.indexOf("\xFF\xDA") + 14)},
        {"half.bmp", bmp.left(bmp.size() / 2)},
        {"planes.bmp", patched(bmp, 26, 3, 2)},
        {"header-size.bmp", patched(bmp, 14, 66, 4)},
        {"bits.bmp", patched(bmp, 28, 7, 2)},
        {"compression.bmp", patched(bmp, 30, 9, 4)},
        {"negative-width.bmp", patched(bmp, 18, static_cast<std::uint32_t>(-9), 4)},
        {"no-height.bmp", patched(bmp, 22, 0, 4)},
        {"offset.bmp", patched(bmp, 10, 100000, 4)},
        {"image-size.bmp", patched(bmp, 34, 0x7FFFFFFF, 4)},
        {"density.bmp", patched(patched(bmp, 38, 30000000, 4), 42, 3, 4)},
        {"rle-overflow.bmp", MakeRle8Bmp(4, 2, QByteArray("\x09\x05\x00\x00\x00\x01", 6))},
        {"rle-too-many-rows.bmp",
         MakeRle8Bmp(4, 1, QByteArray("\x04\x05\x00\x00\x04\x05\x00\x01", 8))},
        {"rle-no-end.bmp", MakeRle8Bmp(4, 2, QByteArray("\x04\x05\x00\x00\x04", 5))},
        {"rle-top-down.bmp", patched(MakeRle8Bmp(4, 1, QByteArray("\x04\x05\x00\x01", 4)), 22,
                                     static_cast<std::uint32_t>(-1), 4)},
        {"half.png", png.left(png.size() / 2)},
        {"half.gif", gif.left(gif.size() / 2)},
        {"bad-code.gif", gifBadCode},
        {"unknown-block.gif", gifUnknownBlock},
        {"no-frame.gif", gif.left(13 + 768) + ";"},
        {"icon-directory.ico", MakeIcon(1, {Dib1Icon(8, 8)}).left(30)},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        const std::string failure =
            FailureOf([&] { LoadPicture(folder.write(QString::fromLatin1(c.file), c.bytes), 14); });
        // Only the "Invalid picture (" prefix and file name are checked, since the reasons differ
        // from case to case.
        EXPECT_TRUE(failure.starts_with(std::string("Invalid picture (") + c.file + " "))
            << c.file << ": " << failure;
    }
}

TEST(LoadPicture, ValidRleBitmapWithJumpsLoads) {
    // Bottom row: 2 pixels of 10, a jump 1 right and 1 up, then 3 literal
    // pixels (200, 20, 30) up to the row's end, padded to a word.
    const QByteArray rle("\x02\x0A\x00\x02\x01\x01\x00\x03\xC8\x14\x1E\x00\x00\x01", 14);
    const TempFolder folder;
    // The palette MakeRle8Bmp writes maps an index to the grey of that level, which the grey
    // lambda below relies on.
    const Picture p = LoadPicture(folder.write("rle.bmp", MakeRle8Bmp(6, 2, rle)), 1);
    const auto grey = [](int v) { return PackColour(v, v, v); };
    // The pixels the jump skips are not checked, only those that were written.
    EXPECT_EQ(p.canvas.pixel(0, 1), grey(10));
    EXPECT_EQ(p.canvas.pixel(1, 1), grey(10));
    EXPECT_EQ(p.canvas.pixel(3, 0), grey(200));
    EXPECT_EQ(p.canvas.pixel(4, 0), grey(20));
    EXPECT_EQ(p.canvas.pixel(5, 0), grey(30));
    EXPECT_TRUE(MarginsWhite(p));
}

// The profile must come back byte for byte, whatever its contents.
TEST(LoadPicture, JpegColourProfileIsKept) {
    // An empty profile would make the equality below prove nothing, hence the assertion.
    const QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
    ASSERT_FALSE(profile.isEmpty());
    const TempFolder folder;
    const Picture p =
        LoadPicture(folder.write("icc.jpg", EncodeJpeg(PatternCanvas(8, 8), 85, profile)));
    EXPECT_EQ(p.iccProfile, profile);
}

}  // namespace
}  // namespace tolvane::pictures
