// The bitmaps inside metafile records: device-independent bitmaps (all bit
// depths, RLE and bit-field kinds) and the old device-dependent ones.

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "metafile/MetafileReaders.h"
#include "platform/Failure.h"

namespace tolvane::pictures::metafile {

namespace {

// Compression kinds read from offset 16 of a long header. The JPEG and PNG kinds are handed to
// FromEmbedded, and the two bit-field kinds read colour masks. DecodeDib refuses any value other
// than these seven.
enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitFields = 6,
};

// One colour channel of a bit-field pixel: where its bits sit and how many there are, so that
// value() can scale them to 0..255.
struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // shift counts the zero bits below the mask and bits counts the set bits above that. For
    // 0x03E0 this gives shift 5 and bits 5. A zero mask keeps both at 0.
    explicit Mask(std::uint32_t m = 0) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m >> shift);
        }
    }
    // Scales the channel to 0..255 using 64-bit arithmetic, so a full 32-bit channel cannot
    // overflow. With mask 0x7C00, a pixel holding 16 in those bits gives 16 * 255 / 31 = 131, and
    // 31 gives 255. A zero mask always reads as 0.
    int value(std::uint32_t pixel) const {
        if (!mask) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Shifting 1u by 32 is undefined in C++, so a 32-bit-wide mask takes the all-ones maximum
        // directly.
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        return static_cast<int>(std::uint64_t{v} * 255 / (max ? max : 1));
    }
};

// Refuses zero or negative sides, any side over 1 << 20 pixels, and any area over
// kMaxBitmapPixels. The 64-bit parameters keep width * height from overflowing even at the side
// limits (at most 2^40).
void CheckSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > (1 << 20) || height > (1 << 20) ||
        width * height > kMaxBitmapPixels) {
        Malformed(QStringLiteral("holds a bitmap of %1 x %2 pixels").arg(width).arg(height));
    }
}

// A JPEG or PNG bitmap, decoded as the picture file it is; a null image
// when it is damaged or too large.
QImage FromEmbedded(const Bytes& bits, bool png, const Player& player) {
    // Checks for the PNG or JPEG signature before decoding. Fewer than eight bytes, or a signature
    // that does not match, returns a null image without calling the decoder.
    if (bits.size() < 8 || (png ? std::memcmp(bits.data(), "\x89PNG\r\n\x1a\n", 8) != 0
                                : std::memcmp(bits.data(), "\xFF\xD8\xFF", 3) != 0)) {
        return {};
    }
    // Decoding is left to the player's embedded-picture service, which receives the bytes as a
    // QByteArray together with the png flag.
    return player.embedded().bitmap(QByteArray(bits.data(), static_cast<qsizetype>(bits.size())),
                                    png);
}

// Unpacks RLE8 or RLE4 data into one colour index per pixel (bottom-up
// rows as stored). Pixels the data skips keep index 0.
std::vector<std::uint8_t> UnpackRle(const Bytes& bits, int width, int height, bool four) {
    // Every pixel starts at index 0. Rows ended early, pixels skipped by a delta, and everything
    // after an early end of bitmap keep that index.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height, 0);
    int x = 0, y = 0;
    std::size_t i = 0;
    // Writes outside the bitmap are dropped, but x still advances. A run that overflows its row
    // therefore does not wrap onto the next row.
    const auto put = [&](std::uint8_t index) {
        if (x < width && y < height) out[static_cast<std::size_t>(y) * width + x] = index;
        ++x;
    };
    // Each step reads a two-byte pair. A trailing odd byte is ignored, and decoding stops once y
    // passes the last row.
    while (i + 1 < bits.size() && y < height) {
        const std::uint8_t count = bits.u8(i), value = bits.u8(i + 1);
        i += 2;
        // An encoded run repeats value count times. In RLE4 the pixels alternate between the high
        // and low nibble, so count 3 with value 0x12 gives indices 1, 2, 1.
        if (count > 0) {
            for (int k = 0; k < count; ++k) {
                put(four ? static_cast<std::uint8_t>((k & 1) ? value & 0xF : value >> 4) : value);
            }
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            // A delta whose two offset bytes are missing ends the data.
            if (i + 1 >= bits.size()) break;
            x += bits.u8(i);
            y += bits.u8(i + 1);
            i += 2;
        } else {  // a run of literal pixels, padded to a word
            // For a literal run, value is the pixel count. RLE4 packs two pixels per byte, so 5
            // pixels take 3 bytes. A run that would pass the end of the data stops decoding before
            // any of it is written.
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            if (i + bytes > bits.size()) break;
            for (int k = 0; k < value; ++k) {
                const std::uint8_t b = bits.u8(i + (four ? k / 2 : k));
                put(four ? static_cast<std::uint8_t>((k & 1) ? b & 0xF : b >> 4) : b);
            }
            // Rounds the bytes consumed up to an even count: a 3-byte literal run advances i by 4.
            i += (bytes + 1) & ~std::size_t{1};
        }
    }
    return out;
}

}  // namespace

