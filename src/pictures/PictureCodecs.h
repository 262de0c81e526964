#pragma once

// Pieces shared by the picture codecs inside this library; callers use
// Pictures.h.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "pictures/Pictures.h"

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

/// The stored size of a JPEG, PNG, GIF or BMP picture from its header,
/// without decoding it (a GIF is walked and checked, and refused when it is
/// damaged); an invalid size when the header is unreadable.
QSize StoredSize(const QByteArray& bytes, PictureFormat format);

/// Where the PNG that starts at `start` in `bytes` ends: just after its IEND
/// chunk. Refuses the file as cut short when any chunk up to there runs past
/// the end of `bytes`.
std::uint64_t PngEnd(const QByteArray& bytes, std::uint64_t start, const QString& name);

/// PNG through libpng, with its own error handling (nothing reaches
/// stderr). An eXIf orientation is applied and an iCCP profile kept.
Picture DecodePng(const QByteArray& bytes, int margin, const QString& name);

/// BMP, GIF, ICO and CUR through Qt's readers (the PNG images of icons go
/// to DecodePng). Of an icon or cursor, the largest and then deepest image,
/// checked and rewritten into the form Qt reads correctly first. A BMP's
/// embedded colour profile is kept.
Picture DecodeWithQt(const QByteArray& bytes, PictureFormat format, int margin,
                     const QString& name);

/// TIFF through libtiff: the first page, turned upright by its orientation
/// tag; 16-bit CMYK is refused by the library.
Picture DecodeTiff(const QByteArray& bytes, int margin, const QString& name);

/// WebP through libwebp: a still picture, or an animation's first frame.
Picture DecodeWebp(const QByteArray& bytes, int margin, const QString& name);

/// HEIC and AVIF through libheif: the primary image, upright.
Picture DecodeHeif(const QByteArray& bytes, int margin, const QString& name);

/// What a file is when it is a picture of a kind this program does not
/// read ("PSD", "JPEG 2000", ...); empty when it is not recognised.
QString UnreadFormatName(const QByteArray& head);

/// Switches off the warnings of Qt's image readers (the "qt.gui.imageio"
/// categories) for the whole process, once: the program's error stream is
/// its own report. Other categories keep whatever the rules say.
void SilenceImageReaderWarnings();

/// Whether the logging filter lets messages of `category` at `type` through
/// (the filter SilenceImageReaderWarnings installs, on its own).
bool ImageReaderCategoryFilter(const char* category, QtMsgType type, bool enabled);

/// The largest colour profile a JPEG file can hold (255 APP2 chunks).
inline constexpr std::int64_t kMaxIccProfileBytes = std::int64_t{255} * 65519;

/// `profile` when it is a whole, well-formed ICC profile: its declared size
/// is its length, it has the "acsp" signature, and its tag table and every
/// tag lie inside it, and it describes RGB (results are RGB whatever the
/// source was; a CMYK or grey profile would misdescribe them); empty
/// otherwise, and when it is larger than a JPEG file can carry.
QByteArray SoundIccProfile(const QByteArray& profile);

/// What the marker segments of a JPEG file tell beyond its header.
struct JpegFacts {
    bool adobe = false;  // an APP14 "Adobe" segment: CMYK values are stored inverted
    bool progressive = false;
    bool arithmetic = false;  // arithmetic rather than Huffman coding
    /// The first frame header's marker (0xC0 to 0xCF; 0 when there is
    /// none) and its sample precision in bits.
    int frameMarker = 0;
    int precision = 0;
    /// Every coefficient of every component was coded by the scans up to
    /// the end marker (sequential: every component in some scan;
    /// progressive: refined to full precision).
    bool scansComplete = true;
    /// The decoder keeps every coefficient of the picture in memory
    /// (progressive, or the components coded in separate scans): this many
    /// bytes.
    std::uint64_t coefficientBytes = 0;
    /// The EXIF orientation, 1 to 8 (1 when there is none or it is invalid).
    int orientation = 1;
    QByteArray iccProfile;
    QByteArray exif;  // what the result carries
};

/// The facts of a JPEG file from its marker segments (see JpegFacts). A
/// progressive file's scan headers, and those of a sequential one whose
/// components come in separate scans, are followed to the end.
/// Without `carried`, the EXIF worth carrying is not made (exif stays
/// empty): the costly part, for callers that only judge the file.
JpegFacts ScanJpeg(const QByteArray& bytes, bool carried = true);

/// What the result of a JPEG file carries from it: the sound colour
/// profile and the EXIF worth carrying, from its facts. The loader and the
/// coefficient road both take them from here.
Carried CarriedOf(const JpegFacts& facts);

/// Where segments of our own go in a JPEG file: right after the JFIF APP0
/// segment, or after SOI when there is none.
qsizetype AfterJfif(const QByteArray& jpeg);

/// The JPEG with `exif` (TIFF form) as an APP1 segment ahead of everything
/// but the JFIF header; EXIF too large for one segment is left out.
QByteArray InsertExif(const QByteArray& jpeg, const QByteArray& exif);

/// The JPEG with `profile` as APP2 "ICC_PROFILE" segments right after the
/// JFIF header. Throws the Failure of an invalid parameter (see
/// FailWithStatus) for a profile of more than 255 segments.
QByteArray InsertIccProfile(const QByteArray& jpeg, const QByteArray& profile);

