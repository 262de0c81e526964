// Files that everyday viewers show although they bend the rules: the BMP
// header sizes and bit-field layouts in use, GIF frames beyond the logical
// screen, JPEGs with harmless warnings or further images behind them. And
// the line beyond which a file is still refused: data that is missing.

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <vector>

#include "PictureFiles.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

using namespace tolvane::picturetest;
using testing::FailureOf;
using testing::SameCanvas;
using testing::TempFolder;

// A pixel of the BMP source pictures: colour and alpha.
struct Rgba {
    int r, g, b, a;
};

Rgba SourcePixel(int x, int y) {
    // Full range in every channel, white and black included, and alpha
    // opaque, clear and in between.
    static const int kLevels[] = {0, 255, 37, 128, 201};
    static const int kAlphas[] = {255, 0, 170, 255, 85};
    return {kLevels[(x + y) % 5], kLevels[(2 * x + y) % 5], kLevels[(x + 3 * y) % 5],
            kAlphas[(x + 2 * y) % 5]};
}

int ChannelWidth(std::uint32_t mask) {
    return std::popcount(mask);
}

// The stored value of an 8-bit level in a channel of the mask's width.
std::uint32_t Quantise(int level, std::uint32_t mask) {
    if (mask == 0) return 0;
    const std::uint32_t top = (std::uint32_t{1} << ChannelWidth(mask)) - 1;
    return ((static_cast<std::uint32_t>(level) * top + 127) / 255) << std::countr_zero(mask);
}

// What a stored value comes back as: scaled exactly onto 0 to 255.
int Expand(int level, std::uint32_t mask) {
    const std::uint32_t top = (std::uint32_t{1} << ChannelWidth(mask)) - 1;
    const std::uint32_t stored = (static_cast<std::uint32_t>(level) * top + 127) / 255;
    return static_cast<int>((stored * 255 + top / 2) / top);
}

struct BmpShape {
    const char* what;
    int headerSize;
    int bits;
    int compression;                // 0, 3 or 6
    std::uint32_t masks[4];         // red, green, blue, alpha; all 0 for 24 bits
    bool masksAfterHeader = false;  // a 40-byte header: the masks follow it
    bool topDown = false;
};

constexpr int kWidth = 7, kHeight = 5;

QByteArray MakeBmp(const BmpShape& shape) {
    QByteArray pixels;
    const int pixelBytes = shape.bits / 8;
    for (int row = 0; row < kHeight; ++row) {
        const int y = shape.topDown ? row : kHeight - 1 - row;
        QByteArray line;
        for (int x = 0; x < kWidth; ++x) {
            const Rgba p = SourcePixel(x, y);
            if (shape.bits == 24) {
                line += static_cast<char>(p.b);
                line += static_cast<char>(p.g);
                line += static_cast<char>(p.r);
                continue;
            }
            const std::uint32_t v = Quantise(p.r, shape.masks[0]) | Quantise(p.g, shape.masks[1]) |
                                    Quantise(p.b, shape.masks[2]) | Quantise(p.a, shape.masks[3]);
            for (int i = 0; i < pixelBytes; ++i) line += static_cast<char>(v >> (8 * i));
        }
        while (line.size() % 4 != 0) line += '\0';
        pixels += line;
    }

    QByteArray info;
    if (shape.headerSize == 12) {
        AppendU32(info, 12);
        AppendU16(info, kWidth);
        AppendU16(info, kHeight);
        AppendU16(info, 1);
        AppendU16(info, static_cast<std::uint32_t>(shape.bits));
    } else {
        AppendU32(info, static_cast<std::uint32_t>(shape.headerSize));
        AppendU32(info, kWidth);
        AppendU32(info, static_cast<std::uint32_t>(shape.topDown ? -kHeight : kHeight));
        AppendU16(info, 1);
        AppendU16(info, static_cast<std::uint32_t>(shape.bits));
        AppendU32(info, static_cast<std::uint32_t>(shape.compression));
        AppendU32(info, static_cast<std::uint32_t>(pixels.size()));
        AppendU32(info, 2835);
        AppendU32(info, 2835);
        AppendU32(info, 0);
        AppendU32(info, 0);
        for (const std::uint32_t mask : shape.masks) AppendU32(info, mask);
        info.append(200, '\0');
        info.truncate(shape.headerSize);
        if (shape.headerSize >= 108) info.replace(56, 4, "BGRs");  // sRGB
    }
    QByteArray masks;
    if (shape.masksAfterHeader && shape.headerSize == 52) {
        AppendU32(masks, shape.masks[3]);  // the alpha mask, which the header has no room for
    } else if (shape.masksAfterHeader) {
        for (int i = 0; i < (shape.compression == 6 ? 4 : 3); ++i) AppendU32(masks, shape.masks[i]);
    }
    QByteArray bmp("BM");
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + masks.size());
    AppendU32(bmp, offset + static_cast<std::uint32_t>(pixels.size()));
    AppendU32(bmp, 0);
    AppendU32(bmp, offset);
    return bmp + info + masks + pixels;
}

