// The picture loader's bytes-in entry, with the format told by the content
// as LoadPicture tells it; bytes of no known format go to one of the raster
// decoders all the same (picked by their length), since the entry takes any
// format it is told. A refusal (Failure) is a fine outcome; anything else
// that escapes, a crash, a hang or an allocation beyond the limits is a
// finding.
//
// A JPEG also goes through the road from its coefficients, both ways: the
// block-by-block reading must give nothing or libjpeg's arrays' very
// bytes, and whatever either gives must load again.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "pictures/Pictures.h"
#include "platform/Failure.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using pictures::PictureFormat;
    PictureFormat format = pictures::SniffFormat(bytes);
    if (format == PictureFormat::Wmf || format == PictureFormat::Emf) {
        return 0;  // the metafile target's part
    }
    if (format == PictureFormat::Unknown) {
        static const PictureFormat kRaster[] = {PictureFormat::Bmp,  PictureFormat::Gif,
                                                PictureFormat::Jpeg, PictureFormat::Png,
                                                PictureFormat::Ico,  PictureFormat::Cur};
        format = kRaster[size % std::size(kRaster)];
    }
    if (format == PictureFormat::Jpeg) {
        using pictures::CoefficientRoute;
        const auto streamed = pictures::ShadowedJpegFromCoefficients(bytes, 14, 85, {}, {},
                                                                     CoefficientRoute::Streamed);
        const auto arrays =
            pictures::ShadowedJpegFromCoefficients(bytes, 14, 85, {}, {}, CoefficientRoute::Arrays);
        // The streamed reading takes only what libjpeg reads without a word.
        if (streamed && (!arrays || *streamed != *arrays)) __builtin_trap();
        for (const auto* result : {&streamed, &arrays}) {
            if (!*result) continue;
            try {
                pictures::DecodePicture(**result, PictureFormat::Jpeg, 0, QStringLiteral("road"));
            } catch (const Failure&) {
                __builtin_trap();
            }
        }
    }
    try {
        const pictures::Picture p =
            pictures::DecodePicture(bytes, format, 14, QStringLiteral("fuzz"));
        // A picture always comes with its margins.
        if (p.canvas.width() != p.imageWidth + 14 || p.canvas.height() != p.imageHeight + 14) {
            __builtin_trap();
        }
    } catch (const Failure&) {
    }
    return 0;
}
