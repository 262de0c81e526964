/*
 * Builds 24-bit canvases whose rows hold blue, green, red bytes padded to a multiple of 4. Every
 * buffer comes from AllocatePixels, which takes it from the hook stored by SetCanvasMemory or from
 * new[]. CanvasRelease records which one was used, so the buffer is given back the same way.
 * Allocate checks the size, gets the buffer and zeroes the row padding. Filled, ForImage, Clone
 * and resize build on Allocate, and fillRect paints clipped rectangles row by row through FillRow.
 */
#include "Canvas.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tolvane {

namespace {

// Largest pixel buffer a canvas may hold; beyond it a picture is refused.
constexpr std::size_t kMaxBytes = std::size_t{1} << 33;

// Writes count pixels starting at p. When all three channels are equal, as for white, a single
// memset covers the whole row.
void FillRow(std::uint8_t* p, int count, Colour c) {
    const auto b = static_cast<std::uint8_t>(BlueOf(c));
    const auto g = static_cast<std::uint8_t>(GreenOf(c));
    const auto r = static_cast<std::uint8_t>(RedOf(c));
    if (b == g && g == r) {
        std::memset(p, b, static_cast<std::size_t>(count) * 3);
        return;
    }
    for (int i = 0; i < count; ++i, p += 3) {
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
}

// Starts with null hooks, so every canvas uses new[] until SetCanvasMemory is called.
CanvasMemory gMemory;

}  // namespace

// A plain copy with no locking, while AllocatePixels reads gMemory on every allocation.
void SetCanvasMemory(const CanvasMemory& memory) {
    gMemory = memory;
}

// A set release means the buffer came from the hook, and it gets back the byte count it was
// allocated with.
void CanvasRelease::operator()(std::uint8_t* pixels) const noexcept {
    if (release)
        release(pixels, bytes);
    else
        delete[] pixels;
}

std::unique_ptr<std::uint8_t[], CanvasRelease> AllocatePixels(std::size_t bytes) {
    using Pixels = std::unique_ptr<std::uint8_t[], CanvasRelease>;
    if (bytes == 0) return Pixels(nullptr, CanvasRelease{});
    void* large = nullptr;
    // The hook is used only when both functions are set and the buffer is at least smallest bytes.
    // If allocate returns null, the code falls back to new[].
    if (gMemory.allocate && gMemory.release && bytes >= gMemory.smallest)
        large = gMemory.allocate(bytes);
    if (large)
        return Pixels(static_cast<std::uint8_t*>(large), CanvasRelease{gMemory.release, bytes});
    return Pixels(new std::uint8_t[bytes], CanvasRelease{});
}

std::ptrdiff_t Canvas::StrideFor(int width) {
    // Adds 3 and clears the low two bits: width 5 gives 15 bytes, rounded up to 16.
    return (static_cast<std::ptrdiff_t>(width) * 3 + 3) & ~std::ptrdiff_t{3};
}

Canvas Canvas::Allocate(int width, int height) {
    if (width < 0 || height < 0) throw std::length_error("Invalid picture size");
    const std::size_t stride = static_cast<std::size_t>(StrideFor(width));
    // Dividing instead of multiplying keeps the check free of overflow; height 0 skips the
    // division and leaves a null buffer.
    if (height != 0 && stride > kMaxBytes / static_cast<std::size_t>(height))
        throw std::length_error("Picture too large");
    Canvas c;
    c.width_ = width;
    c.height_ = height;
    c.stride_ = static_cast<std::ptrdiff_t>(stride);
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    if (bytes != 0) {
        c.data_ = AllocatePixels(bytes);
        // Rows are written to files as they are, so their padding must not
        // carry whatever the allocator left there.
        const std::size_t used = static_cast<std::size_t>(width) * 3;
        if (used != stride) {
            for (int y = 0; y < height; ++y) std::memset(c.row(y) + used, 0, stride - used);
        }
    }
    return c;
}

Canvas Canvas::Filled(int width, int height, Colour fill) {
    Canvas c = Allocate(width, height);
    c.fillRect(0, 0, width, height, fill);
    return c;
}

Canvas Canvas::ForImage(int imageWidth, int imageHeight, int margin, Colour background) {
    if (imageWidth < 0 || imageHeight < 0 || margin < 0)
        throw std::length_error("Invalid picture size");
    if (imageWidth > std::numeric_limits<int>::max() - margin ||
        imageHeight > std::numeric_limits<int>::max() - margin)
        throw std::length_error("Picture too large");
    Canvas c = Allocate(imageWidth + margin, imageHeight + margin);
    // The right margin covers only the image rows; the bottom fill covers the full new width. The
    // image area itself stays unwritten.
    c.fillRect(imageWidth, 0, margin, imageHeight, background);
    c.fillRect(0, imageHeight, imageWidth + margin, margin, background);
    return c;
}

Canvas Canvas::Clone() const {
    Canvas c = Allocate(width_, height_);
    // Copies padding too, and skips the copy for an empty canvas, whose buffer is null.
    if (byteSize() != 0) std::memcpy(c.data_.get(), data_.get(), byteSize());
    return c;
}

void Canvas::resize(int newWidth, int newHeight, Colour background) {
    if (newWidth == width_ && newHeight == height_) return;
    Canvas grown = Allocate(newWidth, newHeight);
    const int keepW = std::min(width_, newWidth);
    const int keepH = std::min(height_, newHeight);
    // An empty canvas has no buffer at all, and memcpy may not be handed null.
    if (keepW > 0) {
        for (int y = 0; y < keepH; ++y) {
            std::memcpy(grown.row(y), row(y), static_cast<std::size_t>(keepW) * 3);
        }
    }
    // Example: 4x3 to 6x2 keeps 4x2 and fills x 4..5 on rows 0..1. The second call then gets
    // height 0 and writes nothing.
    grown.fillRect(keepW, 0, newWidth - keepW, keepH, background);
    grown.fillRect(0, keepH, newWidth, newHeight - keepH, background);
    *this = std::move(grown);
}

void Canvas::fillRect(int x, int y, int w, int h, Colour c) {
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    // Sums in long long so x + w cannot overflow int; x -2, w 5 on width 10 gives columns 0..2.
    const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(x) + w, width_));
    const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(y) + h, height_));
    if (x0 >= x1 || y0 >= y1) return;
    for (int yy = y0; yy < y1; ++yy) FillRow(row(yy) + 3 * x0, x1 - x0, c);
}

}  // namespace tolvane
