/*
 * Builds picture files byte by byte for the loader tests, in formats and layouts that Qt's writers
 * do not produce. The little-endian put and append helpers underlie every hand-made header: GIF
 * screens, icon and cursor directories, DIB image headers and BMP headers all grow through
 * AppendU16 and AppendU32. Icon files are made in two steps: Dib32Icon or Dib1Icon produces each
 * image's header and pixels, and MakeIcon then lays the directory in front of them in the same
 * order. PNG chunks are built with their CRC and spliced into a file Qt already wrote, while plain
 * files go through Qt's own image writer.
 */
#include "PictureFiles.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>

namespace tolvane::picturetest {

// Little-endian; bits above the low 16 of value are dropped, and both at and at + 1 must already
// lie inside bytes.
void PutU16(QByteArray& bytes, qsizetype at, std::uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
// The low half goes first, so all four bytes come out least significant first.
void PutU32(QByteArray& bytes, qsizetype at, std::uint32_t value) {
    PutU16(bytes, at, value & 0xFFFF);
    PutU16(bytes, at + 2, value >> 16);
}
// Grows by two zero bytes, then overwrites them in place, so appending and patching share one byte
// order.
void AppendU16(QByteArray& bytes, std::uint32_t value) {
    bytes.append(2, '\0');
    PutU16(bytes, bytes.size() - 2, value);
}
void AppendU32(QByteArray& bytes, std::uint32_t value) {
    bytes.append(4, '\0');
    PutU32(bytes, bytes.size() - 4, value);
}

// Copies pixel by pixel; qRgb sets full opacity, so the result is opaque whatever the canvas
// holds.
QImage ToQImage(const Canvas& canvas) {
    QImage image(canvas.width(), canvas.height(), QImage::Format_RGB32);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const Colour c = canvas.pixel(x, y);
            image.setPixel(x, y, qRgb(RedOf(c), GreenOf(c), BlueOf(c)));
        }
    }
    return image;
}

// The buffer writes straight into bytes; a quality below zero leaves the writer's own default in
// place.
QByteArray Encode(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Red runs from 40 to 200 across, green from 60 to 180 down, and blue from 200 to 100 along the
// diagonal. The std::max keeps a one-pixel side from dividing by zero. For width 11, x = 5 gives
// red 40 + 160 * 5 / 10 = 120.
Canvas GradientCanvas(int width, int height) {
    Canvas c = Canvas::Filled(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            c.setPixel(x, y,
                       PackColour(40 + 160 * x / std::max(1, width - 1),
                                  60 + 120 * y / std::max(1, height - 1),
                                  200 - 100 * (x + y) / std::max(1, width + height - 2)));
        }
    }
    return c;
}

