/*
 * Shared steps of a run, from width text to written file. ReadRecipe reads a source's bytes once
 * and sniffs their format; RenderRecipe turns that recipe into a shadowed canvas plus what the
 * result file carries, and keeps the recipe so RemakeShadowed can make the same canvas again
 * without the file. EncodeResult picks an encoder by output format, and JPEG results first try
 * CoefficientResult before falling back to encoding pixels. Exceptions from building a transparent
 * result are turned into SaveAsJPG statuses.
 */
#include "Pipeline.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "render/modDropShadow.h"

namespace tolvane {

WidthCheck CheckWidthText(const QString& text) {
    // Text that is not numeric is refused before any conversion, so ReadNumber only sees numeric
    // text.
    if (!IsNumeric(text)) return WidthCheck::NotNumeric;
    // A number no double holds is far outside the range: beyond 1e308, or
    // closer to zero than any double.
    const std::optional<double> v = ReadNumber(text);
    // Both bounds are exclusive: "0.5" and "100.9" give Ok, while "0" and "101" give OutOfRange,
    // as does a nullopt from ReadNumber.
    if (v && *v > 0 && *v < 101) return WidthCheck::Ok;
    return WidthCheck::OutOfRange;
}

QString WidthCheckMessage(WidthCheck check) {
    switch (check) {
        case WidthCheck::NotNumeric:
            return kAskForWidthMessage;
        case WidthCheck::OutOfRange:
            return kWidthRangeMessage;
        case WidthCheck::Ok:
            break;
    }
    return {};
}

std::int32_t WidthFromText(const QString& text) {
    return RoundToInt32(ToNumber(text));
}

namespace {

// The decoder writes the picture straight into the grown canvas, so the
// shadow costs no copy of the picture.
pictures::Picture MakeShadowed(const PictureRecipe& recipe) {
    pictures::Picture made =
        pictures::DecodePicture(recipe.bytes, recipe.format, recipe.margin, recipe.name);
    modDropShadow::PaintShadow(made.canvas, recipe.margin);
    return made;
}

}  // namespace

PictureRecipe ReadRecipe(const QString& sourcePath, std::int32_t width) {
    PictureRecipe recipe;
    // The shadow margin is the width kept within what is drawn: a width of -3 gives margin 0, and
    // one above kMaxShadowWidth gives kMaxShadowWidth.
    recipe.margin = std::clamp(width, 0, modDropShadow::kMaxShadowWidth);
    recipe.name = pictures::PictureName(sourcePath);
    recipe.bytes = pictures::ReadPictureFile(sourcePath);
    // The format comes from the bytes' content, not from the file's extension.
    recipe.format = pictures::SniffFormat(recipe.bytes);
    return recipe;
}

ShadowedPicture RenderRecipe(PictureRecipe recipe) {
    pictures::Picture made = MakeShadowed(recipe);
    // The profile, EXIF and transparency are moved out of `made` before its canvas is moved into
    // the result. The recipe is moved in last, so the result can be remade later.
    pictures::Carried carried{std::move(made.iccProfile), std::move(made.exif), made.imageWidth,
                              made.imageHeight, std::move(made.transparency)};
    return {std::move(made.canvas), std::move(carried), made.imageWidth, made.imageHeight,
            std::move(recipe)};
}

ShadowedPicture RenderShadowed(const QString& sourcePath, std::int32_t width) {
    return RenderRecipe(ReadRecipe(sourcePath, width));
}

Canvas RemakeShadowed(const PictureRecipe& recipe) {
    return std::move(MakeShadowed(recipe).canvas);
}

bool OutputFolderExists(const QString& folderText) {
    if (folderText.isEmpty()) return false;
    // A folder whose name begins with a dot is a folder all the same.
    return !files::ListDirectory(folderText, files::kFolder | files::kHidden).empty();
}

RgbaCanvas TransparentResult(const Canvas& picture, const pictures::Carried& carried) {
    // Without a positive size in `carried`, the whole canvas is taken as the picture and no
    // transparency is passed.
    const bool placed = carried.imageWidth > 0 && carried.imageHeight > 0;
    try {
        return modDropShadow::OnTransparentGround(picture,
                                                  placed ? carried.imageWidth : picture.width(),
                                                  placed ? carried.imageHeight : picture.height(),
                                                  placed ? carried.transparency.get() : nullptr);
    } catch (const std::bad_alloc&) {
        pictures::SaveAsJPG::FailWithStatus(pictures::SaveAsJPG::kOutOfMemory);
    } catch (const std::exception&) {
        pictures::SaveAsJPG::FailWithStatus(pictures::SaveAsJPG::kInvalidParameter);
    }
}

void WriteResult(const Canvas& picture, const pictures::Carried& carried, const QString& outputPath,
                 OutputFormat format, int quality) {
    // BMP is saved straight from the canvas. Every other format is first encoded to bytes, which
    // are then written.
    if (format == OutputFormat::Bmp) {
        pictures::SavePicture(picture, outputPath);
    } else {
        WriteEncodedResult(EncodeResult(picture, carried, format, quality), outputPath);
    }
}

QByteArray EncodeResult(const Canvas& picture, const pictures::Carried& carried,
                        OutputFormat format, int quality) {
    switch (format) {
        case OutputFormat::Jpeg:
            return pictures::EncodeJpeg(picture, quality, carried.iccProfile, carried.exif);
        case OutputFormat::Png:
            return pictures::EncodePng(TransparentResult(picture, carried), carried.iccProfile,
                                       carried.exif);
        case OutputFormat::Webp:
            return pictures::EncodeWebp(TransparentResult(picture, carried), quality,
                                        carried.iccProfile, carried.exif);
        case OutputFormat::Bmp:
            break;
    }
    // Reached for Bmp, which has no encoder here, so it is reported as an invalid parameter.
    pictures::SaveAsJPG::FailWithStatus(pictures::SaveAsJPG::kInvalidParameter);
}

QByteArray EncodeJpegResult(const Canvas& picture, const pictures::Carried& carried) {
    return EncodeResult(picture, carried, OutputFormat::Jpeg, kJpegQuality);
}

std::optional<QByteArray> CoefficientResult(const PictureRecipe& recipe, int quality,
                                            JpegRoadRule rule) noexcept {
    // The coefficient road is tried only under Auto and only for a source sniffed as JPEG; every
    // other case falls back to the pixel road.
    if (rule != JpegRoadRule::Auto || recipe.format != pictures::PictureFormat::Jpeg) {
        return std::nullopt;
    }
    // Any throw here becomes nullopt, which keeps the noexcept promise.
    try {
        if (pictures::ChooseJpegRoad(recipe.bytes, recipe.margin).road !=
            pictures::JpegRoad::Coefficients) {
            return std::nullopt;
        }
        const pictures::Carried carried = pictures::JpegCarried(recipe.bytes);
        return pictures::ShadowedJpegFromCoefficients(recipe.bytes, recipe.margin, quality,
                                                      carried.iccProfile, carried.exif);
    } catch (...) {
        // Out of memory, say: the pixel road tells what goes wrong.
        return std::nullopt;
    }
}

QByteArray JpegResult(const ShadowedPicture& picture, int quality, JpegRoadRule rule) {
    // A JPEG made from coefficients is moved out as it is; otherwise the already rendered canvas
    // is encoded, which reports any failure.
    if (std::optional<QByteArray> jpeg = CoefficientResult(picture.recipe, quality, rule)) {
        return std::move(*jpeg);
    }
    return EncodeResult(picture.canvas, picture.carried, OutputFormat::Jpeg, quality);
}

void WriteEncodedResult(const QByteArray& bytes, const QString& outputPath) {
    // Every encoded format, PNG and WebP included, is written by this same JPEG file writer.
    pictures::SaveAsJPG::WriteJpegFile(bytes, outputPath);
}

}  // namespace tolvane
