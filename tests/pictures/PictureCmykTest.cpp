// CMYK JPEGs, made here with TurboJPEG itself (Qt cannot write them). Such
// files store Adobe's inverted values, 255 meaning no ink.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "pictures/Pictures.h"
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

TEST(LoadPicture, CmykJpegComesOutInItsColours) {
    struct Patch {
        int c, m, y, k;  // ink, 0 to 255
        Colour expected;
    };
    const Patch patches[] = {
        {0, 255, 255, 0, PackColour(255, 0, 0)},   {255, 0, 255, 0, PackColour(0, 255, 0)},
        {255, 255, 0, 0, PackColour(0, 0, 255)},   {0, 0, 0, 0, kWhite},
        {0, 0, 0, 255, PackColour(0, 0, 0)},       {0, 0, 0, 128, PackColour(127, 127, 127)},
        {0, 128, 255, 0, PackColour(255, 127, 0)},
    };
    const int count = static_cast<int>(std::size(patches));
    const int side = 8;
    std::vector<unsigned char> cmyk;
    for (int y = 0; y < side; ++y) {
        for (int i = 0; i < count; ++i) {
            for (int x = 0; x < side; ++x) {
                for (const int ink : {patches[i].c, patches[i].m, patches[i].y, patches[i].k}) {
                    cmyk.push_back(static_cast<unsigned char>(255 - ink));
                }
            }
        }
    }
    const QByteArray jpeg = CompressCmyk(cmyk, side * count, side);
    ASSERT_NE(jpeg.indexOf("Adobe"), -1);

    const testing::TempFolder folder;
    const Picture p = LoadPicture(folder.write("cmyk.jpg", jpeg), 14);
    ASSERT_EQ(p.imageWidth, side * count);
    for (int i = 0; i < count; ++i) {
        const Colour got = p.canvas.pixel(i * side + side / 2, side / 2);
        const Colour want = patches[i].expected;
        EXPECT_NEAR(RedOf(got), RedOf(want), 4) << "patch " << i;
        EXPECT_NEAR(GreenOf(got), GreenOf(want), 4) << "patch " << i;
        EXPECT_NEAR(BlueOf(got), BlueOf(want), 4) << "patch " << i;
    }
    EXPECT_EQ(p.canvas.pixel(side * count + 3, 2), kWhite);
    EXPECT_EQ(p.canvas.pixel(0, side + 3), kWhite);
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
