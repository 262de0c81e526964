#include "modDropShadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The two grounds a shadow is painted on. Both take the amount a of the
// one walk below: on white the pixel becomes the grey DarkenColor(a, white),
// that is 255 - a in every channel; on a transparent ground it becomes black
// of opacity a, which laid on white is that same grey.
struct GreyOnWhite {
    static constexpr int kBytes = 3;
    static void put(std::uint8_t* p, int amount) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 - amount);
    }
    static void fill(std::uint8_t* p, int count, int amount) {
        std::fill_n(p, static_cast<std::size_t>(count) * 3,
                    static_cast<std::uint8_t>(255 - amount));
    }
};

struct BlackWithOpacity {
    static constexpr int kBytes = 4;
    static void put(std::uint8_t* p, int amount) {
        p[0] = p[1] = p[2] = 0;
        p[3] = static_cast<std::uint8_t>(amount);
    }
    static void fill(std::uint8_t* p, int count, int amount) {
        for (int i = 0; i < count; ++i, p += 4) put(p, amount);
    }
};

// Writes of one pass onto the part of the canvas held in memory: the
// rectangle [left, right) x [top, bottom), whose top-left pixel is at
// `pixels`. Every write outside it is dropped.
template <typename Ground>
class StripWriter {
  public:
    StripWriter(std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride)
        : StripWriter(pixels, stride, 0, 0, width, height) {}
    StripWriter(std::uint8_t* pixels, std::ptrdiff_t stride, int left, int top, int right,
                int bottom)
        : pixels_(pixels),
          stride_(stride),
          left_(left),
          top_(top),
          right_(right),
          bottom_(bottom) {}

    void put(int x, int y, int amount) {
        if (x < left_ || y < top_ || x >= right_ || y >= bottom_) return;
        Ground::put(at(x, y), amount);
    }
    void white(int x, int y) { put(x, y, 0); }

    // Writes `amount` at (x, y0..y1) of one column, clipped.
    void column(int x, int y0, int y1, int amount) {
        if (x < left_ || x >= right_) return;
        y0 = std::max(y0, top_);
        y1 = std::min(y1, bottom_ - 1);
        for (int y = y0; y <= y1; ++y) Ground::put(at(x, y), amount);
    }

    // Writes `amount` at (x0..x1, y) of one row, clipped.
    void span(int y, int x0, int x1, int amount) {
        if (y < top_ || y >= bottom_) return;
        x0 = std::max(x0, left_);
        x1 = std::min(x1, right_ - 1);
        if (x0 > x1) return;
        Ground::fill(at(x0, y), x1 - x0 + 1, amount);
    }

  private:
    std::uint8_t* at(int x, int y) const {
        return pixels_ + static_cast<std::ptrdiff_t>(y - top_) * stride_ +
               Ground::kBytes * static_cast<std::ptrdiff_t>(x - left_);
    }

    std::uint8_t* pixels_;
    std::ptrdiff_t stride_;
    int left_;
    int top_;
    int right_;
    int bottom_;
};

// The shadow's one walk over the two strips of a canvas `wn` x `hn`.
template <typename Ground>
void PaintStrips(StripWriter<Ground>& out, int wn, int hn, int w) {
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
    StripWriter<GreyOnWhite> out(pixels, canvasWidth, canvasHeight, stride);
    PaintStrips(out, canvasWidth, canvasHeight, std::clamp(width, 0, kMaxShadowWidth));
}

void PaintShadowPart(std::uint8_t* part, std::ptrdiff_t stride, int left, int top, int partWidth,
                     int partHeight, int canvasWidth, int canvasHeight, std::int32_t width) {
    const int right = std::min(canvasWidth, left + partWidth);
    const int bottom = std::min(canvasHeight, top + partHeight);
    if (left < 0 || top < 0 || right <= left || bottom <= top) return;
    StripWriter<GreyOnWhite> out(part, stride, left, top, right, bottom);
    PaintStrips(out, canvasWidth, canvasHeight, std::clamp(width, 0, kMaxShadowWidth));
}

void PaintShadowOpacity(RgbaCanvas& canvas, std::int32_t width) {
    StripWriter<BlackWithOpacity> out(canvas.data(), canvas.width(), canvas.height(),
                                      canvas.stride());
    PaintStrips(out, canvas.width(), canvas.height(), std::clamp(width, 0, kMaxShadowWidth));
}

namespace {

// One row of opaque BGR pixels as RGBA.
void OpaqueRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int count) {
    for (int x = 0; x < count; ++x) {
        dst[4 * x] = src[3 * x + 2];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x];
        dst[4 * x + 3] = 255;
    }
}

}  // namespace

RgbaCanvas OnTransparentGround(const Canvas& onWhite, int imageWidth, int imageHeight,
                               const RgbaCanvas* own) {
    const int width = onWhite.width() - imageWidth;
    if (imageWidth < 0 || imageHeight < 0 || width < 0 || onWhite.height() - imageHeight != width ||
        (own && (own->width() != imageWidth || own->height() != imageHeight)))
        throw std::invalid_argument("The picture does not lie on the canvas");
    // Every pixel is written once: the picture's, then the margin cleared
    // for the shadow.
    RgbaCanvas result = RgbaCanvas::Unfilled(onWhite.width(), onWhite.height());
    const auto pictureBytes = static_cast<std::size_t>(4) * static_cast<std::size_t>(imageWidth);
    const auto marginBytes = static_cast<std::size_t>(4) * static_cast<std::size_t>(width);
    for (int y = 0; y < imageHeight; ++y) {
        std::uint8_t* dst = result.row(y);
        if (own) {
            std::memcpy(dst, own->row(y), pictureBytes);
        } else {
            OpaqueRow(onWhite.row(y), dst, imageWidth);
        }
        std::memset(dst + pictureBytes, 0, marginBytes);
    }
    for (int y = imageHeight; y < result.height(); ++y)
        std::memset(result.row(y), 0, static_cast<std::size_t>(result.stride()));
    PaintShadowOpacity(result, width);
    return result;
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
