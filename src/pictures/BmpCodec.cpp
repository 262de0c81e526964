// BMP writing, and the checks a BMP file passes before Qt's reader sees it.

#include <QString>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "platform/Failure.h"
#include "platform/PrivateFiles.h"

namespace tolvane::pictures {

namespace {

using detail::ReadU16LE;
using detail::ReadU32LE;
using detail::RefuseDamaged;

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
// 96 dots per inch, the screen resolution the pictures are drawn for.
constexpr std::uint32_t kPixelsPerMetre = 3780;
// Rows are gathered into writes of about this size.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

void PutU16(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(char* p, std::uint32_t v) {
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}

std::size_t BmpFileSize(const Canvas& canvas) {
    if (canvas.empty()) throw Failure(failures::kInvalidPicture);
    const std::size_t size = kHeadersSize + canvas.byteSize();
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw Failure(QStringLiteral("The picture is too large for a BMP file"));
    }
    return size;
}

void WriteHeaders(const Canvas& canvas, char* out, BmpRows rows = BmpRows::BottomUp) {
    std::memset(out, 0, kHeadersSize);
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out + 2, static_cast<std::uint32_t>(BmpFileSize(canvas)));
    PutU32(out + 10, kHeadersSize);  // pixel data offset
    char* info = out + kFileHeaderSize;
    PutU32(info, kInfoHeaderSize);
    PutU32(info + 4, static_cast<std::uint32_t>(canvas.width()));
    // A negative height: the rows run from the top down, as in memory.
    const int height = rows == BmpRows::BottomUp ? canvas.height() : -canvas.height();
    PutU32(info + 8, static_cast<std::uint32_t>(height));
    PutU16(info + 12, 1);   // planes
    PutU16(info + 14, 24);  // bits per pixel
    PutU32(info + 16, 0);   // BI_RGB
    PutU32(info + 20, static_cast<std::uint32_t>(canvas.byteSize()));
    PutU32(info + 24, kPixelsPerMetre);
    PutU32(info + 28, kPixelsPerMetre);
}

// Copies canvas rows [first, first + count) counted from the bottom into
// `out`, in file order, with the row padding zeroed (the canvas leaves it
// undefined).
void WriteRows(const Canvas& canvas, int first, int count, char* out) {
    const std::size_t stride = static_cast<std::size_t>(canvas.stride());
    const std::size_t used = static_cast<std::size_t>(canvas.width()) * 3;
    for (int i = 0; i < count; ++i, out += stride) {
        std::memcpy(out, canvas.row(canvas.height() - 1 - (first + i)), used);
        std::memset(out + used, 0, stride - used);
    }
}

}  // namespace

QByteArray BmpHeaders(const Canvas& canvas, BmpRows rows) {
    QByteArray headers(kHeadersSize, Qt::Uninitialized);
    WriteHeaders(canvas, headers.data(), rows);
    return headers;
}

void WriteScratchBitmap(const Canvas& canvas, const QString& path) {
    WriteCanvasFile(BmpHeaders(canvas, BmpRows::TopDown), canvas, path);
}

void ReadScratchBitmap(const QString& path, Canvas& canvas) {
    ReadCanvasFile(path, BmpHeaders(canvas, BmpRows::TopDown), canvas);
}

void ScratchBitmap::write(const Canvas& canvas, const QString& path) {
    file_.write(BmpHeaders(canvas, BmpRows::TopDown), canvas, path);
}

QByteArray EncodeBmp(const Canvas& canvas) {
    QByteArray bytes(static_cast<qsizetype>(BmpFileSize(canvas)), Qt::Uninitialized);
    WriteHeaders(canvas, bytes.data());
    WriteRows(canvas, 0, canvas.height(), bytes.data() + kHeadersSize);
    return bytes;
}

void SavePicture(const Canvas& canvas, const QString& path) {
    char headers[kHeadersSize];
    WriteHeaders(canvas, headers);
    AtomicFile file(path);
    file.write(headers, kHeadersSize);
    // The rows in chunks of about a megabyte: few large writes without a
    // second copy of the whole picture.
    const std::size_t stride = static_cast<std::size_t>(canvas.stride());
    const int rowsPerChunk = static_cast<int>(std::max<std::size_t>(1, kWriteChunk / stride));
    QByteArray chunk;
    chunk.resize(static_cast<qsizetype>(stride * std::min(rowsPerChunk, canvas.height())));
    for (int first = 0; first < canvas.height(); first += rowsPerChunk) {
        const int count = std::min(rowsPerChunk, canvas.height() - first);
        WriteRows(canvas, first, count, chunk.data());
        file.write(chunk.constData(), stride * static_cast<std::size_t>(count));
    }
    file.commit();
}