// Builds an image from a header-plus-colour-table block (info) and a block of pixel bits. With
// usage 1, table entries are 16-bit palette indices resolved by player.colour. keepAlpha selects a
// format with an alpha channel. Bad headers, depths, compressions or short pixel data throw
// through Malformed. The pixel count is charged to the player before the image is allocated.
QImage DecodeDib(const Bytes& info, const Bytes& bits, std::uint32_t usage, const Player& player,
                 bool keepAlpha) {
    const std::uint32_t headerSize = info.u32(0);
    std::int64_t width = 0, height = 0;
    int bitCount = 0;
    std::uint32_t compression = kRgb, colourCount = 0;
    std::size_t entrySize = 4;
    // The 12-byte core header holds 16-bit unsigned width and height and uses 3-byte colour-table
    // entries. It carries no compression field and no colour count.
    if (headerSize == 12) {  // BITMAPCOREHEADER
        width = info.u16(4);
        height = info.u16(6);
        bitCount = info.u16(10);
        entrySize = 3;
    } else if (headerSize >= 40 && headerSize <= info.size()) {
        width = info.i32(4);
        height = info.i32(8);
        bitCount = info.u16(14);
        compression = info.u32(16);
        colourCount = info.u32(32);
    } else {
        Malformed(QStringLiteral("holds a bitmap with a header of %1 bytes").arg(headerSize));
    }
    // topDown chooses the row order only in the uncompressed loop below. The RLE path always
    // writes its rows bottom-up.
    const bool topDown = height < 0;
    height = std::abs(height);
    // Embedded JPEG and PNG data skip CheckSize and are charged by the size of the decoded image.
    // A null (damaged) image costs 0 pixels and is returned as it is.
    if (compression == kJpeg || compression == kPng) {
        QImage image = FromEmbedded(bits, compression == kPng, player);
        player.chargeUnpacking(std::int64_t{image.width()} * image.height());
        return image;
    }
    CheckSize(width, height);
    // Charging before any allocation means an over-budget picture throws before its image is
    // built.
    player.chargeUnpacking(width * height);
    // Both values fit in int because CheckSize caps each side at 1 << 20.
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    // Bit-field masks follow a 40-byte header, or are part of a longer one.
    Mask red(0x7C00), green(0x03E0), blue(0x001F), alpha;
    // These are the masks used when a bitmap has none: 16-bit pixels are 5-5-5, and 32-bit pixels
    // are 8-8-8 with the top byte left to no colour.
    if (bitCount == 32) red = Mask(0xFF0000), green = Mask(0xFF00), blue = Mask(0xFF);
    std::size_t tableStart = headerSize;
    if (compression == kBitFields || compression == kAlphaBitFields) {
        if (bitCount != 16 && bitCount != 32) {
            Malformed(QStringLiteral("holds a bit-field bitmap of %1 bits a pixel").arg(bitCount));
        }
        // With a header of exactly 40 bytes, the masks sit right after it, at offset 40. A header
        // of 52 bytes or more holds them inside itself at offset 40. Any other length reads them
        // at headerSize.
        const std::size_t at = headerSize >= 52 ? 40 : headerSize;
        red = Mask(info.u32(at));
        green = Mask(info.u32(at + 4));
        blue = Mask(info.u32(at + 8));
        // An alpha mask is read for the alpha bit-field kind, or when the header is long enough
        // (56 bytes) to contain one.
        if (compression == kAlphaBitFields || headerSize >= 56) alpha = Mask(info.u32(at + 12));
        // Only a 40-byte header has its masks between itself and the colour table, so the table
        // start moves past the 12 or 16 mask bytes. Longer headers already include the masks.
        if (headerSize == 40) tableStart += compression == kAlphaBitFields ? 16 : 12;
    } else if (compression != kRgb && compression != kRle8 && compression != kRle4) {
        Malformed(QStringLiteral("holds a bitmap of compression %1").arg(compression));
    }
    if (compression == kRle8 && bitCount != 8) Malformed(QStringLiteral("holds a bad RLE8 bitmap"));
    if (compression == kRle4 && bitCount != 4) Malformed(QStringLiteral("holds a bad RLE4 bitmap"));

    // The colour table: as many entries as it says, or as the depth has, as
    // far as the record holds them.
    std::vector<QRgb> table;
    if (bitCount <= 8) {
        if (bitCount != 1 && bitCount != 2 && bitCount != 4 && bitCount != 8) {
            Malformed(QStringLiteral("holds a bitmap of %1 bits a pixel").arg(bitCount));
        }
        // full is the number of entries the depth can index: 2, 4, 16 or 256. A declared count of
        // 0 means all of them, and a larger count is capped at full.
        const std::size_t full = std::size_t{1} << bitCount;
        std::size_t count = colourCount ? std::min<std::size_t>(colourCount, full) : full;
        // Palette-index entries (usage 1) take two bytes each. Otherwise entries take 3 bytes
        // after a core header and 4 bytes after a longer one.
        const std::size_t size = usage == 1 ? 2 : entrySize;
        if (tableStart > info.size()) tableStart = info.size();
        // Only entries lying inside info are read. tableStart is clamped first so that the
        // subtraction cannot wrap around.
        count = std::min(count, (info.size() - tableStart) / size);
        // The table always has full entries, so every index a pixel can hold is in range. Entries
        // the record does not store stay black.
        table.resize(full, qRgb(0, 0, 0));
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = tableStart + i * size;
            if (usage == 1) {
                // Sets the top byte to 1 to mark the 16-bit value as a palette index, which
                // Player::colour looks up in the selected palette.
                table[i] = player.colour(0x01000000u | info.u16(at));
            } else {
                // Stored entries are in blue, green, red order.
                table[i] = qRgb(info.u8(at + 2), info.u8(at + 1), info.u8(at));
            }
        }
        // A 1-bit bitmap with no stored table is shown as black on white instead of all black.
        if (count == 0 && bitCount == 1) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    } else if (bitCount != 16 && bitCount != 24 && bitCount != 32) {
        Malformed(QStringLiteral("holds a bitmap of %1 bits a pixel").arg(bitCount));
    }

    // Both formats hold one QRgb per pixel, which the loops below write directly through scanLine.
    QImage image(w, h, keepAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) Malformed(QStringLiteral("holds a bitmap too large to unpack"));

    if (compression == kRle8 || compression == kRle4) {
        const std::vector<std::uint8_t> indices = UnpackRle(bits, w, h, compression == kRle4);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(h - 1 - y));
            for (int x = 0; x < w; ++x) {
                // RLE indices come out in bottom-up row order, so index row y goes to scanline h -
                // 1 - y. The modulo keeps any index inside the table.
                row[x] = table[indices[static_cast<std::size_t>(y) * w + x] % table.size()];
            }
        }
        return image;
    }

    // Rows are padded to 32 bits. For example, 10 pixels of 4 bits take 40 bits, which round up to
    // 64 bits, giving a stride of 8 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bitCount + 31) / 32) * 4;
    // Every row must be present. A short pixel block is refused rather than drawn in part.
    if (stride * static_cast<std::size_t>(h) > bits.size()) {
        Malformed(QStringLiteral("holds a %1 x %2 bitmap with only %3 bytes of pixels")
                      .arg(w)
                      .arg(h)
                      .arg(bits.size()));
    }
    // AlphaBlend's source alpha: the alpha mask, or the byte no colour mask uses.
    const bool useAlpha = keepAlpha && (alpha.mask || bitCount == 32);
    // If a colour mask already covers the top byte, alpha stays empty and every pixel is drawn
    // opaque.
    if (useAlpha && !alpha.mask && !((red.mask | green.mask | blue.mask) & 0xFF000000u)) {
        alpha = Mask(0xFF000000u);
    }
    for (int y = 0; y < h; ++y) {
        // Image row y comes from stored row h - 1 - y for bottom-up data, and from stored row y
        // when the height was negative.
        const char* src = bits.data() + stride * static_cast<std::size_t>(topDown ? y : h - 1 - y);
        const auto* s = reinterpret_cast<const unsigned char*>(src);
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            switch (bitCount) {
                case 1:
                    // Packed depths read the most significant bits first: pixel 0 of a 1-bit row
                    // is bit 7 of byte 0, and at 4 bits pixel 1 is the low nibble of byte 0.
                    row[x] = table[(s[x >> 3] >> (7 - (x & 7))) & 1];
                    break;
                case 2:
                    row[x] = table[(s[x >> 2] >> (6 - 2 * (x & 3))) & 3];
                    break;
                case 4:
                    row[x] = table[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
                    break;
                case 8:
                    row[x] = table[s[x]];
                    break;
                case 16: {
                    // The little-endian pixel value is assembled byte by byte, and the masks then
                    // pick out the channels.
                    const std::uint32_t v = s[2 * x] | (s[2 * x + 1] << 8);
                    row[x] = qRgba(red.value(v), green.value(v), blue.value(v),
                                   useAlpha && alpha.mask ? alpha.value(v) : 255);
                    break;
                }
                case 24:
                    // 24-bit pixels are stored in blue, green, red order.
                    row[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
                    break;
                case 32: {
                    const std::uint32_t v = s[4 * x] | (s[4 * x + 1] << 8) | (s[4 * x + 2] << 16) |
                                            (static_cast<std::uint32_t>(s[4 * x + 3]) << 24);
                    const int a = useAlpha && alpha.mask ? alpha.value(v) : 255;
                    row[x] = qRgba(red.value(v), green.value(v), blue.value(v), a);
                    break;
                }
                default:
                    break;
            }
        }
    }
    return image;
}

