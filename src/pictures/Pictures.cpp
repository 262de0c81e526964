#include "pictures/Pictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pictures/Metafile.h"
#include "pictures/PictureCodecs.h"
#include "platform/Failure.h"
#include "platform/Files.h"

namespace tolvane::pictures {

namespace detail {

void Refuse(const QString& name, const QString& reason) {
    throw Failure(QString::fromLatin1(failures::kInvalidPicture) + QStringLiteral(" (") + name +
                  QLatin1Char(' ') + reason + QLatin1Char(')'));
}

void RefuseDamaged(const QString& name, const QString& detail) {
    QString reason = QStringLiteral("is damaged or of an unsupported kind");
    const QString trimmed = detail.trimmed();
    if (!trimmed.isEmpty()) reason += QStringLiteral(": ") + trimmed;
    Refuse(name, reason);
}

void CheckPictureSize(std::int64_t width, std::int64_t height, int margin, const QString& name) {
    if (width <= 0 || height <= 0) {
        Refuse(name, QStringLiteral("declares no pixels (%1 x %2)").arg(width).arg(height));
    }
    const std::int64_t stride = ((width + margin) * 3 + 3) & ~std::int64_t{3};
    if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
        width * height > kMaxPicturePixels || stride * (height + margin) > kMaxDecodedBytes) {
        Refuse(name, QStringLiteral("is too large: %1 x %2 pixels").arg(width).arg(height));
    }
}

QByteArray SoundIccProfile(const QByteArray& profile) {
    // The header is 128 bytes, then the tag count and 12 bytes a tag.
    const std::uint64_t n = static_cast<std::uint64_t>(profile.size());
    if (n < 132 || n > static_cast<std::uint64_t>(kMaxIccProfileBytes)) return {};
    const char* d = profile.constData();
    if (ReadU32BE(d) != n || std::memcmp(d + 36, "acsp", 4) != 0) return {};
    // Results are RGB: a CMYK or grey profile would misdescribe them.
    if (std::memcmp(d + 16, "RGB ", 4) != 0) return {};
    const std::uint64_t tags = ReadU32BE(d + 128);
    if (tags == 0 || 132 + 12 * tags > n) return {};
    for (std::uint64_t i = 0; i < tags; ++i) {
        const char* tag = d + 132 + 12 * i;
        const std::uint64_t offset = ReadU32BE(tag + 4);
        const std::uint64_t size = ReadU32BE(tag + 8);
        if (offset < 128 || offset + size > n) return {};
    }
    return profile;
}

bool ImageReaderCategoryFilter(const char* category, QtMsgType type, bool enabled) {
    if (type == QtFatalMsg || !category) return enabled;
    static constexpr char kPrefix[] = "qt.gui.imageio";
    const std::size_t length = sizeof(kPrefix) - 1;
    if (std::strncmp(category, kPrefix, length) != 0) return enabled;
    // The category itself or one below it ("qt.gui.imageio.jpeg"), not
    // merely a name that starts the same.
    return category[length] == '\0' || category[length] == '.' ? false : enabled;
}

namespace {

QLoggingCategory::CategoryFilter previousCategoryFilter = nullptr;

void FilterImageReaderCategories(QLoggingCategory* category) {
    if (previousCategoryFilter) previousCategoryFilter(category);
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
        const bool enabled = category->isEnabled(type);
        const bool allowed = ImageReaderCategoryFilter(category->categoryName(), type, enabled);
        if (allowed != enabled) category->setEnabled(type, allowed);
    }
}

}  // namespace

void SilenceImageReaderWarnings() {
    // Installed once; the filter stays for the life of the process and
    // applies to categories created later as well. Qt serialises filter
    // changes and category updates itself.
    static const bool installed = [] {
        previousCategoryFilter = QLoggingCategory::installFilter(FilterImageReaderCategories);
        return true;
    }();
    (void)installed;
}

}  // namespace detail