namespace detail {

namespace {

bool Contiguous(std::uint32_t mask) {
    if (mask == 0) return true;
    while ((mask & 1) == 0) mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

// Follows an RLE4/RLE8 stream without drawing it: every run must stay
// inside its row and every row inside the picture, and the data must not
// end before the end-of-bitmap code. Some writers encode a row's padding as
// a run of its own (as if it were pixels); such runs lie wholly past the
// picture's right edge and are tolerated. A run that starts inside the
// picture and goes on past its edge is refused: readers disagree on whether
// it is clipped or wraps into the next row, so the picture is not defined.
void WalkRle(const char* data, std::size_t size, std::int64_t imageWidth, std::int64_t height,
             int bits, const QString& name) {
    const std::int64_t paddedWidth = (imageWidth * bits + 31) / 32 * 32 / bits;
    std::size_t pos = 0;
    std::int64_t x = 0, y = 0;
    const auto overflow = [&name] {
        RefuseDamaged(name, QStringLiteral("RLE data overflows the picture"));
    };
    const auto checkRun = [&](std::int64_t count) {
        if (y >= height || x + count > paddedWidth) overflow();
        if (x < imageWidth && x + count > imageWidth) {
            RefuseDamaged(name, QStringLiteral("an RLE run crosses the end of its row"));
        }
        x += count;
    };
    while (true) {
        if (pos + 2 > size) RefuseDamaged(name, QStringLiteral("RLE data ends early"));
        const int count = static_cast<unsigned char>(data[pos]);
        const int code = static_cast<unsigned char>(data[pos + 1]);
        pos += 2;
        if (count > 0) {  // a run of one colour (pair)
            checkRun(count);
        } else if (code == 0) {  // end of line
            x = 0;
            ++y;
            if (y > height) overflow();
        } else if (code == 1) {  // end of bitmap
            return;
        } else if (code == 2) {  // delta
            if (pos + 2 > size) RefuseDamaged(name, QStringLiteral("RLE data ends early"));
            x += static_cast<unsigned char>(data[pos]);
            y += static_cast<unsigned char>(data[pos + 1]);
            pos += 2;
            if (x > paddedWidth || y > height) overflow();
        } else {  // literal pixels, padded to an even number of bytes
            const std::size_t bytes = bits == 8 ? code : (code + 1) / 2;
            checkRun(code);
            pos += bytes + (bytes & 1);
            if (pos > size) RefuseDamaged(name, QStringLiteral("RLE data ends early"));
        }
    }
}

}  // namespace

bool KnownBmpHeaderSize(std::uint32_t size) {
    // OS/2 1.x; OS/2 2.x, which may end after any of its fields from the
    // 16th byte on; Windows 3 (40), with colour masks (52) and an alpha mask
    // (56) inside; versions 4 and 5.
    return size == 12 || (size >= 16 && size <= 64) || size == 108 || size == 124;
}

bool Os2v2Header(std::uint32_t size) {
    return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
}

namespace {

// The fields of a BMP file the pixel decoder needs, from a file that passed
// ValidateBmp.
struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t masks[4] = {};  // red, green, blue, alpha
};

BmpLayout LayoutOf(const QByteArray& bytes) {
    const char* info = bytes.constData() + kFileHeaderSize;
    const std::uint32_t headerSize = ReadU32LE(info);
    BmpLayout layout;
    if (headerSize == 12) {
        // No compression field: the usual masks for the depth, below.
        layout.width = ReadU16LE(info + 4);
        layout.height = ReadU16LE(info + 6);
        layout.bits = ReadU16LE(info + 10);
    } else {
        layout.width = static_cast<std::int32_t>(ReadU32LE(info + 4));
        layout.height = static_cast<std::int32_t>(ReadU32LE(info + 8));
        layout.topDown = layout.height < 0;
        if (layout.topDown) layout.height = -layout.height;
        layout.bits = ReadU16LE(info + 14);
        if (headerSize >= 20) layout.compression = ReadU32LE(info + 16);
    }
    if (layout.compression == 3 || layout.compression == 6) {
        // After a 40-byte header, or inside the larger ones; an alpha mask
        // with compression 6, or inside a header that holds one.
        const int count = layout.compression == 6 || headerSize >= 56 ? 4 : 3;
        for (int i = 0; i < count; ++i) layout.masks[i] = ReadU32LE(info + 40 + 4 * i);
    } else if (layout.bits == 16) {
        layout.masks[0] = 0x7C00;  // 5-5-5
        layout.masks[1] = 0x03E0;
        layout.masks[2] = 0x001F;
    } else {
        layout.masks[0] = 0xFF0000;
        layout.masks[1] = 0x00FF00;
        layout.masks[2] = 0x0000FF;
    }
    return layout;
}

// One channel of a pixel, scaled exactly onto 0 to 255.
class Channel {
  public:
    explicit Channel(std::uint32_t mask)
        : mask_(mask),
          shift_(mask ? std::countr_zero(mask) : 0),
          top_(mask ? mask >> std::countr_zero(mask) : 0) {}
    bool present() const { return mask_ != 0; }
    std::uint32_t raw(std::uint32_t pixel) const { return (pixel & mask_) >> shift_; }
    int operator()(std::uint32_t pixel) const {
        if (top_ == 0) return 0;  // no such channel
        return static_cast<int>((std::uint64_t{raw(pixel)} * 255 + top_ / 2) / top_);
    }

