// PNG reading through libpng, with errors and warnings kept to ourselves.

#include <png.h>

#include <QString>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"

namespace tolvane::pictures {

namespace {

struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

// libpng's own messages: the first error is kept for the refusal, warnings
// (about ancillary chunks the picture does without) are dropped. Nothing is
// printed.
struct Messages {
    char error[200] = {};
};

void ReadSource(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->position) png_error(png, "the file is truncated");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* messages = static_cast<Messages*>(png_get_error_ptr(png));
    if (messages && messages->error[0] == '\0' && message) {
        std::strncpy(messages->error, message, sizeof(messages->error) - 1);
    }
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

class ReadStruct {
  public:
    explicit ReadStruct(Messages& messages)
        : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, OnError, OnWarning)) {
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~ReadStruct() {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The libpng calls that may fail. An error jumps back to the setjmp here,
// so these functions hold nothing that needs destroying.
bool ReadHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// Asks for 8-bit RGBA (or RGB with a filler byte when the picture has no
// transparency) whatever the stored form.
bool SetUpTransforms(png_structp png, png_infop info, bool& alpha) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE || depth < 8 || transparency) png_set_expand(png);
    if (depth == 16) png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);  // chunks after the pixels (eXIf may come there)
    return true;
}

// The profile of an iCCP chunk (libpng has inflated it within its chunk
// limit); empty when there is none or it is not sound.
QByteArray PngIccProfile(png_structp png, png_infop info) {
    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &profileName, &compression, &profile, &length) != PNG_INFO_iCCP ||
        !profile) {
        return {};
    }
    return detail::SoundIccProfile(
        QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(length)));
}

int PngOrientation(png_structp png, png_infop info) {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &length, &exif) != PNG_INFO_eXIf || !exif) return 1;
    return detail::ExifOrientation(exif, length);
}

}  // namespace

namespace detail {

std::uint64_t PngEnd(const QByteArray& bytes, std::uint64_t start, const QString& name) {
    const auto n = static_cast<std::uint64_t>(bytes.size());
    std::uint64_t pos = start + 8;  // after the signature
    while (true) {
        if (pos + 12 > n) RefuseDamaged(name, QStringLiteral("the file is truncated"));
        const std::uint64_t length = ReadU32BE(bytes.constData() + pos);
        const bool last = std::memcmp(bytes.constData() + pos + 4, "IEND", 4) == 0;
        pos += 12 + length;
        if (pos > n) RefuseDamaged(name, QStringLiteral("the file is truncated"));
        if (last) return pos;
    }
}

Picture DecodePng(const QByteArray& bytes, int margin, const QString& name) {
    Messages messages;
    const ReadStruct read(messages);
    if (!read.png() || !read.info()) throw Failure(failures::kOutOfMemory);
    png_structp png = read.png();
    png_infop info = read.info();
    const auto refuse = [&messages, &name] {
        RefuseDamaged(name, QString::fromLatin1(messages.error));
    };

    // libpng reads a text chunk (tEXt, zTXt, iTXt) or an sPLT into a buffer
    // of its declared length, zeroed, before it reads a byte of the chunk,
    // and asks none of the limits below on that path: a 44-byte file that
    // declares a 2 GB chunk would cost 2 GB. So every chunk is first seen to
    // lie within the file; one that does not is refused as cut short, as
    // libpng refuses it once it reads past the end.
    PngEnd(bytes, 0, name);
    Source source{reinterpret_cast<const unsigned char*>(bytes.constData()),
                  static_cast<std::size_t>(bytes.size()), 0};
    png_set_read_fn(png, &source, ReadSource);
    // The picture limits are checked here, not by libpng's smaller defaults;
    // ancillary chunks (a compressed profile among them) are held to what a
    // profile may take.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(kMaxIccProfileBytes) + 1024);
    png_set_chunk_cache_max(png, 1000);

    if (!ReadHeader(png, info)) refuse();
    const std::int64_t width = png_get_image_width(png, info);
    const std::int64_t height = png_get_image_height(png, info);
    CheckPictureSize(width, height, margin, name);
    if (width * height * 4 > kMaxDecodedBytes) {
        Refuse(name, QStringLiteral("is too large: %1 x %2 pixels").arg(width).arg(height));
    }
    bool alpha = false;
    if (!SetUpTransforms(png, info, alpha)) refuse();
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4) {
        RefuseDamaged(name, QStringLiteral("an unexpected pixel layout"));
    }

    QImage image(static_cast<int>(width), static_cast<int>(height),
                 alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (image.isNull()) throw Failure(failures::kOutOfMemory);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = image.scanLine(y);
    if (!ReadRows(png, info, rows.data())) refuse();

    const int orientation = PngOrientation(png, info);
    const bool sideways = orientation >= 5;
    if (sideways) CheckPictureSize(height, width, margin, name);
    Picture picture;
    picture.imageWidth = static_cast<int>(sideways ? height : width);
    picture.imageHeight = static_cast<int>(sideways ? width : height);
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    PlaceImage(image, orientation, picture);
    picture.iccProfile = PngIccProfile(png, info);
    {
        png_uint_32 length = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png, info, &length, &exif) == PNG_INFO_eXIf && exif) {
            picture.exif = detail::CarriedExif(exif, length);
        }
    }
    return picture;
}

}  // namespace detail

}  // namespace tolvane::pictures
