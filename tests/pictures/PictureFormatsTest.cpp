// TIFF, WebP, HEIC and AVIF files written here by the formats' own
// libraries, read back through the loader: the right pixels, upright, the
// colour profile when it describes RGB, bombs refused before any large
// allocation, and pictures of kinds not read told by name.

#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <cstring>
#include <functional>
#include <vector>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"
#include "render/RgbaCanvas.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

using testing::FailureOf;
using testing::TempFolder;

// Every made file is 40 by 20, so a picture turned a quarter comes back 20 by 40.
constexpr int kWidth = 40, kHeight = 20;

// Red on the left half, blue on the right: which way the picture was
// turned shows in where the red ends up.
std::vector<std::uint8_t> HalvesRgba(int alpha = 255) {
    // The left half is opaque red and the right half blue, and every pixel gets the same alpha.
    std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgba[(std::size_t{static_cast<unsigned>(y)} * kWidth + x) * 4];
            const bool left = x < kWidth / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return rgba;
}

// A minimal but sound ICC profile header of the given colour space.
QByteArray Profile(const char* space) {
    // A 128-byte header, then a tag count of one and a single 12-byte tag entry. The size goes at
    // 0, the colour space at 16 and the acsp signature at 36. The desc entry points at offset 128
    // with a length of 4.
    QByteArray p(132 + 12, '\0');
    const auto put32 = [&p](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(0, static_cast<std::uint32_t>(p.size()));
    std::memcpy(p.data() + 16, space, 4);
    std::memcpy(p.data() + 36, "acsp", 4);
    put32(128, 1);
    std::memcpy(p.data() + 132, "desc", 4);
    put32(136, 128);
    put32(140, 4);
    return p;
}

// ------------------------------------------------------------------ TIFF

struct TiffLayout {
    // Only 8 and 16 are handled: fill writes bits / 8 bytes a sample, and samplesOf uses 65535 as
    // full scale only for 16.
    int bits = 8;
    bool cmyk = false;
    bool tiled = false;
    // A TIFF orientation value, where 1 means upright as stored.
    int orientation = 1;
    QByteArray profile = {};
    bool jpeg = false;  // JPEG-compressed strips
};

// libtiff is given a path, so the file is written into the folder and read back whole. Every call
// overwrites made.tif, and the returned bytes are a read of it taken before any later call.
QByteArray MakeTiff(const TempFolder& folder, const TiffLayout& layout) {
    const QString path = folder.file(QStringLiteral("made.tif"));
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    EXPECT_NE(tif, nullptr);
    const int samples = layout.cmyk ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    // Set before any strip is written, so every strip is JPEG-coded.
    if (layout.jpeg) TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (!layout.profile.isEmpty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(layout.profile.size()),
                     layout.profile.constData());
    }
    // One pixel's samples at the full scale of the sample size.
    const std::uint32_t full = layout.bits == 16 ? 65535 : 255;
    const auto samplesOf = [&](int x) {
        const bool left = x < kWidth / 2;
        if (layout.cmyk) {  // red is magenta and yellow, blue cyan and magenta
            return std::vector<std::uint32_t>{left ? 0 : full, full, left ? full : 0, 0};
        }
        return std::vector<std::uint32_t>{left ? full : 0, 0, left ? 0 : full};
    };
    // Puts the samples of a w by h block, whose top-left image pixel is at left, top, into buffer
    // row after row. Samples falling outside the 40 by 20 image are skipped and keep the zeros the
    // caller put there.
    const auto fill = [&](std::vector<std::uint8_t>& buffer, int left, int top, int w, int h) {
        const int bytes = layout.bits / 8;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::vector<std::uint32_t> s = samplesOf(left + x);
                for (int c = 0; c < samples; ++c) {
                    const std::size_t at =
                        ((static_cast<std::size_t>(y) * w + x) * samples + c) * bytes;
                    if (top + y >= kHeight || left + x >= kWidth) continue;
                    // 16-bit samples go in host byte order, which is what libtiff expects of the
                    // data it is handed.
                    if (bytes == 2) {
                        const auto v = static_cast<std::uint16_t>(s[static_cast<std::size_t>(c)]);
                        std::memcpy(&buffer[at], &v, 2);
                    } else {
                        buffer[at] = static_cast<std::uint8_t>(s[static_cast<std::size_t>(c)]);
                    }
                }
            }
        }
    };
    // Tiles of 16 by 16 cover 40 by 20 as 3 across and 2 down. The right column and bottom row of
    // tiles reach past the image and keep their zeroed padding.
    if (layout.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (int top = 0; top < kHeight; top += 16) {
            for (int left = 0; left < kWidth; left += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                fill(tile, left, top, 16, 16);
                TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(left),
                              static_cast<std::uint32_t>(top), 0, 0);
            }
        }
    } else {
        // JPEG strips take a whole 8-row JPEG block, so 20 rows make 3 strips of 8, 8 and 4. Plain
        // strips take 4 rows, making 5 strips.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.jpeg ? 8 : 4);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        for (int y = 0; y < kHeight; ++y) {
            fill(row, 0, y, kWidth, 1);
            TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
        }
    }
    // Closing flushes the directory, so the bytes are read only afterwards.
    TIFFClose(tif);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// ------------------------------------------------------------------ WebP

