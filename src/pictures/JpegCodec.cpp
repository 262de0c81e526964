// JPEG reading and writing through TurboJPEG, with libjpeg's full interface
// for the files TurboJPEG's simple one cannot describe or stops at.

#include <turbojpeg.h>

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <QString>

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"
#include "platform/AtomicWrite.h"
#include "platform/Failure.h"

namespace tolvane::pictures {

void SaveAsJPG::FailWithStatus(int status) {
    throw Failure(QStringLiteral("Cannot save the image. GDI+ Error:") + QString::number(status),
                  status);
}

using SaveAsJPG::FailWithStatus;

namespace {

struct TjDestroyer {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroyer>;

struct TjFreer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

constexpr unsigned char kIccSignature[] = "ICC_PROFILE";           // with its NUL: 12 bytes
constexpr std::size_t kIccHeaderSize = sizeof(kIccSignature) + 2;  // + sequence, count
constexpr std::size_t kIccChunkSize = 65535 - 2 - kIccHeaderSize;  // 65519
constexpr int kMaxJpegSide = 65500;                                // libjpeg's own limit

bool IsStandaloneMarker(unsigned char m) {
    return m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7);
}

bool IsFrameMarker(unsigned char m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// The memory libjpeg holds for a picture whose coefficients it keeps: 64
// coefficients of 2 bytes for every 8 x 8 block of every component.
template <typename Components>
std::uint64_t CoefficientBytes(const Components& components, std::uint64_t width,
                               std::uint64_t height) {
    int maxH = 1, maxV = 1;
    for (const auto& c : components) {
        maxH = std::max(maxH, c.horizontal);
        maxV = std::max(maxV, c.vertical);
    }
    std::uint64_t total = 0;
    for (const auto& c : components) {
        // Whole blocks, rounded up to whole MCUs of the component.
        const std::uint64_t blocksWide = (width * c.horizontal + 8 * maxH - 1) / (8 * maxH);
        const std::uint64_t blocksHigh = (height * c.vertical + 8 * maxV - 1) / (8 * maxV);
        total += (blocksWide + c.horizontal) * (blocksHigh + c.vertical) * 128;
    }
    return total;
}

QString TjMessage(void* handle) {
    return QString::fromLocal8Bit(tjGetErrorStr2(handle));
}

// Moves decoded pixels (BGR, or CMYK when `cmyk`) onto the canvas in their
// upright place. Adobe's CMYK JPEGs store inverted values (255 = no ink);
// others store ink.
void PlaceDecoded(const unsigned char* decoded, int width, int height, bool cmyk, bool inverted,
                  int orientation, Canvas& canvas) {
    const detail::Placement place = detail::PlacementFor(orientation, width, height, canvas);
    const std::size_t pixelBytes = cmyk ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = decoded + static_cast<std::size_t>(y) * width * pixelBytes;
        std::uint8_t* dst = place.origin + y * place.downRows;
        for (int x = 0; x < width; ++x, src += pixelBytes, dst += place.alongRow) {
            if (!cmyk) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                continue;
            }
            int c = src[0], m = src[1], yellow = src[2], k = src[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                yellow = 255 - yellow;
                k = 255 - k;
            }
            dst[0] = static_cast<std::uint8_t>((yellow * k + 127) / 255);
            dst[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            dst[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        }
    }
}

// libjpeg's full interface, for what TurboJPEG's simple one cannot do:
// describe sampling factors outside its fixed set (a CMYK picture whose
// black is sampled unlike its cyan, say), and say which warning a file
// raised. Its warnings split in two: an unknown JFIF revision or Adobe
// transform and extraneous bytes before a marker (junk or padding between
// segments, after a scan or a restart interval, which libjpeg steps over
// to the marker) cost nothing of the picture and are passed over, as every
// viewer does; entropy data that is cut off or holds codes no table has
// would leave the picture partly grey, and stops the decode. Running out of data is judged by the
// caller once the decode is over: it is harmless when only the end marker is missing.
//
// Errors come back through longjmp: every method that calls into libjpeg
// sets its own jump point first and keeps no object with a destructor on
// its frame.
class FullJpegDecoder {
  public:
    FullJpegDecoder(const unsigned char* data, unsigned long size) : data_(data), size_(size) {}
    FullJpegDecoder(const FullJpegDecoder&) = delete;
    FullJpegDecoder& operator=(const FullJpegDecoder&) = delete;
    ~FullJpegDecoder() {
        if (created_) jpeg_destroy_decompress(&info_);
    }

    /// Reads the header; false with a message when it is unreadable.
    bool readHeader() {
        if (setjmp(bailout_)) return false;
        info_.err = jpeg_std_error(&errors_);
        errors_.error_exit = ErrorExit;
        errors_.emit_message = EmitMessage;
        errors_.output_message = [](j_common_ptr) {};  // nothing reaches stderr
        info_.client_data = this;
        created_ = true;  // destroying a half-created decompressor is safe
        jpeg_create_decompress(&info_);
        progress_.progress_monitor = LimitScans;
        info_.progress = &progress_;
        // Beyond what the size limits allow, libjpeg fails rather than
        // allocating (it has no backing store to fall back on).
        info_.mem->max_memory_to_use = static_cast<long>(kMaxDecodedBytes);
        jpeg_mem_src(&info_, data_, size_);
        jpeg_read_header(&info_, TRUE);
        return true;
    }

    int width() const { return static_cast<int>(info_.image_width); }
    int height() const { return static_cast<int>(info_.image_height); }
    bool cmyk() const {
        return info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
    }

    /// Decodes into rows of `stride` bytes from `rows` on: BGR, or CMYK as
    /// stored when the picture is CMYK. False with a message on an error
    /// or a damaging warning.
    bool decode(unsigned char* rows, std::ptrdiff_t stride) {
        if (setjmp(bailout_)) return false;
        info_.out_color_space = cmyk() ? JCS_CMYK : JCS_EXT_BGR;
        jpeg_start_decompress(&info_);
        if (info_.output_width != info_.image_width || info_.output_height != info_.image_height) {
            std::snprintf(message_, sizeof(message_), "unexpected output size");
            return false;
        }
        while (info_.output_scanline < info_.output_height) {
            JSAMPROW row = rows + stride * static_cast<std::ptrdiff_t>(info_.output_scanline);
            jpeg_read_scanlines(&info_, &row, 1);
        }
        jpeg_finish_decompress(&info_);
        return true;
    }

    /// Whether the data ran out before the end marker.
    bool ranOut() const { return ranOut_; }
    QString message() const { return QString::fromLocal8Bit(message_); }

  private:
    static FullJpegDecoder* Self(j_common_ptr info) {
        return static_cast<FullJpegDecoder*>(info->client_data);
    }

    [[noreturn]] static void ErrorExit(j_common_ptr info) {
        FullJpegDecoder* self = Self(info);
        info->err->format_message(info, self->message_);
        std::longjmp(self->bailout_, 1);
    }

    static void EmitMessage(j_common_ptr info, int level) {
        if (level >= 0) return;  // tracing
        FullJpegDecoder* self = Self(info);
        switch (info->err->msg_code) {
            case JWRN_EXTRANEOUS_DATA:
            case JWRN_JFIF_MAJOR:
            case JWRN_ADOBE_XFORM:
                return;
            case JWRN_JPEG_EOF:
                self->ranOut_ = true;
                return;
            default:
                break;
        }
        info->err->format_message(info, self->message_);
        std::longjmp(self->bailout_, 1);
    }

    // As TurboJPEG's TJFLAG_LIMITSCANS: a progressive file of thousands of
    // tiny scans costs a full pass over the coefficients each.
    static void LimitScans(j_common_ptr info) {
        auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        if (info->is_decompressor && decompress->progressive_mode &&
            decompress->input_scan_number > 500) {
            FullJpegDecoder* self = Self(info);
            std::snprintf(self->message_, sizeof(self->message_),
                          "a progressive picture of more than 500 scans");
            std::longjmp(self->bailout_, 1);
        }
    }

    const unsigned char* data_;
    unsigned long size_;
    jpeg_decompress_struct info_{};
    jpeg_error_mgr errors_{};
    jpeg_progress_mgr progress_{};
    std::jmp_buf bailout_{};
    bool created_ = false;
    bool ranOut_ = false;
    char message_[JMSG_LENGTH_MAX] = "";
};

}  // namespace

namespace detail {

// Walks the marker segments. libjpeg decodes a progressive file whose scans
// stop short of full precision without a word (a blurred, "half-drawn"
// picture), so for progressive files, and for sequential ones whose
// components come in separate scans, the scan headers are followed to the
// end to see that every coefficient of every component was coded. Bytes
// that are no marker where one belongs are stepped over, as libjpeg does;
// anything else malformed simply ends the walk: the decoder judges the file.
// The most components one scan codes.
constexpr std::size_t kMaxScanComponents = 4;

JpegFacts ScanJpeg(const QByteArray& bytes, bool carried) {
    JpegFacts facts;
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t n = static_cast<std::size_t>(bytes.size());

    struct Component {
        int id;
        int horizontal;  // sampling factors
        int vertical;
        std::bitset<64> refined;
    };
    std::vector<Component> components;
    std::uint64_t frameWidth = 0, frameHeight = 0;
    std::map<int, QByteArray> iccChunks;
    int iccCount = -1;
    bool iccBroken = false;
    bool frameSeen = false;
    bool exifSeen = false;
    bool firstScan = true;

    std::size_t pos = 2;
    while (pos < n) {
        while (pos < n && d[pos] != 0xFF) ++pos;  // extraneous bytes
        while (pos < n && d[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) break;
        const unsigned char marker = d[pos++];
        if (marker == 0xD9) break;
        if (IsStandaloneMarker(marker)) continue;
        if (pos + 2 > n) break;
        const std::size_t length = (std::size_t{d[pos]} << 8) | d[pos + 1];
        if (length < 2 || pos + length > n) break;
        const unsigned char* seg = d + pos + 2;
        const std::size_t segLength = length - 2;
        pos += length;

        if (marker == 0xE2 && segLength >= kIccHeaderSize &&
            std::memcmp(seg, kIccSignature, sizeof(kIccSignature)) == 0) {
            const int sequence = seg[12];
            const int count = seg[13];
            if (iccCount < 0) iccCount = count;
            if (count != iccCount || sequence == 0 || sequence > count ||
                iccChunks.count(sequence) != 0) {
                iccBroken = true;
            } else {
                iccChunks[sequence] =
                    QByteArray(reinterpret_cast<const char*>(seg) + kIccHeaderSize,
                               static_cast<qsizetype>(segLength - kIccHeaderSize));
            }
        } else if (marker == 0xE1 && !exifSeen && segLength >= 6 &&
                   std::memcmp(seg, "Exif\0\0", 6) == 0) {
            exifSeen = true;  // only the first EXIF segment counts
            facts.orientation = detail::ExifOrientation(seg + 6, segLength - 6);
            if (carried) facts.exif = detail::CarriedExif(seg + 6, segLength - 6);
        } else if (marker == 0xEE && segLength >= 5 && std::memcmp(seg, "Adobe", 5) == 0) {
            facts.adobe = true;
        } else if (IsFrameMarker(marker) && !frameSeen && segLength >= 6) {
            frameSeen = true;
            facts.progressive =
                marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            facts.arithmetic = marker >= 0xC9;
            facts.frameMarker = marker;
            facts.precision = seg[0];
            frameHeight = (std::uint64_t{seg[1]} << 8) | seg[2];
            frameWidth = (std::uint64_t{seg[3]} << 8) | seg[4];
            const std::size_t count = seg[5];
            for (std::size_t k = 0; k < count && 6 + 3 * k + 1 < segLength; ++k) {
                const int sampling = seg[6 + 3 * k + 1];
                components.push_back(
                    {seg[6 + 3 * k], std::max(1, sampling >> 4), std::max(1, sampling & 0x0F), {}});
            }
        } else if (marker == 0xDA) {
            const std::size_t count = segLength >= 1 ? seg[0] : 0;
            if (firstScan) {
                firstScan = false;
                if (facts.progressive || count < components.size()) {
                    facts.coefficientBytes = CoefficientBytes(components, frameWidth, frameHeight);
                }
            }
            if (segLength < 4 + 2 * count) break;
            // A sequential scan codes all coefficients of its components.
            const int first = facts.progressive ? seg[1 + 2 * count] : 0;
            const int last =
                facts.progressive ? std::min(63, static_cast<int>(seg[2 + 2 * count])) : 63;
            const int lowBit = facts.progressive ? seg[3 + 2 * count] & 0x0F : 0;
            // Each of the scan's components is the frame's first of that id
            // whose place in the scan is still free, as libjpeg reads it;
            // where several share an id, the scan codes only that one (and
            // libjpeg refuses a scan naming one component twice).
            std::array<int, kMaxScanComponents> inScan;
            inScan.fill(-1);
            for (std::size_t k = 0; k < count && k < inScan.size() && lowBit == 0; ++k) {
                int found = -1;
                for (std::size_t c = 0; c < components.size() && c < inScan.size(); ++c) {
                    if (components[c].id == seg[1 + 2 * k] && inScan[c] < 0) {
                        found = static_cast<int>(c);
                        break;
                    }
                }
                if (found < 0 || std::find(inScan.begin(), inScan.end(), found) != inScan.end()) {
                    break;
                }
                inScan[k] = found;
                for (int coefficient = first; coefficient <= last; ++coefficient) {
                    components[static_cast<std::size_t>(found)].refined.set(
                        static_cast<std::size_t>(coefficient));
                }
            }
            // A sequential file whose first scan holds every component has
            // nothing more to tell (the common case: its data is not walked).
            if (!facts.progressive &&
                std::all_of(components.begin(), components.end(),
                            [](const Component& c) { return c.refined.all(); })) {
                break;
            }
            // Skip the entropy-coded data up to the next real marker.
            while (pos < n) {
                const void* ff = std::memchr(d + pos, 0xFF, n - pos);
                if (!ff) {
                    pos = n;
                    break;
                }
                pos = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - d);
                if (pos + 1 >= n) {
                    pos = n;
                    break;
                }
                const unsigned char next = d[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    pos += 2;
                } else if (next == 0xFF) {
                    ++pos;
                } else {
                    break;
                }
            }
        }
    }

    facts.scansComplete = !components.empty();
    for (const Component& c : components) facts.scansComplete &= c.refined.all();
    if (!iccBroken && iccCount > 0 && static_cast<int>(iccChunks.size()) == iccCount) {
        for (const auto& [sequence, chunk] : iccChunks) facts.iccProfile += chunk;
        facts.iccProfile = detail::SoundIccProfile(facts.iccProfile);
    }
    return facts;
}

// Where segments of our own go: right after the JFIF APP0 segment, or
// after SOI when there is none.
qsizetype AfterJfif(const QByteArray& jpeg) {
    const auto* d = reinterpret_cast<const unsigned char*>(jpeg.constData());
    if (jpeg.size() >= 6 && d[2] == 0xFF && d[3] == 0xE0) return 4 + ((d[4] << 8) | d[5]);
    return 2;
}

QByteArray InsertExif(const QByteArray& jpeg, const QByteArray& exif) {
    const qsizetype length = 2 + 6 + exif.size();
    if (length > 0xFFFF) return jpeg;
    QByteArray segment("\xFF\xE1", 2);
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += QByteArray("Exif\0\0", 6);
    segment += exif;
    QByteArray out = jpeg;
    out.insert(AfterJfif(jpeg), segment);
    return out;
}

QByteArray InsertIccProfile(const QByteArray& jpeg, const QByteArray& profile) {
    const std::size_t chunks =
        (static_cast<std::size_t>(profile.size()) + kIccChunkSize - 1) / kIccChunkSize;
    if (chunks > 255) FailWithStatus(SaveAsJPG::kInvalidParameter);

    const qsizetype at = AfterJfif(jpeg);

    QByteArray segments;
    segments.reserve(static_cast<qsizetype>(profile.size() + chunks * (4 + kIccHeaderSize)));
    for (std::size_t i = 0; i < chunks; ++i) {
        const qsizetype offset = static_cast<qsizetype>(i * kIccChunkSize);
        const qsizetype size = std::min<qsizetype>(kIccChunkSize, profile.size() - offset);
        const qsizetype length = size + 2 + static_cast<qsizetype>(kIccHeaderSize);
        segments += '\xFF';
        segments += '\xE2';
        segments += static_cast<char>(length >> 8);
        segments += static_cast<char>(length & 0xFF);
        segments.append(reinterpret_cast<const char*>(kIccSignature), sizeof(kIccSignature));
        segments += static_cast<char>(i + 1);
        segments += static_cast<char>(chunks);
        segments.append(profile.constData() + offset, size);
    }
    QByteArray result;
    result.reserve(jpeg.size() + segments.size());
    result.append(jpeg.constData(), at);
    result += segments;
    result.append(jpeg.constData() + at, jpeg.size() - at);
    return result;
}

int ExifOrientation(const unsigned char* tiff, std::size_t n) {
    if (n < 8) return 1;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const std::uint64_t directory = u32(4);
    if (directory + 2 > n) return 1;
    const std::uint64_t entries = u16(static_cast<std::size_t>(directory));
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t at = directory + 2 + 12 * i;
        if (at + 12 > n) break;
        const auto entry = static_cast<std::size_t>(at);
        if (u16(entry) != 0x0112) continue;
        // SHORT, one value, held in the entry itself.
        if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
        const std::uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

Placement PlacementFor(int orientation, int storedWidth, int storedHeight, Canvas& canvas) {
    return PlacementFor(orientation, storedWidth, storedHeight, canvas.data(), 3, canvas.stride());
}

Placement PlacementFor(int orientation, int storedWidth, int storedHeight, std::uint8_t* base,
                       std::ptrdiff_t pixel, std::ptrdiff_t row) {
    const std::ptrdiff_t lastX = storedWidth - 1;
    const std::ptrdiff_t lastY = storedHeight - 1;
    switch (orientation) {
        case 2:  // mirrored left to right
            return {base + lastX * pixel, -pixel, row};
        case 3:  // turned half round
            return {base + lastY * row + lastX * pixel, -pixel, -row};
        case 4:  // mirrored top to bottom
            return {base + lastY * row, pixel, -row};
        case 5:  // mirrored along the main diagonal
            return {base, row, pixel};
        case 6:  // to be turned a quarter clockwise
            return {base + lastY * pixel, row, -pixel};
        case 7:  // mirrored along the other diagonal
            return {base + lastX * row + lastY * pixel, -row, -pixel};
        case 8:  // to be turned a quarter anticlockwise
            return {base + lastX * row, -row, pixel};
        default:
            return {base, pixel, row};
    }
}

QSize StoredSize(const QByteArray& bytes, PictureFormat format) {
    if (format == PictureFormat::Gif) return ValidateGif(bytes, QStringLiteral("picture"));
    if (format == PictureFormat::Bmp) {
        if (bytes.size() < 26) return {};
        const char* info = bytes.constData() + 14;
        if (ReadU32LE(info) == 12) return {ReadU16LE(info + 4), ReadU16LE(info + 6)};
        const std::int64_t width = static_cast<std::int32_t>(ReadU32LE(info + 4));
        const std::int64_t height =
            std::abs(std::int64_t{static_cast<std::int32_t>(ReadU32LE(info + 8))});
        if (width <= 0 || height == 0 || width > 0xFFFFFF || height > 0xFFFFFF) return {};
        return {static_cast<int>(width), static_cast<int>(height)};
    }
    if (format == PictureFormat::Png) {
        // The IHDR chunk comes first: width and height, 31 bits each.
        if (bytes.size() < 24 || std::memcmp(bytes.constData() + 12, "IHDR", 4) != 0) return {};
        const std::uint32_t width = ReadU32BE(bytes.constData() + 16);
        const std::uint32_t height = ReadU32BE(bytes.constData() + 20);
        if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return {};
        return {static_cast<int>(width), static_cast<int>(height)};
    }
    if (format != PictureFormat::Jpeg) return {};
    // libjpeg's own header reader: TurboJPEG's refuses sampling factors it
    // has no name for.
    FullJpegDecoder decoder(reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<unsigned long>(bytes.size()));
    if (!decoder.readHeader()) return {};
    return {decoder.width(), decoder.height()};
}

namespace {

// The stored picture is decoded into the canvas directly, or, when it is
// CMYK or to be turned upright, into a buffer of its own first.
struct JpegTarget {
    std::unique_ptr<unsigned char[]> buffer;
    unsigned char* rows = nullptr;
    std::ptrdiff_t stride = 0;
};

JpegTarget TargetFor(Picture& picture, int width, int height, bool cmyk, int orientation) {
    JpegTarget target;
    if (!cmyk && orientation == 1) {
        // Straight into the canvas rows; the margins stay as they are.
        target.rows = picture.canvas.data();
        target.stride = static_cast<std::ptrdiff_t>(picture.canvas.stride());
    } else {
        const std::size_t pixelBytes = cmyk ? 4 : 3;
        target.buffer = std::make_unique_for_overwrite<unsigned char[]>(
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixelBytes);
        target.rows = target.buffer.get();
        target.stride = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(width) * pixelBytes);
    }
    return target;
}

// Makes the picture's canvas once its stored size is known and passes the
// limits.
void PrepareCanvas(Picture& picture, const detail::JpegFacts& facts, int width, int height,
                   int margin, const QString& name) {
    // Orientations 5 to 8 stand the picture on its side.
    const bool sideways = facts.orientation >= 5;
    const int uprightWidth = sideways ? height : width;
    const int uprightHeight = sideways ? width : height;
    detail::CheckPictureSize(uprightWidth, uprightHeight, margin, name);
    if (facts.coefficientBytes > static_cast<std::uint64_t>(kMaxDecodedBytes)) {
        detail::Refuse(
            name, QStringLiteral("is too large to decode: %1 x %2 pixels").arg(width).arg(height));
    }
    if (picture.imageWidth == uprightWidth && picture.imageHeight == uprightHeight &&
        picture.canvas.width() == uprightWidth + margin) {
        return;  // already made by an earlier attempt
    }
    picture.imageWidth = uprightWidth;
    picture.imageHeight = uprightHeight;
    picture.canvas = Canvas::ForImage(uprightWidth, uprightHeight, margin);
}

// Decodes with libjpeg's full interface into `picture` (whose canvas an
// earlier attempt may have made already).
void DecodeJpegFully(const QByteArray& bytes, const detail::JpegFacts& facts, int margin,
                     const QString& name, Picture& picture) {
    FullJpegDecoder decoder(reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<unsigned long>(bytes.size()));
    if (!decoder.readHeader()) detail::RefuseDamaged(name, decoder.message());
    const int width = decoder.width(), height = decoder.height();
    PrepareCanvas(picture, facts, width, height, margin, name);
    const bool cmyk = decoder.cmyk();
    JpegTarget target = TargetFor(picture, width, height, cmyk, facts.orientation);
    if (!decoder.decode(target.rows, target.stride)) {
        detail::RefuseDamaged(name, decoder.message());
    }
    // Data that ends early leaves the rest of the picture grey, unless all
    // that is missing is the end marker: every scan there, complete (a
    // Huffman decoder says when it runs out of data within a scan; an
    // arithmetic one does not).
    if (decoder.ranOut() && (facts.arithmetic || !facts.scansComplete)) {
        detail::RefuseDamaged(name, QStringLiteral("the file is truncated"));
    }
    if (target.buffer) {
        PlaceDecoded(target.rows, width, height, cmyk, facts.adobe, facts.orientation,
                     picture.canvas);
    }
}

}  // namespace

Picture DecodeJpeg(const QByteArray& bytes, int margin, const QString& name) {
    const JpegFacts facts = ScanJpeg(bytes);
    const TjHandle tj(tjInitDecompress());
    if (!tj) throw Failure(failures::kOutOfMemory);

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    Picture picture;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // TurboJPEG first: the fast way for every ordinary file. Its header
    // reader refuses sampling factors it has no name for, and stops at the
    // first warning of the decode (TurboJPEG does not tell which); both go
    // to libjpeg's full interface, which tells harmless warnings from
    // damage.
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colourspace) !=
        0) {
        DecodeJpegFully(bytes, facts, margin, name, picture);
    } else {
        PrepareCanvas(picture, facts, width, height, margin, name);
        const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
        const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
        JpegTarget target = TargetFor(picture, width, height, cmyk, facts.orientation);
        if (tjDecompress2(tj.get(), data, size, target.rows, width, static_cast<int>(target.stride),
                          height, cmyk ? TJPF_CMYK : TJPF_BGR, flags) != 0) {
            if (tjGetErrorCode(tj.get()) != TJERR_WARNING) {
                RefuseDamaged(name, TjMessage(tj.get()));
            }
            target = {};
            DecodeJpegFully(bytes, facts, margin, name, picture);
        } else if (target.buffer) {
            PlaceDecoded(target.rows, width, height, cmyk, facts.adobe, facts.orientation,
                         picture.canvas);
        }
    }
    if (!facts.scansComplete) RefuseDamaged(name, QStringLiteral("scans are missing"));
    Carried carried = CarriedOf(facts);
    picture.iccProfile = std::move(carried.iccProfile);
    picture.exif = std::move(carried.exif);
    return picture;
}

Carried CarriedOf(const JpegFacts& facts) {
    Carried carried;
    carried.iccProfile = facts.iccProfile;
    carried.exif = facts.exif;
    return carried;
}

}  // namespace detail

