#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/OutputNaming.h"
#include "pictures/Pictures.h"
#include "render/Canvas.h"
#include "render/RgbaCanvas.h"

/// The steps every run shares, the window's and the command line's: checking
/// the width text, making one shadowed picture, testing the output folder and
/// writing a result.
namespace tolvane {

inline constexpr std::uint8_t kJpegQuality = 85;

inline const QString kAskForWidthMessage = QStringLiteral("Please specify a shadow width number.");
inline const QString kWidthRangeMessage = QStringLiteral("Number should be between 1 and 100");
inline const QString kNoFilesMessage = QStringLiteral("No files added.");
inline const QString kNoOutputFolderMessage = QStringLiteral("Output folder not exists.");

enum class WidthCheck { Ok, NotNumeric, OutOfRange };

/// The width text must be numeric and strictly between 0 and 101 (fractions
/// pass); a number too large or too near zero for a double is out of range.
WidthCheck CheckWidthText(const QString& text);
/// The message for a refused width; empty for Ok.
QString WidthCheckMessage(WidthCheck check);
/// The width as a whole number, rounded half to even ("2.5" gives 2).
/// Throws Failure for text that is not numeric or out of the 32-bit range.
std::int32_t WidthFromText(const QString& text);

/// What a shadowed picture is made from: the source file's bytes as they
/// were read, and the shadow width. Decoding is exact, so the same recipe
/// always gives the same picture.
struct PictureRecipe {
    QByteArray bytes;
    pictures::PictureFormat format = pictures::PictureFormat::Unknown;
    QString name;  // for messages
    int margin = 0;
};

/// One source picture with its shadow drawn.
struct ShadowedPicture {
    Canvas canvas;
    /// The source's colour profile and EXIF, where the picture lies and its
    /// own transparency, carried into the result's file.
    pictures::Carried carried;
    /// The source picture's own size: it lies untouched at the canvas's
    /// top-left, the shadow only in the margin beyond it.
    int imageWidth = 0;
    int imageHeight = 0;
    /// How to make this picture again without reading the file.
    PictureRecipe recipe;
};

/// The recipe of a picture file at a shadow width: its bytes read once (as
/// ReadPictureFile reads them), its format from its content, and the width
/// clamped to what is drawn (0 to 14). Throws Failure as RenderShadowed
/// does for a file that cannot be read.
PictureRecipe ReadRecipe(const QString& sourcePath, std::int32_t width);

/// The picture a recipe makes, shadow drawn, with what it carries and the
/// recipe itself. Throws Failure as RenderShadowed does.
ShadowedPicture RenderRecipe(PictureRecipe recipe);

/// Loads the picture (by its content) straight onto a canvas with room for
/// the shadow and draws the shadow. A width above 14 is drawn as 14; 0 or
/// less draws nothing. Throws Failure.
ShadowedPicture RenderShadowed(const QString& sourcePath, std::int32_t width);

/// The picture RenderShadowed made, made again from its recipe. Throws
/// Failure as RenderShadowed does (running out of memory, say).
Canvas RemakeShadowed(const PictureRecipe& recipe);

/// The output-folder test: a listing of the folder text (folders included,
/// hidden entries left out) yields at least one entry. An empty text is
/// refused.
bool OutputFolderExists(const QString& folderText);

/// A result on a transparent ground: the picture with its own transparency
/// and the shadow as black of the opacity that gives, laid on white, the
/// result on white. `carried` tells where the picture lies; without a size
/// there, the whole canvas is taken as the picture.
RgbaCanvas TransparentResult(const Canvas& picture, const pictures::Carried& carried);

/// Writes one result: an uncompressed BMP, or a JPEG, PNG or WebP file made
/// by EncodeResult, replacing the file only once it is complete. Throws
/// Failure (for BMP the file error, for the others "Cannot save the image.
/// GDI+ Error:" and a number).
void WriteResult(const Canvas& picture, const pictures::Carried& carried, const QString& outputPath,
                 OutputFormat format, int quality = kJpegQuality);

/// The file of a result in an encoded format: JPEG (on white) or WebP (on a
/// transparent ground) at `quality` (1 to 100), PNG (on a transparent
/// ground), each carrying the source's colour profile and EXIF. This is the
/// first half of writing it, which may be done ahead on another thread.
/// Throws Failure with the encoder's status, as SaveAsJpeg does; BMP is not
/// an encoded format (status 2).
QByteArray EncodeResult(const Canvas& picture, const pictures::Carried& carried,
                        OutputFormat format, int quality = kJpegQuality);

/// The JPEG file of a result at quality 85 encoded from its pixels:
/// EncodeResult for JPEG.
QByteArray EncodeJpegResult(const Canvas& picture, const pictures::Carried& carried);

/// Which road the JPEG results of JPEG sources take: the one
/// pictures::ChooseJpegRoad chooses, or always the pixels (decoded,
/// shadowed, encoded by EncodeJpeg).
enum class JpegRoadRule { Auto, Pixels };

/// The JPEG result of a recipe at `quality` made straight from its
/// source's coefficients, without decoding its pixels, carrying what the
/// pixel road's result carries (pictures::JpegCarried): when `rule` is
/// Auto, the source is a JPEG whose ChooseJpegRoad says Coefficients at the
/// recipe's width, and ShadowedJpegFromCoefficients makes it. nullopt
/// otherwise, for any reason (memory included): then the result is
/// EncodeResult of the rendered picture, which tells of any failure. Every
/// maker of JPEG results, batch and window, asks this first. Never throws.
std::optional<QByteArray> CoefficientResult(const PictureRecipe& recipe, int quality,
                                            JpegRoadRule rule = JpegRoadRule::Auto) noexcept;

/// The JPEG file of a rendered picture at `quality`: CoefficientResult of
/// its recipe when that gives one, else encoded from its canvas. Throws
/// Failure as EncodeResult does.
QByteArray JpegResult(const ShadowedPicture& picture, int quality = kJpegQuality,
                      JpegRoadRule rule = JpegRoadRule::Auto);

/// Writes a file made by EncodeResult, replacing the file only once it is
/// complete. Fails as SaveAsJpeg does: "Cannot save the image. GDI+
/// Error:7" when the file cannot be written, 3 when memory runs out.
void WriteEncodedResult(const QByteArray& bytes, const QString& outputPath);

}  // namespace tolvane