QByteArray MakeWebp(bool lossless, int alpha) {
    // Quality 90 applies only to the lossy call; alpha is the same for every pixel.
    const std::vector<std::uint8_t> rgba = HalvesRgba(alpha);
    std::uint8_t* out = nullptr;
    const std::size_t size =
        lossless ? WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &out)
                 : WebPEncodeRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, 90, &out);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    WebPFree(out);
    return bytes;
}

// Two frames: the halves, then all green; a viewer shows the first.
QByteArray MakeAnimatedWebp() {
    // Each frame is imported from RGBA and added at timestamps 0 and 100. The final add with no
    // picture closes the animation at 200, and it must come before assembling.
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(kWidth, kHeight, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    std::vector<std::uint8_t> frames[2] = {HalvesRgba(), HalvesRgba()};
    // Starting at 1 and stepping by 4, i - 1, i and i + 1 are the red, green and blue of each
    // pixel. This turns the second frame all green and leaves its alpha at 255.
    for (std::size_t i = 1; i < frames[1].size(); i += 4)
        frames[1][i - 1] = 0, frames[1][i] = 255, frames[1][i + 1] = 0;
    int timestamp = 0;
    for (auto& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = kWidth;
        picture.height = kHeight;
        WebPPictureImportRGBA(&picture, frame.data(), kWidth * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    QByteArray bytes(reinterpret_cast<const char*>(data.bytes), static_cast<qsizetype>(data.size));
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

// ------------------------------------------------------------------ HEIF

QByteArray MakeHeif(heif_compression_format format, int orientation, const QByteArray& profile) {
    // Encodes the halves as 8-bit interleaved RGB at quality 90, with an optional raw profile and
    // an orientation. The context is then written out through a callback that appends to a
    // QByteArray.
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, format, &encoder);
    EXPECT_NE(encoder, nullptr);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, kWidth, kHeight, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const std::vector<std::uint8_t> rgba = HalvesRgba();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Copies the first three bytes of each RGBA pixel and drops the alpha. Rows are
            // addressed by stride, which may exceed 3 * kWidth.
            std::memcpy(plane + y * stride + x * 3, &rgba[(std::size_t(y) * kWidth + x) * 4], 3);
        }
    }
    if (!profile.isEmpty()) {
        heif_image_set_raw_color_profile(image, "prof", profile.constData(),
                                         static_cast<std::size_t>(profile.size()));
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The orientation goes into the file for the reader to apply: the cases expect orientation 6
    // to put the red half on top.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    heif_context_encode_image(context, image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_image_release(image);
    QByteArray bytes;
    // A version 1 writer; the callback appends each piece to the QByteArray passed as its last
    // argument and always reports success.
    heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* out) {
                           static_cast<QByteArray*>(out)->append(static_cast<const char*>(data),
                                                                 static_cast<qsizetype>(size));
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    heif_context_write(context, &writer, &bytes);
    heif_context_free(context);
    return bytes;
}

// ----------------------------------------------------------------- checks

bool Near(Colour c, int r, int g, int b, int slack) {
    // True only when every channel lies within slack of r, g and b.
    return std::abs(RedOf(c) - r) <= slack && std::abs(GreenOf(c) - g) <= slack &&
           std::abs(BlueOf(c) - b) <= slack;
}

// Where the red half lies once the picture is upright.
enum class Red { Left, Top, Right, Bottom };

// Checks the dimensions, swapped when red lies at the top or bottom. It then samples a point
// inside the red half and its mirror through the centre, which lies in the blue half. With red on
// the left of 40 by 20, red is sampled at 10, 10 and blue at 29, 9.
void ExpectHalves(const Picture& picture, Red red, int slack, const std::string& what) {
    const bool across = red == Red::Left || red == Red::Right;
    ASSERT_EQ(picture.imageWidth, across ? kWidth : kHeight) << what;
    ASSERT_EQ(picture.imageHeight, across ? kHeight : kWidth) << what;
    const int w = picture.imageWidth, h = picture.imageHeight;
    // Sample well inside each half.
    const QPoint redAt = red == Red::Left    ? QPoint(w / 4, h / 2)
                         : red == Red::Right ? QPoint(3 * w / 4, h / 2)
                         : red == Red::Top   ? QPoint(w / 2, h / 4)
                                             : QPoint(w / 2, 3 * h / 4);
    const QPoint blueAt(w - 1 - redAt.x(), h - 1 - redAt.y());
    EXPECT_TRUE(Near(picture.canvas.pixel(redAt.x(), redAt.y()), 255, 0, 0, slack)) << what;
    EXPECT_TRUE(Near(picture.canvas.pixel(blueAt.x(), blueAt.y()), 0, 0, 255, slack)) << what;
}

Picture Decode(const QByteArray& bytes) {
    // Decodes from memory after sniffing, so every case also relies on SniffFormat telling the
    // bytes apart.
    return DecodePicture(bytes, SniffFormat(bytes), 0, QStringLiteral("made"));
}

// Orientation 6 puts the stored left edge at the top, and 3 turns the picture half round, so red
// lands on the right.
TEST(NewFormats, AreReadUprightWithTheirPixels) {
    TempFolder folder;
    const QByteArray rgb = Profile("RGB ");
    // slack is the tolerance per channel: 0 for the lossless TIFF and WebP cases, 24 for lossy
    // WebP, and 40 for HEVC and AV1. keepsProfile says whether the RGB profile must come back.
    const struct {
        std::string what;
        std::function<QByteArray()> make;
        PictureFormat format;
        Red red;
        int slack;
        bool keepsProfile;
    } cases[] = {
        {"8-bit TIFF in strips", [&] { return MakeTiff(folder, {}); }, PictureFormat::Tiff,
         Red::Left, 0, false},
        {"TIFF in tiles", [&] { return MakeTiff(folder, {.tiled = true}); }, PictureFormat::Tiff,
         Red::Left, 0, false},
        {"16-bit TIFF", [&] { return MakeTiff(folder, {.bits = 16}); }, PictureFormat::Tiff,
         Red::Left, 0, false},
        {"8-bit CMYK TIFF", [&] { return MakeTiff(folder, {.cmyk = true}); }, PictureFormat::Tiff,
         Red::Left, 0, false},
        {"16-bit CMYK TIFF", [&] { return MakeTiff(folder, {.bits = 16, .cmyk = true}); },
         PictureFormat::Tiff, Red::Left, 0, false},
        {"TIFF turned a quarter",
         [&] { return MakeTiff(folder, {.orientation = 6, .profile = rgb}); }, PictureFormat::Tiff,
         Red::Top, 0, true},
        {"TIFF with a CMYK profile", [&] { return MakeTiff(folder, {.profile = Profile("CMYK")}); },
         PictureFormat::Tiff, Red::Left, 0, false},
        {"lossy WebP", [] { return MakeWebp(false, 255); }, PictureFormat::Webp, Red::Left, 24,
         false},
        {"lossless WebP", [] { return MakeWebp(true, 255); }, PictureFormat::Webp, Red::Left, 0,
         false},
        {"animated WebP", [] { return MakeAnimatedWebp(); }, PictureFormat::Webp, Red::Left, 0,
         false},
        {"HEIC", [&] { return MakeHeif(heif_compression_HEVC, 1, rgb); }, PictureFormat::Heif,
         Red::Left, 40, true},
        {"HEIC turned a quarter", [&] { return MakeHeif(heif_compression_HEVC, 6, {}); },
         PictureFormat::Heif, Red::Top, 40, false},
        {"AVIF turned half", [&] { return MakeHeif(heif_compression_AV1, 3, rgb); },
         PictureFormat::Heif, Red::Right, 40, true},
    };
    // The TIFF cases share made.tif, but each make call has finished reading it before the next
    // one runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = c.make();
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(SniffFormat(bytes), c.format);
        const Picture picture = Decode(bytes);
        ExpectHalves(picture, c.red, c.slack, c.what);
        // Only an RGB profile is kept: the TIFF with a CMYK profile, like every file made without
        // one, must give an empty profile.
        EXPECT_EQ(picture.iccProfile, c.keepsProfile ? rgb : QByteArray());
    }
}

TEST(NewFormats, TransparencyComesOutOverWhite) {
    // Alpha 0 gives pure white. Alpha 128 mixes the red half with white: green and blue come to
    // 255 * 127 / 255 = 127, and red stays 255, within a slack of 2.
    const Picture picture = Decode(MakeWebp(true, 0));
    EXPECT_TRUE(Near(picture.canvas.pixel(5, 5), 255, 255, 255, 0));
    const Picture half = Decode(MakeWebp(true, 128));
    EXPECT_TRUE(Near(half.canvas.pixel(5, 5), 255, 127, 127, 2));
}

TEST(NewFormats, DamagedAndHugeFilesAreRefusedAtNoCost) {
    TempFolder folder;
    const QByteArray tiff = MakeTiff(folder, {});
    QByteArray hugeTiff = tiff;
    // The width and height entries of the first directory, made enormous.
    {
        // Offset 4 holds the first directory's place, which opens with a 16-bit entry count. Each
        // 12-byte entry has its tag, then its type at +2 and its value at +8. Width and height
        // become LONG values of 100000.
        const std::uint32_t ifd = qFromLittleEndian<std::uint32_t>(hugeTiff.constData() + 4);
        const int entries = qFromLittleEndian<std::uint16_t>(hugeTiff.constData() + ifd);
        for (int i = 0; i < entries; ++i) {
            char* entry = hugeTiff.data() + ifd + 2 + 12 * i;
            const int tag = qFromLittleEndian<std::uint16_t>(entry);
            if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) {
                qToLittleEndian<std::uint16_t>(TIFF_LONG, entry + 2);
                qToLittleEndian<std::uint32_t>(100000, entry + 8);
            }
        }
    }
    // A JPEG-compressed TIFF whose first strip is said to be half as long:
    // libjpeg runs out of its data and only warns.
    const QByteArray jpegTiff = MakeTiff(folder, {8, false, false, 1, {}, true});
    // The unaltered JPEG TIFF must decode with no failure, so the failure expected below comes
    // from the shortened strip alone.
    EXPECT_EQ(FailureOf([&] { Decode(jpegTiff); }), "(no failure)");
    QByteArray cutStrip = jpegTiff;
    {
        const std::uint32_t ifd = qFromLittleEndian<std::uint32_t>(cutStrip.constData() + 4);
        const int entries = qFromLittleEndian<std::uint16_t>(cutStrip.constData() + ifd);
        for (int i = 0; i < entries; ++i) {
            char* entry = cutStrip.data() + ifd + 2 + 12 * i;
            if (qFromLittleEndian<std::uint16_t>(entry) != TIFFTAG_STRIPBYTECOUNTS) continue;
            // Three strips: the counts lie elsewhere, as shorts or longs.
            char* first = cutStrip.data() + qFromLittleEndian<std::uint32_t>(entry + 8);
            if (qFromLittleEndian<std::uint16_t>(entry + 2) == TIFF_SHORT) {
                qToLittleEndian<std::uint16_t>(qFromLittleEndian<std::uint16_t>(first) / 2, first);
            } else {
                qToLittleEndian<std::uint32_t>(qFromLittleEndian<std::uint32_t>(first) / 2, first);
            }
        }
    }
    QByteArray hugeWebp = MakeWebp(true, 255);
    const QByteArray webp = hugeWebp;
    const QByteArray heic = MakeHeif(heif_compression_HEVC, 1, {});
    const struct {
        std::string what;
        QByteArray bytes;
        std::string message;
    } cases[] = {
        {"TIFF of 100000 x 100000", hugeTiff, "is too large"},
        {"TIFF cut in half", tiff.left(tiff.size() / 2), "is damaged"},
        {"JPEG TIFF with a strip cut short", cutStrip, "is damaged"},
        {"WebP cut short", webp.left(webp.size() - 10), "is damaged"},
        {"HEIC cut short", heic.left(heic.size() / 2), "is damaged"},
    };
    // Each case must fail with a message containing its phrase; the decode is repeated only to
    // print the whole message.
    for (const auto& c : cases) {
        EXPECT_NE(FailureOf([&] { Decode(c.bytes); }).find(c.message), std::string::npos)
            << c.what << ": " << FailureOf([&] { Decode(c.bytes); });
    }
}