  private:
    std::uint32_t mask_;
    int shift_;
    std::uint64_t top_;
};

}  // namespace

bool BmpHasOwnDecoder(const QByteArray& bytes) {
    const BmpLayout layout = LayoutOf(bytes);
    return layout.bits == 16 || (layout.bits == 32 && layout.compression != 0);
}

// Why not Qt's reader for these: it scales a channel by shifting it (5-bit
// white comes out as 248, a 1-bit alpha as half transparent), takes no
// masks from the 52- and 56-byte headers, and knows no compression 6.
Picture DecodeBitfieldBmp(const QByteArray& bytes, int margin, const QString& name) {
    const BmpLayout layout = LayoutOf(bytes);
    CheckPictureSize(layout.width, layout.height, margin, name);
    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]),
        alpha(layout.masks[3]);
    const std::size_t width = static_cast<std::size_t>(layout.width);
    const std::size_t height = static_cast<std::size_t>(layout.height);
    const std::size_t pixelBytes = static_cast<std::size_t>(layout.bits) / 8;
    const std::size_t rowBytes = (width * pixelBytes + 3) / 4 * 4;
    const auto* pixels = reinterpret_cast<const unsigned char*>(bytes.constData()) +
                         ReadU32LE(bytes.constData() + 10);
    const auto pixelAt = [&](std::size_t x, std::size_t y) -> std::uint32_t {
        const unsigned char* p = pixels + y * rowBytes + x * pixelBytes;
        return pixelBytes == 2 ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8
                               : std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    };
    // A picture whose alpha is nought everywhere was written by a program
    // that left the channel unused: it is shown opaque, as viewers do.
    bool useAlpha = false;
    for (std::size_t y = 0; alpha.present() && y < height && !useAlpha; ++y) {
        for (std::size_t x = 0; x < width && !useAlpha; ++x)
            useAlpha = alpha.raw(pixelAt(x, y)) != 0;
    }

    Picture picture;
    picture.imageWidth = static_cast<int>(layout.width);
    picture.imageHeight = static_cast<int>(layout.height);
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    RgbaCanvas own = useAlpha ? RgbaCanvas(picture.imageWidth, picture.imageHeight) : RgbaCanvas();
    bool opaque = true;
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t stored = layout.topDown ? y : height - 1 - y;
        std::uint8_t* dst = picture.canvas.row(static_cast<int>(y));
        std::uint8_t* kept = useAlpha ? own.row(static_cast<int>(y)) : nullptr;
        for (std::size_t x = 0; x < width; ++x, dst += 3) {
            const std::uint32_t p = pixelAt(x, stored);
            const int a = useAlpha ? alpha(p) : 255;
            const int r = red(p), g = green(p), b = blue(p);
            dst[0] = OverWhite(b, a);
            dst[1] = OverWhite(g, a);
            dst[2] = OverWhite(r, a);
            if (kept) {
                opaque = opaque && a == 255;
                kept[0] = static_cast<std::uint8_t>(r);
                kept[1] = static_cast<std::uint8_t>(g);
                kept[2] = static_cast<std::uint8_t>(b);
                kept[3] = static_cast<std::uint8_t>(a);
                kept += 4;
            }
        }
    }
    if (!opaque) picture.transparency = std::make_shared<const RgbaCanvas>(std::move(own));
    picture.iccProfile = BmpIccProfile(bytes);
    return picture;
}

