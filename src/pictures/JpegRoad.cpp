// Which road a JPEG source's JPEG result takes: from its coefficients, or
// from its decoded pixels. Judged from the marker segments (ScanJpeg) and
// the frame header as libjpeg reads it, without decoding a scan, so that
// the judgement costs next to nothing beside either road.

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <utility>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"
#include "render/modDropShadow.h"

namespace tolvane::pictures {

namespace {

// libjpeg's largest side, which EncodeJpeg keeps to as well.
constexpr std::int64_t kMaxJpegSide = 65500;

// The header reader's errors come back through longjmp; its warnings are
// counted (the coefficient road gives up at any of them).
struct HeaderTrap {
    jpeg_error_mgr manager{};  // first: libjpeg's err points here
    std::jmp_buf jump{};
    int warnings = 0;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<HeaderTrap*>(info->err)->jump, 1);
}

void CountWarning(j_common_ptr info, int level) {
    if (level < 0) ++reinterpret_cast<HeaderTrap*>(info->err)->warnings;
}

// A decompressor that has read the header, destroyed with its owner.
struct HeaderReader {
    HeaderReader() = default;
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;
    ~HeaderReader() {
        if (created) jpeg_destroy_decompress(&info);
    }
    jpeg_decompress_struct info{};
    HeaderTrap trap;
    bool created = false;
};

// Reads the header up to the first scan; false when libjpeg refuses it.
// Keeps no object with a destructor on its frame (longjmp).
bool ReadHeader(const QByteArray& bytes, HeaderReader& reader) {
    if (setjmp(reader.trap.jump)) return false;
    reader.info.err = jpeg_std_error(&reader.trap.manager);
    reader.trap.manager.error_exit = JumpBack;
    reader.trap.manager.emit_message = CountWarning;
    reader.trap.manager.output_message = [](j_common_ptr) {};
    reader.created = true;  // destroying a half-created decompressor is safe
    jpeg_create_decompress(&reader.info);
    jpeg_mem_src(&reader.info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    return jpeg_read_header(&reader.info, TRUE) == JPEG_HEADER_OK;
}

JpegRoadChoice Pixels(QString reason) {
    return {JpegRoad::Pixels, std::move(reason)};
}

QString ColourSpaceName(J_COLOR_SPACE space, int components) {
    switch (space) {
        case JCS_RGB:
            return QStringLiteral("stored as RGB");
        case JCS_CMYK:
            return QStringLiteral("CMYK");
        case JCS_YCCK:
            return QStringLiteral("YCCK");
        default:
            return QStringLiteral("%1 components").arg(components);
    }
}

// The coefficient arrays of a picture of this size with the source's
// sampling, in whole MCUs of each component (as libjpeg holds them).
std::uint64_t ArrayBytes(const jpeg_decompress_struct& info, std::int64_t width,
                         std::int64_t height) {
    std::uint64_t total = 0;
    const auto maxH = static_cast<std::uint64_t>(info.max_h_samp_factor);
    const auto maxV = static_cast<std::uint64_t>(info.max_v_samp_factor);
    for (int c = 0; c < info.num_components; ++c) {
        const auto h = static_cast<std::uint64_t>(info.comp_info[c].h_samp_factor);
        const auto v = static_cast<std::uint64_t>(info.comp_info[c].v_samp_factor);
        const std::uint64_t wide =
            (static_cast<std::uint64_t>(width) * h + 8 * maxH - 1) / (8 * maxH);
        const std::uint64_t high =
            (static_cast<std::uint64_t>(height) * v + 8 * maxV - 1) / (8 * maxV);
        total += (wide + h - 1) / h * h * ((high + v - 1) / v * v) * sizeof(JBLOCK);
    }
    return total;
}

}  // namespace

JpegRoadChoice ChooseJpegRoad(const QByteArray& source, int shadowWidth) {
    if (SniffFormat(source) != PictureFormat::Jpeg) return Pixels(QStringLiteral("not a JPEG"));
    if (shadowWidth < 1) return Pixels(QStringLiteral("no shadow"));
    if (shadowWidth > modDropShadow::kMaxShadowWidth)
        return Pixels(QStringLiteral("a shadow wider than %1").arg(modDropShadow::kMaxShadowWidth));

    const detail::JpegFacts facts = detail::ScanJpeg(source, false);
    switch (facts.frameMarker) {
        case 0xC0:  // baseline
        case 0xC1:  // extended sequential
        case 0xC2:  // progressive
            break;
        case 0:
            return Pixels(QStringLiteral("no frame header"));
        case 0xC3:
            return Pixels(QStringLiteral("lossless"));
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return Pixels(QStringLiteral("hierarchical"));
        default:
            return Pixels(QStringLiteral("arithmetic coding"));
    }
    if (facts.precision != 8) return Pixels(QStringLiteral("%1-bit samples").arg(facts.precision));
    if (facts.orientation != 1)
        return Pixels(QStringLiteral("EXIF orientation %1").arg(facts.orientation));
    if (!facts.scansComplete) return Pixels(QStringLiteral("scans incomplete"));

    HeaderReader reader;
    if (!ReadHeader(source, reader)) return Pixels(QStringLiteral("header unreadable"));
    if (reader.trap.warnings > 0) return Pixels(QStringLiteral("header warnings"));
    const jpeg_decompress_struct& info = reader.info;
    if (info.data_precision != 8)
        return Pixels(QStringLiteral("%1-bit samples").arg(info.data_precision));
    if (info.arith_code) return Pixels(QStringLiteral("arithmetic coding"));

    // The luma's MCU: the grey component's blocks lie on the 8 x 8 grid
    // whatever its sampling factors say.
    int mcuWidth = 8, mcuHeight = 8;
    if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) {
        const jpeg_component_info* c = info.comp_info;
        if (c[0].h_samp_factor > 2 || c[0].v_samp_factor > 2 || c[1].h_samp_factor != 1 ||
            c[1].v_samp_factor != 1 || c[2].h_samp_factor != 1 || c[2].v_samp_factor != 1) {
            return Pixels(QStringLiteral("sampled %1x%2, %3x%4, %5x%6")
                              .arg(c[0].h_samp_factor)
                              .arg(c[0].v_samp_factor)
                              .arg(c[1].h_samp_factor)
                              .arg(c[1].v_samp_factor)
                              .arg(c[2].h_samp_factor)
                              .arg(c[2].v_samp_factor));
        }
        mcuWidth = 8 * c[0].h_samp_factor;
        mcuHeight = 8 * c[0].v_samp_factor;
    } else if (!(info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE)) {
        return Pixels(ColourSpaceName(info.jpeg_color_space, info.num_components));
    }

