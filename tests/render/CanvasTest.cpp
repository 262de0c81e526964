/*
 * Tests the pixel canvas: three-byte pixels stored blue, green, red in rows padded to a multiple
 * of four bytes with zeroed padding, the Filled and ForImage factories, sizes that throw
 * std::length_error, resizing that keeps the top-left, cloning into a separate buffer and
 * rectangle fills clipped to the canvas. Each test builds its own canvases, with PatternCanvas and
 * SameCanvas from the test support supplying source images and comparisons.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "render/Canvas.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::SameCanvas;

// A colour distinct from white, so a pixel that was filled or kept can be told from one left at a
// default.
constexpr Colour kMarker = PackColour(0x12, 0x34, 0x56);

TEST(Canvas, PixelsAreStoredBlueGreenRedInPaddedRows) {
    const struct {
        int width;
        std::ptrdiff_t stride;
    } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {1000, 3000}, {1001, 3004}};
    // The stride is three bytes a pixel rounded up to a multiple of four: width 5 needs 15 bytes
    // and gets 16, width 1001 needs 3003 and gets 3004, and width 4 needs exactly 12.
    for (const auto& c : cases) EXPECT_EQ(Canvas::StrideFor(c.width), c.stride) << c.width;

    Canvas c = Canvas::Filled(3, 2, kWhite);
    c.setPixel(1, 1, PackColour(0x11, 0x22, 0x33));
    // Pixel x starts 3 * x bytes into its row, so pixel 1 begins at byte 3; the red given first to
    // PackColour lands in the last of its three bytes.
    const std::uint8_t* p = c.row(1) + 3;
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(c.pixel(1, 1), PackColour(0x11, 0x22, 0x33));
    // Rows lie one stride apart, and StrideFor(3) is 12.
    EXPECT_EQ(c.row(1) - c.row(0), 12);
}

// Rows go to files as they are; their padding bytes must be defined.
TEST(Canvas, RowPaddingIsZero) {
    for (int width : {1, 2, 3, 5, 7}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Canvas filled = Canvas::Filled(width, 3, kWhite);
        const Canvas forImage = Canvas::ForImage(width, 2, 1, kWhite);
        for (const Canvas* c : {&filled, &forImage}) {
            for (int y = 0; y < c->height(); ++y) {
                // Widths 1, 2, 3, 5 and 7 leave 1, 2, 3, 1 and 3 padding bytes per row, covering
                // every remainder of 3 * width modulo 4.
                for (std::ptrdiff_t b = 3 * c->width(); b < c->stride(); ++b) {
                    EXPECT_EQ(c->row(y)[b], 0) << "row " << y << " byte " << b;
                }
            }
        }
    }
}

TEST(Canvas, FilledHasTheColourEverywhere) {
    const Canvas c = Canvas::Filled(7, 5, kMarker);
    EXPECT_EQ(c.width(), 7);
    EXPECT_EQ(c.height(), 5);
    EXPECT_FALSE(c.empty());
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(c.pixel(x, y), kMarker) << x << "," << y;
    }
    // A zero extent in either direction makes an empty canvas, whatever the other extent is.
    EXPECT_TRUE(Canvas::Filled(0, 4).empty());
    EXPECT_TRUE(Canvas::Filled(4, 0).empty());
}

TEST(Canvas, ForImageFillsOnlyTheMargins) {
    for (Colour background : {kWhite, kMarker}) {
        Canvas c = Canvas::ForImage(6, 4, 3, background);
        ASSERT_EQ(c.width(), 9);
        ASSERT_EQ(c.height(), 7);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                // With a margin of 3 the canvas is 9 x 7, and everything outside the 6 x 4 corner
                // is margin.
                if (x < 6 && y < 4) continue;  // left for the decoder
                EXPECT_EQ(c.pixel(x, y), background) << x << "," << y;
            }
        }
    }
    // A margin of 0 gives exactly the image size, and the background argument can be left out.
    const Canvas none = Canvas::ForImage(6, 4, 0);
    EXPECT_EQ(none.width(), 6);
    EXPECT_EQ(none.height(), 4);
}

TEST(Canvas, RefusesSizesItCannotHold) {
    constexpr int kMax = std::numeric_limits<int>::max();
    EXPECT_THROW(Canvas::Filled(-1, 3), std::length_error);
    EXPECT_THROW(Canvas::Filled(3, -1), std::length_error);
    // 100000 x 100000 pixels would need 300000 * 100000 = 3e10 bytes, and the factory refuses that
    // size with std::length_error.
    EXPECT_THROW(Canvas::Filled(100000, 100000), std::length_error);
    EXPECT_THROW(Canvas::ForImage(4, 4, -1), std::length_error);
    EXPECT_THROW(Canvas::ForImage(-4, 4, 1), std::length_error);
    // Adding the margin must not wrap past the largest int, here kMax + 14 in width and kMax - 2 +
    // 14 in height.
    EXPECT_THROW(Canvas::ForImage(kMax, 1, 14), std::length_error);
    EXPECT_THROW(Canvas::ForImage(1, kMax - 2, 14), std::length_error);
    Canvas c = Canvas::Filled(2, 2);
    EXPECT_THROW(c.resize(-1, 2), std::length_error);
}

TEST(Canvas, ResizeKeepsTheTopLeftAndFillsTheRest) {
    const Canvas original = PatternCanvas(7, 5);
    const struct {
        int width, height;
    } sizes[] = {{10, 9}, {7, 9}, {10, 5}, {4, 3}, {3, 8}, {7, 5}, {0, 0}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        Canvas c = original.Clone();
        c.resize(s.width, s.height, kMarker);
        ASSERT_EQ(c.width(), s.width);
        ASSERT_EQ(c.height(), s.height);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                // Each pixel the old canvas had keeps its colour at the same position, and every
                // newly added pixel gets the fill colour.
                const Colour expected = original.contains(x, y) ? original.pixel(x, y) : kMarker;
                ASSERT_EQ(c.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(Canvas, ResizeGrowsAnEmptyCanvas) {
    const struct { int width, height; } sizes[] = {{0, 0}, {0, 3}, {3, 0}};
    for (const auto& s : sizes) {
        Canvas c = Canvas::Filled(s.width, s.height);
        c.resize(4, 5, kMarker);
        EXPECT_TRUE(SameCanvas(Canvas::Filled(4, 5, kMarker), c)) << s.width << "x" << s.height;
    }
    // A default-constructed canvas grows like a Filled one of zero size.
    Canvas never;
    never.resize(2, 1, kMarker);
    EXPECT_TRUE(SameCanvas(Canvas::Filled(2, 1, kMarker), never));
}

TEST(Canvas, CloneIsAnIndependentCopy) {
    const Canvas original = PatternCanvas(9, 6);
    Canvas copy = original.Clone();
    EXPECT_TRUE(SameCanvas(original, copy));
    EXPECT_EQ(copy.stride(), original.stride());
    // Separate buffers: the write to the copy below must leave the original equal to a fresh
    // pattern.
    EXPECT_NE(copy.data(), original.data());
    copy.setPixel(4, 3, kMarker);
    EXPECT_EQ(copy.pixel(4, 3), kMarker);
    EXPECT_TRUE(SameCanvas(PatternCanvas(9, 6), original));
    EXPECT_TRUE(Canvas().Clone().empty());
}

TEST(Canvas, FillRectIsClippedToTheCanvas) {
    Canvas c = Canvas::Filled(5, 4, kWhite);
    // This rectangle spans x -2 to 1 and y -3 to 1, so only the part with x and y below 2 lies on
    // the canvas.
    c.fillRect(-2, -3, 4, 5, kMarker);
    // x + width here passes the largest int, yet the expected black corner from (3,2) shows the
    // fill still stops at the canvas edge.
    c.fillRect(3, 2, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 0);
    c.fillRect(-10, 0, 5, 4, PackColour(1, 2, 3));  // entirely outside
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            Colour expected = kWhite;
            if (x < 2 && y < 2) expected = kMarker;
            if (x >= 3 && y >= 2) expected = 0;
            EXPECT_EQ(c.pixel(x, y), expected) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tolvane