// Splits a packed bitmap (header, colour table and pixels in one block) into the info and bits
// blocks that DecodeDib takes. Where the table ends is worked out from the header fields.
QImage DecodePackedDib(const Bytes& packed, std::uint32_t usage, const Player& player) {
    const std::uint32_t headerSize = packed.u32(0);
    std::size_t tableBytes = 0;
    if (headerSize == 12) {
        const int bitCount = packed.u16(10);
        // A core header's table always has the full count for its depth, at 3 bytes per entry.
        if (bitCount <= 8) tableBytes = (std::size_t{1} << bitCount) * 3;
    } else if (headerSize >= 40 && headerSize <= packed.size()) {
        const int bitCount = packed.u16(14);
        const std::uint32_t compression = packed.u32(16);
        const std::uint32_t used = packed.u32(32);
        // Entries are 2-byte palette indices for usage 1, otherwise 4-byte colours.
        const std::size_t size = usage == 1 ? 2 : 4;
        if (bitCount <= 8) {
            const std::size_t full = bitCount <= 8 ? std::size_t{1} << bitCount : 0;
            tableBytes = (used ? std::min<std::size_t>(used, full) : full) * size;
        } else if (used) {
            // Deeper bitmaps may still declare a table. Its length is capped at 65 536 entries.
            tableBytes = std::min<std::size_t>(used, 1u << 16) * size;
        }
        // Bit-field masks stored after a 40-byte header are counted as part of the info block.
        if (headerSize == 40 && compression == kBitFields) tableBytes += 12;
        if (headerSize == 40 && compression == kAlphaBitFields) tableBytes += 16;
        // Writers that store a shorter colour table than they declare: the
        // pixels are at the end, and the table is what lies before them.
        const std::int64_t width = packed.i32(4), height = std::abs(std::int64_t{packed.i32(8)});
        // Example: a 100 x 10 bitmap at 8 bits needs 100 * 10 = 1000 pixel bytes. If it declares
        // 256 entries (1024 bytes) but the block is 40 + 400 + 1000 bytes long, the table becomes
        // the 400 bytes before the pixels, in whole entries.
        if ((compression == kRgb || compression == kBitFields) && bitCount <= 8 && width > 0 &&
            width * height <= kMaxBitmapPixels) {
            const std::size_t pixels =
                static_cast<std::size_t>(((width * bitCount + 31) / 32) * 4 * height);
            if (headerSize + tableBytes + pixels > packed.size() &&
                headerSize + pixels <= packed.size()) {
                tableBytes = (packed.size() - headerSize - pixels) / size * size;
            }
        }
    } else {
        Malformed(QStringLiteral("holds a bitmap with a header of %1 bytes").arg(headerSize));
    }
    // Clamping to the block keeps sub() from throwing on a table that runs past the end. DecodeDib
    // then reads only the entries that fit.
    const std::size_t infoSize = std::min<std::size_t>(headerSize + tableBytes, packed.size());
    return DecodeDib(packed.sub(0, infoSize, "a bitmap header"),
                     packed.sub(infoSize, packed.size() - infoSize, "bitmap pixels"), usage,
                     player);
}

