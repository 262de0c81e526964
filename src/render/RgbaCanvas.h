#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Canvas.h"

namespace tolvane {

/// How a colour channel of opacity `alpha` looks laid on white, rounded to
/// nearest: the one rule by which transparent pictures are flattened for
/// the white-ground results and the previews.
constexpr std::uint8_t OverWhite(int channel, int alpha) {
    return static_cast<std::uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
}

/// A raster of 32-bit pixels with their opacity: red, green, blue, alpha
/// bytes, the alpha straight (colours not multiplied by it), origin
/// top-left, rows packed 4 * width bytes apart. The layout PNG and WebP
/// encoders take as it is. Its pixels come from where a Canvas's do.
class RgbaCanvas {
  public:
    RgbaCanvas() = default;
    /// A canvas of the given size, every pixel transparent black. Throws
    /// std::length_error when the size is negative or cannot be held.
    RgbaCanvas(int width, int height);
    /// A canvas of the given size whose pixels hold whatever the allocator
    /// left there, for a caller that writes every one of them.
    static RgbaCanvas Unfilled(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::ptrdiff_t stride() const { return std::ptrdiff_t{4} * width_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    std::size_t byteSize() const { return static_cast<std::size_t>(stride()) * height_; }

    std::uint8_t* data() { return pixels_.get(); }
    const std::uint8_t* data() const { return pixels_.get(); }
    std::uint8_t* row(int y) { return pixels_.get() + y * stride(); }
    const std::uint8_t* row(int y) const { return pixels_.get() + y * stride(); }

  private:
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<std::uint8_t[], CanvasRelease> pixels_;
};

/// The canvas laid on white with OverWhite, as a 24-bit canvas.
Canvas LaidOnWhite(const RgbaCanvas& canvas);

}  // namespace tolvane
