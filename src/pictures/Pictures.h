#pragma once

// Loading picture files into canvases and writing canvases as BMP and JPEG:
// the library's way in. JPEG goes through TurboJPEG, the other formats
// through Qt's image readers (after checks of their own here), metafiles
// through the metafile library.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/PrivateFiles.h"
#include "render/Canvas.h"
#include "render/RgbaCanvas.h"

namespace tolvane::pictures {

/// A loaded picture, already placed on a canvas that has room for a shadow.
struct Picture {
    /// The picture at the top-left; `margin` extra pixels right and bottom,
    /// white.
    Canvas canvas;
    int imageWidth = 0;
    int imageHeight = 0;
    /// The picture's embedded colour profile (a JPEG's APP2 "ICC_PROFILE"
    /// chunks put together, or the profile a PNG, BMP, TIFF, WebP or HEIF
    /// file carries), to carry into JPEG output; empty when there is none or
    /// it is not sound.
    QByteArray iccProfile;
    /// The source's EXIF worth carrying into JPEG output (see CarriedExif
    /// in the codecs), in TIFF form; empty when there is none.
    QByteArray exif;
    /// The picture's own colours and opacity (straight, upright,
    /// imageWidth x imageHeight) when any of its pixels is not opaque; the
    /// canvas holds them laid on white. Null for an opaque picture.
    std::shared_ptr<const RgbaCanvas> transparency;
};

/// What a result carries from its source into its file: the colour
/// profile and EXIF, and, for the formats with a transparent ground, where
/// the picture lies on the result (the rest is the shadow's margin) and its
/// own transparency.
struct Carried {
    QByteArray iccProfile;
    QByteArray exif;  ///< in TIFF form, see Picture::exif
    int imageWidth = 0;
    int imageHeight = 0;
    std::shared_ptr<const RgbaCanvas> transparency = {};  ///< see Picture::transparency
};

/// HEIC and AVIF are one format here: both are HEIF containers, read by
/// the same library.
enum class PictureFormat { Unknown, Bmp, Gif, Jpeg, Png, Ico, Cur, Wmf, Emf, Tiff, Webp, Heif };

/// Pictures larger than this are refused before anything is allocated.
using tolvane::kMaxPicturePixels;
/// Limit on any one decoded buffer (the canvas, or a codec's own image).
inline constexpr std::int64_t kMaxDecodedBytes = std::int64_t{1} << 30;

/// The format of a file from its first bytes (at least 44 for a metafile),
/// never from its name.
PictureFormat SniffFormat(const QByteArray& head);

/// Loads a picture file onto a canvas grown by `margin` pixels to the right
/// and at the bottom (white). Only regular files are opened; anything else is
/// refused from its file status, so a FIFO never blocks the program. A
/// photograph with an EXIF orientation comes out upright; of an icon or
/// cursor file, the largest and then deepest image.
/// Throws Failure: "File not found", "Permission denied", or "Invalid
/// picture (<file name> <reason>)" for folders, devices, non-pictures,
/// damaged or truncated files and pictures beyond the size limits.
Picture LoadPicture(const QString& path, int margin = 0);

/// The name a picture file goes by in messages: its file name, or the whole
/// path when that has none.
QString PictureName(const QString& path);
/// The bytes of a picture file, read as LoadPicture reads them: only a
/// regular file is opened, never blocking. Throws Failure like LoadPicture.
QByteArray ReadPictureFile(const QString& path);
/// Decodes picture bytes whose format is already known (the file's name is
/// only used in messages). Throws Failure like LoadPicture.
Picture DecodePicture(const QByteArray& bytes, PictureFormat format, int margin,
                      const QString& name);

/// The bytes of an uncompressed 24-bit bottom-up BMP file of the canvas:
/// a 14-byte file header, a 40-byte info header and stride * height bytes of
/// rows (padding bytes zero).
QByteArray EncodeBmp(const Canvas& canvas);

/// Which way a BMP's rows run: files written for others run from the
/// bottom up, as most readers expect; the run's scratch bitmap from the top
/// down, as the rows lie in memory, so it goes out and comes back in one
/// piece.
enum class BmpRows { BottomUp, TopDown };

/// The 14-byte file header and 40-byte info header of a 24-bit BMP of the
/// canvas. Throws Failure for an empty canvas or one too large for a BMP.
QByteArray BmpHeaders(const Canvas& canvas, BmpRows rows);

/// Writes the canvas as the run's scratch bitmap: a top-down 24-bit BMP
/// written in place in one write (see WriteCanvasFile). Throws Failure.
void WriteScratchBitmap(const Canvas& canvas, const QString& path);

/// Reads a file written by WriteScratchBitmap back into `canvas`, which must
/// have the size it was written at (see ReadCanvasFile). Throws Failure.
void ReadScratchBitmap(const QString& path, Canvas& canvas);

/// The scratch bitmap a run writes, reads back and removes once a row; see
/// ReusedCanvasFile.
class ScratchBitmap {
  public:
    /// As WriteScratchBitmap(canvas, path). Throws Failure.
    void write(const Canvas& canvas, const QString& path);
    /// As DeleteFileQuietly(path); a regular file there is kept aside.
    void remove(const QString& path) noexcept { file_.remove(path); }
    /// Removes the file kept aside, if any.
    void discard() noexcept { file_.discard(); }