// Only the opening bytes of each kind are given, and the message must name the kind.
TEST(UnreadFormats, AreToldByName) {
    const struct {
        QByteArray head;
        const char* kind;
    } cases[] = {
        {QByteArray("8BPS\0\1", 6), "PSD"},
        {QByteArray("\0\0\0\x0CjP  \r\n\x87\n", 12), "JPEG 2000"},
        {QByteArray("\0\0\0\x0CJXL \r\n\x87\n", 12), "JPEG XL"},
        {QByteArray("P6\n4 4\n255\n"), "PPM"},
        {QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "SVG"},
        {QByteArray("%PDF-1.7\n"), "PDF"},
        {QByteArray("\0\0\0\x18"
                    "ftypcrx \0\0\0\1crx isom",
                    24),
         "Canon CR3 camera raw"},
    };
    for (const auto& c : cases) {
        const std::string message = FailureOf([&] { Decode(c.head); });
        EXPECT_NE(message.find(std::string("is a ") + c.kind +
                               " picture, which this program does not read"),
                  std::string::npos)
            << message;
    }
    // Text that opens with P and a digit, as the PPM case does, still counts as no picture at all.
    EXPECT_NE(std::string(FailureOf([&] {
                  Decode("P1an, not a picture");
              })).find("is not a picture file"),
              std::string::npos);
}

