#include "modDropShadow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tolvane::modDropShadow {

namespace {

int DarkenChannel(std::int32_t amount, int channel) {
    std::int32_t product = 0;
    if (__builtin_mul_overflow(amount, channel, &product)) throw std::overflow_error("Overflow");
    const double value = std::nearbyint(channel - static_cast<double>(product) / 255.0);
    return static_cast<int>(std::clamp(value, 0.0, 255.0));
}

// Writes of one pass. Every write outside the canvas is dropped; the grey of
// amount a is DarkenColor(a, white), that is 255 - a in every channel.
class StripWriter {
  public:
    StripWriter(std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride)
        : pixels_(pixels), width_(width), height_(height), stride_(stride) {}

    void put(int x, int y, int amount) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        const auto g = static_cast<std::uint8_t>(255 - amount);
        std::uint8_t* p = row(y) + 3 * x;
        p[0] = p[1] = p[2] = g;
    }
    void white(int x, int y) { put(x, y, 0); }

    // Writes `amount` at (x, y0..y1) of one column, clipped.
    void column(int x, int y0, int y1, int amount) {
        if (x < 0 || x >= width_) return;
        y0 = std::max(y0, 0);
        y1 = std::min(y1, height_ - 1);
        const auto g = static_cast<std::uint8_t>(255 - amount);
        for (int y = y0; y <= y1; ++y) {
            std::uint8_t* p = row(y) + 3 * x;
            p[0] = p[1] = p[2] = g;
        }
    }

    // Writes `amount` at (x0..x1, y) of one row, clipped.
    void span(int y, int x0, int x1, int amount) {
        if (y < 0 || y >= height_) return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width_ - 1);
        if (x0 > x1) return;
        std::fill_n(row(y) + 3 * x0, static_cast<std::size_t>(x1 - x0 + 1) * 3,
                    static_cast<std::uint8_t>(255 - amount));
    }

  private:
    std::uint8_t* row(int y) const { return pixels_ + y * stride_; }

    std::uint8_t* pixels_;
    int width_;
    int height_;
    std::ptrdiff_t stride_;
};

}  // namespace

Colour DarkenColor(const std::int32_t& amount, const Colour& colour) {
    return PackColour(DarkenChannel(amount, RedOf(colour)), DarkenChannel(amount, GreenOf(colour)),
                      DarkenChannel(amount, BlueOf(colour)));
}

void PaintShadow(Canvas& canvas, std::int32_t width) {
    PaintShadow(canvas.row(0), canvas.width(), canvas.height(), canvas.stride(), width);
}

void PaintShadow(std::uint8_t* pixels, int canvasWidth, int canvasHeight, std::ptrdiff_t stride,
                 std::int32_t width) {
    const int w = std::clamp(width, 0, kMaxShadowWidth);
    const int wn = canvasWidth;
    const int hn = canvasHeight;
    StripWriter out(pixels, canvasWidth, canvasHeight, stride);

    // Right strip, outermost column first.
    for (int i = 1; i <= w; ++i) {
        const int x = wn - i;
        for (int y = 0; y <= 3; ++y) out.white(x, y);
        for (int y = 4; y <= 7; ++y) {
            if (y + i <= hn) out.put(x, y, 3 * i * (y - 3));
        }
        // Full strength down to five rows above the bottom (y + i <= hn).
        out.column(x, 8, std::min(hn - 5, hn - i), 15 * i);
        // The fade-out allows three rows more than the rows above it.
        for (int y = hn - 5; y <= hn - 1; ++y) {
            if (y + i <= hn + 3) out.put(x, y, 3 * i * (hn - y));
        }
    }

    // Bottom strip, bottom row first; it overwrites the corner.
    for (int j = 1; j <= w; ++j) {
        const int y = hn - j;
        for (int x = 0; x <= 3; ++x) out.white(x, y);
        for (int x = 4; x <= 7; ++x) out.put(x, y, 3 * (x - 3) * j);
        out.span(y, 8, std::min(wn - 5, wn - j), 15 * j);
    }
}

void DrawDropShadow(Canvas& surface, std::int32_t& width) {
    if (width > kMaxShadowWidth) width = kMaxShadowWidth;
    if (width <= 0) return;
    // The grown size must still be a 32-bit number; a wrapped size would hand
    // the canvas a negative or tiny width.
    constexpr int kMax = std::numeric_limits<int>::max();
    if (surface.width() > kMax - width || surface.height() > kMax - width)
        throw std::overflow_error("Overflow");
    surface.resize(surface.width() + width, surface.height() + width, kWhite);
    PaintShadow(surface, width);
}

}  // namespace tolvane::modDropShadow
