#pragma once

// Picture files made by hand for the loader tests: formats Qt cannot write
// (GIF, multi-image icons, cursors, RLE bitmaps) and hostile headers.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <cstdint>

#include "render/Canvas.h"

namespace tolvane::picturetest {

void PutU16(QByteArray& bytes, qsizetype at, std::uint32_t value);
void PutU32(QByteArray& bytes, qsizetype at, std::uint32_t value);
void AppendU16(QByteArray& bytes, std::uint32_t value);
void AppendU32(QByteArray& bytes, std::uint32_t value);

/// The canvas as an opaque QImage (RGB32).
QImage ToQImage(const Canvas& canvas);
/// A file of the image in a format Qt writes ("png", "bmp", "jpeg").
QByteArray Encode(const QImage& image, const char* format, int quality = -1);

/// A smooth canvas (JPEG keeps it close).
Canvas GradientCanvas(int width, int height);

/// A GIF of a picture of at most 256 colours, LZW coded without compression
/// (a clear code often enough that codes stay 9 bits wide). `transparent`
/// >= 0 names the palette index drawn as transparent.
QByteArray MakeGif(const QImage& indexed, int transparent = -1);

/// One image of an icon or cursor file: its directory values and data.
struct IconImage {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    QByteArray data;
};
/// A 32-bit DIB icon image of `image` (alpha kept), with an all-zero mask.
IconImage Dib32Icon(const QImage& image);
/// A 1-bit DIB icon image, black and white stripes.
IconImage Dib1Icon(int width, int height);
/// An icon (type 1) or cursor (type 2) file of the images, in order.
QByteArray MakeIcon(int type, const QList<IconImage>& images);

/// A BMP file header + 40-byte info header for an 8-bit RLE picture with a
/// grey palette, followed by `rle`.
QByteArray MakeRle8Bmp(int width, int height, const QByteArray& rle);

/// A sound ICC profile (sRGB) of at least `size` bytes: padded after its
/// tags, with the padded length as its declared size.
QByteArray IccProfile(qsizetype size = 0);

/// A PNG chunk of the type (4 letters) and data, with its CRC.
QByteArray PngChunk(const char* type, const QByteArray& data);
/// The PNG file with `chunk` right after its header chunk, or right before
/// its end chunk (after the pixels).
QByteArray WithPngChunk(const QByteArray& png, const QByteArray& chunk, bool afterPixels = false);

}  // namespace tolvane::picturetest
