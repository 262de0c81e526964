/*
 * Reads a picture file and sniffs its format from its first bytes. It then hands the bytes to the
 * JPEG decoder, to Qt's readers or to the metafile player, and each of these yields a Picture
 * whose canvas holds blue, green, red bytes grown by the margin. Sizes are checked against
 * kMaxPicturePixels and kMaxDecodedBytes before anything of that size is allocated, and again
 * after decoding. Every refusal goes through Refuse, so its message names the file and gives a
 * reason.
 */
#include "platform/Pictures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Failure.h"
#include "platform/Metafile.h"
#include "platform/PictureCodecs.h"

namespace tolvane::pictures {

namespace detail {

void Refuse(const QString& name, const QString& reason) {
    // The message is failures::kInvalidPicture followed by the name and the reason in parentheses,
    // so the caller sees which file failed and why.
    throw Failure(QString::fromLatin1(failures::kInvalidPicture) + QStringLiteral(" (") + name +
                  QLatin1Char(' ') + reason + QLatin1Char(')'));
}

void RefuseDamaged(const QString& name, const QString& detail) {
    QString reason = QStringLiteral("is damaged or of an unsupported kind");
    const QString trimmed = detail.trimmed();
    // A decoder's detail is added after a colon only when it has text beyond blanks; an empty
    // error string leaves the plain reason.
    if (!trimmed.isEmpty()) reason += QStringLiteral(": ") + trimmed;
    Refuse(name, reason);
}

void CheckPictureSize(std::int64_t width, std::int64_t height, int margin, const QString& name) {
    if (width <= 0 || height <= 0) {
        Refuse(name, QStringLiteral("declares no pixels (%1 x %2)").arg(width).arg(height));
    }
    // Bytes per canvas row: (width + margin) three-byte pixels rounded up to a multiple of four.
    // For width 10 and margin 2 that is 36, and for width 11 and margin 0 it is 33 rounded to 36.
    const std::int64_t stride = ((width + margin) * 3 + 3) & ~std::int64_t{3};
    // The per-dimension tests come first, and || stops at the first true one, so width * height is
    // only multiplied once both factors are within kMaxPicturePixels.
    if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
        width * height > kMaxPicturePixels || stride * (height + margin) > kMaxDecodedBytes) {
        Refuse(name, QStringLiteral("is too large: %1 x %2 pixels").arg(width).arg(height));
    }
}

}  // namespace detail

namespace {

using detail::ReadU16LE;
using detail::ReadU32LE;
using detail::Refuse;

[[noreturn]] void ThrowForErrno(int error, const QString& name) {
    // Every branch throws. Missing-path errors become file-not-found, access errors become
    // permission-denied, and anything else is refused with the system's text for the error.
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            throw Failure(failures::kFileNotFound);
        case EACCES:
        case EPERM:
            throw Failure(failures::kPermissionDenied);
        case ENOMEM:
            throw Failure(failures::kOutOfMemory);
        default:
            Refuse(name, QStringLiteral("cannot be read: ") +
                             QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Owns a descriptor and closes it on destruction; a negative value from a failed open is held but
// never closed, and copying is deleted so the descriptor is closed only once.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads a whole picture file. Its status is examined before it is opened:
// opening a FIFO would block until a writer came, and devices or sockets
// are no pictures. The open itself does not block either, and the opened
// file is examined again in case the path was swapped in between.
QByteArray ReadPictureFile(const QString& path, const QString& name) {
    if (path.isEmpty()) throw Failure(failures::kFileNotFound);
    const QByteArray native = QFile::encodeName(path);

    struct stat status {};
    if (::stat(native.constData(), &status) != 0) ThrowForErrno(errno, name);
    const auto checkKind = [&name](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) Refuse(name, QStringLiteral("is a folder"));
        if (!S_ISREG(st.st_mode)) Refuse(name, QStringLiteral("is not a regular file"));
    };
    checkKind(status);

    const FileDescriptor fd(
        ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) ThrowForErrno(errno, name);
    if (::fstat(fd.get(), &status) != 0) ThrowForErrno(errno, name);
    checkKind(status);
    // Both size tests come before the buffer is allocated, so a file above kMaxDecodedBytes never
    // causes an allocation of its length.
    if (status.st_size == 0) Refuse(name, QStringLiteral("is empty"));
    if (status.st_size > kMaxDecodedBytes) Refuse(name, QStringLiteral("is too large"));

    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled,
                                   static_cast<std::size_t>(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowForErrno(errno, name);
        }
        if (got == 0) break;  // the file shrank while being read
        filled += got;
    }
    // The file may have shrunk between fstat and the reads, so only the bytes actually read are
    // kept; one that shrank to nothing is refused as empty below.
    bytes.truncate(filled);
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
            // DecodeWithQt is only called with the five formats above, so the empty key is not
            // expected to reach a reader.
            return "";
    }
}

// One directory entry of an icon or cursor: its position in the directory (for jumpToImage), the
// size used for checking and ranking, and its bits per pixel.
struct IconImage {
    int index = -1;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int depth = 0;
};