Colour ExpectedBmpPixel(const BmpShape& shape, int x, int y) {
    const Rgba p = SourcePixel(x, y);
    if (shape.bits == 24) return PackColour(p.r, p.g, p.b);
    const int a = shape.masks[3] ? Expand(p.a, shape.masks[3]) : 255;
    const auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return PackColour(over(Expand(p.r, shape.masks[0])), over(Expand(p.g, shape.masks[1])),
                      over(Expand(p.b, shape.masks[2])));
}

TEST(LenientPictures, EveryBmpHeaderAndBitFieldLayoutLoads) {
    constexpr std::uint32_t k555[] = {0x7C00, 0x03E0, 0x001F, 0};
    constexpr std::uint32_t k565[] = {0xF800, 0x07E0, 0x001F, 0};
    constexpr std::uint32_t k5551[] = {0x7C00, 0x03E0, 0x001F, 0x8000};
    constexpr std::uint32_t k4444[] = {0x0F00, 0x00F0, 0x000F, 0xF000};
    constexpr std::uint32_t k888[] = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    constexpr std::uint32_t k8888[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    constexpr std::uint32_t kWide[] = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
    const auto shape = [](const char* what, int header, int bits, int compression,
                          const std::uint32_t(&masks)[4], bool after = false,
                          bool topDown = false) {
        BmpShape s{what, header, bits, compression, {}, after, topDown};
        std::copy(std::begin(masks), std::end(masks), s.masks);
        return s;
    };
    constexpr std::uint32_t kNone[] = {0, 0, 0, 0};
    const BmpShape cases[] = {
        shape("OS/2 1.x, 12 bytes", 12, 24, 0, kNone),
        shape("OS/2 1.x, 16 bits: 5-5-5", 12, 16, 0, k555),
        shape("OS/2 2.x, 16 bytes", 16, 24, 0, kNone),
        shape("OS/2 2.x, 24 bytes", 24, 24, 0, kNone),
        shape("OS/2 2.x, 64 bytes", 64, 24, 0, kNone),
        shape("Windows 3, top-down", 40, 24, 0, kNone, false, true),
        shape("16 bits without masks: 5-5-5", 40, 16, 0, k555),
        shape("16 bits, 5-6-5 after the header", 40, 16, 3, k565, true),
        shape("32 bits, masks after the header", 40, 32, 3, k888, true),
        shape("16 bits, 5-5-5-1, compression 6", 40, 16, 6, k5551, true),
        shape("32 bits with alpha, compression 6", 40, 32, 6, k8888, true),
        shape("52 bytes, 5-6-5", 52, 16, 3, k565),
        shape("52 bytes, 5-5-5-1, compression 6: the alpha mask after it", 52, 16, 6, k5551, true),
        shape("56 bytes, 5-5-5-1", 56, 16, 3, k5551),
        shape("56 bytes, 4-4-4-4", 56, 16, 3, k4444),
        shape("56 bytes, 8-8-8-8", 56, 32, 3, k8888),
        shape("version 4, 5-5-5-1", 108, 16, 3, k5551),
        shape("version 4, 4-4-4-4, top-down", 108, 16, 3, k4444, false, true),
        shape("version 5, 8-8-8-8", 124, 32, 3, k8888),
        shape("version 5, 10-10-10-2", 124, 32, 3, kWide),
    };
    const TempFolder folder;
    for (const BmpShape& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.write(QStringLiteral("layout.bmp"), MakeBmp(c));
        try {
            const Picture p = LoadPicture(path, 3);
            ASSERT_EQ(p.imageWidth, kWidth);
            ASSERT_EQ(p.imageHeight, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    ASSERT_EQ(p.canvas.pixel(x, y), ExpectedBmpPixel(c, x, y))
                        << "pixel " << x << "," << y;
                }
            }
            EXPECT_EQ(p.canvas.pixel(kWidth + 1, kHeight + 1), kWhite);
        } catch (const Failure& f) {
            ADD_FAILURE() << f.what();
        }
    }
}