  private:
    ReusedCanvasFile file_;
};

/// Writes the canvas as an uncompressed 24-bit BMP file, replacing the file
/// only once it is complete. Throws Failure ("Path not found", "Permission
/// denied", "Disk full", ...).
void SavePicture(const Canvas& canvas, const QString& path);

/// Encodes the canvas as a baseline JPEG (4:2:0) at `quality` (0 to 100;
/// 0 acts as 1). The same canvas always gives the same bytes. A non-empty
/// `iccProfile` is stored as APP2 "ICC_PROFILE" segments right after the
/// JFIF header. Throws the Failure that SaveAsJpeg describes.
QByteArray EncodeJpeg(const Canvas& canvas, int quality, const QByteArray& iccProfile = {},
                      const QByteArray& exif = {});

/// The shadowed result of a JPEG file (the picture grown by `width`
/// pixels right and bottom, the shadow painted as PaintShadow paints it)
/// as a baseline JPEG at `quality`, made from the source's DCT
/// coefficients rather than its pixels: the blocks of the picture's MCUs,
/// short of its last MCU column and row, are only requantized to the
/// result's tables (rounded half away from zero); the MCUs from there to
/// the right and bottom edges are decoded as LoadPicture decodes them,
/// shadowed, and encoded as EncodeJpeg would encode them in a whole
/// picture. The result keeps the source's sampling factors (a grey source
/// gives a grey result), has the standard Huffman tables, and carries
/// `iccProfile` (APP2) and `exif` (APP1, TIFF form) as EncodeJpeg does.
///
/// nullopt when the source is not one this way takes, and the pixels must
/// be decoded instead: anything but an 8-bit Huffman-coded (baseline or
/// progressive) YCbCr or grey JPEG with chroma sampled 1x1, EXIF
/// orientation other than 1, a file libjpeg warns about in any way
/// (truncated, damaged), coefficients or tables beyond baseline's ranges,
/// a picture without one MCU inside its last MCU column and row, a width
/// outside 1 to 14, a quality outside 0 to 100 (0 acts as 1), a result
/// beyond JPEG's or the program's size limits, a profile larger than a
/// JPEG holds. Throws only std::bad_alloc.
std::optional<QByteArray> ShadowedJpegFromCoefficients(const QByteArray& source, int width,
                                                       int quality, const QByteArray& iccProfile,
                                                       const QByteArray& exif);

/// Which way ShadowedJpegFromCoefficients reads the source: streamed
/// block by block where it can, otherwise through libjpeg's coefficient
/// arrays (Best); or only one of the two, for tests and measurements.
/// Both give the same bytes where both can.
enum class CoefficientRoute { Best, Streamed, Arrays };
std::optional<QByteArray> ShadowedJpegFromCoefficients(const QByteArray& source, int width,
                                                       int quality, const QByteArray& iccProfile,
                                                       const QByteArray& exif,
                                                       CoefficientRoute route);

/// The two ways a JPEG result of a JPEG source is made: decoding the
/// source's pixels, shadowing them and encoding the canvas (EncodeJpeg), or
/// from the source's coefficients (ShadowedJpegFromCoefficients).
enum class JpegRoad { Pixels, Coefficients };

/// Which road a JPEG source takes, and for the pixel road why, in a few
/// words ("EXIF orientation 6", "CMYK", ...; empty for the coefficients).
struct JpegRoadChoice {
    JpegRoad road = JpegRoad::Pixels;
    QString reason;
};

/// The road the JPEG result of `source` shadowed `shadowWidth` pixels wide
/// takes, judged from its marker segments and frame header without decoding
/// a scan. The coefficients only for an 8-bit Huffman-coded (baseline,
/// extended or progressive, restart intervals or not) JPEG of every scan,
/// grey, or YCbCr with luma sampled 1x1, 2x1, 1x2 or 2x2 and chroma 1x1;
/// EXIF orientation 1; at least one MCU inside its last MCU column and row;
/// a shadow 1 to 14 pixels wide; and within the limits the loader and
/// EncodeJpeg keep to, and the coefficient arrays' memory limit. Everything
/// else takes the pixels: then the pixel road tells of any fault the
/// picture has. Coefficients is no promise: ShadowedJpegFromCoefficients
/// may still find damage in the scans and give nothing.
JpegRoadChoice ChooseJpegRoad(const QByteArray& source, int shadowWidth);

/// The colour profile and EXIF the result of a JPEG file carries, exactly
/// those DecodePicture gives its Picture (the image size is left 0), read
/// from the marker segments alone.
Carried JpegCarried(const QByteArray& source);

/// A copy of the canvas as a QImage for display (Format_BGR888); a null
/// image for an empty canvas.
QImage ToImage(const Canvas& canvas);
/// The top-left `width` x `height` of the canvas (clipped to it) as an
/// image that reads the canvas's own memory, copied only when painted on;
/// the canvas lives as long as the image or a copy of it does.
QImage ImageView(std::shared_ptr<const Canvas> canvas, int width, int height);

namespace SaveAsJPG {

/// Encoder status numbers, as the error message shows them after
/// "Cannot save the image. GDI+ Error:" (the classic codec numbering).
enum JpegStatus : int {
    kGenericError = 1,      ///< the encoder itself failed
    kInvalidParameter = 2,  ///< empty canvas, quality above 100, size beyond JPEG's limits
    kOutOfMemory = 3,       ///< no memory for the encoder or its output
    kWin32Error = 7,        ///< the file could not be created or written
};

/// Throws the failure of an encoder: Failure("Cannot save the image.
/// GDI+ Error:<status>", status), status one of JpegStatus.
[[noreturn]] void FailWithStatus(int status);

/// Writes `picture` as a JPEG file at `quality` (the program passes 85),
/// replacing an existing file only once the new one is complete.
/// On failure throws Failure("Cannot save the image. GDI+ Error:<n>", n)
/// with n one of JpegStatus; nothing is left at the path (or the old file
/// stays).
void SaveAsJpeg(const Canvas& picture, const QString& path, std::uint8_t quality,
                const QByteArray& iccProfile = {});

/// Writes an encoded JPEG at `path` as SaveAsJpeg does, with its failures
/// numbered the same way.
void WriteJpegFile(const QByteArray& jpeg, const QString& path);

}  // namespace SaveAsJPG

/// The bytes of a PNG file of the canvas: 8 bits a channel with alpha, not
/// interlaced; a non-empty `iccProfile` goes in as iCCP, non-empty `exif`
/// (TIFF form) as eXIf. The same canvas always gives the same bytes. Throws
/// the Failure SaveAsJpeg describes (2 for an empty canvas, 3 out of
/// memory).
QByteArray EncodePng(const RgbaCanvas& canvas, const QByteArray& iccProfile = {},
                     const QByteArray& exif = {});

/// The bytes of a WebP file of the canvas: lossy colour at `quality` (1 to
/// 100; 0 acts as 1) at the library's default effort, lossless alpha; the
/// profile and EXIF as ICCP and EXIF chunks. Throws the Failure SaveAsJpeg
/// describes (2 for an empty canvas, a quality above 100 or a side beyond
/// WebP's 16383 pixels, 3 out of memory).
QByteArray EncodeWebp(const RgbaCanvas& canvas, int quality, const QByteArray& iccProfile = {},
                      const QByteArray& exif = {});

}  // namespace tolvane::pictures
