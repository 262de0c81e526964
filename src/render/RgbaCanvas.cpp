/*
 * Builds RGBA canvases with straight alpha and rows packed 4 * width bytes apart, sized against
 * the same 8 GiB ceiling and allocated through AllocatePixels. The constructor zeroes every pixel;
 * LaidOnWhite flattens a canvas onto a white 24-bit Canvas.
 */
#include "RgbaCanvas.h"

#include <cstring>
#include <stdexcept>

namespace tolvane {

namespace {
// The same ceiling as a 24-bit canvas's, in bytes.
constexpr std::size_t kMaxBytes = std::size_t{1} << 33;
}  // namespace

RgbaCanvas RgbaCanvas::Unfilled(int width, int height) {
    if (width < 0 || height < 0) throw std::length_error("Invalid picture size");
    const std::size_t rowBytes = std::size_t{4} * static_cast<std::size_t>(width);
    if (height != 0 && rowBytes > kMaxBytes / static_cast<std::size_t>(height))
        throw std::length_error("Picture too large");
    RgbaCanvas c;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(height);
    // A width or height of 0 gives 0 bytes and so a null buffer.
    c.pixels_ = AllocatePixels(bytes);
    c.width_ = width;
    c.height_ = height;
    return c;
}

RgbaCanvas::RgbaCanvas(int width, int height) : RgbaCanvas(Unfilled(width, height)) {
    // The check keeps memset away from the null buffer of an empty canvas.
    if (byteSize() != 0) std::memset(data(), 0, byteSize());
}

Canvas LaidOnWhite(const RgbaCanvas& canvas) {
    Canvas flat = Canvas::Filled(canvas.width(), canvas.height());
    for (int y = 0; y < canvas.height(); ++y) {
        const std::uint8_t* src = canvas.row(y);
        std::uint8_t* dst = flat.row(y);
        for (int x = 0; x < canvas.width(); ++x, src += 4, dst += 3) {
            // Swaps red and blue into BGR order; OverWhite(0, 128) gives (32385 + 127) / 255 =
            // 127.
            dst[0] = OverWhite(src[2], src[3]);
            dst[1] = OverWhite(src[1], src[3]);
            dst[2] = OverWhite(src[0], src[3]);
        }
    }
    return flat;
}

}  // namespace tolvane
