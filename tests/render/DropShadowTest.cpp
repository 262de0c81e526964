/*
 * Tests the drop shadow painted into a canvas grown by the shadow width. DrawDropShadow grows the
 * canvas and paints it, PaintShadow paints a canvas already at the grown size, PaintShadowPart
 * paints one rectangle of such a canvas through a raw row pointer, and OnTransparentGround turns a
 * painted canvas into an RGBA one. Two references check the output: ClosedForm, a per-pixel
 * formula valid from 12 x 12 up, and Literal, which replays the drawing steps on a plain array and
 * drops every out-of-range write. Further tests cover exact grey tables, width clamping and
 * write-back, overflow of the grown size, image pixels left untouched, and the agreement between
 * the variants.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/Canvas.h"
#include "render/RgbaCanvas.h"
#include "render/modDropShadow.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using modDropShadow::DarkenColor;
using modDropShadow::DrawDropShadow;
using modDropShadow::PaintShadow;
using testing::PatternCanvas;
using testing::SameCanvas;

// Stands for a surface background that is not white, so that a pixel the
// shadow must leave alone cannot pass for one that was written white.
constexpr Colour kMarker = PackColour(0x12, 0x34, 0x56);

constexpr Colour Grey(int level) {
    return PackColour(level, level, level);
}
// Shade(a) is the grey that DarkenColor gives white at amount a; amount 45 gives level 210.
constexpr Colour Shade(int amount) {
    return Grey(255 - amount);
}

// DrawDropShadow grows the canvas by the width, so a 12 x 12 pattern at width 5 comes back 17 x
// 17.
Canvas Rendered(int w, int h, std::int32_t width) {
    Canvas c = PatternCanvas(w, h);
    DrawDropShadow(c, width);
    return c;
}

// A canvas of the grown size: the image at the top-left, `background` elsewhere.
Canvas Grown(const Canvas& image, int width, Colour background) {
    // Filling first and then copying the image leaves the background in exactly the right and
    // bottom bands, each `width` pixels deep.
    Canvas c = Canvas::Filled(image.width() + width, image.height() + width, background);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) c.setPixel(x, y, image.pixel(x, y));
    }
    return c;
}

// The shadow painted onto a grown canvas whose added pixels are kMarker.
Canvas PaintedOnMarker(int w, int h, std::int32_t width) {
    // Only the growth is clamped to 0..14; PaintShadow gets the width as asked, so widths above 14
    // reach it unclamped.
    Canvas c = Grown(PatternCanvas(w, h), std::clamp(width, 0, 14), kMarker);
    PaintShadow(c, width);
    return c;
}

// The shadow's shape as a formula over the pixel position; it holds for an
// image of at least 12 x 12 and widths 1 to 14.
Canvas ClosedForm(const Canvas& image, int width) {
    const int w = image.width();
    const int h = image.height();
    const int wn = w + width;
    const int hn = h + width;
    Canvas c = Grown(image, width, kWhite);
    for (int y = 0; y < hn; ++y) {
        for (int x = 0; x < wn; ++x) {
            // i and j count the distance from the right and bottom edges starting at 1, so the
            // last column has i = 1.
            const int i = wn - x;
            const int j = hn - y;
            if (x >= w && y < h) {
                // Right strip: rows 0 to 3 stay white, then the amount rises by 3*i per row for
                // five rows, holds at 15*i, and falls again toward the bottom. On 12 x 12 at width
                // 5, column 12 (i = 5) gets 15 (grey 240) in row 4 and 75 (grey 180) in row 8.
                c.setPixel(x, y, y <= 3 ? kWhite : Shade(3 * i * std::min({y - 3, 5, hn - y})));
            } else if (y >= h && x < w) {
                if (x <= 3) {
                    c.setPixel(x, y, kWhite);
                } else if (width <= 3 && x >= wn - 4 && x <= wn - width - 1) {
                    // left as the background
                } else {
                    // Bottom strip: the same ramp turned sideways, with 3*j per column from x = 4,
                    // held at 15*j from x = 8.
                    c.setPixel(x, y, Shade(3 * j * std::min(x - 3, 5)));
                }
            } else if (x >= w && y >= h) {
                // Corner: where either distance reaches 5, the band amount 15 * min(i, j) applies;
                // otherwise the two ramps multiply, so i = j = 4 gives 48, grey 207.
                c.setPixel(x, y,
                           (i >= 5 || j >= 5) ? Shade(15 * std::min(i, j)) : Shade(3 * i * j));
            }
        }
    }
    return c;
}

// The numbered steps as they read, one bounds-checked write per pixel, on a
// plain array, with the colour from DarkenColor.
Canvas Literal(const Canvas& image, std::int32_t width, Colour background) {
    // The same clamp DrawDropShadow applies: widths above 14 are drawn as 14, and widths below 0
    // draw nothing and grow nothing.
    if (width > 14) width = 14;
    if (width < 0) width = 0;
    const int wn = image.width() + width;
    const int hn = image.height() + width;
    // Every pixel starts as the background, so any pixel that no step writes keeps it; this is
    // what exposes the width 1 to 3 gap.
    std::vector<Colour> px(static_cast<std::size_t>(wn) * hn, background);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) px[y * wn + x] = image.pixel(x, y);
    }
    auto write = [&](int x, int y, Colour colour) {
        // A write that falls off the grown canvas is dropped here instead of wrapping into a
        // neighbouring row.
        if (x < 0 || y < 0 || x >= wn || y >= hn) return;
        px[y * wn + x] = colour;
    };
    // The colour comes from DarkenColor itself rather than Shade, so the reference shares the real
    // darkening arithmetic.
    auto shade = [&](int x, int y, std::int32_t amount) {
        write(x, y, DarkenColor(amount, kWhite));
    };

    // The right strip is drawn one column at a time, i counted from the right edge; the bottom
    // strip runs afterwards and wins wherever both write.
    for (int i = 1; i <= width; ++i) {
        const int x = wn - i;
        // On canvases lower than 4 rows, the writes to rows that do not exist are dropped.
        for (int y = 0; y <= 3; ++y) write(x, y, kWhite);
        for (int y = 4; y <= 7; ++y) {
            // The test y + i <= hn cuts the strip off on a diagonal near the bottom, leaving the
            // lower corner to the last ramp and the bottom strip.
            if (y + i <= hn) shade(x, y, 3 * i * (y - 3));
        }
        for (int y = 8; y <= hn - 5; ++y) {
            if (y + i <= hn) shade(x, y, 15 * i);
        }
        // This ramp starts at hn - 5, the last row the band loop wrote, and overwrites it with the
        // same amount 3*i*5 = 15*i. Its test y + i <= hn + 3 reaches three rows past the band's
        // diagonal.
        for (int y = hn - 5; y <= hn - 1; ++y) {
            if (y + i <= hn + 3) shade(x, y, 3 * i * (hn - y));
        }
    }
    for (int j = 1; j <= width; ++j) {
        const int y = hn - j;
        for (int x = 0; x <= 3; ++x) write(x, y, kWhite);
        // Columns 4 to 7 have no diagonal test, unlike the band that follows.
        for (int x = 4; x <= 7; ++x) shade(x, y, 3 * (x - 3) * j);
        for (int x = 8; x <= wn - 5; ++x) {
            // The band stops at wn - 5, and at widths 1 to 3 the right strip covers only the last
            // `width` columns, so the columns between them keep the background.
            if (x + j <= wn) shade(x, y, 15 * j);
        }
    }

    Canvas c = Canvas::Filled(wn, hn, background);
    for (int y = 0; y < hn; ++y) {
        for (int x = 0; x < wn; ++x) c.setPixel(x, y, px[y * wn + x]);
    }
    return c;
}

TEST(DropShadow, WorkedExampleTwelveByTwelveAtFive) {
    const Canvas c = Rendered(12, 12, 5);
    ASSERT_EQ(c.width(), 17);
    ASSERT_EQ(c.height(), 17);

    // Grey levels of the right strip, columns 12 to 16, rows 0 to 16.
    const int right[17][5] = {
        {255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}, {255, 255, 255, 255, 255},
        {255, 255, 255, 255, 255}, {240, 243, 246, 249, 252}, {225, 231, 237, 243, 249},
        {210, 219, 228, 237, 246}, {195, 207, 219, 231, 243}, {180, 195, 210, 225, 240},
        {180, 195, 210, 225, 240}, {180, 195, 210, 225, 240}, {180, 195, 210, 225, 240},
        {180, 195, 210, 225, 240}, {195, 207, 219, 231, 243}, {210, 219, 228, 237, 246},
        {225, 231, 237, 243, 249}, {240, 243, 246, 249, 252},
    };
    // Column 12 + k has i = 5 - k, so row 4 carries amounts 15, 12, 9, 6, 3, greys 240 to 252, and
    // rows 8 to 12 hold at 15*i.
    for (int y = 0; y < 17; ++y) {
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(c.pixel(12 + k, y), Grey(right[y][k])) << "x=" << 12 + k << " y=" << y;
        }
    }

    // Grey levels of the bottom strip, rows 12 to 16, columns 0 to 11.
    const int bottom[5][12] = {
        {255, 255, 255, 255, 240, 225, 210, 195, 180, 180, 180, 180},
        {255, 255, 255, 255, 243, 231, 219, 207, 195, 195, 195, 195},
        {255, 255, 255, 255, 246, 237, 228, 219, 210, 210, 210, 210},
        {255, 255, 255, 255, 249, 243, 237, 231, 225, 225, 225, 225},
        {255, 255, 255, 255, 252, 249, 246, 243, 240, 240, 240, 240},
    };
    // Row 12 + r has j = 5 - r: columns 0 to 3 are white, 4 to 7 ramp by 3*j, and 8 onwards hold
    // at 15*j, so row 12 reads 240, 225, 210, 195, 180.
    for (int r = 0; r < 5; ++r) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(c.pixel(x, 12 + r), Grey(bottom[r][x])) << "x=" << x << " y=" << 12 + r;
        }
    }
}

TEST(DropShadow, WidthOneLeavesAGapInTheBottomRow) {
    // On 30 x 20 at width 1 the bottom row has j = 1: ramp 3, 6, 9, 12, band 15 up to x = 26,
    // background (kMarker here) at 27 to 29, and the right strip's 3 at x = 30.
    const Canvas c = PaintedOnMarker(30, 20, 1);
    ASSERT_EQ(c.width(), 31);
    ASSERT_EQ(c.height(), 21);
    std::vector<Colour> expected;
    for (int x = 0; x <= 3; ++x) expected.push_back(kWhite);
    for (int level : {252, 249, 246, 243}) expected.push_back(Grey(level));
    for (int x = 8; x <= 26; ++x) expected.push_back(Grey(240));
    for (int x = 27; x <= 29; ++x) expected.push_back(kMarker);
    expected.push_back(Grey(252));
    for (int x = 0; x < 31; ++x) EXPECT_EQ(c.pixel(x, 20), expected[x]) << "x=" << x;
}

TEST(DropShadow, WidthOneBottomRowGapKeepsTheWhiteBackground) {
    // DrawDropShadow grows with white, so the same gap reads white here.
    const Canvas c = Rendered(30, 20, 1);
    for (int x = 27; x <= 29; ++x) EXPECT_EQ(c.pixel(x, 20), kWhite) << "x=" << x;
}

TEST(DropShadow, OnePixelImageAtWidthOne) {
    const Canvas image = PatternCanvas(1, 1);
    // On the 2 x 2 grown canvas, the right column's last ramp gives (1,0) amount 6 (grey 249) and
    // (1,1) amount 3, but the bottom row's white at x 0 to 3 then overwrites (0,1) and (1,1).
    const Canvas c = PaintedOnMarker(1, 1, 1);
    ASSERT_EQ(c.width(), 2);
    ASSERT_EQ(c.height(), 2);
    EXPECT_EQ(c.pixel(0, 0), image.pixel(0, 0));
    EXPECT_EQ(c.pixel(1, 0), Grey(249));
    EXPECT_EQ(c.pixel(0, 1), kWhite);
    EXPECT_EQ(c.pixel(1, 1), kWhite);
}

TEST(DropShadow, TwoByTwoImageAtWidthThree) {
    const Canvas image = PatternCanvas(2, 2);
    const Canvas c = PaintedOnMarker(2, 2, 3);
    ASSERT_EQ(c.width(), 5);
    ASSERT_EQ(c.height(), 5);
    // Column 2 has i = 3, so row 0 gets 3 * 3 * 5 = 45, grey 210, and row 1 gets 3 * 3 * 4 = 36,
    // grey 219.
    const int top[2][3] = {{210, 225, 240}, {219, 231, 243}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) EXPECT_EQ(c.pixel(x, y), image.pixel(x, y));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(c.pixel(2 + k, y), Grey(top[y][k])) << "x=" << 2 + k << " y=" << y;
        }
    }
    const int lastColumn[3] = {246, 249, 252};
    for (int y = 2; y < 5; ++y) {
        for (int x = 0; x <= 3; ++x) EXPECT_EQ(c.pixel(x, y), kWhite) << "x=" << x << " y=" << y;
        EXPECT_EQ(c.pixel(4, y), Grey(lastColumn[y - 2])) << "y=" << y;
    }
}

TEST(DropShadow, MatchesTheClosedFormFromTwelveByTwelveUp) {
    const int sizes[][2] = {{12, 12}, {12, 30}, {30, 12}, {13, 17}, {41, 29}, {64, 64}};
    for (const auto& size : sizes) {
        const Canvas image = PatternCanvas(size[0], size[1]);
        for (std::int32_t width = 1; width <= 14; ++width) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " at width " +
                         std::to_string(width));
            std::int32_t asked = width;
            Canvas c = image.Clone();
            DrawDropShadow(c, asked);
            // Widths from 1 to 14 are drawn as asked, and the reference argument comes back
            // unchanged.
            EXPECT_EQ(asked, width);
            EXPECT_TRUE(SameCanvas(ClosedForm(image, width), c));
        }
    }
}

TEST(DropShadow, WidthsAboveFourteenAreDrawnAsFourteenAndWrittenBack) {
    const Canvas fourteen = Rendered(20, 16, 14);
    for (std::int32_t asked : {15, 16, 100, 1000, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE("width " + std::to_string(asked));
        Canvas c = PatternCanvas(20, 16);
        std::int32_t width = asked;
        DrawDropShadow(c, width);
        // Any width above 14, up to the int32 maximum, is drawn as 14, and 14 is written back
        // through the reference.
        EXPECT_EQ(width, 14);
        EXPECT_TRUE(SameCanvas(fourteen, c));
    }
}

TEST(DropShadow, WidthZeroOrLessDrawsNothing) {
    for (std::int32_t asked : {0, -1, -100, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE("width " + std::to_string(asked));
        Canvas c = PatternCanvas(20, 16);
        std::int32_t width = asked;
        DrawDropShadow(c, width);
        // Zero and below: nothing is grown or painted, and the width is not written back;
        // PaintShadow on the ungrown canvas also leaves it as it was.
        EXPECT_EQ(width, asked);
        EXPECT_TRUE(SameCanvas(PatternCanvas(20, 16), c));

        Canvas painted = PatternCanvas(20, 16);
        PaintShadow(painted, asked);
        EXPECT_TRUE(SameCanvas(PatternCanvas(20, 16), painted));
    }
}

TEST(DropShadow, AGrownSizeBeyond32BitsIsAnOverflow) {
    constexpr int kMax = std::numeric_limits<int>::max();
    // Empty canvases of a huge extent hold no pixels, so they cost nothing.
    const int sizes[][2] = {{kMax - 13, 0}, {0, kMax - 13}, {kMax, 0}};
    for (const auto& size : sizes) {
        Canvas c = Canvas::Filled(size[0], size[1]);
        std::int32_t width = 14;
        // kMax - 13 + 14 passes the largest int; the size checks that follow show the throw leaves
        // the canvas at its old extent.
        EXPECT_THROW(DrawDropShadow(c, width), std::overflow_error) << size[0] << "x" << size[1];
        EXPECT_EQ(c.width(), size[0]);
        EXPECT_EQ(c.height(), size[1]);
    }
}

TEST(DropShadow, ImagePixelsAreNeverTouched) {
    // Widths 0 and 15 cover the no-shadow case and a width beyond the clamp.
    for (std::int32_t width = 0; width <= 15; ++width) {
        for (const auto& size :
             {std::pair{1, 1}, std::pair{5, 3}, std::pair{12, 12}, std::pair{33, 21}}) {
            SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) +
                         " at width " + std::to_string(width));
            const Canvas image = PatternCanvas(size.first, size.second);
            const Canvas c = Rendered(size.first, size.second, width);
            bool same = true;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    same = same && c.pixel(x, y) == image.pixel(x, y);
            }
            EXPECT_TRUE(same);
        }
    }
}

// Canvases narrower than 8 or lower than 4 push writes past the edges; those
// must be dropped and must not wrap into the next row.
TEST(DropShadow, WritesOutsideSmallCanvasesAreDropped) {
    const int sizes[][2] = {{1, 1}, {1, 12}, {12, 1}, {2, 1}, {3, 2}, {4, 20}, {20, 2}};
    for (const auto& size : sizes) {
        for (std::int32_t width = 1; width <= 14; ++width) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " at width " +
                         std::to_string(width));
            const Canvas image = PatternCanvas(size[0], size[1]);
            // Literal drops every off-canvas write, so agreement means DrawDropShadow drops those
            // writes too rather than wrapping them into the next row.
            EXPECT_TRUE(
                SameCanvas(Literal(image, width, kWhite), Rendered(size[0], size[1], width)));
        }
    }
}

TEST(DropShadow, AgreesWithTheStepByStepReferenceOnSmallImages) {
    for (int h = 1; h <= 20; ++h) {
        for (int w = 1; w <= 20; ++w) {
            const Canvas image = PatternCanvas(w, h);
            // Widths 15 and 16 go past the clamp; Literal draws them as 14, exactly as
            // DrawDropShadow is expected to.
            for (std::int32_t width = 0; width <= 16; ++width) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at width " +
                             std::to_string(width));
                Canvas drawn = image.Clone();
                std::int32_t asked = width;
                DrawDropShadow(drawn, asked);
                ASSERT_TRUE(SameCanvas(Literal(image, width, kWhite), drawn));

                // On a non-white ground, a pixel written white where nothing
                // should be written shows up too.
                ASSERT_TRUE(
                    SameCanvas(Literal(image, width, kMarker), PaintedOnMarker(w, h, width)));
            }
        }
    }
}

TEST(DropShadow, PaintShadowOnAPreparedCanvasMatchesDrawDropShadow) {
    for (std::int32_t width : {1, 3, 4, 5, 14}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Canvas image = PatternCanvas(25, 18);
        // ForImage gives the grown size with its default margin fill; copying the image in and
        // painting must match what DrawDropShadow produces.
        Canvas prepared = Canvas::ForImage(25, 18, width);
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 25; ++x) prepared.setPixel(x, y, image.pixel(x, y));
        }
        PaintShadow(prepared, width);
        EXPECT_TRUE(SameCanvas(Rendered(25, 18, width), prepared));
    }
}

// The shadow on a transparent ground is the shadow on white seen another
// way: laid on white with OverWhite, every canvas of every size (down to ones
// smaller than the shadow's own pattern) is the white-ground canvas byte for
// byte, the picture opaque or with its own transparency.
TEST(DropShadow, OnATransparentGroundItLaysOnWhiteAsTheShadowOnWhite) {
    const struct {
        int w;
        int h;
    } sizes[] = {{1, 1}, {3, 20}, {20, 3}, {9, 9}, {25, 18}};
    for (const auto& size : sizes) {
        for (std::int32_t width = 0; width <= 14; ++width) {
            SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << " width " << width);
            const Canvas onWhite = Rendered(size.w, size.h, width);
            // Some of the picture see-through, some of it not at all.
            RgbaCanvas own(size.w, size.h);
            for (int y = 0; y < size.h; ++y) {
                for (int x = 0; x < size.w; ++x) {
                    std::uint8_t* p = own.row(y) + 4 * x;
                    p[0] = static_cast<std::uint8_t>(x * 40);
                    p[1] = static_cast<std::uint8_t>(y * 30);
                    p[2] = 200;
                    // The uint8 cast wraps, so the fourth byte cycles through many values: at x +
                    // y = 7 it is 259 mod 256 = 3.
                    p[3] = static_cast<std::uint8_t>((x + y) * 37);
                }
            }
            Canvas ownOnWhite = LaidOnWhite(own);
            ownOnWhite.resize(size.w + width, size.h + width);
            // Laid on white, grown with the default fill and painted: this is the white-ground
            // reference for the see-through case.
            PaintShadow(ownOnWhite, width);

            const RgbaCanvas opaque =
                modDropShadow::OnTransparentGround(onWhite, size.w, size.h, nullptr);
            const RgbaCanvas seeThrough =
                modDropShadow::OnTransparentGround(ownOnWhite, size.w, size.h, &own);
            EXPECT_TRUE(SameCanvas(LaidOnWhite(opaque), onWhite));
            EXPECT_TRUE(SameCanvas(LaidOnWhite(seeThrough), ownOnWhite));
            // Nothing beyond the picture is left opaque white.
            for (int y = 0; y < opaque.height(); ++y) {
                // In rows of the picture the check starts at its right edge, and in rows below it
                // from x = 0. The colour bytes there must be zero, so once laid on white, all the
                // shade comes from the fourth byte.
                for (int x = y < size.h ? size.w : 0; x < opaque.width(); ++x) {
                    const std::uint8_t* p = opaque.row(y) + 4 * x;
                    ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
                }
            }
        }
    }
    // A picture that does not lie on the canvas as told is refused.
    const Canvas onWhite = Rendered(10, 8, 4);
    // Told the picture is 10 x 9, the 14 x 12 canvas would leave a right band of 4 and a bottom
    // band of 3.
    EXPECT_THROW(modDropShadow::OnTransparentGround(onWhite, 10, 9, nullptr),
                 std::invalid_argument);
    const RgbaCanvas wrong(9, 8);
    // An RGBA picture of 9 x 8 does not match the stated 10 x 8.
    EXPECT_THROW(modDropShadow::OnTransparentGround(onWhite, 10, 8, &wrong), std::invalid_argument);
}

// A part of the canvas painted on its own comes out as that part of the
// whole canvas painted, and nothing around the part is written: parts at
// the corners, along the strips, crossing them and inside the picture,
// down to one pixel, on canvases wider than 8 and narrower.
TEST(DropShadow, APartPaintedAloneIsThatPartOfTheWholeCanvas) {
    struct Case {
        int canvasWidth, canvasHeight, width;
        int left, top, partWidth, partHeight;
    };
    // In 78 x 62 at width 14 the picture is 64 x 48, so the first two parts are exactly the right
    // and bottom bands; the last case uses width 0.
    const Case cases[] = {
        {78, 62, 14, 64, 0, 14, 62}, {78, 62, 14, 0, 48, 64, 14}, {78, 62, 14, 48, 32, 30, 30},
        {72, 50, 5, 64, 0, 8, 50},   {72, 50, 5, 0, 32, 64, 18},  {72, 50, 5, 10, 10, 20, 20},
        {10, 8, 1, 0, 0, 10, 8},     {10, 8, 1, 9, 7, 1, 1},      {23, 21, 14, 7, 5, 16, 16},
        {15, 15, 14, 0, 0, 15, 15},  {15, 15, 14, 3, 2, 1, 13},   {81, 59, 14, 80, 0, 1, 59},
        {81, 59, 7, 0, 58, 81, 1},   {81, 59, 7, 70, 50, 11, 9},  {81, 59, 0, 60, 40, 21, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.canvasWidth << "x" << c.canvasHeight << " w" << c.width << " part "
                     << c.left << "," << c.top << " " << c.partWidth << "x" << c.partHeight);
        Canvas whole = PatternCanvas(c.canvasWidth, c.canvasHeight);
        // A one-pixel kMarker border around the part shows any write outside the rectangle.
        Canvas part = Canvas::Filled(c.partWidth + 2, c.partHeight + 2, kMarker);
        for (int y = 0; y < c.partHeight; ++y) {
            for (int x = 0; x < c.partWidth; ++x) {
                part.setPixel(x + 1, y + 1, whole.pixel(c.left + x, c.top + y));
            }
        }
        PaintShadow(whole, c.width);
        // row(1) + 3 points at pixel (1,1), the rectangle's top-left. The call also gets the
        // part's position and the whole canvas's size, since the shade depends on the distance
        // from the canvas's edges.
        modDropShadow::PaintShadowPart(part.row(1) + 3, part.stride(), c.left, c.top, c.partWidth,
                                       c.partHeight, c.canvasWidth, c.canvasHeight, c.width);
        for (int y = 0; y < c.partHeight + 2; ++y) {
            for (int x = 0; x < c.partWidth + 2; ++x) {
                const bool inside = x >= 1 && y >= 1 && x <= c.partWidth && y <= c.partHeight;
                const Colour expected =
                    inside ? whole.pixel(c.left + x - 1, c.top + y - 1) : kMarker;
                ASSERT_EQ(part.pixel(x, y), expected) << "at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace tolvane
