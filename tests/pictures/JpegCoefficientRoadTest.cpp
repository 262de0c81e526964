// The shadowed JPEG made from a JPEG's coefficients: as close to the
// rendered canvas as the pixel road's JPEG, its edge blocks exactly what a
// whole-picture encode gives, its inside blocks the source's requantized,
// and every source it must not take refused.

#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
#include <sys/resource.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pictures/PictureCodecs.h"
#include "pictures/PictureFiles.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "render/Canvas.h"
#include "render/modDropShadow.h"

namespace tolvane::pictures {
namespace {

enum class Sampling { S420, S422, S444, Grey };

const char* Name(Sampling s) {
    switch (s) {
        case Sampling::S420:
            return "4:2:0";
        case Sampling::S422:
            return "4:2:2";
        case Sampling::S444:
            return "4:4:4";
        case Sampling::Grey:
            return "grey";
    }
    return "?";
}

// A photograph-like picture: smooth shading, hard-edged shapes and fine
// grain, so that every block has something to lose.
Canvas Photograph(int width, int height) {
    Canvas c = picturetest::GradientCanvas(width, height);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>((seed >> 24) % 17) - 8;
            Colour p = c.pixel(x, y);
            int r = RedOf(p), g = GreenOf(p), b = BlueOf(p);
            if ((x / 5 + y / 7) % 4 == 0) {
                r = 230;
                g = 30;
            }
            if ((x - 20) * (x - 20) + (y - 15) * (y - 15) < 80) b = 20;
            auto clamp = [grain](int v) { return std::clamp(v + grain, 0, 255); };
            c.setPixel(x, y, PackColour(clamp(r), clamp(g), clamp(b)));
        }
    }
    return c;
}

struct SourceOptions {
    Sampling sampling = Sampling::S420;
    int quality = 85;
    bool progressive = false;
    J_COLOR_SPACE stored = JCS_UNKNOWN;  // other than the sampling's: RGB, CMYK
    bool arithmetic = false;
    unsigned restartInterval = 0;  // MCUs
    // An AC table of the encoder's own: the coefficients of 128 to 255
    // (category 8) on a two-bit code, every other symbol on nine bits.
    bool shortCodeForLargeValues = false;
    // Progressive: the DC of all components in one scan, then each
    // component's AC in a scan of its own.
    bool componentsApart = false;
    bool sharedId = false;  // every component named 1
};

// A JPEG of the canvas written with libjpeg's full interface.
QByteArray WriteJpeg(const Canvas& canvas, const SourceOptions& o) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(canvas.width());
    info.image_height = static_cast<JDIMENSION>(canvas.height());
    const bool cmyk = o.stored == JCS_CMYK;
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    if (o.stored != JCS_UNKNOWN) {
        jpeg_set_colorspace(&info, o.stored);
    } else if (o.sampling == Sampling::Grey) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    } else {
        info.comp_info[0].h_samp_factor = o.sampling == Sampling::S444 ? 1 : 2;
        info.comp_info[0].v_samp_factor = o.sampling == Sampling::S420 ? 2 : 1;
    }
    jpeg_set_quality(&info, o.quality, TRUE);
    info.dct_method = o.quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;  // as TurboJPEG chooses
    if (o.progressive) jpeg_simple_progression(&info);
    info.arith_code = o.arithmetic ? TRUE : FALSE;
    info.restart_interval = o.restartInterval;
    std::array<jpeg_scan_info, 1 + MAX_COMPONENTS> scans{};
    if (o.componentsApart) {
        scans[0].comps_in_scan = info.num_components;
        for (int c = 0; c < info.num_components; ++c) {
            scans[0].component_index[c] = c;
            jpeg_scan_info& ac = scans[static_cast<std::size_t>(1 + c)];
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = 1;
            ac.Se = 63;
        }
        info.scan_info = scans.data();
        info.num_scans = 1 + info.num_components;
    }
    if (o.sharedId) {
        for (int c = 0; c < info.num_components; ++c) info.comp_info[c].component_id = 1;
    }
    if (o.shortCodeForLargeValues) {
        JHUFF_TBL* table = info.ac_huff_tbl_ptrs[0];
        std::fill(std::begin(table->bits), std::end(table->bits), 0);
        table->bits[2] = 1;
        table->huffval[0] = 0x08;
        int n = 1;
        for (int symbol = 0; symbol < 256; ++symbol) {
            const int category = symbol & 15;
            if (symbol == 0x08 || category > 10 || (category == 0 && symbol != 0 && symbol != 0xF0))
                continue;
            table->huffval[n++] = static_cast<UINT8>(symbol);
        }
        table->bits[9] = static_cast<UINT8>(n - 1);
        table->sent_table = FALSE;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(canvas.width()) * 4);
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* p = canvas.row(static_cast<int>(info.next_scanline));
        if (cmyk) {
            for (int x = 0; x < canvas.width(); ++x) {
                for (int k = 0; k < 3; ++k)
                    row[4 * x + k] = static_cast<unsigned char>(255 - p[3 * x + k]);
                row[4 * x + 3] = 0;
            }
        } else {
            std::copy(p, p + 3 * canvas.width(), row.begin());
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

// The quantized coefficients of a JPEG, block by block, and its tables.
struct Blocks {
    struct Component {
        int wide = 0, high = 0;  // blocks holding the picture
        int h = 1, v = 1;
        std::vector<std::array<JCOEF, 64>> blocks;  // wide x high
        std::array<int, 64> table{};
        const JCOEF* at(int x, int y) const {
            return blocks[static_cast<std::size_t>(y) * static_cast<std::size_t>(wide) +
                          static_cast<std::size_t>(x)]
                .data();
        }
    };
    std::vector<Component> components;
    bool progressive = false;
};

Blocks ReadBlocks(const QByteArray& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    Blocks result;
    result.progressive = info.progressive_mode != 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        Blocks::Component out;
        out.wide = static_cast<int>(comp.width_in_blocks);
        out.high = static_cast<int>(comp.height_in_blocks);
        out.h = comp.h_samp_factor;
        out.v = comp.v_samp_factor;
        for (int k = 0; k < 64; ++k)
            out.table[static_cast<std::size_t>(k)] = comp.quant_table->quantval[k];
        for (int y = 0; y < out.high; ++y) {
            JBLOCKARRAY row =
                info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c],
                                             static_cast<JDIMENSION>(y), 1, FALSE);
            for (int x = 0; x < out.wide; ++x) {
                std::array<JCOEF, 64> block{};
                std::copy(row[0][x], row[0][x] + 64, block.begin());
                out.blocks.push_back(block);
            }
        }
        result.components.push_back(std::move(out));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return result;
}

