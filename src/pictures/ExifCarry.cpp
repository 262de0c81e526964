// The EXIF a result carries from its source, through exiv2: when, with what
// camera and lens, at what exposure, where, and whose; never the source's
// thumbnail, its picture layout or its turn (the result is upright).

#include <exiv2/exiv2.hpp>

#include <QByteArray>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "pictures/PictureCodecs.h"

namespace tolvane::pictures::detail {

namespace {

// The tags of the first directory a result keeps; those of the Exif and GPS
// directories are kept whole, but for the maker's notes (large, and written
// in the maker's own layout, which may not survive being moved).
const std::set<std::string>& KeptImageTags() {
    static const std::set<std::string> kept = {
        "Exif.Image.Make",
        "Exif.Image.Model",
        "Exif.Image.DateTime",
        "Exif.Image.Artist",
        "Exif.Image.Copyright",
        "Exif.Image.Software",
        "Exif.Image.ImageDescription",
        "Exif.Image.XResolution",
        "Exif.Image.YResolution",
        "Exif.Image.ResolutionUnit",
    };
    return kept;
}

void MuteExiv2() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

}  // namespace

QByteArray CarriedExif(const unsigned char* tiff, std::size_t size) {
    // An APP1 segment holds at most this much after its "Exif\0\0".
    constexpr std::size_t kMaxExif = 65533 - 6;
    if (!tiff || size < 8 || size > UINT32_MAX) return {};
    MuteExiv2();
    try {
        Exiv2::ExifData source;
        Exiv2::ExifParser::decode(source, tiff, static_cast<uint32_t>(size));
        Exiv2::ExifData kept;
        for (const Exiv2::Exifdatum& datum : source) {
            const std::string group = datum.groupName();
            const std::string key = datum.key();
            const bool keep =
                ((group == "Photo" && key != "Exif.Photo.MakerNote" &&
                  key != "Exif.Photo.PixelXDimension" && key != "Exif.Photo.PixelYDimension" &&
                  key != "Exif.Photo.InteroperabilityTag") ||
                 group == "GPSInfo" || KeptImageTags().count(key) != 0);
            if (keep) kept.add(datum);
        }
        if (kept.empty()) return {};
        kept["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept);
        if (blob.empty() || blob.size() > kMaxExif) return {};
        return QByteArray(reinterpret_cast<const char*>(blob.data()),
                          static_cast<qsizetype>(blob.size()));
    } catch (...) {
        // Damaged metadata costs the result its EXIF, never the picture.
        return {};
    }
}

}  // namespace tolvane::pictures::detail