// ------------------------------------------------ PNG and WebP results

// A picture on a transparent ground: colours of their own, and an opacity
// that is whole, half, none, or runs through every value.
RgbaCanvas GroundOf(int alphaKind) {
    // 37 by 23 pixels; pixel x of row y starts at row(y) + 4 * x. Bytes 0 to 2 vary with x and y
    // and wrap modulo 256, while byte 3 takes the opacity. Kind 3 numbers the pixels in reading
    // order modulo 256, so its 851 pixels take every value from 0 to 255.
    RgbaCanvas c(37, 23);
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            std::uint8_t* p = c.row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 11);
            p[2] = static_cast<std::uint8_t>(x * y);
            const int alphas[] = {255, 128, 0, (y * c.width() + x) % 256};
            p[3] = static_cast<std::uint8_t>(alphas[alphaKind]);
        }
    }
    return c;
}

// The data of the first chunk of `type` in a PNG file; empty when none.
QByteArray PngChunk(const QByteArray& png, const char* type) {
    // Walks the chunks from the end of the 8-byte signature. Each chunk has a big-endian length, a
    // type, its data and a CRC, 12 bytes beyond the data. The walk stops at the first match or
    // when fewer than 12 bytes remain.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto length = static_cast<qsizetype>(detail::ReadU32BE(png.constData() + at));
        if (png.mid(at + 4, 4) == type) return png.mid(at + 8, length);
        at += length + 12;
    }
    return {};
}