QByteArray WithWindowsHeader(const QByteArray& bytes) {
    const std::uint32_t headerSize = ReadU32LE(bytes.constData() + kFileHeaderSize);
    const std::uint32_t dataOffset = ReadU32LE(bytes.constData() + 10);
    QByteArray normal = bytes.left(kHeadersSize);
    if (headerSize < kInfoHeaderSize) {
        normal = bytes.left(kFileHeaderSize + headerSize);
        normal.append(kInfoHeaderSize - static_cast<qsizetype>(headerSize), '\0');
    }
    PutU32(normal.data() + kFileHeaderSize, kInfoHeaderSize);
    // The colour table and the pixels follow as they were.
    normal.append(bytes.constData() + kFileHeaderSize + headerSize,
                  bytes.size() - kFileHeaderSize - headerSize);
    PutU32(normal.data() + 10, dataOffset + kInfoHeaderSize - headerSize);
    PutU32(normal.data() + 2, static_cast<std::uint32_t>(normal.size()));
    return normal;
}

QByteArray BmpIccProfile(const QByteArray& bytes) {
    constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
    const std::uint64_t n = static_cast<std::uint64_t>(bytes.size());
    if (n < kFileHeaderSize + 124) return {};
    const char* info = bytes.constData() + kFileHeaderSize;
    if (ReadU32LE(info) != 124 || ReadU32LE(info + 56) != kProfileEmbedded) return {};
    // Counted from the start of the info header.
    const std::uint64_t offset = ReadU32LE(info + 112);
    const std::uint64_t size = ReadU32LE(info + 116);
    if (offset < 124 || size == 0 || kFileHeaderSize + offset + size > n) return {};
    return SoundIccProfile(QByteArray(info + offset, static_cast<qsizetype>(size)));
}

bool LooksLikeDib(const QByteArray& bytes) {
    if (bytes.size() < 40) return false;
    const char* d = bytes.constData();
    const std::uint32_t headerSize = ReadU32LE(d);
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124) {
        return false;
    }
    const int bits = ReadU16LE(d + 14);
    return ReadU16LE(d + 12) == 1 && ReadU32LE(d + 16) <= 6 &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

QByteArray WithBmpFileHeader(const QByteArray& dib) {
    // The pixels follow the header, the colour masks of a 40-byte header and
    // the colour table; ValidateBmp checks the result like any BMP file.
    const char* d = dib.constData();
    const std::uint64_t headerSize = ReadU32LE(d);
    const int bits = ReadU16LE(d + 14);
    const std::uint32_t compression = ReadU32LE(d + 16);
    const std::uint64_t colours = ReadU32LE(d + 32);
    std::uint64_t offset = kFileHeaderSize + headerSize;
    if (headerSize == 40 && compression == 3) offset += 12;
    if (headerSize == 40 && compression == 6) offset += 16;
    if (headerSize == 52 && compression == 6) offset += 4;  // the alpha mask
    offset += 4 * (colours != 0 ? colours : (bits <= 8 ? std::uint64_t{1} << bits : 0));
    QByteArray bytes(kFileHeaderSize, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutU32(bytes.data() + 2, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                 kFileHeaderSize + dib.size(), 0xFFFFFFFFu)));
    PutU32(bytes.data() + 10,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xFFFFFFFFu)));
    bytes += dib;
    return bytes;
}

