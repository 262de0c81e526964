// TIFF through libtiff: the first page, in strips or tiles, 8 or 16 bits a
// sample, RGB, grey, palette or CMYK, by way of libtiff's RGBA reader.

#include <tiffio.h>

#include <QString>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pictures/PictureCodecs.h"
#include "platform/Failure.h"

namespace tolvane::pictures::detail {

namespace {

// The file in memory, read by libtiff through these procedures.
struct TiffSource {
    const QByteArray* bytes;
    toff_t at = 0;
    QString error;  // libtiff's first error, for the message
};

tsize_t ReadProc(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    const auto total = static_cast<toff_t>(source->bytes->size());
    if (size < 0 || source->at >= total) return 0;
    const toff_t count = std::min<toff_t>(static_cast<toff_t>(size), total - source->at);
    std::memcpy(buffer, source->bytes->constData() + source->at, count);
    source->at += count;
    return static_cast<tsize_t>(count);
}

tsize_t WriteProc(thandle_t, tdata_t, tsize_t) {
    return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    const auto total = static_cast<toff_t>(source->bytes->size());
    toff_t base = 0;
    if (whence == SEEK_CUR) base = source->at;
    if (whence == SEEK_END) base = total;
    source->at = base + offset;
    return source->at;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    return static_cast<toff_t>(static_cast<TiffSource*>(handle)->bytes->size());
}

// The file is already in memory: libtiff reads it in place.
int MapProc(thandle_t handle, tdata_t* base, toff_t* size) {
    const QByteArray& bytes = *static_cast<TiffSource*>(handle)->bytes;
    *base = const_cast<char*>(bytes.constData());
    *size = static_cast<toff_t>(bytes.size());
    return 1;
}

void UnmapProc(thandle_t, tdata_t, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* source = static_cast<TiffSource*>(user);
    if (source->error.isEmpty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        source->error = QString::fromUtf8(text);
    }
    return 1;  // handled: nothing reaches stderr
}

// libtiff passes libjpeg's warnings about a JPEG-compressed strip or tile
// on as warnings of its own (module "JPEGLib", or "LibJpeg" for old-style
// JPEG), and the strip still counts as read. Cut or corrupt entropy data
// would leave part of the picture grey: that is damage. Extraneous bytes
// before a marker, an unknown JFIF revision or Adobe transform cost nothing
// of the picture and pass, as in a JPEG file. libtiff's own warnings (an
// unknown tag, say) pass too.
int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    const QByteArray from = QByteArray(module ? module : "").toLower();
    if (from != "jpeglib" && from != "libjpeg") return 1;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    const QByteArray warning(text);
    for (const char* harmless :
         {"extraneous bytes before marker", "JFIF revision", "Adobe color transform"}) {
        if (warning.contains(harmless)) return 1;
    }
    auto* source = static_cast<TiffSource*>(user);
    if (source->error.isEmpty()) source->error = QString::fromUtf8(text);
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// libtiff's RGBA reader takes CMYK at 8 bits a sample only; print work
// often comes at 16.
bool Is16BitCmykInStrips(TIFF* tif) {
    std::uint16_t photometric = 0, bits = 0, samples = 0, planar = 0, inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
    return photometric == PHOTOMETRIC_SEPARATED && bits == 16 && samples >= 4 &&
           planar == PLANARCONFIG_CONTIG && inks == INKSET_CMYK && !TIFFIsTiled(tif);
}

// Reads 16-bit CMYK rows into `image` as RGB (no ink is white): the high
// byte of each sample, as the 8-bit reader would have it. Errors are left
// in the source for the caller.
void Read16BitCmyk(TIFF* tif, QImage& image) {
    std::uint16_t samples = 4;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    const std::size_t needed = static_cast<std::size_t>(image.width()) * samples * 2;
    if (rowBytes <= 0 || static_cast<std::size_t>(rowBytes) < needed) {
        TIFFErrorExtR(tif, "picture", "rows are shorter than their pixels");
        return;
    }
    std::vector<std::uint16_t> row(static_cast<std::size_t>(rowBytes + 1) / 2);
    for (int y = 0; y < image.height(); ++y) {
        if (TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0) return;
        std::uint8_t* out = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, out += 4) {
            const std::uint16_t* cmyk = row.data() + static_cast<std::size_t>(x) * samples;
            const int white = 255 - (cmyk[3] >> 8);
            out[0] = static_cast<std::uint8_t>((255 - (cmyk[0] >> 8)) * white / 255);
            out[1] = static_cast<std::uint8_t>((255 - (cmyk[1] >> 8)) * white / 255);
            out[2] = static_cast<std::uint8_t>((255 - (cmyk[2] >> 8)) * white / 255);
            out[3] = 255;
        }
    }
}

}  // namespace

Picture DecodeTiff(const QByteArray& bytes, int margin, const QString& name) {
    TiffSource source{&bytes, 0, {}};
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    if (!options) throw Failure(failures::kOutOfMemory);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &OnError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &OnWarning, &source);
    // No one strip, tile or table may ask for more than a decoded picture.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
    const std::unique_ptr<TIFF, TiffClose> tif(
        TIFFClientOpenExt("picture", "r", &source, &ReadProc, &WriteProc, &SeekProc, &CloseProc,
                          &SizeProc, &MapProc, &UnmapProc, options.get()));
    if (!tif) RefuseDamaged(name, source.error);

    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    CheckPictureSize(width, height, margin, name);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);

    QImage image;
    try {
        image = QImage(static_cast<int>(width), static_cast<int>(height),
                       QImage::Format_RGBA8888_Premultiplied);
    } catch (const std::bad_alloc&) {
    }
    if (image.isNull()) throw Failure(failures::kOutOfMemory);
    if (Is16BitCmykInStrips(tif.get())) {
        Read16BitCmyk(tif.get(), image);
    } else {
        char why[1024] = "";
        TIFFRGBAImage reader;
        if (!TIFFRGBAImageOK(tif.get(), why) || !TIFFRGBAImageBegin(&reader, tif.get(), 0, why)) {
            RefuseDamaged(name, source.error.isEmpty() ? QString::fromUtf8(why) : source.error);
        }
        // Rows as stored, top row first; the orientation is applied when
        // the picture is placed, as for any photograph.
        reader.req_orientation = ORIENTATION_TOPLEFT;
        reader.orientation = ORIENTATION_TOPLEFT;
        if (!TIFFRGBAImageGet(&reader, reinterpret_cast<std::uint32_t*>(image.bits()), width,
                              height)) {
            source.error =
                source.error.isEmpty() ? QStringLiteral("a strip cannot be read") : source.error;
        }
        TIFFRGBAImageEnd(&reader);
    }
    // A strip or tile that cannot be read is an error, never a picture
    // drawn in part.
    if (!source.error.isEmpty()) RefuseDamaged(name, source.error);

    const int o = orientation >= 1 && orientation <= 8 ? orientation : 1;
    Picture picture;
    const bool turned = o >= 5;
    picture.imageWidth = static_cast<int>(turned ? height : width);
    picture.imageHeight = static_cast<int>(turned ? width : height);
    CheckPictureSize(picture.imageWidth, picture.imageHeight, margin, name);
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    PlaceImage(image, o, picture);

    // A TIFF file is itself in the form EXIF is kept in.
    picture.exif = CarriedExif(reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
    std::uint32_t profileSize = 0;
    const void* profile = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile) {
        picture.iccProfile = SoundIccProfile(
            QByteArray(static_cast<const char*>(profile), static_cast<qsizetype>(profileSize)));
    }
    return picture;
}

}  // namespace tolvane::pictures::detail
