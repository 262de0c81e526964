#pragma once

// Pieces shared by the picture codecs; not for use outside src/platform.

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/Pictures.h"

namespace tolvane::pictures::detail {

/// Throws Failure("Invalid picture (<name> <reason>)").
[[noreturn]] void Refuse(const QString& name, const QString& reason);

/// Throws the failure for a file whose content cannot be decoded.
[[noreturn]] void RefuseDamaged(const QString& name, const QString& detail);

/// Refuses a declared size that is empty or beyond the limits, before
/// anything of that size is allocated.
void CheckPictureSize(std::int64_t width, std::int64_t height, int margin, const QString& name);

/// JPEG through TurboJPEG, decoded straight into the canvas; a picture to be
/// turned upright (EXIF orientation 2 to 8) or stored as CMYK goes through a
/// buffer of its own first.
Picture DecodeJpeg(const QByteArray& bytes, int margin, const QString& name);

/// BMP, GIF, PNG, ICO and CUR through Qt's readers. Of an icon or cursor,
/// the largest and then deepest image, checked and rewritten into the form
/// Qt reads correctly first.
Picture DecodeWithQt(const QByteArray& bytes, PictureFormat format, int margin,
                     const QString& name);

/// Checks a BMP file's headers, palette and pixel data against each other and
/// against the file's length (Qt's reader accepts too much). Throws Failure.
void ValidateBmp(const QByteArray& bytes, const QString& name);

/// True when the bytes begin with a bare BITMAPINFOHEADER (a .dib file
/// without the BMP file header).
bool LooksLikeDib(const QByteArray& bytes);

/// The bytes of a bare DIB with a BMP file header in front.
QByteArray WithBmpFileHeader(const QByteArray& dib);

/// Checks a GIF file's block structure, that every frame lies inside the
/// logical screen, and that the first frame's LZW data is valid and complete
/// (Qt's reader shows a damaged frame half-drawn). Throws Failure.
void ValidateGif(const QByteArray& bytes, const QString& name);

inline std::uint16_t ReadU16LE(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      (static_cast<unsigned char>(p[1]) << 8));
}
inline std::uint32_t ReadU32LE(const char* p) {
    return static_cast<std::uint32_t>(ReadU16LE(p)) |
           (static_cast<std::uint32_t>(ReadU16LE(p + 2)) << 16);
}
inline std::uint16_t ReadU16BE(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                                      static_cast<unsigned char>(p[1]));
}
inline std::uint32_t ReadU32BE(const char* p) {
    return (static_cast<std::uint32_t>(ReadU16BE(p)) << 16) | ReadU16BE(p + 2);
}

}  // namespace tolvane::pictures::detail