// Decodes an old device-dependent bitmap. The header fields sit at fixed offsets, and rows run
// top-down in a single plane. 1-bit pixels take the two given colours, while 4- and 8-bit pixels
// are shown as grey levels, since no table is read.
QImage DecodeBitmap16(const Bytes& header, const Bytes& bits, QRgb zero, QRgb one) {
    const int width = header.i16(2), height = header.i16(4);
    int widthBytes = header.i16(6);
    const int planes = header.u8(8), bitsPixel = header.u8(9);
    // The 16-bit sides are read signed, so a negative width or height is refused here.
    CheckSize(width, height);
    if (planes != 1 || (bitsPixel != 1 && bitsPixel != 4 && bitsPixel != 8 && bitsPixel != 16 &&
                        bitsPixel != 24 && bitsPixel != 32)) {
        Malformed(QStringLiteral("holds a device bitmap of %1 planes and %2 bits a pixel")
                      .arg(planes)
                      .arg(bitsPixel));
    }
    // Some writers give 32-bit aligned rows in the header but store rows
    // aligned to 16 bits, as the format has them.
    const int packed = ((width * bitsPixel + 15) / 16) * 2;
    // Example: width 10 at 1 bit gives packed = ((10 + 15) / 16) * 2 = 2 bytes. A header claiming
    // 4 bytes, when only 2 * height bytes are present, falls back to 2.
    if (widthBytes > packed && static_cast<std::size_t>(widthBytes) * height > bits.size()) {
        widthBytes = packed;
    }
    // Rows narrower than their pixels need, or a bits block too short for all rows, are refused.
    if (widthBytes < (width * bitsPixel + 7) / 8 ||
        static_cast<std::size_t>(widthBytes) * height > bits.size()) {
        Malformed(QStringLiteral("holds a device bitmap whose pixels are incomplete"));
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const unsigned char*>(bits.data()) +
                        static_cast<std::size_t>(widthBytes) * y;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            switch (bitsPixel) {
                case 1:
                    row[x] = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? one : zero;
                    break;
                case 4: {
                    const int v = (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
                    // Scaling by 17 spreads 0..15 over 0..255, so 15 becomes 255.
                    row[x] = qRgb(v * 17, v * 17, v * 17);
                    break;
                }
                case 8:
                    row[x] = qRgb(s[x], s[x], s[x]);
                    break;
                case 16: {
                    const int v = s[2 * x] | (s[2 * x + 1] << 8);
                    // 16-bit pixels are read as 5-5-5 from the low bits, each channel scaled so
                    // that 31 becomes 255.
                    row[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31,
                                  (v & 31) * 255 / 31);
                    break;
                }
                case 24:
                    row[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
                    break;
                default:
                    // After the depth check only 32 bits reaches here. The fourth byte is ignored.
                    row[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
                    break;
            }
        }
    }
    return image;
}

}  // namespace tolvane::pictures::metafile
