// WebP results: lossy colour at the asked quality with lossless alpha,
// through libwebp; the colour profile and EXIF go in as chunks of their own
// through libwebpmux.

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"

namespace tolvane::pictures {

using SaveAsJPG::FailWithStatus;

namespace {

// unique_ptr deleters that hand libwebp's picture and mux back to their own free calls on every
// exit, including failures.
struct PictureFree {
    void operator()(WebPPicture* p) const { WebPPictureFree(p); }
};
struct MuxDelete {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

QByteArray WithChunks(const QByteArray& image, const QByteArray& iccProfile,
                      const QByteArray& exif) {
    const WebPData bare{reinterpret_cast<const std::uint8_t*>(image.constData()),
                        static_cast<std::size_t>(image.size())};
    // The final 0 tells the mux to refer to `image` rather than copy it. This holds because
    // `image` stays alive until assembly.
    std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&bare, 0));
    if (!mux) FailWithStatus(SaveAsJPG::kOutOfMemory);
    const auto set = [&](const char* fourcc, const QByteArray& bytes) {
        // An empty profile or EXIF adds no chunk at all rather than an empty one.
        if (bytes.isEmpty()) return;
        const WebPData chunk{reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size())};
        if (WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) != WEBP_MUX_OK)
            FailWithStatus(SaveAsJPG::kGenericError);
    };
    set("ICCP", iccProfile);
    set("EXIF", exif);  // the TIFF form, as the chunk holds it
    WebPData assembled{};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        FailWithStatus(SaveAsJPG::kOutOfMemory);
    // The assembled file is libwebp's memory. It is copied into a QByteArray and then released.
    QByteArray out(reinterpret_cast<const char*>(assembled.bytes),
                   static_cast<qsizetype>(assembled.size));
    WebPDataClear(&assembled);
    return out;
}

}  // namespace

QByteArray EncodeWebp(const RgbaCanvas& canvas, int quality, const QByteArray& iccProfile,
                      const QByteArray& exif) {
    if (canvas.empty() || canvas.width() > WEBP_MAX_DIMENSION ||
        canvas.height() > WEBP_MAX_DIMENSION || quality > 100)
        FailWithStatus(SaveAsJPG::kInvalidParameter);
    WebPConfig config;
    if (!WebPConfigInit(&config)) FailWithStatus(SaveAsJPG::kGenericError);
    config.quality = static_cast<float>(std::max(quality, 1));
    config.method = 4;           // the library's default effort
    config.alpha_quality = 100;  // the shadow's opacity exactly, losslessly
    if (!WebPValidateConfig(&config)) FailWithStatus(SaveAsJPG::kInvalidParameter);

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) FailWithStatus(SaveAsJPG::kGenericError);
    // The picture struct sits on the stack; the deleter frees only the pixel buffers the import
    // allocates.
    std::unique_ptr<WebPPicture, PictureFree> held(&picture);
    picture.use_argb = 1;
    picture.width = canvas.width();
    picture.height = canvas.height();
    // The stride is the canvas's bytes per row, so padded rows import correctly.
    if (!WebPPictureImportRGBA(&picture, canvas.data(), static_cast<int>(canvas.stride())))
        FailWithStatus(SaveAsJPG::kOutOfMemory);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    // The error code is read before the picture is freed on the next line.
    const WebPEncodingError error = picture.error_code;
    held.reset();
    if (!encoded) {
        // The writer's buffer is released on failure too, before the Failure leaves the function.
        WebPMemoryWriterClear(&writer);
        FailWithStatus(error == VP8_ENC_ERROR_OUT_OF_MEMORY ? SaveAsJPG::kOutOfMemory
                                                            : SaveAsJPG::kGenericError);
    }
    QByteArray image(reinterpret_cast<const char*>(writer.mem),
                     static_cast<qsizetype>(writer.size));
    WebPMemoryWriterClear(&writer);
    // With nothing to add, the encoder's bare output is returned and the mux step is skipped.
    if (iccProfile.isEmpty() && exif.isEmpty()) return image;
    return WithChunks(image, iccProfile, exif);
}

}  // namespace tolvane::pictures
