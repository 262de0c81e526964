#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvane {

/// A colour packed as 0x00BBGGRR: red in the low byte.
using Colour = std::uint32_t;

inline constexpr Colour kWhite = 0x00FFFFFF;

/// The largest picture the program takes, in pixels: anything larger is
/// refused before its canvas is allocated.
inline constexpr std::int64_t kMaxPicturePixels = 200'000'000;

constexpr Colour PackColour(int red, int green, int blue) {
    return static_cast<Colour>(red) | (static_cast<Colour>(green) << 8) |
           (static_cast<Colour>(blue) << 16);
}
constexpr int RedOf(Colour c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(Colour c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(Colour c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

/// Where the pixels of large canvases come from. The program hands one over
/// at start so that a photograph's pixels sit on the system's large pages;
/// until then, and for small canvases, they come from new[].
struct CanvasMemory {
    /// Memory for `bytes` bytes, or nullptr when it cannot be had (the
    /// canvas then uses new[]).
    void* (*allocate)(std::size_t bytes) = nullptr;
    /// Gives back what allocate returned for the same `bytes`.
    void (*release)(void* pixels, std::size_t bytes) = nullptr;
    /// Canvases of fewer bytes always use new[].
    std::size_t smallest = 0;
};

/// Sets where large canvases take their pixels from; canvases made before
/// keep what they have. Called once, before any helper thread starts.
void SetCanvasMemory(const CanvasMemory& memory);

/// Gives a canvas's pixels back the way they were had.
struct CanvasRelease {
    void (*release)(void*, std::size_t) = nullptr;
    std::size_t bytes = 0;
    void operator()(std::uint8_t* pixels) const noexcept;
};

/// Pixels of `bytes` bytes from where SetCanvasMemory says (their contents
/// whatever the allocator left); null for 0 bytes. Throws std::bad_alloc.
std::unique_ptr<std::uint8_t[], CanvasRelease> AllocatePixels(std::size_t bytes);

/// A raster of 24-bit pixels, origin top-left. Each row holds its pixels as
/// blue, green, red bytes (the byte order of a BMP file and of the codecs'
/// BGR layout), and rows start on 4-byte boundaries so a BMP row can be
/// written straight from memory.
class Canvas {
  public:
    Canvas() = default;
    Canvas(Canvas&&) noexcept = default;
    Canvas& operator=(Canvas&&) noexcept = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    /// A canvas of the given size filled with one colour. Throws
    /// std::length_error when the size is negative or cannot be held.
    static Canvas Filled(int width, int height, Colour fill = kWhite);

    /// A canvas of (imageWidth + margin) x (imageHeight + margin) whose right
    /// and bottom margins are filled with `background`; the image area at the
    /// top-left is left for a decoder to write into.
    static Canvas ForImage(int imageWidth, int imageHeight, int margin, Colour background = kWhite);

    /// Bytes per row for a given width: 3 bytes a pixel, padded to 4.
    static std::ptrdiff_t StrideFor(int width);

    Canvas Clone() const;

    int width() const { return width_; }
    int height() const { return height_; }
    std::ptrdiff_t stride() const { return stride_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    std::size_t byteSize() const { return static_cast<std::size_t>(stride_) * height_; }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::uint8_t* row(int y) { return data_.get() + y * stride_; }
    const std::uint8_t* row(int y) const { return data_.get() + y * stride_; }

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    Colour pixel(int x, int y) const {
        const std::uint8_t* p = row(y) + 3 * x;
        return PackColour(p[2], p[1], p[0]);
    }

    void setPixel(int x, int y, Colour c) {
        std::uint8_t* p = row(y) + 3 * x;
        p[0] = static_cast<std::uint8_t>(BlueOf(c));
        p[1] = static_cast<std::uint8_t>(GreenOf(c));
        p[2] = static_cast<std::uint8_t>(RedOf(c));
    }

    /// Grows (or shrinks) the canvas, keeping the pixels at the top-left;
    /// every new pixel gets `background`.
    void resize(int newWidth, int newHeight, Colour background = kWhite);

    /// Fills a rectangle, clipped to the canvas.
    void fillRect(int x, int y, int w, int h, Colour c);

  private:
    static Canvas Allocate(int width, int height);

    int width_ = 0;
    int height_ = 0;
    std::ptrdiff_t stride_ = 0;
    std::unique_ptr<std::uint8_t[], CanvasRelease> data_;
};

}  // namespace tolvane
