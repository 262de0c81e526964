/*
 * Plays WMF and EMF files into images and loads them as Pictures. Render hands the bytes to the
 * metafile players with a size check that carries the margin, and with kEmbeddedPictures to decode
 * the bitmaps that records hold. A MetafileError from playing goes to RefuseDamaged with its
 * message. LoadMetafile copies the RGB32 result row by row into a canvas grown by the margin, and
 * ToRgb32 converts the other way for embedded pictures. RenderMetafile stops at the QImage, with
 * no margin.
 */
#include "pictures/Metafile.h"

#include <cstring>

#include "metafile/MetafileReaders.h"
#include "pictures/PictureCodecs.h"
#include "platform/Failure.h"

namespace tolvane::pictures {

namespace {

// Canvas rows hold three bytes a pixel in blue, green, red order, so src[2] is red. A null image,
// one Qt could not allocate, is returned before any row is read.
QImage ToRgb32(const Picture& picture) {
    QImage image(picture.imageWidth, picture.imageHeight, QImage::Format_RGB32);
    if (image.isNull()) return image;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* src = picture.canvas.row(y);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, src += 3) dst[x] = qRgb(src[2], src[1], src[0]);
    }
    return image;
}

// The pictures metafile records carry are decoded by the same decoders as
// picture files, which say nothing about damage on stderr; transparent
// pixels come out on white.
const metafile::EmbeddedPictures kEmbeddedPictures{
    [](const QByteArray& data, bool png) -> QImage {
        // For records that say whether their picture is PNG or JPEG. Any decoding Failure becomes
        // a null image instead of leaving this function.
        const PictureFormat format = png ? PictureFormat::Png : PictureFormat::Jpeg;
        const QSize size = detail::StoredSize(data, format);
        // The stored size is checked before decoding, so an oversized picture is never allocated.
        // The product is taken in 64 bits because two int sides can overflow int.
        if (!size.isValid() ||
            std::int64_t{size.width()} * size.height() > metafile::kMaxBitmapPixels)
            return {};
        try {
            return ToRgb32(DecodePicture(data, format, 0, QStringLiteral("bitmap")));
        } catch (const Failure&) {
            return {};
        }
    },
    [](const QByteArray& bytes) -> QImage {
        // Takes the format from leading signature bytes. Unlike the first decoder, a picture that
        // is too large goes to RefuseDamaged instead of returning empty.
        const QString name = QStringLiteral("picture");
        PictureFormat format;
        if (bytes.startsWith("\x89PNG")) {
            format = PictureFormat::Png;
        } else if (bytes.startsWith("\xFF\xD8")) {
            format = PictureFormat::Jpeg;
        } else if (bytes.startsWith("GIF8")) {
            format = PictureFormat::Gif;
        } else if (bytes.startsWith("BM")) {
            format = PictureFormat::Bmp;
        } else {
            return {};  // a kind that is not shown
        }
        // No larger than a bitmap a record may unpack.
        const QSize size = detail::StoredSize(bytes, format);
        if (!size.isValid() ||
            std::int64_t{size.width()} * size.height() > metafile::kMaxBitmapPixels) {
            detail::RefuseDamaged(name, QStringLiteral("too large for a metafile's image"));
        }
        // PNG and JPEG have their own decoders, while GIF and BMP go through Qt.
        if (format == PictureFormat::Png) return ToRgb32(detail::DecodePng(bytes, 0, name));
        if (format == PictureFormat::Jpeg) return ToRgb32(detail::DecodeJpeg(bytes, 0, name));
        return ToRgb32(detail::DecodeWithQt(bytes, format, 0, name));
    },
};

QImage Render(const QByteArray& bytes, PictureFormat format, int margin, const QString& name) {
    const metafile::Bytes file(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Gives the players the picture's size to check, with the margin passed along.
    const metafile::SizeCheck check = [&](std::int64_t width, std::int64_t height) {
        detail::CheckPictureSize(width, height, margin, name);
    };
    try {
        if (format == PictureFormat::Wmf) return metafile::PlayWmf(file, check, kEmbeddedPictures);
        if (format == PictureFormat::Emf) return metafile::PlayEmf(file, check, kEmbeddedPictures);
    } catch (const metafile::MetafileError& error) {
        detail::RefuseDamaged(name, QString::fromUtf8(error.what()));
    }
    // Reached for any format other than WMF or EMF.
    detail::Refuse(name, QStringLiteral("is not a WMF or EMF file"));
}

}  // namespace

Picture LoadMetafile(const QByteArray& bytes, PictureFormat format, int margin,
                     const QString& name) {
    // A negative margin is rejected before anything is played.
    if (margin < 0) throw Failure(failures::kInvalidArgument);
    const QImage image = Render(bytes, format, margin, name);
    Picture picture;
    picture.imageWidth = image.width();
    picture.imageHeight = image.height();
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* dst = picture.canvas.row(y);
        for (int x = 0; x < image.width(); ++x, dst += 3) {
            // Written blue first, the order in which ToRgb32 reads canvas rows back.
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
