// CMYK JPEGs, made here with TurboJPEG itself and with libjpeg's full
// interface, for sampling factors TurboJPEG has no name for (Qt cannot
// write them at all). Such files store Adobe's inverted values, 255 meaning
// no ink.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <memory>
#include <vector>

#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

QByteArray CompressCmyk(const std::vector<unsigned char>& cmyk, int width, int height) {
    const std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj.get(), cmyk.data(), width, 0, height, TJPF_CMYK, &out, &size,
                          TJSAMP_444, 100, 0),
              0)
        << tjGetErrorStr2(tj.get());
    QByteArray jpeg(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    tjFree(out);
    return jpeg;
}

struct Patch {
    int c, m, y, k;  // ink, 0 to 255
    Colour expected;
};
const Patch kPatches[] = {
    {0, 255, 255, 0, PackColour(255, 0, 0)},   {255, 0, 255, 0, PackColour(0, 255, 0)},
    {255, 255, 0, 0, PackColour(0, 0, 255)},   {0, 0, 0, 0, kWhite},
    {0, 0, 0, 255, PackColour(0, 0, 0)},       {0, 0, 0, 128, PackColour(127, 127, 127)},
    {0, 128, 255, 0, PackColour(255, 127, 0)},
};
constexpr int kCount = static_cast<int>(std::size(kPatches));

// Patches of `side` pixels square in a row, as Adobe's inverted values.
std::vector<unsigned char> PatchRow(int side) {
    std::vector<unsigned char> cmyk;
    for (int y = 0; y < side; ++y) {
        for (int i = 0; i < kCount; ++i) {
            for (int x = 0; x < side; ++x) {
                for (const int ink : {kPatches[i].c, kPatches[i].m, kPatches[i].y, kPatches[i].k}) {
                    cmyk.push_back(static_cast<unsigned char>(255 - ink));
                }
            }
        }
    }
    return cmyk;
}

void ExpectPatches(const Picture& p, int side) {
    ASSERT_EQ(p.imageWidth, side * kCount);
    ASSERT_EQ(p.imageHeight, side);
    for (int i = 0; i < kCount; ++i) {
        const Colour got = p.canvas.pixel(i * side + side / 2, side / 2);
        const Colour want = kPatches[i].expected;
        EXPECT_NEAR(RedOf(got), RedOf(want), 4) << "patch " << i;
        EXPECT_NEAR(GreenOf(got), GreenOf(want), 4) << "patch " << i;
        EXPECT_NEAR(BlueOf(got), BlueOf(want), 4) << "patch " << i;
    }
    EXPECT_EQ(p.canvas.pixel(side * kCount + 3, 2), kWhite);
    EXPECT_EQ(p.canvas.pixel(0, side + 3), kWhite);
}

TEST(LoadPicture, CmykJpegComesOutInItsColours) {
    const int side = 8;
    const QByteArray jpeg = CompressCmyk(PatchRow(side), side * kCount, side);
    ASSERT_NE(jpeg.indexOf("Adobe"), -1);
    const testing::TempFolder folder;
    ExpectPatches(LoadPicture(folder.write("cmyk.jpg", jpeg), 14), side);
}

// CMYK (or YCCK) through libjpeg, with the sampling factors of each
// component as given (horizontal, vertical).
QByteArray CompressWithSampling(const std::vector<unsigned char>& cmyk, int width, int height,
                                J_COLOR_SPACE stored,
                                const std::vector<std::pair<int, int>>& sampling) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);  // writes the Adobe segment
    jpeg_set_quality(&info, 98, TRUE);
    for (std::size_t i = 0; i < sampling.size(); ++i) {
        info.comp_info[i].h_samp_factor = sampling[i].first;
        info.comp_info[i].v_samp_factor = sampling[i].second;
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<unsigned char*>(cmyk.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray jpeg(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return jpeg;
}

TEST(LoadPicture, CmykAndYcckJpegsOfAnySamplingComeOutInTheirColours) {
    struct Case {
        const char* what;
        J_COLOR_SPACE stored;
        std::vector<std::pair<int, int>> sampling;
    };
    const Case cases[] = {
        // TurboJPEG names no subsampling where the black differs from the first.
        {"CMYK 2x2,1x1,1x1,1x1", JCS_CMYK, {{2, 2}, {1, 1}, {1, 1}, {1, 1}}},
        {"YCCK 2x2,1x1,1x1,1x1", JCS_YCCK, {{2, 2}, {1, 1}, {1, 1}, {1, 1}}},
        {"YCCK 2x1,1x1,1x1,1x2", JCS_YCCK, {{2, 1}, {1, 1}, {1, 1}, {1, 2}}},
        // And what it does name.
        {"CMYK 1x1 throughout", JCS_CMYK, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"YCCK 2x2,1x1,1x1,2x2", JCS_YCCK, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}},
    };
    const int side = 16;  // whole blocks even at 2 x 2: the patches' centres stay flat
    const testing::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray jpeg =
            CompressWithSampling(PatchRow(side), side * kCount, side, c.stored, c.sampling);
        ASSERT_NE(jpeg.indexOf("Adobe"), -1);
        try {
            ExpectPatches(LoadPicture(folder.write("sampled.jpg", jpeg), 14), side);
        } catch (const Failure& f) {
            ADD_FAILURE() << f.what();
        }
    }
}

// The corpus holds one photograph as both RGB and Adobe CMYK JPEG.
TEST(PictureCorpus, CmykSampleMatchesItsRgbTwin) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    const Picture rgb = LoadPicture(corpus + QStringLiteral("/jpeg/pil_sample_rgb.jpg"));
    const Picture cmyk = LoadPicture(corpus + QStringLiteral("/jpeg/pil_sample_cmyk.jpg"));
    ASSERT_EQ(rgb.imageWidth, cmyk.imageWidth);
    ASSERT_EQ(rgb.imageHeight, cmyk.imageHeight);
    double total = 0;
    for (int y = 0; y < rgb.imageHeight; ++y) {
        for (int x = 0; x < rgb.imageWidth; ++x) {
            const Colour a = rgb.canvas.pixel(x, y), b = cmyk.canvas.pixel(x, y);
            total += std::abs(RedOf(a) - RedOf(b)) + std::abs(GreenOf(a) - GreenOf(b)) +
                     std::abs(BlueOf(a) - BlueOf(b));
        }
    }
    // Printing profiles do not round-trip exactly; inverted or swapped
    // channels would be off by a hundred or more.
    EXPECT_LT(total / (3.0 * rgb.imageWidth * rgb.imageHeight), 25.0);
}

}  // namespace
}  // namespace tolvane::pictures
