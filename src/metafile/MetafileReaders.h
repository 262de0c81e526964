#pragma once

// The library's way in: PlayWmf and PlayEmf, and the bitmap decoding the two
// readers share.

#include <QImage>
#include <cstdint>
#include <functional>

#include "metafile/MetafileBytes.h"
#include "metafile/MetafilePlayer.h"

namespace tolvane::pictures::metafile {

/// Called with a picture's natural size before its canvas is allocated;
/// throws when the size is refused.
using SizeCheck = std::function<void(std::int64_t width, std::int64_t height)>;

/// The image a metafile of this size is drawn on, once `checkSize` lets the
/// size by: white, or clear for a picture nested in another (whose
/// allowance it is charged to). Throws MetafileError when it cannot be had.
QImage PictureCanvas(std::int64_t width, std::int64_t height, const SizeCheck& checkSize,
                     const Nesting& nesting);

/// Plays a placeable or plain Windows metafile onto a white image of its
/// natural size (96 pixels an inch). One that carries the EMF it was made
/// from in its comments is that EMF's picture. A picture drawn inside
/// another (`nesting`) is drawn at the size it asks for, on a clear image.
/// Damaged records whose length is sound are passed over. Throws
/// MetafileError.
QImage PlayWmf(const Bytes& file, const SizeCheck& checkSize, const EmbeddedPictures& embedded,
               const Nesting& nesting = {});

/// Plays an enhanced metafile onto a white image of its natural size (its
/// frame at 96 pixels an inch). A file that is EMF+ only (or says it is
/// dual but has no plain drawing) is drawn from its EMF+ records, with the
/// plain records among them; of a dual one, the EMF+ records are passed
/// over (their frames are checked) and the plain drawing that accompanies
/// them is played. Nesting and damaged records as for PlayWmf. Throws
/// MetafileError.
QImage PlayEmf(const Bytes& file, const SizeCheck& checkSize, const EmbeddedPictures& embedded,
               const Nesting& nesting = {});

/// The rectangle a metafile covers in the units a drawing that holds it
/// gives its source rectangles in (a placeable WMF's box, an EMF's frame in
/// the pixels of its resolution); empty when the file does not tell.
QRectF WmfPictureBounds(const Bytes& file);
QRectF EmfPictureBounds(const Bytes& file);

/// Largest bitmap a metafile record may unpack, in pixels.
inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 26;

/// A device-independent bitmap: `info` holds the header and the colour
/// table, `bits` the pixels. `usage` 1 (DIB_PAL_COLORS): the colour table
/// holds indices into the selected palette. The image is Format_ARGB32 with
/// the alpha of a 32-bit bitmap kept when `keepAlpha`, else Format_RGB32.
/// A compression that cannot be shown gives a null image; a header that the
/// bits contradict throws MetafileError.
QImage DecodeDib(const Bytes& info, const Bytes& bits, std::uint32_t usage, const Player& player,
                 bool keepAlpha = false);

/// A DIB whose bits follow its colour table directly (WMF records, packed
/// brushes).
QImage DecodePackedDib(const Bytes& packed, std::uint32_t usage, const Player& player);

/// The device-dependent bitmap of old WMF records (Bitmap16). A 1-bit one
/// takes the given colours for 0 and 1 bits.
QImage DecodeBitmap16(const Bytes& header, const Bytes& bits, QRgb zero, QRgb one);

}  // namespace tolvane::pictures::metafile