// indexed must be a palette image, since pixelIndex is read for every pixel; palette entries past
// its colorCount are written black. The file is a screen header, a 256-entry global table, an
// optional graphic control block, one image descriptor at 0,0 and the LZW data.
QByteArray MakeGif(const QImage& indexed, int transparent) {
    QByteArray gif("GIF89a");
    AppendU16(gif, static_cast<std::uint32_t>(indexed.width()));
    AppendU16(gif, static_cast<std::uint32_t>(indexed.height()));
    gif += static_cast<char>(0xF7);  // global table of 256 entries
    gif += '\0';
    gif += '\0';
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < indexed.colorCount() ? indexed.color(i) : 0;
        gif += static_cast<char>(qRed(c));
        gif += static_cast<char>(qGreen(c));
        gif += static_cast<char>(qBlue(c));
    }
    if (transparent >= 0) {
        // A graphic control block; the byte after these six is the transparent index, and a zero
        // byte closes the block.
        gif += QByteArray("\x21\xF9\x04\x01\x00\x00", 6);
        gif += static_cast<char>(transparent);
        gif += '\0';
    }
    gif += ',';
    AppendU16(gif, 0);
    AppendU16(gif, 0);
    AppendU16(gif, static_cast<std::uint32_t>(indexed.width()));
    AppendU16(gif, static_cast<std::uint32_t>(indexed.height()));
    // The image descriptor's packed byte: no local colour table and no interlacing.
    gif += '\0';
    gif += '\x08';  // minimum code size

    // 9-bit codes, LSB first; a clear code before the table would grow.
    QByteArray codes;
    std::uint32_t bits = 0;
    int count = 0;
    // Adds a 9-bit code above the bits still pending and writes out every whole byte. At most 7
    // bits stay pending, so 16 bits at most ever sit in the 32-bit store.
    const auto put = [&](int code) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += 9;
        while (count >= 8) {
            codes += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    // With minimum code size 8, code 256 is clear and 257 is end. After each clear the decoder
    // adds one table entry per code after the first, starting at 258. After 250 pixel codes it has
    // added 249 entries, reaching 507. That is still below 512, where codes would widen to 10
    // bits.
    int sinceClear = 0;
    put(256);
    for (int y = 0; y < indexed.height(); ++y) {
        for (int x = 0; x < indexed.width(); ++x) {
            if (sinceClear == 250) {
                put(256);
                sinceClear = 0;
            }
            put(indexed.pixelIndex(x, y));
            ++sinceClear;
        }
    }
    put(257);
    // Flushes the last partial byte; its unused high bits are zero.
    if (count > 0) codes += static_cast<char>(bits & 0xFF);
    // Data sub-blocks hold at most 255 bytes, each led by its length. A zero-length block then
    // ends the image, and ';' ends the file.
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    gif += '\0';
    gif += ';';
    return gif;
}

namespace {

// A 40-byte DIB header holds, in order: size, width, doubled height, one plane, bit count, zero
// compression, image size and resolutions, the colour count, and zero important colours.
QByteArray DibHeader(int width, int height, int bits, int colours) {
    QByteArray h;
    AppendU32(h, 40);
    AppendU32(h, static_cast<std::uint32_t>(width));
    AppendU32(h, static_cast<std::uint32_t>(height * 2));  // image and mask
    AppendU16(h, 1);
    AppendU16(h, static_cast<std::uint32_t>(bits));
    AppendU32(h, 0);
    AppendU32(h, 0);
    AppendU32(h, 0);
    AppendU32(h, 0);
    AppendU32(h, static_cast<std::uint32_t>(colours));
    AppendU32(h, 0);
    return h;
}

// An AND mask of 1 bit per pixel, with rows padded to 4 bytes: width 40 gives (71 / 32) * 4 = 8
// bytes a row. All-zero bits leave every pixel shown.
QByteArray ZeroMask(int width, int height) {
    return QByteArray(((width + 31) / 32) * 4 * height, '\0');
}

}  // namespace

IconImage Dib32Icon(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    IconImage icon{image.width(), image.height(), 32,
                   DibHeader(image.width(), image.height(), 32, 0)};
    // DIB rows run bottom-up, and each pixel is stored blue, green, red, alpha.
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            icon.data += static_cast<char>(qBlue(p));
            icon.data += static_cast<char>(qGreen(p));
            icon.data += static_cast<char>(qRed(p));
            icon.data += static_cast<char>(qAlpha(p));
        }
    }
    icon.data += ZeroMask(image.width(), image.height());
    return icon;
}

IconImage Dib1Icon(int width, int height) {
    IconImage icon{width, height, 1, DibHeader(width, height, 1, 2)};
    // Two palette entries, black then white, each written as blue, green, red and a zero byte.
    AppendU32(icon.data, 0x00000000);
    AppendU32(icon.data, 0x00FFFFFF);
    const int rowBytes = ((width + 31) / 32) * 4;
    // Rows are written bottom-up, so odd rows counted from the top are all white bits and even
    // rows are black.
    for (int y = height - 1; y >= 0; --y) {
        icon.data += QByteArray(rowBytes, (y & 1) ? '\xFF' : '\0');
    }
    icon.data += ZeroMask(width, height);
    return icon;
}