// The images of an icon or cursor file, largest and then deepest first. The
// sizes come from each image's own header where it has one (a directory
// entry holds at most 255, and 0 stands for 256 or more), so that they can
// be checked against the limits before Qt's reader allocates anything.
std::vector<IconImage> RankIcons(const QByteArray& bytes, const QString& name) {
    const qsizetype n = bytes.size();
    const char* d = bytes.constData();
    const int count = ReadU16LE(d + 4);
    // Each directory entry is 16 bytes after a 6-byte header, so three images need 54 bytes before
    // any image data.
    if (count == 0 || 6 + 16 * static_cast<qsizetype>(count) > n) {
        detail::RefuseDamaged(name, QStringLiteral("the icon directory is incomplete"));
    }
    std::vector<IconImage> images;
    for (int i = 0; i < count; ++i) {
        const char* entry = d + 6 + 16 * i;
        IconImage image{i, static_cast<unsigned char>(entry[0]),
                        static_cast<unsigned char>(entry[1]), ReadU16LE(entry + 6)};
        const std::uint32_t offset = ReadU32LE(entry + 12);
        // An entry pointing past the end of the file is dropped rather than refused, so the other
        // images can still be used.
        if (offset >= static_cast<std::uint64_t>(n)) continue;
        const char* data = d + offset;
        const qsizetype room = n - offset;
        static const char kPngMagic[] = "\x89PNG\r\n\x1a\n";
        if (room >= 26 && std::memcmp(data, kPngMagic, 8) == 0) {
            // The PNG width and height are read from the IHDR chunk, and depth is bit depth times
            // channels; colour type 6 (RGBA) at 8 bits gives 32, and unknown colour types give 0.
            image.width = detail::ReadU32BE(data + 16);
            image.height = detail::ReadU32BE(data + 20);
            static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
            const int colourType = static_cast<unsigned char>(data[25]);
            image.depth =
                static_cast<unsigned char>(data[24]) * (colourType < 7 ? kChannels[colourType] : 0);
        } else if (room >= 16) {
            // Qt takes the size from the directory unless it says 0.
            if (image.width == 0) image.width = static_cast<std::int32_t>(ReadU32LE(data + 4));
            if (image.height == 0)
                image.height = static_cast<std::int32_t>(ReadU32LE(data + 8)) / 2;
            if (const int bits = ReadU16LE(data + 14); bits != 0) image.depth = bits;
        } else {
            continue;
        }
        images.push_back(image);
    }
    if (images.empty()) detail::RefuseDamaged(name, QStringLiteral("no usable image in the icon"));
    // Largest area first, then the greater depth; a 48x48 8-bit image ranks above a 32x32 32-bit
    // one. Stable sorting keeps directory order among equals.
    std::stable_sort(images.begin(), images.end(), [](const IconImage& a, const IconImage& b) {
        const std::int64_t areaA = a.width * a.height, areaB = b.width * b.height;
        return areaA != areaB ? areaA > areaB : a.depth > b.depth;
    });
    return images;
}

// Copies a decoded image onto the canvas, composing transparent pixels onto
// the canvas's white ground.
void PlaceOnCanvas(QImage image, Canvas& canvas) {
    const int width = image.width();
    const int height = image.height();
    if (!image.hasAlphaChannel()) {
        // Without alpha the rows can be copied as they are; they go row by row because a QImage
        // scanline may carry padding beyond width * 3 bytes.
        image.convertTo(QImage::Format_BGR888);
        for (int y = 0; y < height; ++y) {
            std::memcpy(canvas.row(y), image.constScanLine(y), static_cast<std::size_t>(width) * 3);
        }
        return;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* dst = canvas.row(y);
        for (int x = 0; x < width; ++x, dst += 3) {
            const QRgb p = src[x];
            // Premultiplied: colour + (1 - alpha) * white.
            const int ground = 255 - qAlpha(p);
            // Premultiplied channels never exceed alpha, so the sum stays within 255. Alpha 128
            // with red stored as 100 gives 100 + 127 = 227, and a fully transparent pixel gives
            // white.
            dst[0] = static_cast<std::uint8_t>(qBlue(p) + ground);
            dst[1] = static_cast<std::uint8_t>(qGreen(p) + ground);
            dst[2] = static_cast<std::uint8_t>(qRed(p) + ground);
        }
    }
}

}  // namespace