// A PNG result read back by the program's own loader is its picture laid on
// white byte for byte, with every pixel's own colour and opacity kept; its
// profile and EXIF travel in iCCP and eXIf.
TEST(ResultFiles, PngKeepsEveryPixelAndWhatTheSourceCarried) {
    // A whole display profile, as editors write them: libpng checks more of
    // it than a bare header has.
    const QByteArray rgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    const QByteArray exif("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        const RgbaCanvas canvas = GroundOf(kind);
        const QByteArray png = EncodePng(canvas, rgb, exif);
        // Encoding the same canvas twice must give identical bytes.
        EXPECT_EQ(EncodePng(canvas, rgb, exif), png);          // the same bytes every time
        // Bytes 24 and 25 are IHDR's bit depth and colour type, after 8 signature bytes and 4 each
        // for length, type, width and height.
        EXPECT_EQ(png.mid(24, 2), QByteArray("\x08\x06", 2));  // 8 bits, RGBA
        const Picture back = Decode(png);
        EXPECT_TRUE(testing::SameCanvas(LaidOnWhite(canvas), back.canvas));
        // A fully opaque ground must give no separate transparency. Every other kind must come
        // back with the source's RGBA bytes unchanged.
        if (kind == 0) {
            EXPECT_EQ(back.transparency, nullptr);
        } else {
            ASSERT_NE(back.transparency, nullptr);
            EXPECT_EQ(std::memcmp(back.transparency->data(), canvas.data(), canvas.byteSize()), 0);
        }
        EXPECT_EQ(back.iccProfile, rgb);
        EXPECT_EQ(PngChunk(png, "eXIf"), exif);
    }
    // With no profile given, no iCCP chunk is written.
    EXPECT_TRUE(PngChunk(EncodePng(GroundOf(1)), "iCCP").isEmpty());
    // A panorama wider than libpng's own default limit of a million pixels.
    const QByteArray wide = EncodePng(RgbaCanvas(1'000'100, 2));
    // IHDR's width sits at byte 16, after the signature, the length and the type.
    EXPECT_EQ(detail::ReadU32BE(wide.constData() + 16), 1'000'100u);
    EXPECT_EQ(Decode(wide).imageWidth, 1'000'100);
}