QByteArray MakeIcon(int type, const QList<IconImage>& images) {
    QByteArray file;
    AppendU16(file, 0);
    AppendU16(file, static_cast<std::uint32_t>(type));
    AppendU16(file, static_cast<std::uint32_t>(images.size()));
    // Data starts after the 6-byte header and one 16-byte entry per image; each image then follows
    // the previous one, in the same order as the entries.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const IconImage& image : images) {
        // A byte cannot hold 256, so sides of 256 or more are written as 0.
        file += static_cast<char>(image.width >= 256 ? 0 : image.width);
        file += static_cast<char>(image.height >= 256 ? 0 : image.height);
        file += '\0';
        file += '\0';
        AppendU16(file, type == 2 ? 3 : 1);  // cursor: hot spot x
        // For a cursor this field holds the hot spot y, 5, in place of the bit count.
        AppendU16(file, type == 2 ? 5 : static_cast<std::uint32_t>(image.bitCount));
        AppendU32(file, static_cast<std::uint32_t>(image.data.size()));
        AppendU32(file, offset);
        offset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const IconImage& image : images) file += image.data;
    return file;
}

QByteArray MakeRle8Bmp(int width, int height, const QByteArray& rle) {
    QByteArray bmp("BM");
    // Pixels start after the 14-byte file header, the 40-byte info header and 256 four-byte
    // palette entries: 1078 bytes.
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    AppendU32(bmp, offset + static_cast<std::uint32_t>(rle.size()));
    AppendU32(bmp, 0);
    AppendU32(bmp, offset);
    AppendU32(bmp, 40);
    AppendU32(bmp, static_cast<std::uint32_t>(width));
    AppendU32(bmp, static_cast<std::uint32_t>(height));
    AppendU16(bmp, 1);
    AppendU16(bmp, 8);
    AppendU32(bmp, 1);  // RLE8
    AppendU32(bmp, static_cast<std::uint32_t>(rle.size()));
    AppendU32(bmp, 3780);
    AppendU32(bmp, 3780);
    AppendU32(bmp, 256);
    AppendU32(bmp, 0);
    // i * 0x010101 sets blue, green and red all to i, making entry i the grey of level i.
    for (int i = 0; i < 256; ++i) AppendU32(bmp, static_cast<std::uint32_t>(i * 0x010101));
    bmp += rle;
    return bmp;
}

// Qt's sRGB profile is padded with filler bytes up to size; a size at or below the profile's own
// length leaves the profile's bytes as they are. The first four bytes are then rewritten
// big-endian with the final length, so the header agrees with the padding.
QByteArray IccProfile(qsizetype size) {
    QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
    for (qsizetype i = profile.size(); i < size; ++i) profile += static_cast<char>((i * 7) >> 3);
    const auto length = static_cast<std::uint32_t>(profile.size());
    for (int i = 0; i < 4; ++i) profile[i] = static_cast<char>(length >> (24 - 8 * i));
    return profile;
}

QByteArray PngChunk(const char* type, const QByteArray& data) {
    QByteArray body = QByteArray(type, 4) + data;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : body) {
        crc ^= static_cast<unsigned char>(c);
        // The bitwise PNG CRC-32, taken over the type and data but not the length.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    QByteArray chunk;
    // The first pass writes the big-endian length into the still empty chunk; the second appends
    // type and data, then the CRC.
    for (const std::uint32_t v : {static_cast<std::uint32_t>(data.size()), crc}) {
        if (!chunk.isEmpty()) chunk += body;
        for (int i = 0; i < 4; ++i) chunk += static_cast<char>(v >> (24 - 8 * i));
    }
    return chunk;
}

QByteArray WithPngChunk(const QByteArray& png, const QByteArray& chunk, bool afterPixels) {
    // After the signature and IHDR (8 + 25 bytes), or in front of IEND.
    const qsizetype at = afterPixels ? png.size() - 12 : 33;
    return png.left(at) + chunk + png.mid(at);
}

}  // namespace tolvane::picturetest