Canvas Decoded(const QByteArray& jpeg) {
    return DecodePicture(jpeg, PictureFormat::Jpeg, 0, QStringLiteral("result")).canvas;
}

// How close a decoded result is to the canvas it stands for, over the
// whole picture, over the shadow's strips short of the column and row next
// to the picture, and over that column and row (which a decoder's chroma
// upsampling colours a little from the picture's last chroma samples).
struct Closeness {
    double psnr = 0;
    int worst = 0;
    double stripsPsnr = 0;
    int stripsWorst = 0;
    double beyondPsnr = 0;  // the strips short of the column and row beside
    int beyondWorst = 0;
    int besideWorst = 0;
};

double Psnr(double squares, double count) {
    if (squares == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * count / squares);
}

Closeness Compare(const Canvas& expected, const Canvas& actual, int imageWidth, int imageHeight) {
    Closeness c;
    double all = 0, strips = 0, allCount = 0, stripsCount = 0, beyond = 0, beyondCount = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const bool strip = x >= imageWidth || y >= imageHeight;
            const bool beside = x == imageWidth || y == imageHeight;
            for (int k = 0; k < 3; ++k) {
                const int d = expected.row(y)[3 * x + k] - actual.row(y)[3 * x + k];
                all += d * d;
                allCount += 1;
                c.worst = std::max(c.worst, std::abs(d));
                if (beside) c.besideWorst = std::max(c.besideWorst, std::abs(d));
                if (strip && !beside) {
                    beyond += d * d;
                    beyondCount += 1;
                    c.beyondWorst = std::max(c.beyondWorst, std::abs(d));
                }
                if (strip) {
                    strips += d * d;
                    stripsCount += 1;
                    c.stripsWorst = std::max(c.stripsWorst, std::abs(d));
                }
            }
        }
    }
    c.psnr = Psnr(all, allCount);
    c.stripsPsnr = Psnr(strips, stripsCount);
    c.beyondPsnr = Psnr(beyond, beyondCount);
    return c;
}

struct Size {
    int width, height;
};

const Size kSizes[] = {{64, 48}, {67, 45}, {16, 16}, {9, 7}, {1, 1}, {40, 23}};
const Sampling kSamplings[] = {Sampling::S420, Sampling::S422, Sampling::S444, Sampling::Grey};
const int kQualities[] = {60, 85, 95};
const int kWidths[] = {1, 5, 14};

// The MCU of a result of this sampling.
Size Mcu(Sampling s) {
    switch (s) {
        case Sampling::S420:
            return {16, 16};
        case Sampling::S422:
            return {16, 8};
        default:
            return {8, 8};
    }
}