// A WebP result keeps the opacity without loss and carries the profile and
// EXIF as chunks of their own; the quality tells in the size.
TEST(ResultFiles, WebpKeepsTheOpacityAndWhatTheSourceCarried) {
    const QByteArray rgb = Profile("RGB ");
    const QByteArray exif("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        const RgbaCanvas canvas = GroundOf(kind);
        // Quality 85, yet each pixel's alpha must come back exactly.
        const QByteArray webp = EncodeWebp(canvas, 85, rgb, exif);
        int width = 0;
        int height = 0;
        uint8_t* decoded = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(webp.constData()),
                                          static_cast<std::size_t>(webp.size()), &width, &height);
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(width, canvas.width());
        ASSERT_EQ(height, canvas.height());
        // Alpha is every fourth byte from 3; the message gives the pixel's index.
        for (std::size_t i = 3; i < canvas.byteSize(); i += 4)
            ASSERT_EQ(decoded[i], canvas.data()[i]) << i / 4;
        WebPFree(decoded);

        const WebPData data{reinterpret_cast<const uint8_t*>(webp.constData()),
                            static_cast<std::size_t>(webp.size())};
        // copy_data 0 makes the mux read webp's bytes in place, so webp must outlive it, and chunk
        // then points into those same bytes.
        WebPMux* mux = WebPMuxCreate(&data, 0);
        ASSERT_NE(mux, nullptr);
        WebPData chunk{};
        ASSERT_EQ(WebPMuxGetChunk(mux, "ICCP", &chunk), WEBP_MUX_OK);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(chunk.bytes),
                             static_cast<qsizetype>(chunk.size)),
                  rgb);
        ASSERT_EQ(WebPMuxGetChunk(mux, "EXIF", &chunk), WEBP_MUX_OK);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(chunk.bytes),
                             static_cast<qsizetype>(chunk.size)),
                  exif);
        WebPMuxDelete(mux);
        EXPECT_EQ(Decode(webp).iccProfile, rgb);
    }
    // On the ground that runs through every opacity, quality 20 must give a smaller file than 100.
    EXPECT_LT(EncodeWebp(GroundOf(3), 20).size(), EncodeWebp(GroundOf(3), 100).size());
}

TEST(ResultFiles, WhatTheFormatsCannotHoldIsRefused) {
    // 16384 is one more than WebP's limit of 16383 pixels a side.
    const RgbaCanvas tooWide(16384, 1);
    const struct {
        const char* what;
        std::function<void()> encode;
    } cases[] = {
        {"empty PNG", [] { EncodePng(RgbaCanvas()); }},
        {"empty WebP", [] { EncodeWebp(RgbaCanvas(), 85); }},
        {"WebP wider than 16383", [&] { EncodeWebp(tooWide, 85); }},
        {"quality above 100", [] { EncodeWebp(GroundOf(0), 101); }},
    };
    for (const auto& c : cases) {
        // Every refusal must come with the same message and the number 2.
        const testing::Caught caught = FailureOf(c.encode);
        EXPECT_EQ(caught.what, "Cannot save the image. GDI+ Error:2") << c.what;
        EXPECT_EQ(caught.number, 2) << c.what;
    }
}

}  // namespace
}  // namespace tolvane::pictures