/// Moves a quantized DCT coefficient from one quantizer step to another:
/// in * from / to rounded to the nearest integer, halves toward zero, in
/// integers, by one multiplication and a shift instead of a division.
/// Exact for steps 1 to 255 and |in| up to 32767.
///
/// Halves toward zero: from a finer source (quality 92 to 85, say) many
/// of the result's steps are exactly twice the source's, so every odd
/// coefficient there is a tie. Either way its error is half a step, but
/// the smaller value costs fewer bits: measured on 12-megapixel
/// photographs, files 15 % smaller and as close to the picture
/// (bench/coefficient-road.md).
class Requantizer {
  public:
    Requantizer() : Requantizer(1, 1) {}
    Requantizer(int from, int to) {
        const auto step = static_cast<std::uint64_t>(to);
        shift_ = 24 + std::bit_width(2u * static_cast<unsigned>(to));
        // ceil(2^shift / (2 to)): the quotient of any numerator below 2^24
        // comes out exact (Granlund and Montgomery).
        const std::uint64_t multiplier = ((std::uint64_t{1} << shift_) + 2 * step - 1) / (2 * step);
        scale_ = 2 * static_cast<std::uint64_t>(from) * multiplier;
        offset_ = (step - 1) * multiplier;
    }

    int operator()(int in) const {
        const auto magnitude = static_cast<std::uint64_t>(in < 0 ? -in : in);
        // (2 |in| from + to - 1) / (2 to), rounded down.
        const auto out = static_cast<int>((magnitude * scale_ + offset_) >> shift_);
        return in < 0 ? -out : out;
    }

  private:
    std::uint64_t scale_ = 0;
    std::uint64_t offset_ = 0;
    int shift_ = 0;
};

/// The orientation (1 to 8) in the first directory of EXIF data in TIFF
/// form (starting "II*\0" or "MM\0*"); 1 when there is none or the data is
/// malformed.
int ExifOrientation(const unsigned char* tiff, std::size_t size);

/// The EXIF worth carrying into a result, from EXIF data in TIFF form:
/// the date, camera, lens, exposure, GPS and copyright tags, with the
/// orientation 1 and no thumbnail, again in TIFF form (little-endian) and
/// small enough for a JPEG's APP1 segment; empty when there is nothing to
/// carry or the data cannot be read.
QByteArray CarriedExif(const unsigned char* tiff, std::size_t size);

/// Where each stored pixel goes on the canvas under an EXIF orientation:
/// the canvas position of stored pixel (0, 0), and the steps (in bytes) for
/// one pixel to the right and one row down in the stored picture.
struct Placement {
    std::uint8_t* origin;
    std::ptrdiff_t alongRow;
    std::ptrdiff_t downRows;
};
Placement PlacementFor(int orientation, int storedWidth, int storedHeight, Canvas& canvas);
/// The same for any raster: `pixel` bytes a pixel, rows `row` bytes apart
/// from `base` on.
Placement PlacementFor(int orientation, int storedWidth, int storedHeight, std::uint8_t* base,
                       std::ptrdiff_t pixel, std::ptrdiff_t row);

/// Copies a decoded image onto the picture's canvas in its upright place
/// (EXIF `orientation`), laying transparent pixels on white (OverWhite);
/// when any pixel is not opaque, its straight colours go to
/// `picture.transparency` as well.
void PlaceImage(const QImage& image, int orientation, Picture& picture);

/// Checks a BMP file's headers, palette and pixel data against each other and
/// against the file's length (Qt's reader accepts too much). Throws Failure.
void ValidateBmp(const QByteArray& bytes, const QString& name);

/// Whether an info header of this size is one BMP files use.
bool KnownBmpHeaderSize(std::uint32_t size);
/// Whether an info header of this size is an OS/2 2.x one (16 to 64 bytes,
/// but not the Windows sizes 40, 52 and 56 among them).
bool Os2v2Header(std::uint32_t size);

/// Whether a checked BMP file is one of 16 bits, or of 32 bits with colour
/// masks, which DecodeBitfieldBmp decodes rather than Qt's reader.
bool BmpHasOwnDecoder(const QByteArray& bytes);

/// A checked BMP file of 16 bits, or of 32 bits with colour masks (three,
/// or four with alpha), every channel scaled exactly onto 0 to 255 and
/// transparent pixels composed onto white. Rows bottom-up or top-down.
Picture DecodeBitfieldBmp(const QByteArray& bytes, int margin, const QString& name);

/// A checked BMP file with its info header rewritten as a 40-byte one with
/// the same fields (those a shorter header lacks are zero), for Qt's
/// reader, which knows only the sizes 12, 40, 64, 108 and 124.
QByteArray WithWindowsHeader(const QByteArray& bytes);

/// The colour profile embedded in a BMP file with a version 5 header
/// (PROFILE_EMBEDDED), when it lies inside the file and is sound; empty
/// otherwise. A linked profile (a file name) is never followed.
QByteArray BmpIccProfile(const QByteArray& bytes);

/// True when the bytes begin with a bare BITMAPINFOHEADER (a .dib file
/// without the BMP file header).
bool LooksLikeDib(const QByteArray& bytes);

/// The bytes of a bare DIB with a BMP file header in front.
QByteArray WithBmpFileHeader(const QByteArray& dib);

/// Checks a GIF file's block structure and that the first frame's LZW data
/// is valid and complete (Qt's reader shows a damaged frame half-drawn).
/// Throws Failure. Returns the logical screen enlarged to hold the first
/// frame where it lies, within the size limits: what Qt's reader must be
/// given to draw it unmoved, before the picture is clipped to the screen.
QSize ValidateGif(const QByteArray& bytes, const QString& name);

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