namespace {

using detail::ReadU16LE;
using detail::ReadU32BE;
using detail::ReadU32LE;
using detail::Refuse;

// Reads a whole picture file; see files::ReadRegularFile.
QByteArray ReadFileOnly(const QString& path, const QString& name) {
    QByteArray bytes = files::ReadRegularFile(
        path, kMaxDecodedBytes, [&name](const QString& reason) { Refuse(name, reason); });
    if (bytes.isEmpty()) Refuse(name, QStringLiteral("is empty"));
    return bytes;
}

const char* QtFormatKey(PictureFormat format) {
    switch (format) {
        case PictureFormat::Bmp:
            return "bmp";
        case PictureFormat::Gif:
            return "gif";
        case PictureFormat::Png:
            return "png";
        case PictureFormat::Ico:
            return "ico";
        case PictureFormat::Cur:
            return "cur";
        default:
            return "";
    }
}

constexpr char kPngMagic[] = "\x89PNG\r\n\x1a\n";

// One image of an icon or cursor file, with its size and depth as its own
// header gives them: the directory's values are often wrong (and hold at
// most 255, 0 standing for 256 or more).
struct IconImage {
    std::uint32_t offset = 0;
    bool png = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int depth = 0;
};

// The images of an icon or cursor file, largest and then deepest first. An
// image whose header lies beyond the end of the file means the file was cut
// short, and the file is refused.
//
// Why this is not left to Qt's icon reader: it always shows the first image,
// and what it tells of each image comes from the directory, so ranking on it
// goes wrong (a 808 x 492 image listed as 249 x 249, 4- and 8-bit images
// both "Indexed8"); decoding every image gives true sizes but every one at
// 32 bits. Over the 38 icons and cursors of our test corpus, 5 showed a
// different picture from this choice, and an icon with a 124-byte header
// came out shifted and wrong (see NormalisedIcon). Of 404 damaged copies,
// Qt quietly showed another image for 34 whose largest image was cut off.
std::vector<IconImage> RankIcons(const QByteArray& bytes, const QString& name) {
    const qsizetype n = bytes.size();
    const char* d = bytes.constData();
    const int count = n >= 6 ? ReadU16LE(d + 4) : 0;
    if (count == 0 || 6 + 16 * static_cast<qsizetype>(count) > n) {
        detail::RefuseDamaged(name, QStringLiteral("the icon directory is incomplete"));
    }
    std::vector<IconImage> images;
    for (int i = 0; i < count; ++i) {
        const char* entry = d + 6 + 16 * i;
        IconImage image;
        image.offset = ReadU32LE(entry + 12);
        const qsizetype room = image.offset < static_cast<std::uint64_t>(n) ? n - image.offset : 0;
        const char* data = d + image.offset;
        if (room >= 8 && std::memcmp(data, kPngMagic, 8) == 0) {
            if (room < 26) detail::RefuseDamaged(name, QStringLiteral("the file is truncated"));
            image.png = true;
            image.width = detail::ReadU32BE(data + 16);
            image.height = detail::ReadU32BE(data + 20);
            static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
            const int colourType = static_cast<unsigned char>(data[25]);
            image.depth =
                static_cast<unsigned char>(data[24]) * (colourType < 7 ? kChannels[colourType] : 0);
        } else if (room >= 40) {
            image.width = static_cast<std::int32_t>(ReadU32LE(data + 4));
            image.height = static_cast<std::int32_t>(ReadU32LE(data + 8)) / 2;  // image and mask
            image.depth = ReadU16LE(data + 14);
        } else {
            detail::RefuseDamaged(name, QStringLiteral("the file is truncated"));
        }
        images.push_back(image);
    }
    // Sizes come from the file: up to 2^32 each, or negative.
    const auto area = [](const IconImage& image) -> std::uint64_t {
        if (image.width <= 0 || image.height <= 0) return 0;
        return static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    };
    std::stable_sort(images.begin(), images.end(), [&area](const IconImage& a, const IconImage& b) {
        return area(a) != area(b) ? area(a) > area(b) : a.depth > b.depth;
    });
    return images;
}

// The bytes of a PNG image inside an icon, up to its end chunk (the
// directory's byte count is not to be trusted).
QByteArray IconPng(const QByteArray& bytes, const IconImage& image, const QString& name) {
    const std::uint64_t end = detail::PngEnd(bytes, image.offset, name);
    return bytes.mid(image.offset, static_cast<qsizetype>(end - image.offset));
}

// A DIB image of an icon checked against the file and rewritten as the
// only image of a plain icon file, in the form Qt's reader understands: a
// 40-byte header (Qt reads the colours right after 40 bytes whatever the
// header's size), sizes in the directory that agree with the header, and
// the colour table only where the pixels use one.
QByteArray NormalisedIcon(const QByteArray& bytes, const IconImage& image, int type, int margin,
                          const QString& name) {
    const char* header = bytes.constData() + image.offset;
    const std::uint64_t room = static_cast<std::uint64_t>(bytes.size()) - image.offset;
    const std::uint32_t headerSize = ReadU32LE(header);
    const int planes = ReadU16LE(header + 12);
    const int bits = image.depth;
    const std::uint32_t compression = ReadU32LE(header + 16);
    const std::uint32_t colourCount = ReadU32LE(header + 32);
    if (headerSize < 40 || headerSize > room) {
        detail::RefuseDamaged(
            name, QStringLiteral("an icon image has a header of %1 bytes").arg(headerSize));
    }
    if (planes != 1 || compression != 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        detail::RefuseDamaged(name, QStringLiteral("an icon image of %1 bits per pixel, "
                                                   "compression %2, %3 planes")
                                        .arg(bits)
                                        .arg(compression)
                                        .arg(planes));
    }
    if (image.width <= 0 || image.height <= 0) {
        detail::RefuseDamaged(
            name,
            QStringLiteral("declares no pixels (%1 x %2)").arg(image.width).arg(image.height));
    }
    detail::CheckPictureSize(image.width, image.height, margin, name);
    std::uint64_t colours = 0;
    if (bits <= 8) {
        if (colourCount > (1u << bits)) {
            detail::RefuseDamaged(name,
                                  QStringLiteral("a colour table of %1 entries").arg(colourCount));
        }
        colours = colourCount != 0 ? colourCount : 1u << bits;
    }
    const std::uint64_t width = static_cast<std::uint64_t>(image.width);
    const std::uint64_t height = static_cast<std::uint64_t>(image.height);
    const std::uint64_t pixelBytes = (width * bits + 31) / 32 * 4 * height;
    const std::uint64_t maskBytes = (width + 31) / 32 * 4 * height;
    // Only a palette of a picture of more than 8 bits is skipped.
    const std::uint64_t skipped = bits <= 8 ? 0 : 4 * std::uint64_t{colourCount};
    const std::uint64_t colourStart = headerSize;
    const std::uint64_t pixelStart = colourStart + 4 * colours + skipped;
    if (pixelStart + pixelBytes + maskBytes > room) {
        detail::RefuseDamaged(name, QStringLiteral("the file is truncated"));
    }

    const std::uint64_t size = 40 + 4 * colours + pixelBytes + maskBytes;
    QByteArray icon;
    icon.reserve(static_cast<qsizetype>(6 + 16 + size));
    const auto u16 = [&icon](std::uint32_t v) {
        icon += static_cast<char>(v & 0xFF);
        icon += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto u32 = [&u16](std::uint64_t v) {
        u16(static_cast<std::uint32_t>(v & 0xFFFF));
        u16(static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
    };
    u16(0);
    u16(static_cast<std::uint32_t>(type));
    u16(1);
    icon += static_cast<char>(width < 256 ? width : 0);
    icon += static_cast<char>(height < 256 ? height : 0);
    icon += static_cast<char>(colours < 256 ? colours : 0);
    icon += '\0';
    u16(1);  // planes (a cursor's hot spot: unused here)
    u16(static_cast<std::uint32_t>(bits));
    u32(size);
    u32(6 + 16);
    u32(40);
    u32(width);
    u32(2 * height);
    u16(1);
    u16(static_cast<std::uint32_t>(bits));
    u32(0);  // no compression
    u32(pixelBytes + maskBytes);
    u32(0);
    u32(0);
    u32(colours);
    u32(0);
    icon.append(header + colourStart, static_cast<qsizetype>(4 * colours));
    icon.append(header + pixelStart, static_cast<qsizetype>(pixelBytes + maskBytes));
    return icon;
}

}  // namespace

namespace detail {

// Formats other than 32-bit RGB are converted a band of rows at a time, so
// a large picture is never held twice. A picture with an alpha channel is
// laid on white by OverWhite from its straight colours, which are kept
// beside the canvas when any pixel is not opaque.
void PlaceImage(const QImage& image, int orientation, Picture& picture) {
    const int width = image.width();
    const int height = image.height();
    const Placement place = PlacementFor(orientation, width, height, picture.canvas);
    const bool alpha = image.hasAlphaChannel();
    const QImage::Format direct = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const bool sideways = orientation >= 5;
    RgbaCanvas own;
    Placement ownPlace{nullptr, 0, 0};
    if (alpha) {
        own = RgbaCanvas(sideways ? height : width, sideways ? width : height);
        ownPlace = PlacementFor(orientation, width, height, own.data(), 4, own.stride());
    }
    bool opaque = true;
    constexpr int kBandRows = 64;
    for (int top = 0; top < height; top += kBandRows) {
        const int rows = std::min(kBandRows, height - top);
        QImage band;
        if (image.format() == direct) {
            band = image;  // shared, not copied
        } else {
            band = image.copy(0, top, width, rows).convertToFormat(direct);
            if (band.isNull()) throw Failure(failures::kOutOfMemory);
        }
        const int first = image.format() == direct ? top : 0;
        for (int y = 0; y < rows; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(band.constScanLine(first + y));
            std::uint8_t* dst = place.origin + (top + y) * place.downRows;
            if (!alpha) {
                for (int x = 0; x < width; ++x, dst += place.alongRow) {
                    const QRgb p = src[x];
                    dst[0] = static_cast<std::uint8_t>(qBlue(p));
                    dst[1] = static_cast<std::uint8_t>(qGreen(p));
                    dst[2] = static_cast<std::uint8_t>(qRed(p));
                }
                continue;
            }
            std::uint8_t* kept = ownPlace.origin + (top + y) * ownPlace.downRows;
            for (int x = 0; x < width; ++x, dst += place.alongRow, kept += ownPlace.alongRow) {
                const QRgb p = src[x];
                const int a = qAlpha(p);
                opaque = opaque && a == 255;
                dst[0] = OverWhite(qBlue(p), a);
                dst[1] = OverWhite(qGreen(p), a);
                dst[2] = OverWhite(qRed(p), a);
                kept[0] = static_cast<std::uint8_t>(qRed(p));
                kept[1] = static_cast<std::uint8_t>(qGreen(p));
                kept[2] = static_cast<std::uint8_t>(qBlue(p));
                kept[3] = static_cast<std::uint8_t>(a);
            }
        }
    }
    if (!opaque) picture.transparency = std::make_shared<const RgbaCanvas>(std::move(own));
}

Picture DecodeWithQt(const QByteArray& bytes, PictureFormat format, int margin,
                     const QString& name) {
    // Qt refuses any single image beyond this many megabytes before
    // allocating it; the canvas limits are checked separately. The limit is
    // global to the process and set once (pictures may load on several
    // threads at a time).
    static const bool limited = [] {
        QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodedBytes >> 20));
        return true;
    }();
    (void)limited;
    SilenceImageReaderWarnings();

    QByteArray data;
    QByteArray profile;
    QSize screen;  // a GIF's logical screen, which its picture is clipped to
    if (format == PictureFormat::Ico || format == PictureFormat::Cur) {
        // The largest, then deepest image of the file. The images are
        // alternatives, but a damaged best one does not give way to a
        // smaller one: the file is refused as damaged.
        const IconImage best = RankIcons(bytes, name).front();
        if (best.png) {
            CheckPictureSize(best.width, best.height, margin, name);
            return DecodePng(IconPng(bytes, best, name), margin, name);
        }
        data = NormalisedIcon(bytes, best, format == PictureFormat::Cur ? 2 : 1, margin, name);
    } else if (format == PictureFormat::Bmp) {
        if (!bytes.startsWith("BM") && !LooksLikeDib(bytes)) {
            RefuseDamaged(name, QStringLiteral("the header is incomplete"));
        }
        data = bytes.startsWith("BM") ? bytes : WithBmpFileHeader(bytes);
        ValidateBmp(data, name);
        if (BmpHasOwnDecoder(data)) return DecodeBitfieldBmp(data, margin, name);
        profile = BmpIccProfile(data);
        const std::uint32_t headerSize = ReadU32LE(data.constData() + 14);
        if (headerSize != 12 && headerSize != 40 && headerSize != 64 && headerSize != 108 &&
            headerSize != 124) {
            data = WithWindowsHeader(data);
        }
    } else if (format == PictureFormat::Gif) {
        const QSize drawn = ValidateGif(bytes, name);
        screen = QSize(ReadU16LE(bytes.constData() + 6), ReadU16LE(bytes.constData() + 8));
        data = bytes;
        if (drawn != screen) {
            data[6] = static_cast<char>(drawn.width() & 0xFF);
            data[7] = static_cast<char>(drawn.width() >> 8);
            data[8] = static_cast<char>(drawn.height() & 0xFF);
            data[9] = static_cast<char>(drawn.height() >> 8);
        }
    } else {
        data = bytes;
    }

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatKey(format));
    reader.setAutoDetectImageFormat(false);  // the content decided the format
    reader.setAutoTransform(false);
    if (const QSize declared = reader.size(); declared.isValid()) {
        CheckPictureSize(declared.width(), declared.height(), margin, name);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) RefuseDamaged(name, reader.errorString());
    if (screen.isValid() && image.size() != screen) {
        // The screen's part of the picture, without a copy.
        const QSize part = image.size().boundedTo(screen);
        const QImage whole = image;
        image = QImage(
            whole.constBits(), part.width(), part.height(), whole.bytesPerLine(), whole.format(),
            [](void* kept) { delete static_cast<QImage*>(kept); }, new QImage(whole));
        image.setColorTable(whole.colorTable());
    }
    CheckPictureSize(image.width(), image.height(), margin, name);