void ValidateBmp(const QByteArray& bytes, const QString& name) {
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    const char* d = bytes.constData();
    if (n < kFileHeaderSize + 16) RefuseDamaged(name, QStringLiteral("the header is incomplete"));
    const std::uint32_t dataOffset = ReadU32LE(d + 10);
    const std::uint32_t headerSize = ReadU32LE(d + 14);
    if (!KnownBmpHeaderSize(headerSize)) {
        RefuseDamaged(name, QStringLiteral("unknown header size %1").arg(headerSize));
    }
    if (kFileHeaderSize + headerSize > n) {
        RefuseDamaged(name, QStringLiteral("the header is incomplete"));
    }
    const char* info = d + kFileHeaderSize;
    std::int64_t width = 0, height = 0;
    int planes = 0, bits = 0;
    std::uint32_t compression = 0, imageSize = 0, colours = 0;
    std::uint32_t xDensity = 0, yDensity = 0;
    if (headerSize == 12) {
        width = ReadU16LE(info + 4);
        height = ReadU16LE(info + 6);
        planes = ReadU16LE(info + 8);
        bits = ReadU16LE(info + 10);
    } else {
        width = static_cast<std::int32_t>(ReadU32LE(info + 4));
        height = static_cast<std::int32_t>(ReadU32LE(info + 8));
        planes = ReadU16LE(info + 12);
        bits = ReadU16LE(info + 14);
        if (headerSize >= 20) compression = ReadU32LE(info + 16);
        if (headerSize >= 24) imageSize = ReadU32LE(info + 20);
        if (headerSize >= 32) {
            xDensity = ReadU32LE(info + 24);
            yDensity = ReadU32LE(info + 28);
        }
        if (headerSize >= 36) colours = ReadU32LE(info + 32);
    }
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    if (planes != 1) RefuseDamaged(name, QStringLiteral("%1 colour planes").arg(planes));
    if (width <= 0 || height == 0) {
        RefuseDamaged(name, QStringLiteral("declares no pixels (%1 x %2)").arg(width).arg(height));
    }
    CheckPictureSize(width, height, 0, name);

    enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };
    const bool os2v2 = Os2v2Header(headerSize);
    bool bitsFit = false;
    switch (compression) {
        case kRgb:
            bitsFit = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ||
                      bits == 24 || bits == 32;
            break;
        case kRle8:
            bitsFit = bits == 8;
            break;
        case kRle4:
            bitsFit = bits == 4;
            break;
        case kBitfields:
        case kAlphaBitfields:
            bitsFit = !os2v2 && (bits == 16 || bits == 32);
            break;
        default:
            RefuseDamaged(name, QStringLiteral("unsupported compression %1").arg(compression));
    }
    if (!bitsFit) {
        RefuseDamaged(
            name,
            QStringLiteral("%1 bits per pixel with compression %2").arg(bits).arg(compression));
    }
    const bool rle = compression == kRle8 || compression == kRle4;
    if (rle && topDown) RefuseDamaged(name, QStringLiteral("a top-down RLE picture"));
    if (imageSize > n) {
        RefuseDamaged(name, QStringLiteral("declares %1 bytes of pixels").arg(imageSize));
    }
    // Nothing real has pixels a thousand times taller than wide.
    if (xDensity != 0 && yDensity != 0 &&
        std::max(xDensity, yDensity) / std::min(xDensity, yDensity) > 1000) {
        RefuseDamaged(
            name,
            QStringLiteral("absurd pixel density %1 x %2 per metre").arg(xDensity).arg(yDensity));
    }

    // Colour masks: after a 40-byte header, or inside the larger headers.
    std::size_t tableStart = kFileHeaderSize + headerSize;
    if (compression == kBitfields || compression == kAlphaBitfields) {
        const int maskCount = compression == kAlphaBitfields ? 4 : 3;
        const char* masks = info + 40;
        // Masks beyond the header (all of them after a 40-byte one, the
        // alpha mask after a 52-byte one) come before the colour table.
        const std::size_t masksEnd = kFileHeaderSize + 40 + 4 * static_cast<std::size_t>(maskCount);
        if (masksEnd > n) RefuseDamaged(name, QStringLiteral("the colour masks are missing"));
        tableStart = std::max(tableStart, masksEnd);
        std::uint32_t seen = 0;
        for (int i = 0; i < maskCount; ++i) {
            const std::uint32_t mask = ReadU32LE(masks + 4 * i);
            const bool colour = i < 3;
            if ((colour && mask == 0) || !Contiguous(mask) || (mask & seen) != 0 ||
                (bits == 16 && mask > 0xFFFF)) {
                RefuseDamaged(name, QStringLiteral("invalid colour masks"));
            }
            seen |= mask;
        }
    }

    // The colour table must fit in front of the pixels.
    const std::uint32_t entrySize = headerSize == 12 ? 3 : 4;
    std::uint64_t tableEntries = 0;
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        if (colours > most) {
            RefuseDamaged(name, QStringLiteral("a colour table of %1 entries").arg(colours));
        }
        tableEntries = colours != 0 ? colours : most;
    } else {
        tableEntries = colours;
    }
    if (tableStart + tableEntries * entrySize > n) {
        RefuseDamaged(name, QStringLiteral("the colour table is incomplete"));
    }
    if (dataOffset < kFileHeaderSize + headerSize || dataOffset >= n) {
        RefuseDamaged(name, QStringLiteral("the pixels are not where the header says"));
    }

    const std::size_t available = n - dataOffset;
    if (rle) {
        WalkRle(d + dataOffset, available, width, height, bits, name);
        return;
    }
    // Uncompressed: every row must be there, padding included (Qt's reader
    // reads whole rows and leaves a short last one undrawn).
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    if (rowBytes * static_cast<std::uint64_t>(height) > available) {
        RefuseDamaged(name, QStringLiteral("the file is truncated"));
    }
}

}  // namespace detail

}  // namespace tolvane::pictures
