// PNG results: 8 bits a channel with alpha, through libpng, written into
// memory (the file itself goes through the atomic writer like every other
// result).

#include <png.h>

#include <csetjmp>
#include <new>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"

namespace tolvane::pictures {

using SaveAsJPG::FailWithStatus;

namespace {

struct PngOutput {
    QByteArray bytes;
    bool ranOut = false;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    try {
        out->bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        return;
    } catch (...) {
        out->ranOut = true;
    }
    // Outside the handler: libpng leaves by longjmp, which no C++ frame may
    // be in the middle of.
    png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

[[noreturn]] void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// libpng's warnings (a profile it has doubts about, say) are its own
// business; the result is written all the same.
void OnWarning(png_structp, png_const_charp) {}

// Everything the jump back may skip lives here, outside the frame that
// calls setjmp.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngOutput out;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// Writes every row; false when libpng gave up (out of memory, or its own
// error). Kept apart so that nothing with a destructor lives in the frame
// setjmp returns to twice.
bool WriteRows(PngWriter& w, const RgbaCanvas& canvas, const QByteArray& iccProfile,
               const QByteArray& exif) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &w.out, WriteBytes, FlushNothing);
    // libpng refuses rows wider than a million pixels unless told; the
    // program's own size limits come first.
    png_set_user_limits(w.png, 0x7fffffffU, 0x7fffffffU);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(canvas.width()),
                 static_cast<png_uint_32>(canvas.height()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib level 2 with the "up" filter: on a 12-megapixel photograph with
    // its shadow (bench/PngBench.cpp) that takes 1.1 times libpng's fastest
    // sensible settings (level 1 with the same filter) for a file 5% smaller,
    // and less than level 1 without filters, whose file is twice as large.
    // libpng's default (level 6, every filter) saves another 22% but takes
    // almost six times as long.
    png_set_compression_level(w.png, 2);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    // A profile libpng finds fault with is left out, not the picture.
    png_set_benign_errors(w.png, 1);
    if (!iccProfile.isEmpty()) {
        png_set_iCCP(w.png, w.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(iccProfile.constData()),
                     static_cast<png_uint_32>(iccProfile.size()));
    }
    if (!exif.isEmpty()) {
        png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(exif.constData())));
    }
    png_write_info(w.png, w.info);
    for (int y = 0; y < canvas.height(); ++y)
        png_write_row(w.png, const_cast<png_bytep>(canvas.row(y)));
    png_write_end(w.png, w.info);
    return true;
}

}  // namespace

QByteArray EncodePng(const RgbaCanvas& canvas, const QByteArray& iccProfile,
                     const QByteArray& exif) {
    if (canvas.empty()) FailWithStatus(SaveAsJPG::kInvalidParameter);
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!w.png) FailWithStatus(SaveAsJPG::kOutOfMemory);
    w.info = png_create_info_struct(w.png);
    if (!w.info) FailWithStatus(SaveAsJPG::kOutOfMemory);
    try {
        // Room for the whole file at once: a photograph's PNG is rarely
        // larger than its pixels.
        w.out.bytes.reserve(static_cast<qsizetype>(canvas.byteSize() / 2 + 1024));
    } catch (const std::bad_alloc&) {
        FailWithStatus(SaveAsJPG::kOutOfMemory);
    }
    if (!WriteRows(w, canvas, iccProfile, exif))
        FailWithStatus(w.out.ranOut ? SaveAsJPG::kOutOfMemory : SaveAsJPG::kGenericError);
    return std::move(w.out.bytes);
}

}  // namespace tolvane::pictures