Carried JpegCarried(const QByteArray& bytes) {
    return detail::CarriedOf(detail::ScanJpeg(bytes));
}

// The largest encoder buffer a thread keeps between pictures (in address
// space; only what the encoder writes is ever in memory).
constexpr unsigned long kKeptEncodeBuffer = 256ul << 20;

QByteArray EncodeJpeg(const Canvas& canvas, int quality, const QByteArray& iccProfile,
                      const QByteArray& exif) {
    if (canvas.empty() || quality < 0 || quality > 100 || canvas.width() > kMaxJpegSide ||
        canvas.height() > kMaxJpegSide) {
        FailWithStatus(SaveAsJPG::kInvalidParameter);
    }
    try {
        const TjHandle tj(tjInitCompress());
        if (!tj) FailWithStatus(SaveAsJPG::kOutOfMemory);
        const unsigned long worst = tjBufSize(canvas.width(), canvas.height(), TJSAMP_420);
        if (worst == static_cast<unsigned long>(-1)) FailWithStatus(SaveAsJPG::kInvalidParameter);
        // The encoder writes into a buffer the thread keeps for its next
        // picture (up to a photograph's size): a fresh one costs a page
        // fault for every few kilobytes it writes.
        thread_local std::unique_ptr<unsigned char, TjFreer> kept;
        thread_local unsigned long keptSize = 0;
        std::unique_ptr<unsigned char, TjFreer> once;
        unsigned char* out = nullptr;
        if (worst <= kKeptEncodeBuffer) {
            if (keptSize < worst) {
                kept.reset();
                keptSize = 0;
                kept.reset(tjAlloc(static_cast<int>(worst)));
                if (!kept) FailWithStatus(SaveAsJPG::kOutOfMemory);
                keptSize = worst;
            }
            out = kept.get();
        } else {
            if (worst > INT_MAX) FailWithStatus(SaveAsJPG::kOutOfMemory);
            once.reset(tjAlloc(static_cast<int>(worst)));
            if (!once) FailWithStatus(SaveAsJPG::kOutOfMemory);
            out = once.get();
        }
        unsigned long outSize = worst;
        const int status =
            tjCompress2(tj.get(), canvas.data(), canvas.width(), static_cast<int>(canvas.stride()),
                        canvas.height(), TJPF_BGR, &out, &outSize, TJSAMP_420, std::max(quality, 1),
                        TJFLAG_NOREALLOC);
        if (status != 0) FailWithStatus(SaveAsJPG::kGenericError);
        QByteArray jpeg(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
        if (!iccProfile.isEmpty()) jpeg = detail::InsertIccProfile(jpeg, iccProfile);
        if (!exif.isEmpty()) jpeg = detail::InsertExif(jpeg, exif);
        return jpeg;
    } catch (const std::bad_alloc&) {
        FailWithStatus(SaveAsJPG::kOutOfMemory);
    }
}

namespace SaveAsJPG {

void SaveAsJpeg(const Canvas& picture, const QString& path, std::uint8_t quality,
                const QByteArray& iccProfile) {
    // Encoded completely before the file is touched, so an encoder failure
    // never leaves anything at the path.
    WriteJpegFile(EncodeJpeg(picture, quality, iccProfile), path);
}

void WriteJpegFile(const QByteArray& jpeg, const QString& path) {
    try {
        WriteFileAtomically(path, jpeg);
    } catch (const Failure&) {
        FailWithStatus(kWin32Error);
    } catch (const std::bad_alloc&) {
        FailWithStatus(kOutOfMemory);
    }
}

}  // namespace SaveAsJPG

}  // namespace tolvane::pictures
