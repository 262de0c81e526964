// WebP through libwebp: a still picture (lossy or lossless, with or without
// alpha), or the first frame of an animation as it is shown; its colour
// profile and its EXIF orientation from the container's chunks.

#include <webp/decode.h>
#include <webp/demux.h>

#include <QString>

#include <cstring>
#include <memory>
#include <new>

#include "pictures/PictureCodecs.h"
#include "platform/Failure.h"

namespace tolvane::pictures::detail {

namespace {

// Lets unique_ptr hand the demuxer back to libwebp's own delete call on every way out of
// DecodeWebp.
struct DemuxDelete {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDelete {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The payload of the container's first chunk of this kind; empty when none.
QByteArray Chunk(const WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator chunk;
    // Chunk numbers start at 1, so this asks for the first chunk with this fourcc. A missing chunk
    // gives an empty array, which callers treat as absent.
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) return {};
    // Copied out so the payload outlives both the iterator and the demuxer it points into.
    QByteArray payload(reinterpret_cast<const char*>(chunk.chunk.bytes),
                       static_cast<qsizetype>(chunk.chunk.size));
    WebPDemuxReleaseChunkIterator(&chunk);
    return payload;
}

// Qt reports a failed allocation either as a null image or as std::bad_alloc. Both end in the same
// out-of-memory Failure, so callers always get a usable image.
QImage Allocated(int width, int height) {
    try {
        QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
        if (!image.isNull()) return image;
    } catch (const std::bad_alloc&) {
    }
    throw Failure(failures::kOutOfMemory);
}

}  // namespace

Picture DecodeWebp(const QByteArray& bytes, int margin, const QString& name) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size())};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&data, &state));
    if (!demux || state == WEBP_DEMUX_PARSE_ERROR) {
        RefuseDamaged(name, QStringLiteral("the container is malformed"));
    }
    if (state != WEBP_DEMUX_DONE) RefuseDamaged(name, QStringLiteral("the file is cut short"));
    const auto width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const auto height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    CheckPictureSize(width, height, margin, name);
    const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);

    // Sized from the canvas, not the bitstream. Both decoding paths write into exactly width ×
    // height premultiplied RGBA pixels.
    QImage image = Allocated(width, height);
    if (flags & ANIMATION_FLAG) {
        // The first frame as a viewer shows it: put together on the canvas
        // the animation declares.
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        // Premultiplied RGBA, byte for byte the layout of Format_RGBA8888_Premultiplied, so rows
        // copy without conversion.
        options.color_mode = MODE_rgbA;
        options.use_threads = 0;
        const std::unique_ptr<WebPAnimDecoder, AnimDelete> decoder(
            WebPAnimDecoderNew(&data, &options));
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        // The frame buffer belongs to the decoder and is valid only while it lives. It is copied
        // below, before the block ends and the decoder is deleted.
        if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) {
            RefuseDamaged(name, QStringLiteral("the first frame cannot be decoded"));
        }
        // The frame is packed at width × 4 bytes a row; a 3-pixel-wide canvas gives 12-byte rows.
        // Each row is copied into its own scan line of the image.
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.scanLine(y), frame + static_cast<std::size_t>(y) * width * 4,
                        static_cast<std::size_t>(width) * 4);
        }
    } else {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) throw Failure(failures::kOutOfMemory);
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK) {
            RefuseDamaged(name, QStringLiteral("the picture's header is damaged"));
        }
        // The decoder writes into the canvas-sized image. A bitstream of another size would not
        // match the buffer handed to it.
        if (features.width != width || features.height != height) {
            RefuseDamaged(name, QStringLiteral("its picture and canvas differ in size"));
        }
        config.output.colorspace = MODE_rgbA;
        // External memory makes libwebp decode straight into the QImage's pixels. The stride and
        // size tell it the buffer's bounds.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = image.bits();
        config.output.u.RGBA.stride = static_cast<int>(image.bytesPerLine());
        config.output.u.RGBA.size = static_cast<std::size_t>(image.sizeInBytes());
        // The whole picture or nothing: a cut-short stream is an error.
        const VP8StatusCode status = WebPDecode(data.bytes, data.size, &config);
        // Called before the status is examined, so the output config is released on every path.
        WebPFreeDecBuffer(&config.output);
        if (status == VP8_STATUS_OUT_OF_MEMORY) throw Failure(failures::kOutOfMemory);
        if (status != VP8_STATUS_OK) {
            RefuseDamaged(name, status == VP8_STATUS_NOT_ENOUGH_DATA
                                    ? QStringLiteral("the picture data is cut short")
                                    : QStringLiteral("the picture data is damaged"));
        }
    }

    // Orientation 1 means the stored rows are shown as they are; it is used when there is no EXIF
    // chunk.
    int orientation = 1;
    QByteArray carried;
    if (flags & EXIF_FLAG) {
        QByteArray exif = Chunk(demux.get(), "EXIF");
        // Some writers keep the JPEG marker's "Exif\0\0" in front.
        if (exif.startsWith(QByteArray("Exif\0\0", 6))) exif.remove(0, 6);
        const auto* tiff = reinterpret_cast<const unsigned char*>(exif.constData());
        orientation = ExifOrientation(tiff, static_cast<std::size_t>(exif.size()));
        carried = CarriedExif(tiff, static_cast<std::size_t>(exif.size()));
    }
    Picture picture;
    const bool turned = orientation >= 5;
    picture.imageWidth = turned ? height : width;
    picture.imageHeight = turned ? width : height;
    CheckPictureSize(picture.imageWidth, picture.imageHeight, margin, name);
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    PlaceImage(image, orientation, picture);
    picture.exif = carried;
    // A profile is taken only when the container's flags announce one, and then only as
    // SoundIccProfile passes it.
    if (flags & ICCP_FLAG) picture.iccProfile = SoundIccProfile(Chunk(demux.get(), "ICCP"));
    return picture;
}

}  // namespace tolvane::pictures::detail
