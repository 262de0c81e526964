/*
 * Plays WMF and EMF bytes into a QImage through the metafile readers, and copies that image into a
 * Picture's canvas as three bytes per pixel in blue, green, red order. Damaged files and declared
 * sizes beyond the limits end in the shared picture failures. RenderMetafile returns the played
 * image with no canvas and no margin, and like the two-argument LoadMetafile it takes the format
 * from the bytes.
 */
#include "platform/Metafile.h"

#include <cstring>

#include "platform/Failure.h"
#include "platform/MetafileReaders.h"
#include "platform/PictureCodecs.h"

namespace tolvane::pictures {

namespace {

QImage Render(const QByteArray& bytes, PictureFormat format, int margin, const QString& name) {
    const metafile::Bytes file(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Handed to the players so that a declared size is refused against the limits, margin
    // included, before anything that large is drawn.
    const metafile::SizeCheck check = [&](std::int64_t width, std::int64_t height) {
        detail::CheckPictureSize(width, height, margin, name);
    };
    try {
        if (format == PictureFormat::Wmf) return metafile::PlayWmf(file, check);
        if (format == PictureFormat::Emf) return metafile::PlayEmf(file, check);
    } catch (const metafile::MetafileError& error) {
        detail::RefuseDamaged(name, QString::fromUtf8(error.what()));
    }
    // Reached only when the format is neither WMF nor EMF, because a reader's error has already
    // been turned into a thrown refusal above.
    detail::Refuse(name, QStringLiteral("is not a WMF or EMF file"));
}

}  // namespace

Picture LoadMetafile(const QByteArray& bytes, PictureFormat format, int margin,
                     const QString& name) {
    if (margin < 0) throw Failure(failures::kInvalidArgument);
    const QImage image = Render(bytes, format, margin, name);
    Picture picture;
    picture.imageWidth = image.width();
    picture.imageHeight = image.height();
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    // Only the image's own pixels are written here; the margin area of the canvas stays as
    // Canvas::ForImage made it.
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* dst = picture.canvas.row(y);
        for (int x = 0; x < image.width(); ++x, dst += 3) {
            dst[0] = static_cast<std::uint8_t>(qBlue(src[x]));
            dst[1] = static_cast<std::uint8_t>(qGreen(src[x]));
            dst[2] = static_cast<std::uint8_t>(qRed(src[x]));
        }
    }
    return picture;
}

Picture LoadMetafile(const QByteArray& bytes, int margin) {
    return LoadMetafile(bytes, SniffFormat(bytes), margin, QStringLiteral("picture"));
}

QImage RenderMetafile(const QByteArray& bytes) {
    return Render(bytes, SniffFormat(bytes), 0, QStringLiteral("picture"));
}

}  // namespace tolvane::pictures
