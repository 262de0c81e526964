#pragma once

#include <cstddef>
#include <cstdint>

#include "Canvas.h"
#include "RgbaCanvas.h"

/// The drop-shadow renderer: grows a picture by the shadow width to the right
/// and at the bottom and paints a soft grey shadow into the two new strips.
namespace tolvane::modDropShadow {

/// Widest shadow the renderer draws; larger widths are drawn as this one.
inline constexpr std::int32_t kMaxShadowWidth = 14;

/// Darkens each channel c of `colour` (0x00BBGGRR) to c - amount * c / 255,
/// rounded half to even, never below 0 nor above 255. The product is a
/// 32-bit product; an overflow throws std::overflow_error("Overflow").
Colour DarkenColor(const std::int32_t& amount, const Colour& colour);

/// Enlarges `surface` by `width` pixels to the right and at the bottom (new
/// pixels white) and draws the shadow. A width above 14 is first written back
/// as 14; 0 (or less) leaves the surface as it is. Throws std::overflow_error
/// when the grown size would not fit in 32 bits.
void DrawDropShadow(Canvas& surface, std::int32_t& width);

/// Draws the shadow of width `width` (0 to 14) onto a canvas that is already
/// `width` pixels wider and taller than the image at its top-left. Only the
/// two strips are written; the image pixels are never touched.
void PaintShadow(Canvas& canvas, std::int32_t width);

/// The same on any 24-bit BGR pixels: `canvasWidth` x `canvasHeight`
/// pixels, rows `stride` bytes apart from `pixels` on.
void PaintShadow(std::uint8_t* pixels, int canvasWidth, int canvasHeight, std::ptrdiff_t stride,
                 std::int32_t width);

/// The same on a part of such a canvas held on its own: the `partWidth` x
/// `partHeight` pixels whose top-left is the canvas pixel (left, top), at
/// `part`, rows `stride` bytes apart. Each pixel of the part comes out as
/// PaintShadow on the whole `canvasWidth` x `canvasHeight` canvas leaves
/// it; nothing outside the part is written.
void PaintShadowPart(std::uint8_t* part, std::ptrdiff_t stride, int left, int top, int partWidth,
                     int partHeight, int canvasWidth, int canvasHeight, std::int32_t width);

/// The same shadow on a transparent ground: onto an RGBA canvas `width`
/// pixels wider and taller than the image at its top-left, whose strips are
/// transparent, each pixel PaintShadow makes grey is written black with the
/// opacity that gives, laid on white (OverWhite), exactly that grey; the
/// pixels it makes white stay transparent. Both come from one walk.
void PaintShadowOpacity(RgbaCanvas& canvas, std::int32_t width);

/// A shadowed picture on a transparent ground, for the formats that have
/// one: `onWhite` is the result on white, whose top-left imageWidth x
/// imageHeight is the picture and whose margin beyond it the shadow. The
/// picture's pixels come from `own` (its own colours and opacity) when
/// given, otherwise from `onWhite`, opaque; the margin is the shadow on a
/// transparent ground. Laid on white the result is `onWhite` again, byte
/// for byte. Throws std::invalid_argument when the sizes do not fit.
RgbaCanvas OnTransparentGround(const Canvas& onWhite, int imageWidth, int imageHeight,
                               const RgbaCanvas* own);

}  // namespace tolvane::modDropShadow