// Every case of the table: the result decodes at least as close to the
// rendered canvas as the pixel road's JPEG (within 0.1 dB), its worst
// channel error no worse, and the same holds for the strips beyond the
// column and row next to the picture. In that column and row the
// picture's colour reaches as far as it does on the pixel road.
TEST(CoefficientRoad, ResultIsAsCloseToTheRenderedCanvasAsThePixelRoads) {
    int made = 0;
    for (const Size size : kSizes) {
        const Canvas picture = Photograph(size.width, size.height);
        for (const Sampling sampling : kSamplings) {
            for (const int quality : kQualities) {
                const bool progressive = (made % 2) == 1;
                const QByteArray source =
                    WriteJpeg(picture, {sampling, quality, progressive, JCS_UNKNOWN, false});
                for (const int width : kWidths) {
                    SCOPED_TRACE(::testing::Message()
                                 << size.width << "x" << size.height << " " << Name(sampling)
                                 << " q" << quality << (progressive ? " progressive" : "")
                                 << " width " << width);
                    Picture rendered =
                        DecodePicture(source, PictureFormat::Jpeg, width, QStringLiteral("source"));
                    modDropShadow::PaintShadow(rendered.canvas, width);
                    const Canvas pixelRoad = Decoded(EncodeJpeg(rendered.canvas, 85));
                    const std::optional<QByteArray> jpeg =
                        ShadowedJpegFromCoefficients(source, width, 85, {}, {});
                    // A picture of one MCU column or row, or less, is left
                    // to the pixel road.
                    const Size mcu = Mcu(sampling);
                    if ((size.width - 1) / mcu.width == 0 || (size.height - 1) / mcu.height == 0) {
                        EXPECT_FALSE(jpeg.has_value());
                        ++made;
                        continue;
                    }
                    ASSERT_TRUE(jpeg.has_value());
                    const Canvas result = Decoded(*jpeg);
                    ASSERT_EQ(result.width(), size.width + width);
                    ASSERT_EQ(result.height(), size.height + width);
                    const Closeness pixels =
                        Compare(rendered.canvas, pixelRoad, size.width, size.height);
                    const Closeness ours =
                        Compare(rendered.canvas, result, size.width, size.height);
                    EXPECT_GE(ours.psnr, pixels.psnr - 0.1);
                    EXPECT_LE(ours.worst, pixels.worst);
                    // At 4:2:2 the picture's chroma next to the shadow is
                    // not averaged over two rows as at the pixel road's
                    // 4:2:0, and a decoder's upsampling spreads it one
                    // pixel into the shadow: one level more is allowed.
                    const int more = sampling == Sampling::S422 ? 1 : 0;
                    if (size.width % mcu.width != 0 && size.height % mcu.height != 0) {
                        // Both edges made from pixels: the strips as the
                        // pixel road's, up to the picture.
                        EXPECT_GE(ours.stripsPsnr, pixels.stripsPsnr - 0.1);
                        EXPECT_LE(ours.stripsWorst, pixels.stripsWorst + more);
                    } else {
                        // The picture's requantized blocks reach into the
                        // column or row beside it; beyond, the strips are
                        // the pixel road's.
                        EXPECT_GE(ours.beyondPsnr, pixels.beyondPsnr - 0.1);
                        EXPECT_LE(ours.beyondWorst, pixels.beyondWorst + more);
                        EXPECT_LE(ours.besideWorst, pixels.worst);
                        if (sampling == Sampling::S420) {
                            for (int y = 0; y < result.height(); ++y) {
                                for (int x = 0; x < result.width(); ++x) {
                                    if (x <= size.width && y <= size.height) continue;
                                    ASSERT_TRUE(std::equal(result.row(y) + 3 * x,
                                                           result.row(y) + 3 * x + 3,
                                                           pixelRoad.row(y) + 3 * x))
                                        << "strip pixel " << x << "," << y;
                                }
                            }
                        }
                    }
                    ++made;
                }
            }
        }
    }
    EXPECT_EQ(made, 6 * 4 * 3 * 3);
}

