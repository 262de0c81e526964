#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/OutputNaming.h"
#include "core/Pipeline.h"
#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "render/RgbaCanvas.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::ReadAll;
using testing::TempFolder;

// A source picture of `kind`: every pixel's colour varies; its opacity is
// whole, half or none, or runs through every value.
enum class Ground { Opaque, Half, Clear, EveryOpacity };

QString Source(const TempFolder& folder, Ground kind, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int alpha = 255;
            if (kind == Ground::Half) alpha = 128;
            if (kind == Ground::Clear) alpha = 0;
            if (kind == Ground::EveryOpacity) alpha = (y * width + x) % 256;
            image.setPixel(x, y, qRgba((x * 37) % 256, (y * 53) % 256, (x * y) % 256, alpha));
        }
    }
    const QString path = folder.file(QStringLiteral("source-%1.png").arg(static_cast<int>(kind)));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// What defines the transparent ground: the PNG result, read by the
// program's own loader (which lays it on white as it lays every transparent
// picture), is the BMP result byte for byte; the picture keeps its own
// transparency and the shadow is black of varying opacity on nothing.
TEST(TransparentGround, ThePngLaidOnWhiteIsTheBmpByteForByte) {
    const TempFolder folder;
    constexpr int kWidth = 37;
    constexpr int kHeight = 29;
    for (const Ground kind : {Ground::Opaque, Ground::Half, Ground::Clear, Ground::EveryOpacity}) {
        const QString source = Source(folder, kind, kWidth, kHeight);
        const pictures::Picture own = pictures::LoadPicture(source);
        EXPECT_EQ(own.transparency == nullptr, kind == Ground::Opaque);
        for (const int width : {1, 5, 13, 14, 100}) {
            SCOPED_TRACE(::testing::Message()
                         << "kind " << static_cast<int>(kind) << " width " << width);
            const ShadowedPicture made = RenderShadowed(source, width);
            const QString bmp = folder.file(QStringLiteral("r.bmp"));
            const QString png = folder.file(QStringLiteral("r.png"));
            WriteResult(made.canvas, made.carried, bmp, OutputFormat::Bmp);
            WriteResult(made.canvas, made.carried, png, OutputFormat::Png);

            const pictures::Picture back = pictures::LoadPicture(png);
            EXPECT_EQ(pictures::EncodeBmp(back.canvas), ReadAll(bmp));

            // The strips are transparent: every pixel there is black of some
            // opacity, and the ones beside the picture's corners are clear.
            ASSERT_NE(back.transparency, nullptr);
            const RgbaCanvas& rgba = *back.transparency;
            const int drawn = std::min(width, 14);
            ASSERT_EQ(rgba.width(), kWidth + drawn);
            ASSERT_EQ(rgba.height(), kHeight + drawn);
            for (int y = 0; y < rgba.height(); ++y) {
                for (int x = 0; x < rgba.width(); ++x) {
                    const std::uint8_t* p = rgba.row(y) + 4 * x;
                    if (x < kWidth && y < kHeight) {
                        // The picture's own pixels, opacity and all.
                        const std::uint8_t* o =
                            own.transparency ? own.transparency->row(y) + 4 * x : nullptr;
                        const int alpha = o ? o[3] : 255;
                        ASSERT_EQ(p[3], alpha) << x << "," << y;
                        if (alpha != 0 && o) {
                            ASSERT_EQ(std::memcmp(p, o, 3), 0) << x << "," << y;
                        }
                        continue;
                    }
                    ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
                }
            }
            EXPECT_EQ(rgba.row(0)[4 * kWidth + 3], 0);                // above the shadow's start
            EXPECT_EQ(rgba.row(kHeight)[3], 0);                       // left of it
            EXPECT_GT(rgba.row(kHeight + drawn - 1)[4 * 20 + 3], 0);  // under the picture
        }
    }
}

// The same ground in a WebP result: its opacity is kept without loss (the
// shadow's and the picture's own), its colours as lossy coding allows.
TEST(TransparentGround, AWebpResultKeepsTheGroundTransparent) {
    const TempFolder folder;
    const QString source = Source(folder, Ground::EveryOpacity, 40, 30);
    const ShadowedPicture made = RenderShadowed(source, 10);
    const RgbaCanvas expected = TransparentResult(made.canvas, made.carried);
    const QString webp = folder.file(QStringLiteral("r.webp"));
    WriteResult(made.canvas, made.carried, webp, OutputFormat::Webp, 90);
    const pictures::Picture back = pictures::LoadPicture(webp);
    ASSERT_NE(back.transparency, nullptr);
    const RgbaCanvas& rgba = *back.transparency;
    ASSERT_EQ(rgba.width(), 50);
    ASSERT_EQ(rgba.height(), 40);
    long long error = 0;
    for (int y = 0; y < rgba.height(); ++y) {
        for (int x = 0; x < rgba.width(); ++x) {
            ASSERT_EQ(rgba.row(y)[4 * x + 3], expected.row(y)[4 * x + 3]) << x << "," << y;
            for (int c = 0; c < 3; ++c)
                error += std::abs(back.canvas.row(y)[3 * x + c] - made.canvas.row(y)[3 * x + c]);
        }
    }
    EXPECT_LT(static_cast<double>(error) / (50 * 40 * 3), 12.0);
    EXPECT_EQ(rgba.row(30)[4 * 25 + 3], 150);  // the shadow at full strength
}

// A result that lost where its picture lies (a kept result made before its
// size was carried) is still written whole: the canvas is its picture.
TEST(TransparentGround, WithoutItsPlaceTheWholeCanvasIsThePicture) {
    const Canvas canvas = PatternCanvas(9, 7);
    const RgbaCanvas rgba = TransparentResult(canvas, pictures::Carried{});
    ASSERT_EQ(rgba.width(), 9);
    const Canvas flat = LaidOnWhite(rgba);
    EXPECT_EQ(pictures::EncodeBmp(flat), pictures::EncodeBmp(canvas));
    for (std::size_t i = 3; i < rgba.byteSize(); i += 4) ASSERT_EQ(rgba.data()[i], 255) << i / 4;
}

}  // namespace
}  // namespace tolvane
