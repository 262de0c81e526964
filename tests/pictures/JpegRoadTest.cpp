// Which road a JPEG source's result takes: the coefficients only for the
// sources ShadowedJpegFromCoefficients can make a result of, the pixels
// for everything else, and the two always agree.

#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pictures/PictureCodecs.h"
#include "pictures/PictureFiles.h"
#include "pictures/Pictures.h"
#include "render/Canvas.h"

namespace tolvane::pictures {
namespace {

// Sampling factors for the three components, in the order Y, Cb, Cr, that WriteJpeg sets only when
// the stored colour space is JCS_YCbCr. The largest factors fix the MCU: k420 gives luma 2x2 and
// chroma 1x1, so one MCU covers 16 x 16 pixels, while k422 gives 16 x 8, k440 8 x 16 and k444 8 x
// 8.
struct Sampling {
    int h[3];
    int v[3];
};
constexpr Sampling k444{{1, 1, 1}, {1, 1, 1}};
constexpr Sampling k422{{2, 1, 1}, {1, 1, 1}};
constexpr Sampling k440{{1, 1, 1}, {2, 1, 1}};
constexpr Sampling k420{{2, 1, 1}, {2, 1, 1}};
constexpr Sampling k411{{4, 1, 1}, {1, 1, 1}};
// The two chroma components get different factors (2x1 and 1x1), a layout the expectations send to
// the pixels with the reason "sampled 2x2, 2x1, 1x1".
constexpr Sampling kChroma2x1{{2, 2, 1}, {2, 1, 1}};

// The tests build sources with designated initializers, so {} gives the plain file: 67 x 45,
// 4:2:0, baseline Huffman, no restart markers.
struct Source {
    int width = 67;
    int height = 45;
    J_COLOR_SPACE stored = JCS_YCbCr;  // or JCS_GRAYSCALE, JCS_RGB, JCS_CMYK, JCS_YCCK
    Sampling sampling = k420;
    bool progressive = false;
    // Handed to libjpeg's restart_in_rows: 0 writes no restart markers, and any other value starts
    // a new interval every that many MCU rows.
    int restartRows = 0;
    bool arithmetic = false;
};

// A JPEG of a smooth picture written with libjpeg's full interface.
QByteArray WriteJpeg(const Source& s) {
    // The canvas rows are read as three bytes per pixel, which are fed to libjpeg as JCS_EXT_BGR.
    const Canvas canvas = picturetest::GradientCanvas(s.width, s.height);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // jpeg_mem_dest allocates and grows this buffer itself, so it is copied into a QByteArray and
    // freed with std::free only after jpeg_destroy_compress.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(s.width);
    info.image_height = static_cast<JDIMENSION>(s.height);
    const bool four = s.stored == JCS_CMYK || s.stored == JCS_YCCK;
    info.input_components = four ? 4 : 3;
    info.in_color_space = four ? JCS_CMYK : JCS_EXT_BGR;
    // jpeg_set_defaults resets comp_info, so it must come before jpeg_set_colorspace and before
    // the sampling factors written below; otherwise they would be lost.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, s.stored);
    if (s.stored == JCS_YCbCr) {
        for (int c = 0; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = s.sampling.h[c];
            info.comp_info[c].v_samp_factor = s.sampling.v[c];
        }
    }
    // The quality is 85 with force_baseline TRUE, which keeps the quantization tables within 8-bit
    // values.
    jpeg_set_quality(&info, 85, TRUE);
    // jpeg_simple_progression builds its scan script from the component count, so it has to follow
    // jpeg_set_colorspace.
    if (s.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = s.restartRows;
    info.arith_code = s.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    // The row is sized for four bytes per pixel, which fits both layouts; only the stride changes.
    // For example, with four components pixel 2 fills row[8..10] from p[6..8] and row[11] with 40.
    std::vector<unsigned char> row(static_cast<std::size_t>(s.width) * 4);
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* p = canvas.row(static_cast<int>(info.next_scanline));
        for (int x = 0; x < s.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                row[static_cast<std::size_t>((four ? 4 : 3) * x + k)] = p[3 * x + k];
            }
            if (four) row[static_cast<std::size_t>(4 * x + 3)] = 40;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}

// Where the first frame header's marker lies (its 0xFF byte).
qsizetype FrameAt(const QByteArray& jpeg) {
    // Starts after the two-byte SOI and walks marker segments, each with a big-endian length that
    // counts its own two bytes. APP0 at offset 2 with length 16 moves the walk to offset 20. SOF
    // markers are C0 to CF apart from C4, C8 and CC, which are other markers. The walk stops
    // before any scan data because the frame header comes first. It returns -1 when no frame
    // header is found.
    for (qsizetype i = 2; i + 1 < jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return i;
        }
        i += 2 + ((static_cast<unsigned char>(jpeg[i + 2]) << 8) |
                  static_cast<unsigned char>(jpeg[i + 3]));
    }
    return -1;
}

// The file with its frame header's marker, or its precision, or its size
// rewritten: the kinds of JPEG libjpeg here cannot write.
QByteArray WithFrameMarker(QByteArray jpeg, unsigned char marker) {
    // A frame header is laid out as FF, marker, two length bytes, precision, height (two bytes),
    // then width (two bytes), which gives the offsets +1, +4, +5 and +7 used here.
    jpeg[FrameAt(jpeg) + 1] = static_cast<char>(marker);
    return jpeg;
}
QByteArray WithPrecision(QByteArray jpeg, int bits) {
    jpeg[FrameAt(jpeg) + 4] = static_cast<char>(bits);
    return jpeg;
}
QByteArray WithSize(QByteArray jpeg, int width, int height) {
    const qsizetype at = FrameAt(jpeg);
    // The value is passed with its bytes swapped, for example height 3100 = 0x0C1C is passed as
    // 0x1C0C. This gives the frame header its big-endian order through the same writer that the
    // little-endian TIFF below uses. It only holds for sizes up to 0xFFFF.
    picturetest::PutU16(jpeg, at + 5,
                        static_cast<std::uint32_t>(((height & 0xFF) << 8) | (height >> 8)));
    picturetest::PutU16(jpeg, at + 7,
                        static_cast<std::uint32_t>(((width & 0xFF) << 8) | (width >> 8)));
    return jpeg;
}

// EXIF in TIFF form (little-endian): the camera's make, and the
// orientation when it is not 0.
QByteArray ExifTiff(int orientation) {
    // The Make string sits after the header (8 bytes), the entry count (2), 12 bytes per entry and
    // the 4-byte next-IFD offset. With the orientation tag that is 8 + 2 + 24 + 4 = 38.
    const int entries = orientation != 0 ? 2 : 1;
    const std::uint32_t data = 8 + 2 + 12 * static_cast<std::uint32_t>(entries) + 4;
    // "II" marks little-endian TIFF, followed by 42 and the offset 8 of the only IFD.
    QByteArray tiff("II*\0", 4);
    picturetest::AppendU32(tiff, 8);
    picturetest::AppendU16(tiff, static_cast<std::uint32_t>(entries));
    picturetest::AppendU16(tiff, 0x010F);  // Make, ASCII
    picturetest::AppendU16(tiff, 2);
    // The count is 6 because the string is written with its terminating zero. That does not fit
    // the entry's four value bytes, so the entry holds the offset `data`.
    picturetest::AppendU32(tiff, 6);
    picturetest::AppendU32(tiff, data);
    if (orientation != 0) {
        picturetest::AppendU16(tiff, 0x0112);  // Orientation, SHORT
        picturetest::AppendU16(tiff, 3);
        picturetest::AppendU32(tiff, 1);
        // A single SHORT fits inside the entry. Written as a little-endian 32-bit value, it lands
        // in the first two bytes, where a reader looks for it.
        picturetest::AppendU32(tiff, static_cast<std::uint32_t>(orientation));
    }
    // A next-IFD offset of 0 ends the chain.
    picturetest::AppendU32(tiff, 0);
    tiff += QByteArray("Kodak\0", 6);
    return tiff;
}

// The file with an APP1 EXIF segment of `tiff` after its JFIF header.
QByteArray WithExif(const QByteArray& jpeg, const QByteArray& tiff) {
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // The length is written after the payload is known; it counts its own two bytes but not the
    // marker. With orientation 0 the TIFF is 32 bytes, the payload is 38, and the length is 40,
    // stored as 00 28.
    picturetest::AppendU16(segment, 0);
    picturetest::PutU16(segment, 2,
                        static_cast<std::uint32_t>((((payload.size() + 2) & 0xFF) << 8) |
                                                   ((payload.size() + 2) >> 8)));
    // The segment is spliced in at the offset detail::AfterJfif gives, so it follows the JFIF
    // header.
    return jpeg.left(detail::AfterJfif(jpeg)) + segment + payload +
           jpeg.mid(detail::AfterJfif(jpeg));
}

// A valid image that is not a JPEG, used for the "not a JPEG" case.
QByteArray PngFile() {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return picturetest::Encode(image, "png");
}

// Every kind of source: the road it takes, why (a part of the reason for
// the pixels), and ShadowedJpegFromCoefficients agrees: it makes a result
// exactly of the sources sent its way.
TEST(JpegRoad, EachSourceTakesTheRoadItsKindAllows) {
    const QByteArray plain = WriteJpeg({});
    const QByteArray progressive = WriteJpeg({.progressive = true});
    const struct {
        const char* what;
        QByteArray source;
        int width;
        const char* reason;  // nullptr: the coefficients
    } cases[] = {
        {"4:2:0, 67 x 45", plain, 5, nullptr},
        {"4:2:0, 64 x 48 (whole MCUs)", WriteJpeg({.width = 64, .height = 48}), 5, nullptr},
        {"4:2:0, 17 x 17 (one inside MCU)", WriteJpeg({.width = 17, .height = 17}), 14, nullptr},
        {"4:2:0, 16 x 16 (one MCU in all)", WriteJpeg({.width = 16, .height = 16}), 5, "too small"},
        {"4:2:0, 17 x 16", WriteJpeg({.width = 17, .height = 16}), 5, "too small"},
        {"4:2:0, 16 x 17", WriteJpeg({.width = 16, .height = 17}), 5, "too small"},
        {"4:2:0, 1 x 1", WriteJpeg({.width = 1, .height = 1}), 5, "too small"},
        {"4:2:2, 17 x 9", WriteJpeg({.width = 17, .height = 9, .sampling = k422}), 5, nullptr},
        {"4:2:2, 16 x 9", WriteJpeg({.width = 16, .height = 9, .sampling = k422}), 5, "too small"},
        {"4:2:2, 17 x 8", WriteJpeg({.width = 17, .height = 8, .sampling = k422}), 5, "too small"},
        {"4:4:0, 9 x 17", WriteJpeg({.width = 9, .height = 17, .sampling = k440}), 5, nullptr},
        {"4:4:0, 9 x 16", WriteJpeg({.width = 9, .height = 16, .sampling = k440}), 5, "too small"},
        {"4:4:4, 9 x 9", WriteJpeg({.width = 9, .height = 9, .sampling = k444}), 5, nullptr},
        {"4:4:4, 8 x 30", WriteJpeg({.width = 8, .height = 30, .sampling = k444}), 5, "too small"},
        {"4:4:4, 40 x 23", WriteJpeg({.width = 40, .height = 23, .sampling = k444}), 1, nullptr},
        {"grey, 9 x 9", WriteJpeg({.width = 9, .height = 9, .stored = JCS_GRAYSCALE}), 5, nullptr},
        {"grey, 8 x 9", WriteJpeg({.width = 8, .height = 9, .stored = JCS_GRAYSCALE}), 5,
         "too small"},
        {"grey, progressive", WriteJpeg({.stored = JCS_GRAYSCALE, .progressive = true}), 5,
         nullptr},
        {"4:1:1", WriteJpeg({.sampling = k411}), 5, "sampled 4x1"},
        {"chroma sampled 2x1", WriteJpeg({.sampling = kChroma2x1}), 5, "sampled 2x2, 2x1, 1x1"},
        {"stored as RGB", WriteJpeg({.stored = JCS_RGB, .sampling = k444}), 5, "RGB"},
        {"CMYK", WriteJpeg({.stored = JCS_CMYK}), 5, "CMYK"},
        {"YCCK", WriteJpeg({.stored = JCS_YCCK}), 5, "YCCK"},
        {"progressive", progressive, 5, nullptr},
        {"restart intervals", WriteJpeg({.restartRows = 1}), 5, nullptr},
        {"progressive with restart intervals", WriteJpeg({.progressive = true, .restartRows = 2}),
         5, nullptr},
        {"arithmetic coding", WriteJpeg({.arithmetic = true}), 5, "arithmetic"},
        {"progressive arithmetic coding", WriteJpeg({.progressive = true, .arithmetic = true}), 5,
         "arithmetic"},
        {"12-bit", WithPrecision(plain, 12), 5, "12-bit"},
        {"lossless", WithFrameMarker(plain, 0xC3), 5, "lossless"},
        {"hierarchical", WithFrameMarker(plain, 0xC5), 5, "hierarchical"},
        {"hierarchical progressive", WithFrameMarker(progressive, 0xC6), 5, "hierarchical"},
        {"scans missing", progressive.left(progressive.size() / 3), 5, "scans"},
        {"no frame header", plain.left(FrameAt(plain)), 5, "frame"},
        {"too large", WithSize(plain, 65000, 3100), 5, "too large"},
        {"too large with its shadow", WithSize(plain, 65490, 100), 14, "too large"},
        {"a PNG", PngFile(), 5, "not a JPEG"},
        {"empty", QByteArray(), 5, "not a JPEG"},
        {"no shadow", plain, 0, "no shadow"},
        {"a shadow wider than is drawn", plain, 15, "wider"},
    };
    // Across the size cases, the coefficient road is expected only when the picture spans more
    // than one MCU both across and down. 17 x 17 passes at 4:2:0 (16 x 16 MCUs), but 17 x 16 and
    // 16 x 17 do not. Likewise 17 x 9 passes at 4:2:2, while 17 x 8 does not. A width of 0 or 15
    // on the plain file is expected to go to the pixels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The choice carries a road and a reason. The reason must be empty on the coefficient
        // road, and otherwise it must contain the case's expected words.
        const JpegRoadChoice choice = ChooseJpegRoad(c.source, c.width);
        const bool coefficients = c.reason == nullptr;
        EXPECT_EQ(choice.road, coefficients ? JpegRoad::Coefficients : JpegRoad::Pixels)
            << choice.reason.toStdString();
        if (coefficients) {
            EXPECT_TRUE(choice.reason.isEmpty());
        } else {
            EXPECT_TRUE(choice.reason.contains(QLatin1String(c.reason)))
                << choice.reason.toStdString();
        }
        // Given the same source and width, ShadowedJpegFromCoefficients must return a value
        // exactly when the choice is the coefficients. That ties the chooser and the encoder to
        // one rule.
        EXPECT_EQ(ShadowedJpegFromCoefficients(c.source, c.width, 85, {}, {}).has_value(),
                  coefficients);
    }
}

// Orientation 1 leaves the stored picture as it is; every other turns or
// mirrors it, and the coefficients cannot follow.
TEST(JpegRoad, OnlyTheUprightOrientationTakesTheCoefficients) {
    const QByteArray plain = WriteJpeg({});
    // Orientation 0 writes no orientation tag at all, so 0 and 1 are both expected upright.
    // Orientations 2 to 8 must give the exact reason "EXIF orientation N".
    for (int orientation = 0; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QByteArray source = WithExif(plain, ExifTiff(orientation));
        const JpegRoadChoice choice = ChooseJpegRoad(source, 7);
        const bool upright = orientation <= 1;
        EXPECT_EQ(choice.road, upright ? JpegRoad::Coefficients : JpegRoad::Pixels);
        if (!upright) {
            EXPECT_EQ(choice.reason, QStringLiteral("EXIF orientation %1").arg(orientation));
        }
        EXPECT_EQ(ShadowedJpegFromCoefficients(source, 7, 85, {}, {}).has_value(), upright);
    }
}

// Both roads carry the same profile and EXIF: what the loader puts in its
// Picture is what JpegCarried reads.
TEST(JpegRoad, CarriedIsWhatTheLoaderCarries) {
    const QByteArray plain = WriteJpeg({});
    const QByteArray profile = picturetest::IccProfile();
    const QByteArray withProfile = detail::InsertIccProfile(plain, profile);
    QByteArray brokenProfile = withProfile;
    // In an APP2 ICC segment, the 12-byte "ICC_PROFILE\0" identifier is followed by the chunk's
    // sequence number and the chunk count. Setting the sequence number to 2 while the count is 1
    // makes a profile that both readers are expected to drop.
    brokenProfile[brokenProfile.indexOf("ICC_PROFILE") + 12] = 2;  // chunk 2 of 1
    const struct {
        const char* what;
        QByteArray source;
        bool hasProfile;
        bool hasExif;
    } cases[] = {
        {"nothing", plain, false, false},
        {"a profile", withProfile, true, false},
        {"a broken profile", brokenProfile, false, false},
        {"EXIF", WithExif(plain, ExifTiff(0)), false, true},
        {"EXIF turned", WithExif(plain, ExifTiff(6)), false, true},
        {"both", WithExif(withProfile, ExifTiff(1)), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoded Picture and JpegCarried must agree on both fields in every case. This
        // includes the broken profile, which both must leave empty, and turned EXIF, which both
        // must still carry.
        const Picture loaded =
            DecodePicture(c.source, PictureFormat::Jpeg, 3, QStringLiteral("x.jpg"));
        const Carried carried = JpegCarried(c.source);
        EXPECT_EQ(carried.iccProfile, loaded.iccProfile);
        EXPECT_EQ(carried.exif, loaded.exif);
        EXPECT_EQ(carried.iccProfile.isEmpty(), !c.hasProfile);
        EXPECT_EQ(carried.exif.isEmpty(), !c.hasExif);
        if (c.hasProfile) {
            EXPECT_EQ(carried.iccProfile, profile);
        }
    }
}

}  // namespace
}  // namespace tolvane::pictures