// Masks that would lie past the end of the file are refused, never read.
TEST(LenientPictures, BmpMasksPastTheEndAreRefused) {
    constexpr std::uint32_t k5551[] = {0x7C00, 0x03E0, 0x001F, 0x8000};
    const TempFolder folder;
    for (const int header : {40, 52}) {
        SCOPED_TRACE(header);
        BmpShape shape{"", header, 16, 6, {}, true, false};
        std::copy(std::begin(k5551), std::end(k5551), shape.masks);
        QByteArray cut = MakeBmp(shape).left(14 + header);
        PutU32(cut, 14 + 20, 0);  // no size of the pixels to give the cut away first
        const std::string why =
            FailureOf([&] { LoadPicture(folder.write(QStringLiteral("cut.bmp"), cut)); }).what;
        EXPECT_NE(why.find("the colour masks are missing"), std::string::npos) << why;
    }
}

// A writer that declares an alpha mask but leaves the channel nought means
// an opaque picture, not an invisible one.
TEST(LenientPictures, BmpAlphaThatIsNoughtEverywhereIsOpaque) {
    BmpShape opaque{"", 124, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, false, false};
    QByteArray bmp = MakeBmp(opaque);
    PutU32(bmp, 14 + 52, 0xFF000000);  // the alpha mask, over bytes that are all 0
    const TempFolder folder;
    const Picture p = LoadPicture(folder.write(QStringLiteral("unused-alpha.bmp"), bmp));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(p.canvas.pixel(x, y), ExpectedBmpPixel(opaque, x, y));
    }
}

QImage IndexedPattern(int width, int height) {
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorCount(256);
    for (int i = 0; i < 256; ++i) image.setColor(i, qRgb(i, 255 - i, (i * 5) & 0xFF));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, static_cast<uint>((x * 11 + y * 17) & 0xFF));
    }
    return image;
}

TEST(LenientPictures, GifFramesBeyondTheScreenAreClippedToIt) {
    constexpr qsizetype kFrame = 13 + 768;  // the image descriptor, after the global table
    const QImage frame = IndexedPattern(20, 12);
    struct Case {
        const char* what;
        int screenWidth, screenHeight;
        int left, top;
    };
    const Case cases[] = {
        {"wider and taller than the screen", 15, 9, 0, 0},
        {"pushed out to the right and down", 20, 12, 6, 4},
        {"both", 18, 10, 3, 2},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray gif = MakeGif(frame);
        PutU16(gif, 6, static_cast<std::uint32_t>(c.screenWidth));
        PutU16(gif, 8, static_cast<std::uint32_t>(c.screenHeight));
        PutU16(gif, kFrame + 1, static_cast<std::uint32_t>(c.left));
        PutU16(gif, kFrame + 3, static_cast<std::uint32_t>(c.top));
        try {
            const Picture p = LoadPicture(folder.write(QStringLiteral("beyond.gif"), gif), 2);
            ASSERT_EQ(p.imageWidth, c.screenWidth);
            ASSERT_EQ(p.imageHeight, c.screenHeight);
            // The frame stays where it was put; what lies beyond is cut away.
            for (int y = c.top; y < c.screenHeight; ++y) {
                for (int x = c.left; x < c.screenWidth; ++x) {
                    const QRgb want = frame.pixel(x - c.left, y - c.top);
                    ASSERT_EQ(p.canvas.pixel(x, y),
                              PackColour(qRed(want), qGreen(want), qBlue(want)))
                        << x << "," << y;
                }
            }
            EXPECT_EQ(p.canvas.pixel(c.screenWidth + 1, 0), kWhite);
        } catch (const Failure& f) {
            ADD_FAILURE() << f.what();
        }
    }

    // A frame far beyond a small screen is no reason to draw a huge one:
    // the picture Qt's reader would draw is held to the limits.
    QByteArray far = MakeGif(frame);
    PutU16(far, kFrame + 1, 65000);
    PutU16(far, kFrame + 3, 65000);
    EXPECT_EQ(FailureOf([&] { LoadPicture(folder.write(QStringLiteral("far.gif"), far)); }),
              "Invalid picture (far.gif is too large: 65020 x 65012 pixels)");
    // Nor is a frame reaching past what a GIF's screen can measure, though
    // within the limits: it was drawn on a screen of the size wrapped round.
    QByteArray wrapped = MakeGif(frame);
    PutU16(wrapped, kFrame + 1, 65530);
    EXPECT_EQ(FailureOf([&] { LoadPicture(folder.write(QStringLiteral("wrap.gif"), wrapped)); }),
              "Invalid picture (wrap.gif is too large: 65550 x 12 pixels)");
}