    const std::int64_t width = info.image_width;
    const std::int64_t height = info.image_height;
    if (width < 1 || height < 1) return Pixels(QStringLiteral("no pixels"));
    // The loader's limits (CheckPictureSize), EncodeJpeg's, and the
    // coefficient arrays' of the result (which hold the source's too).
    const std::int64_t resultWidth = width + shadowWidth;
    const std::int64_t resultHeight = height + shadowWidth;
    const std::int64_t stride = (resultWidth * 3 + 3) & ~std::int64_t{3};
    if (width * height > kMaxPicturePixels || stride * resultHeight > kMaxDecodedBytes ||
        resultWidth > kMaxJpegSide || resultHeight > kMaxJpegSide ||
        resultWidth * resultHeight > kMaxPicturePixels ||
        facts.coefficientBytes > static_cast<std::uint64_t>(kMaxDecodedBytes) ||
        ArrayBytes(info, resultWidth, resultHeight) >
            static_cast<std::uint64_t>(kMaxDecodedBytes)) {
        return Pixels(QStringLiteral("too large"));
    }
    // At least one MCU inside the last MCU column and row.
    if ((width - 1) / mcuWidth < 1 || (height - 1) / mcuHeight < 1)
        return Pixels(QStringLiteral("too small"));
    return {JpegRoad::Coefficients, QString()};
}

}  // namespace tolvane::pictures