// The blocks from the last partial MCU column and row (if any) to the edges
// are exactly those of the rendered canvas encoded whole with the result's
// sampling (and, at 4:2:0, exactly the pixel road's): the decoded source
// pixels there are the ones the pixel road decodes, and the shadow is
// painted where PaintShadow paints it. Every block of a whole MCU of the
// picture is the source's requantized, to the nearest step with a tie
// toward zero.
TEST(CoefficientRoad, EdgeBlocksAreAWholeEncodesAndInsideBlocksTheSourcesRequantized) {
    for (const Size size : kSizes) {
        const Canvas picture = Photograph(size.width, size.height);
        for (const Sampling sampling : kSamplings) {
            for (const int quality : {60, 95}) {
                const QByteArray source =
                    WriteJpeg(picture, {sampling, quality, quality == 95, JCS_UNKNOWN, false});
                const int width = 5;
                SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " "
                                                  << Name(sampling) << " q" << quality);
                Picture rendered =
                    DecodePicture(source, PictureFormat::Jpeg, width, QStringLiteral("source"));
                modDropShadow::PaintShadow(rendered.canvas, width);
                const std::optional<QByteArray> jpeg =
                    ShadowedJpegFromCoefficients(source, width, 85, {}, {});
                if (!jpeg) {
                    EXPECT_TRUE((size.width - 1) / Mcu(sampling).width == 0 ||
                                (size.height - 1) / Mcu(sampling).height == 0);
                    continue;
                }
                const Blocks ours = ReadBlocks(*jpeg);
                EXPECT_FALSE(ours.progressive);
                const Blocks whole = ReadBlocks(WriteJpeg(rendered.canvas, {sampling, 85}));
                const Blocks pixelRoad = ReadBlocks(EncodeJpeg(rendered.canvas, 85));
                const Blocks from = ReadBlocks(source);
                const Size mcu = Mcu(sampling);
                const int interiorColumns = size.width / mcu.width;
                const int interiorRows = size.height / mcu.height;
                ASSERT_EQ(ours.components.size(), whole.components.size());
                for (std::size_t c = 0; c < ours.components.size(); ++c) {
                    const Blocks::Component& o = ours.components[c];
                    const Blocks::Component& w = whole.components[c];
                    ASSERT_EQ(o.wide, w.wide);
                    ASSERT_EQ(o.high, w.high);
                    ASSERT_EQ(o.table, w.table);
                    const int mcuWide = mcu.width / 8 == 2 && c == 0 ? 2 : 1;
                    const int mcuHigh = mcu.height / 8 == 2 && c == 0 ? 2 : 1;
                    for (int y = 0; y < o.high; ++y) {
                        for (int x = 0; x < o.wide; ++x) {
                            const bool inside =
                                x < interiorColumns * mcuWide && y < interiorRows * mcuHigh;
                            const JCOEF* got = o.at(x, y);
                            JBLOCK expected{};
                            if (inside) {
                                const Blocks::Component& s = from.components[c];
                                for (int k = 0; k < 64; ++k) {
                                    const int n =
                                        s.at(x, y)[k] * s.table[static_cast<std::size_t>(k)];
                                    const int d = o.table[static_cast<std::size_t>(k)];
                                    const int q = (2 * std::abs(n) + d - 1) / (2 * d);
                                    expected[k] = static_cast<JCOEF>(n < 0 ? -q : q);
                                }
                            } else {
                                std::copy(w.at(x, y), w.at(x, y) + 64, expected);
                                if (sampling == Sampling::S420) {
                                    ASSERT_TRUE(
                                        std::equal(got, got + 64, pixelRoad.components[c].at(x, y)))
                                        << "component " << c << " block " << x << "," << y;
                                }
                            }
                            ASSERT_TRUE(std::equal(got, got + 64, expected))
                                << (inside ? "inside" : "edge") << " component " << c << " block "
                                << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// A decoder rounds a flat block's value once for all its samples; a flat
// block of the source decodes to the very levels it decoded to, as on the
// pixel road, which re-encodes those levels (plain requantization misses
// by a level on a part of them: a whole patch of sky one level off). Both
// of the road's readings agree on it.
TEST(CoefficientRoad, AFlatBlockDecodesToTheSourcesLevels) {
    // Patches of one colour each, dithered between two levels so that their
    // blocks' values fall anywhere between levels; the source keeps them
    // flat (the dither's faint high frequencies quantize to zero).
    constexpr int kPatch = 32;
    constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    Canvas patches = Canvas::ForImage(8 * kPatch, 6 * kPatch, 0);
    for (int y = 0; y < patches.height(); ++y) {
        for (int x = 0; x < patches.width(); ++x) {
            const int i = (y / kPatch) * 8 + x / kPatch;
            const int up = kBayer[y % 8][x % 8] < (i * 29) % 64 ? 1 : 0;
            const int red = (i * 37 + 11) % 255 + up;
            patches.setPixel(x, y,
                             PackColour(red, (i * 53 + 7) % 255 + up,
                                        (i % 3 == 0 ? red : (i * 91 + 3) % 255 + up)));
        }
    }
    for (const Sampling sampling : {Sampling::S420, Sampling::S444, Sampling::Grey}) {
        for (const int quality : {88, 92}) {
            SCOPED_TRACE(::testing::Message() << Name(sampling) << " q" << quality);
            const QByteArray source = WriteJpeg(patches, {sampling, quality});
            const auto streamed =
                ShadowedJpegFromCoefficients(source, 5, 85, {}, {}, CoefficientRoute::Streamed);
            ASSERT_TRUE(streamed.has_value());
            EXPECT_EQ(*streamed, *ShadowedJpegFromCoefficients(source, 5, 85, {}, {},
                                                               CoefficientRoute::Arrays));
            const Canvas before = Decoded(source);
            const Canvas after = Decoded(*streamed);
            // Inside each patch, where the chroma upsampling reaches no
            // other patch.
            int differing = 0;
            for (int y = 0; y < patches.height(); ++y) {
                for (int x = 0; x < patches.width(); ++x) {
                    if (x % kPatch < 2 || x % kPatch >= kPatch - 2 || y % kPatch < 2 ||
                        y % kPatch >= kPatch - 2) {
                        continue;
                    }
                    if (before.pixel(x, y) != after.pixel(x, y)) ++differing;
                }
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

// The profile goes in as APP2 chunks and the EXIF as APP1, as the pixel
// road writes them.
TEST(CoefficientRoad, ResultCarriesTheProfileAndExif) {
    const QByteArray source = WriteJpeg(Photograph(40, 30), {});
    const QByteArray profile = picturetest::IccProfile(70000);  // two chunks
    const QByteArray exif("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    const std::optional<QByteArray> jpeg =
        ShadowedJpegFromCoefficients(source, 5, 85, profile, exif);
    ASSERT_TRUE(jpeg.has_value());
    const Picture p = DecodePicture(*jpeg, PictureFormat::Jpeg, 0, QStringLiteral("result"));
    EXPECT_EQ(p.iccProfile, profile);
    EXPECT_TRUE(jpeg->contains(QByteArray("Exif\0\0", 6) + exif));
    // Same segments, same places: only the pixels' coding differs.
    const QByteArray plain = *ShadowedJpegFromCoefficients(source, 5, 85, {}, {});
    EXPECT_EQ(*jpeg, detail::InsertExif(detail::InsertIccProfile(plain, profile), exif));
}

// The EXIF segment of an orientation, right after the JFIF header.
QByteArray WithOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
    tiff[19] = static_cast<char>(orientation);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment += static_cast<char>((payload.size() + 2) >> 8);
    segment += static_cast<char>((payload.size() + 2) & 0xFF);
    return jpeg.left(detail::AfterJfif(jpeg)) + segment + payload +
           jpeg.mid(detail::AfterJfif(jpeg));
}

// Sources the road must leave to the pixels: nothing comes back, and
// nothing half-made.
TEST(CoefficientRoad, SourcesItCannotTakeAreRefused) {
    const Canvas picture = Photograph(67, 45);
    const QByteArray plain = WriteJpeg(picture, {});
    const QByteArray progressive = WriteJpeg(picture, {Sampling::S420, 85, true});
    ASSERT_TRUE(ShadowedJpegFromCoefficients(WithOrientation(plain, 1), 5, 85, {}, {}));

    QByteArray damaged = plain;
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 40; ++i) damaged[i] = '\xFF';
    QByteArray noEnd = plain;
    noEnd.chop(2);
    const struct {
        const char* what;
        QByteArray source;
        int width;
        int quality;
    } refused[] = {
        {"orientation 6", WithOrientation(plain, 6), 5, 85},
        {"orientation 3", WithOrientation(plain, 3), 5, 85},
        {"CMYK", WriteJpeg(picture, {Sampling::S444, 90, false, JCS_CMYK}), 5, 85},
        {"stored as RGB", WriteJpeg(picture, {Sampling::S444, 90, false, JCS_RGB}), 5, 85},
        {"arithmetic coding", WriteJpeg(picture, {Sampling::S420, 90, false, JCS_UNKNOWN, true}), 5,
         85},
        {"truncated", plain.left(plain.size() / 2), 5, 85},
        {"truncated in the header", plain.left(300), 5, 85},
        {"a progressive file cut after its first scans", progressive.left(progressive.size() / 3),
         5, 85},
        {"damaged entropy data", damaged, 5, 85},
        {"without its end marker", noEnd, 5, 85},
        {"not a JPEG", QByteArray("GIF89a plus nothing"), 5, 85},
        {"empty", QByteArray(), 5, 85},
        {"width 0", plain, 0, 85},
        {"width 15", plain, 15, 85},
        {"quality 101", plain, 5, 101},
        {"quality -1", plain, 5, -1},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(ShadowedJpegFromCoefficients(r.source, r.width, r.quality, {}, {}).has_value())
            << r.what;
    }
}

// Components that share one id: each of a scan's is the first of that id
// whose place in the scan is free, as libjpeg reads it. A progressive file
// whose colour components thus never get their detail is refused by both
// roads as one with scans missing; one interleaved scan holds them all.
TEST(CoefficientRoad, ComponentsSharingAnIdAreReadAsLibjpegReadsThem) {
    const Canvas picture = Photograph(64, 48);
    SourceOptions apart{Sampling::S444, 90, true};
    apart.componentsApart = true;
    ASSERT_TRUE(ShadowedJpegFromCoefficients(WriteJpeg(picture, apart), 5, 85, {}, {}));
    apart.sharedId = true;
    const QByteArray detailMissing = WriteJpeg(picture, apart);
    EXPECT_FALSE(ShadowedJpegFromCoefficients(detailMissing, 5, 85, {}, {}));
    EXPECT_THROW(DecodePicture(detailMissing, PictureFormat::Jpeg, 5, QStringLiteral("shared")),
                 Failure);

    SourceOptions interleaved{Sampling::S420, 90};
    interleaved.sharedId = true;
    const QByteArray whole = WriteJpeg(picture, interleaved);
    EXPECT_TRUE(ShadowedJpegFromCoefficients(whole, 5, 85, {}, {}));
    EXPECT_NO_THROW(DecodePicture(whole, PictureFormat::Jpeg, 5, QStringLiteral("shared")));
}

// What follows the picture's end (a phone's video, say) changes nothing in
// the result, and the road takes no memory of its size.
TEST(CoefficientRoad, WhatFollowsThePictureIsLeftAlone) {
    // Whole MCUs: the result is written in one pass, into memory it fills.
    const QByteArray plain = WriteJpeg(Photograph(64, 48), {});
    const std::optional<QByteArray> expected = ShadowedJpegFromCoefficients(plain, 5, 85, {}, {});
    ASSERT_TRUE(expected);
    constexpr long kTrailerKiB = 64 * 1024;
    const QByteArray trailed = plain + QByteArray(kTrailerKiB * 1024, 'v');
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::optional<QByteArray> result = ShadowedJpegFromCoefficients(trailed, 5, 85, {}, {});
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, *expected);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, kTrailerKiB / 4);
}

// Every way of cutting a file short is refused: no half result.
TEST(CoefficientRoad, EveryCutOfTheFileIsRefused) {
    for (const bool progressive : {false, true}) {
        const QByteArray whole = WriteJpeg(Photograph(33, 17), {Sampling::S420, 85, progressive});
        ASSERT_TRUE(ShadowedJpegFromCoefficients(whole, 3, 85, {}, {}));
        for (qsizetype cut = 0; cut < whole.size() - 2; cut += 7) {
            EXPECT_FALSE(ShadowedJpegFromCoefficients(whole.left(cut), 3, 85, {}, {}))
                << (progressive ? "progressive" : "baseline") << " cut at " << cut;
        }
    }
}

// The same source gives the same bytes whatever pictures came before on
// the thread (their coefficients are left in the memory the thread keeps):
// a progressive source, whose scans add to coefficients that must start at
// zero, after larger and smaller pictures of other content.
TEST(CoefficientRoad, EarlierPicturesLeaveNoTrace) {
    const QByteArray progressive = WriteJpeg(Photograph(67, 45), {Sampling::S420, 90, true});
    const std::optional<QByteArray> first =
        ShadowedJpegFromCoefficients(progressive, 5, 85, {}, {});
    ASSERT_TRUE(first.has_value());
    Canvas other = Photograph(130, 97);
    for (int y = 0; y < other.height(); ++y) {
        for (int x = 0; x < other.width(); ++x) {
            other.setPixel(x, y, PackColour((x * 37) % 256, (y * 53) % 256, (x * y) % 256));
        }
    }
    for (const Sampling sampling : {Sampling::S444, Sampling::S420}) {
        ASSERT_TRUE(ShadowedJpegFromCoefficients(WriteJpeg(other, {sampling, 95}), 14, 85, {}, {}));
        EXPECT_EQ(ShadowedJpegFromCoefficients(progressive, 5, 85, {}, {}), first);
    }

    // The edges of a picture that ends on MCU boundaries hold only the
    // shadow and are kept for the next picture of its size: one of other
    // content shares them, another shadow, quality or sampling does not.
    // libjpeg's road makes its edges afresh every time.
    Canvas second = Photograph(64, 48);
    for (int y = 0; y < second.height(); ++y) {
        for (int x = 0; x < second.width(); ++x) second.setPixel(x, y, other.pixel(x, y));
    }
    const QByteArray a = WriteJpeg(Photograph(64, 48), {Sampling::S420, 92});
    const QByteArray b = WriteJpeg(second, {Sampling::S420, 92});
    const QByteArray a444 = WriteJpeg(Photograph(64, 48), {Sampling::S444, 92});
    const struct {
        const QByteArray* source;
        int width, quality;
    } runs[] = {{&a, 5, 85},     {&b, 5, 85}, {&a, 14, 85}, {&a, 14, 60},
                {&a444, 14, 60}, {&b, 5, 85}, {&b, 5, 85}};
    for (const auto& run : runs) {
        const auto streamed = ShadowedJpegFromCoefficients(*run.source, run.width, run.quality, {},
                                                           {}, CoefficientRoute::Streamed);
        ASSERT_TRUE(streamed.has_value());
        EXPECT_EQ(*streamed, *ShadowedJpegFromCoefficients(*run.source, run.width, run.quality, {},
                                                           {}, CoefficientRoute::Arrays));
    }
}

// The multiply-and-shift requantizer against plain division, for every
// pair of steps over the coefficients a file holds, and the extremes.
// The streamed road, which codes the blocks itself, writes the very bytes
// libjpeg's road writes from its arrays: over every sampling, sizes on and
// off the MCU grid, restart markers at several intervals, source qualities
// coarser and finer than the result's, and results at two qualities. A
// progressive source is not streamed, and the best road then gives
// libjpeg's bytes.
TEST(CoefficientRoad, StreamedResultIsLibjpegsByteForByte) {
    const Size sizes[] = {{64, 48}, {67, 45}, {17, 17}, {33, 90}, {129, 31}};
    int compared = 0;
    for (const Sampling sampling : kSamplings) {
        for (const Size size : sizes) {
            for (const unsigned restart : {0u, 1u, 3u, 7u}) {
                for (const int sourceQuality : {50, 92, 100}) {
                    SourceOptions o;
                    o.sampling = sampling;
                    o.quality = sourceQuality;
                    o.restartInterval = restart;
                    const QByteArray source = WriteJpeg(Photograph(size.width, size.height), o);
                    for (const int quality : {85, 40}) {
                        for (const int width : {1, 14}) {
                            SCOPED_TRACE(::testing::Message()
                                         << Name(sampling) << " " << size.width << "x"
                                         << size.height << " restart " << restart << " q"
                                         << sourceQuality << " -> q" << quality << " w" << width);
                            const auto arrays = ShadowedJpegFromCoefficients(
                                source, width, quality, {}, {}, CoefficientRoute::Arrays);
                            const auto streamed = ShadowedJpegFromCoefficients(
                                source, width, quality, {}, {}, CoefficientRoute::Streamed);
                            ASSERT_EQ(arrays.has_value(), streamed.has_value());
                            if (!arrays) continue;
                            ++compared;
                            ASSERT_EQ(*arrays, *streamed);
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 400);

    SourceOptions o;
    o.progressive = true;
    const QByteArray progressive = WriteJpeg(Photograph(67, 45), o);
    EXPECT_FALSE(
        ShadowedJpegFromCoefficients(progressive, 5, 85, {}, {}, CoefficientRoute::Streamed));
    const auto best = ShadowedJpegFromCoefficients(progressive, 5, 85, {}, {});
    ASSERT_TRUE(best);
    EXPECT_EQ(*best,
              *ShadowedJpegFromCoefficients(progressive, 5, 85, {}, {}, CoefficientRoute::Arrays));
}

// Damage in the scan's data: a flipped byte anywhere in it, a restart
// marker out of order, data cut short before the end marker. The
// block-by-block reading never takes what libjpeg would read only with a
// warning: it gives nothing or libjpeg's very bytes, and any result loads.
TEST(CoefficientRoad, DamagedScansAreReadAsLibjpegReadsThem) {
    SourceOptions o;
    o.restartInterval = 2;
    const QByteArray source = WriteJpeg(Photograph(67, 45), o);
    const qsizetype scan = source.indexOf("\xFF\xDA") + 2 + 12;  // after SOS, 3 components
    ASSERT_GT(scan, 14);
    std::vector<QByteArray> damaged;
    for (qsizetype at = scan; at < source.size() - 2; at += 7) {
        for (const char flip : {'\x01', '\x40', '\xFF'}) {
            QByteArray d = source;
            d[at] = static_cast<char>(d[at] ^ flip);
            damaged.push_back(d);
        }
    }
    // The second restart marker made the first's number again.
    QByteArray reordered = source;
    const qsizetype rst1 = reordered.indexOf("\xFF\xD1", scan);
    ASSERT_GT(rst1, 0);
    reordered[rst1 + 1] = '\xD0';
    damaged.push_back(reordered);
    // Cut before the end marker, with the marker put back.
    damaged.push_back(source.left(source.size() - 40) + QByteArray("\xFF\xD9", 2));

    // Table numbers beyond the tables a decoder has: in the frame (the
    // first component's quantization table) and in the scan (its Huffman
    // tables).
    QByteArray farTables = source;
    const qsizetype sof = farTables.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    farTables[sof + 2 + 2 + 1 + 4 + 1 + 2] = '\x81';
    damaged.push_back(farTables);
    farTables = source;
    farTables[scan - 12 + 2 + 1 + 1] = '\xFF';
    damaged.push_back(farTables);

    int streamedResults = 0, refused = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        const auto streamed =
            ShadowedJpegFromCoefficients(damaged[i], 5, 85, {}, {}, CoefficientRoute::Streamed);
        const auto arrays =
            ShadowedJpegFromCoefficients(damaged[i], 5, 85, {}, {}, CoefficientRoute::Arrays);
        if (streamed) {
            ++streamedResults;
            ASSERT_TRUE(arrays);
            ASSERT_EQ(*streamed, *arrays);
        } else {
            ++refused;
        }
        for (const auto* result : {&streamed, &arrays}) {
            if (*result) {
                EXPECT_NO_THROW(Decoded(**result));
            }
        }
    }
    EXPECT_EQ(ShadowedJpegFromCoefficients(reordered, 5, 85, {}, {}), std::nullopt);
    // Most damage is seen; some flips only change a value.
    EXPECT_GT(refused, 0);
    EXPECT_GT(streamedResults, 0);
}

// The JPEG with the DC coefficient of one block inside the picture set to
// `dc`, every other coefficient and table kept.
QByteArray WithDc(const QByteArray& jpeg, int dc) {
    jpeg_decompress_struct in{};
    jpeg_error_mgr errors{};
    in.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&in);
    JBLOCKARRAY row =
        in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), arrays[0], 1, 1, TRUE);
    row[0][1][0] = static_cast<JCOEF>(dc);
    jpeg_compress_struct out{};
    jpeg_error_mgr outErrors{};
    out.err = jpeg_std_error(&outErrors);
    jpeg_create_compress(&out);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &bytes, &size);
    jpeg_copy_critical_parameters(&in, &out);
    jpeg_write_coefficients(&out, arrays);
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    QByteArray result(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    std::free(bytes);
    return result;
}

// Huffman tables of an encoder's own are read as libjpeg reads them, also
// one that gives large coefficients the shortest code.
TEST(CoefficientRoad, TablesOfAnEncodersOwnAreReadAsLibjpegReadsThem) {
    for (const Sampling sampling : {Sampling::S420, Sampling::Grey}) {
        SourceOptions o;
        o.sampling = sampling;
        o.quality = 100;
        o.shortCodeForLargeValues = true;
        const QByteArray source = WriteJpeg(Photograph(67, 45), o);
        const auto streamed =
            ShadowedJpegFromCoefficients(source, 5, 85, {}, {}, CoefficientRoute::Streamed);
        ASSERT_TRUE(streamed.has_value());
        EXPECT_EQ(*streamed,
                  *ShadowedJpegFromCoefficients(source, 5, 85, {}, {}, CoefficientRoute::Arrays));
    }
}

// A block whose DC an 8-bit picture cannot have (its samples would lie far
// outside 0 to 255) takes the pixel road, on both readings; one at the
// edge of the range is carried over.
TEST(CoefficientRoad, BlocksBeyondEightBitsAreLeftToThePixels) {
    SourceOptions o;
    o.quality = 100;  // DC step 1
    const QByteArray source = WriteJpeg(Photograph(64, 48), o);
    for (const int dc : {1023, -1024, 1024, -1025, 2000}) {
        SCOPED_TRACE(dc);
        const QByteArray changed = WithDc(source, dc);
        const auto streamed =
            ShadowedJpegFromCoefficients(changed, 5, 85, {}, {}, CoefficientRoute::Streamed);
        const auto arrays =
            ShadowedJpegFromCoefficients(changed, 5, 85, {}, {}, CoefficientRoute::Arrays);
        const bool inRange = dc >= -1024 && dc <= 1023;
        EXPECT_EQ(streamed.has_value(), inRange);
        EXPECT_EQ(arrays.has_value(), inRange);
        if (streamed && arrays) {
            EXPECT_EQ(*streamed, *arrays);
        }
    }
}

TEST(CoefficientRoad, RequantizerRoundsAsDivisionDoes) {
    for (int from = 1; from <= 255; ++from) {
        for (int to = 1; to <= 255; ++to) {
            const detail::Requantizer step(from, to);
            auto check = [&](int in) {
                const int n = std::abs(in) * from;
                // Nearest, and a tie (n / to ending in exactly a half)
                // toward zero.
                const int q = (2 * n + to - 1) / (2 * to);
                ASSERT_EQ(step(in), in < 0 ? -q : q) << in << " * " << from << " / " << to;
            };
            for (int in = -1100; in <= 1100; ++in) check(in);
            for (int in : {32767, -32767, 32766, -32766, 16383, -20000}) check(in);
        }
    }
}

}  // namespace
}  // namespace tolvane::pictures