namespace detail {

Picture DecodeWithQt(const QByteArray& bytes, PictureFormat format, int margin,
                     const QString& name) {
    // Qt refuses any single image beyond this many megabytes before
    // allocating it; the canvas limits are checked separately.
    QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodedBytes >> 20));

    QBuffer buffer;
    if (format == PictureFormat::Bmp) {
        // A bare DIB is given a file header first, and the validation then runs on the buffered
        // bytes that Qt will actually read.
        buffer.setData(bytes.startsWith("BM") ? bytes : WithBmpFileHeader(bytes));
        ValidateBmp(buffer.data(), name);
    } else {
        if (format == PictureFormat::Gif) ValidateGif(bytes, name);
        buffer.setData(bytes);
    }

    // Reads image `index` of the file (-1: the only one) after checking its
    // declared size.
    const auto read = [&](int index, std::int64_t width, std::int64_t height) {
        // Reopening rewinds the buffer, so every attempt on an icon's images starts from the
        // beginning of the file.
        buffer.close();
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, QtFormatKey(format));
        reader.setAutoDetectImageFormat(false);  // the content decided the format
        reader.setAutoTransform(false);
        if (index >= 0) {
            CheckPictureSize(width, height, margin, name);
            if (!reader.jumpToImage(index)) {
                RefuseDamaged(name, QStringLiteral("an icon image cannot be reached"));
            }
        } else if (const QSize declared = reader.size(); declared.isValid()) {
            CheckPictureSize(declared.width(), declared.height(), margin, name);
        }
        QImage image;
        if (!reader.read(&image) || image.isNull()) RefuseDamaged(name, reader.errorString());
        // Checked again on the decoded image, since the size a reader declares beforehand can
        // differ from what it produces or may not be known at all.
        CheckPictureSize(image.width(), image.height(), margin, name);
        return image;
    };

    QImage image;
    if (format == PictureFormat::Ico || format == PictureFormat::Cur) {
        // The images of an icon are alternatives: a damaged one gives way to
        // the next best.
        const std::vector<IconImage> ranked = RankIcons(bytes, name);
        for (std::size_t i = 0; i < ranked.size() && image.isNull(); ++i) {
            try {
                image = read(ranked[i].index, ranked[i].width, ranked[i].height);
            } catch (const Failure&) {
                // A failing image is skipped while others remain; the last one's failure is passed
                // on. read never returns a null image, so the loop stops at the first success.
                if (i + 1 == ranked.size()) throw;
            }
        }
    } else {
        image = read(-1, 0, 0);
    }

    Picture picture;
    picture.imageWidth = image.width();
    picture.imageHeight = image.height();
    picture.canvas = Canvas::ForImage(picture.imageWidth, picture.imageHeight, margin);
    PlaceOnCanvas(std::move(image), picture.canvas);
    return picture;
}

}  // namespace detail

PictureFormat SniffFormat(const QByteArray& head) {
    const qsizetype n = head.size();
    const char* d = head.constData();
    const auto starts = [&](const char* magic, qsizetype length) {
        return n >= length && std::memcmp(d, magic, static_cast<std::size_t>(length)) == 0;
    };
    // The tests run in order, and each returns at its first match.
    if (starts("\xFF\xD8\xFF", 3)) return PictureFormat::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return PictureFormat::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return PictureFormat::Gif;
    // "BM" alone is not enough: the info header size at offset 14 must be one of the listed
    // values, otherwise the bytes fall through to the tests below.
    if (starts("BM", 2) && n >= 18) {
        switch (ReadU32LE(d + 14)) {  // the info header's size
            case 12:
            case 16:
            case 40:
            case 52:
            case 56:
            case 64:
            case 108:
            case 124:
                return PictureFormat::Bmp;
            default:
                break;
        }
    }
    if (starts("\xD7\xCD\xC6\x9A", 4)) return PictureFormat::Wmf;  // placeable metafile
    // An EMF starts with record type 1 and carries the " EMF" signature at offset 40, so 44 bytes
    // are needed to see both.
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
    if (detail::LooksLikeDib(head)) return PictureFormat::Bmp;
    // Reserved word 0, a type of 1 (icon) or 2 (cursor), a non-zero image count, and room for the
    // 6-byte header plus one 16-byte entry.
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
        case PictureFormat::Bmp:
        case PictureFormat::Gif:
        case PictureFormat::Png:
        case PictureFormat::Ico:
        case PictureFormat::Cur:
            return detail::DecodeWithQt(bytes, format, margin, name);
        case PictureFormat::Wmf:
        case PictureFormat::Emf:
            return LoadMetafile(bytes, format, margin);
        case PictureFormat::Unknown:
            break;
    }
    // Only Unknown leaves the switch, and empty bytes always sniff as Unknown, so an empty file
    // gets its own message here.
    if (bytes.isEmpty()) Refuse(name, QStringLiteral("is empty"));
    Refuse(name, QStringLiteral("is not a picture file"));
}

Picture LoadPicture(const QString& path, int margin) {
    // The margin is checked before the file is read, so a bad argument costs no I/O.
    if (margin < 0) throw Failure(failures::kInvalidArgument);
    QString name = QFileInfo(path).fileName();
    // A path with no file name part, such as one ending in a slash, is shown whole in messages
    // instead.
    if (name.isEmpty()) name = path;
    const QByteArray bytes = ReadPictureFile(path, name);
    return DecodePicture(bytes, SniffFormat(bytes), margin, name);
}

QImage ToImage(const Canvas& canvas) {
    if (canvas.empty()) return {};
    // The QImage first wraps the canvas memory without owning it; copy() gives an image that stays
    // valid after the canvas is gone.
    return QImage(canvas.data(), canvas.width(), canvas.height(),
                  static_cast<qsizetype>(canvas.stride()), QImage::Format_BGR888)
        .copy();
}

}  // namespace tolvane::pictures