// An encoder may fill the code table and go on without a clear code (the
// "deferred clear"): every code of the full table stays defined.
TEST(LenientPictures, AGifWhoseCodeTableFillsWithoutAClearLoads) {
    // Minimum code size 2: codes 0 to 3 are the colours, 4 clears, 5 ends.
    QByteArray codes;
    std::uint32_t bits = 0;
    int count = 0;
    int width = 3, next = 5;
    bool full = false;
    const auto put = [&](int code) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            codes += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
        // The width a decoder reads the next code with.
        if (code == 4 || full) return;
        if (++next >= (1 << width)) {
            if (width == 12) {
                full = true;
            } else {
                ++width;
            }
        }
    };
    put(4);
    // Each colour after the first defines a string of two; 4091 of them
    // fill the table up to code 4095.
    int pixels = 0;
    for (int i = 0; i < 4091; ++i, ++pixels) put(i % 4);
    ASSERT_TRUE(full);
    put(4095);  // the last string defined: two pixels
    pixels += 2;
    put(5);
    if (count > 0) codes += static_cast<char>(bits & 0xFF);

    QByteArray gif("GIF89a");
    AppendU16(gif, static_cast<std::uint32_t>(pixels));
    AppendU16(gif, 1);
    gif += static_cast<char>(0x81);  // a global table of four colours
    gif += QByteArray(2, '\0');
    gif += QByteArray("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    gif += ',';
    AppendU16(gif, 0);
    AppendU16(gif, 0);
    AppendU16(gif, static_cast<std::uint32_t>(pixels));
    AppendU16(gif, 1);
    gif += '\0';
    gif += '\x02';
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    gif += '\0';
    gif += ';';
    const TempFolder folder;
    try {
        const Picture p = LoadPicture(folder.write(QStringLiteral("full.gif"), gif));
        EXPECT_EQ(p.imageWidth, 4093);
        EXPECT_EQ(p.imageHeight, 1);
        // Code 4095 was defined by the 4091st colour put (2) after the one
        // before it (1): red, then green.
        EXPECT_EQ(p.canvas.pixel(4091, 0), PackColour(255, 0, 0));
        EXPECT_EQ(p.canvas.pixel(4092, 0), PackColour(0, 255, 0));
    } catch (const Failure& f) {
        ADD_FAILURE() << f.what();
    }
}

Canvas DecodedJpeg(const QByteArray& jpeg, const TempFolder& folder) {
    return LoadPicture(folder.write(QStringLiteral("reference.jpg"), jpeg)).canvas.Clone();
}

TEST(LenientPictures, JpegsWithHarmlessWarningsOrMoreImagesLoadTheirFirstPicture) {
    const QByteArray jpeg = EncodeJpeg(GradientCanvas(48, 40), 90);
    const QByteArray other = EncodeJpeg(GradientCanvas(16, 8), 70);
    const qsizetype dqt = jpeg.indexOf("\xFF\xDB");
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    ASSERT_GT(dqt, 0);
    ASSERT_GT(sos, dqt);
    QByteArray unknownApp(
        "\xFF\xE9\x00\x06"
        "ABCD",
        8);  // APP9, of nobody's
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"extraneous bytes before a marker", QByteArray(jpeg).insert(dqt, QByteArray(5, '\0'))},
        {"stray padding before the end marker",
         QByteArray(jpeg).insert(jpeg.size() - 2, QByteArray(3, '\0'))},
        {"an unknown application segment", QByteArray(jpeg).insert(2, unknownApp)},
        {"a second picture behind it (multi-picture file)", jpeg + other},
        {"a gain map and padding behind it", jpeg + other + QByteArray(64, '\0')},
        {"only the end marker missing", jpeg.left(jpeg.size() - 2)},
    };
    const TempFolder folder;
    const Canvas expected = DecodedJpeg(jpeg, folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const Picture p = LoadPicture(folder.write(QStringLiteral("lenient.jpg"), c.bytes));
            EXPECT_TRUE(SameCanvas(expected, p.canvas));
        } catch (const Failure& f) {
            ADD_FAILURE() << f.what();
        }
    }
}

TEST(LenientPictures, JpegsWhoseDataEndsEarlyAreStillRefused) {
    const QByteArray jpeg = EncodeJpeg(GradientCanvas(64, 64), 90);
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    const qsizetype middle = sos + (jpeg.size() - sos) / 2;
    struct Case {
        const char* file;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"cut.jpg", jpeg.left(middle)},
        {"cut-and-ended.jpg", jpeg.left(middle) + QByteArray("\xFF\xD9", 2)},
        // Extraneous bytes elsewhere do not excuse missing data.
        {"cut-with-padding.jpg", QByteArray(jpeg.left(middle)).insert(sos, QByteArray(4, '\0'))},
        {"cut-before-a-second-picture.jpg", jpeg.left(middle) + jpeg},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        const std::string failure =
            FailureOf([&] { LoadPicture(folder.write(QString::fromLatin1(c.file), c.bytes), 14); });
        EXPECT_TRUE(failure.starts_with(std::string("Invalid picture (") + c.file + " is damaged"))
            << c.file << ": " << failure;
    }
}

}  // namespace
}  // namespace tolvane::pictures