    Picture picture;
    picture.imageWidth = image.width();
    picture.imageHeight = image.height();
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    PlaceImage(image, 1, picture);
    picture.iccProfile = profile;
    return picture;
}

}  // namespace detail

namespace {

// The brands of an ISO media file's "ftyp" box, major and compatible.
std::vector<QByteArray> Brands(const QByteArray& head) {
    std::vector<QByteArray> brands;
    if (head.size() < 16 || head.mid(4, 4) != "ftyp") return brands;
    const std::uint32_t boxSize = ReadU32BE(head.constData());
    const qsizetype end = std::min<qsizetype>(head.size(), boxSize < 16 ? 16 : boxSize);
    brands.push_back(head.mid(8, 4));
    for (qsizetype at = 16; at + 4 <= end; at += 4) brands.push_back(head.mid(at, 4));
    return brands;
}

bool IsHeif(const QByteArray& head) {
    static const char* const kHeif[] = {"heic", "heix", "heim", "heis", "hevc",
                                        "hevx", "mif1", "msf1", "avif", "avis"};
    for (const QByteArray& brand : Brands(head)) {
        for (const char* known : kHeif) {
            if (brand == known) return true;
        }
    }
    return false;
}

}  // namespace

namespace detail {

QString UnreadFormatName(const QByteArray& head) {
    const auto starts = [&head](const char* magic, qsizetype length) {
        return head.startsWith(QByteArray::fromRawData(magic, length));
    };
    static const struct {
        const char* magic;
        qsizetype length;
        const char* name;
    } kKinds[] = {
        {"8BPS", 4, "PSD"},
        {"\0\0\0\x0CjP  \r\n\x87\n", 12, "JPEG 2000"},
        {"\xFF\x4F\xFF\x51", 4, "JPEG 2000"},
        {"\xFF\x0A", 2, "JPEG XL"},
        {"\0\0\0\x0CJXL \r\n\x87\n", 12, "JPEG XL"},
        {"gimp xcf", 8, "GIMP XCF"},
        {"qoif", 4, "QOI"},
        {"icns", 4, "Apple icon (ICNS)"},
        {"%PDF-", 5, "PDF"},
        {"%!PS", 4, "PostScript"},
        {"\xC5\xD0\xD3\xC6", 4, "EPS"},
        {"FUJIFILMCCD-RAW", 15, "Fujifilm RAF camera raw"},
        {"DDS ", 4, "DirectDraw Surface (DDS)"},
        {"#?RADIANCE", 10, "Radiance HDR"},
        {"\x76\x2F\x31\x01", 4, "OpenEXR"},
        {"BPG\xFB", 4, "BPG"},
    };
    for (const auto& kind : kKinds) {
        if (starts(kind.magic, kind.length)) return QString::fromLatin1(kind.name);
    }
    // Netpbm: "P1" to "P7" and a blank.
    if (head.size() > 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
        QChar::isSpace(static_cast<unsigned char>(head[2]))) {
        static const char* const kNetpbm[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
        return QString::fromLatin1(kNetpbm[head[1] - '1']);
    }
    if (head.size() >= 12 && starts("FORM", 4) &&
        (head.mid(8, 4) == "ILBM" || head.mid(8, 4) == "PBM ")) {
        return QStringLiteral("IFF ILBM");
    }
    for (const QByteArray& brand : Brands(head)) {
        if (brand == "crx ") return QStringLiteral("Canon CR3 camera raw");
        if (brand == "jxl ") return QStringLiteral("JPEG XL");
    }
    const QByteArray start = head.left(512).trimmed().toLower();
    if (start.startsWith("<svg") || (start.startsWith("<?xml") && start.contains("<svg"))) {
        return QStringLiteral("SVG");
    }
    return {};
}

}  // namespace detail

PictureFormat SniffFormat(const QByteArray& head) {
    const qsizetype n = head.size();
    const char* d = head.constData();
    const auto starts = [&](const char* magic, qsizetype length) {
        return n >= length && std::memcmp(d, magic, static_cast<std::size_t>(length)) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return PictureFormat::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return PictureFormat::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return PictureFormat::Gif;
    if (starts("BM", 2) && n >= 18 && detail::KnownBmpHeaderSize(ReadU32LE(d + 14))) {
        return PictureFormat::Bmp;
    }
    if (starts("\xD7\xCD\xC6\x9A", 4)) return PictureFormat::Wmf;  // placeable metafile
    if (n >= 44 && ReadU32LE(d) == 1 && std::memcmp(d + 40, " EMF", 4) == 0) {
        return PictureFormat::Emf;
    }
    if (n >= 18) {
        // A plain metafile header: memory or disk type, 9 words, version 1 or 3.
        const std::uint16_t type = ReadU16LE(d);
        const std::uint16_t version = ReadU16LE(d + 4);
        if ((type == 1 || type == 2) && ReadU16LE(d + 2) == 9 &&
            (version == 0x0100 || version == 0x0300)) {
            return PictureFormat::Wmf;
        }
    }
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
        return PictureFormat::Tiff;
    }
    if (n >= 16 && starts("RIFF", 4) && std::memcmp(d + 8, "WEBP", 4) == 0) {
        return PictureFormat::Webp;
    }
    if (IsHeif(head)) return PictureFormat::Heif;
    if (detail::LooksLikeDib(head)) return PictureFormat::Bmp;
    if (n >= 6 + 16 && ReadU16LE(d) == 0 && ReadU16LE(d + 4) != 0) {
        if (ReadU16LE(d + 2) == 1) return PictureFormat::Ico;
        if (ReadU16LE(d + 2) == 2) return PictureFormat::Cur;
    }
    return PictureFormat::Unknown;
}

Picture DecodePicture(const QByteArray& bytes, PictureFormat format, int margin,
                      const QString& name) {
    if (margin < 0) throw Failure(failures::kInvalidArgument);
    switch (format) {
        case PictureFormat::Jpeg:
            return detail::DecodeJpeg(bytes, margin, name);
        case PictureFormat::Png:
            return detail::DecodePng(bytes, margin, name);
        case PictureFormat::Bmp:
        case PictureFormat::Gif:
        case PictureFormat::Ico:
        case PictureFormat::Cur:
            return detail::DecodeWithQt(bytes, format, margin, name);
        case PictureFormat::Wmf:
        case PictureFormat::Emf:
            return LoadMetafile(bytes, format, margin, name);
        case PictureFormat::Tiff:
            return detail::DecodeTiff(bytes, margin, name);
        case PictureFormat::Webp:
            return detail::DecodeWebp(bytes, margin, name);
        case PictureFormat::Heif:
            return detail::DecodeHeif(bytes, margin, name);
        case PictureFormat::Unknown:
            break;
    }
    if (bytes.isEmpty()) Refuse(name, QStringLiteral("is empty"));
    if (const QString kind = detail::UnreadFormatName(bytes); !kind.isEmpty()) {
        Refuse(name, QStringLiteral("is a %1 picture, which this program does not read").arg(kind));
    }
    Refuse(name, QStringLiteral("is not a picture file"));
}

Picture LoadPicture(const QString& path, int margin) {
    if (margin < 0) throw Failure(failures::kInvalidArgument);
    const QByteArray bytes = ReadPictureFile(path);
    return DecodePicture(bytes, SniffFormat(bytes), margin, PictureName(path));
}

QImage ToImage(const Canvas& canvas) {
    if (canvas.empty()) return {};
    return QImage(canvas.data(), canvas.width(), canvas.height(),
                  static_cast<qsizetype>(canvas.stride()), QImage::Format_BGR888)
        .copy();
}

QImage ImageView(std::shared_ptr<const Canvas> canvas, int width, int height) {
    if (!canvas) return {};
    width = std::min(width, canvas->width());
    height = std::min(height, canvas->height());
    if (width <= 0 || height <= 0) return {};
    const std::uint8_t* data = canvas->data();
    const auto stride = static_cast<qsizetype>(canvas->stride());
    auto* keeper = new std::shared_ptr<const Canvas>(std::move(canvas));
    return QImage(
        data, width, height, stride, QImage::Format_BGR888,
        [](void* kept) { delete static_cast<std::shared_ptr<const Canvas>*>(kept); }, keeper);
}

QString PictureName(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? path : name;
}

QByteArray ReadPictureFile(const QString& path) {
    return ReadFileOnly(path, PictureName(path));
}

}  // namespace tolvane::pictures
