// What a JPEG result carries of its source's EXIF: written into sources by
// exiv2, read back from the result the way any photo tool would.

#include <gtest/gtest.h>

#include <webp/encode.h>
#include <exiv2/exiv2.hpp>

#include <QFile>

#include <string>

#include "core/Pipeline.h"
#include "pictures/Pictures.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::TempFolder;

// Packs the canvas into tightly packed RGB rows, three bytes per pixel with a stride of width
// times three, and encodes them as a lossy WebP at quality 90. The encoder allocates `out` itself,
// so the bytes are copied into a QByteArray before WebPFree releases that buffer.
QByteArray WebpOf(const Canvas& canvas) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(canvas.width()) * canvas.height() * 3);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const Colour c = canvas.pixel(x, y);
            // The offset is (y * width + x) * 3. For example, pixel (2, 1) of a 40-wide canvas
            // starts at (40 + 2) * 3 = 126. The size_t casts keep the product out of int range on
            // large canvases.
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * canvas.width() + x) * 3];
            p[0] = static_cast<std::uint8_t>(RedOf(c));
            p[1] = static_cast<std::uint8_t>(GreenOf(c));
            p[2] = static_cast<std::uint8_t>(BlueOf(c));
        }
    }
    std::uint8_t* out = nullptr;
    const std::size_t size =
        WebPEncodeRGB(rgb.data(), canvas.width(), canvas.height(), canvas.width() * 3, 90, &out);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    WebPFree(out);
    return bytes;
}

// A source turned a quarter, with a thumbnail and a maker's note.
void WriteExif(const QString& path) {
    // Reopens the file already written at `path` and replaces its whole EXIF block with the values
    // below, writing it back in place. The path must therefore hold a format exiv2 can write, as
    // the JPEG and WebP sources here do.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Kestrel";
    exif["Exif.Image.Model"] = "K-1 Mark II";
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
    exif["Exif.Image.Copyright"] = "A. Photographer";
    exif["Exif.Photo.DateTimeOriginal"] = "2026:05:17 09:30:00";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.LensModel"] = "50mm F1.4";
    exif["Exif.Photo.MakerNote"] = "maker's own bytes";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 30/1 0/1";
    // A thumbnail, as cameras write one.
    const QByteArray thumbnail = pictures::EncodeJpeg(PatternCanvas(16, 12), 80);
    // The thumbnail tags are added to the same `exif` object, so they must be set before
    // setExifData hands it to the image.
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()),
        static_cast<long>(thumbnail.size()));
    image->setExifData(exif);
    image->writeMetadata();
}

// Reads the EXIF of an encoded result straight from memory, so no result ever touches the disk; an
// image with no EXIF gives an empty ExifData.
Exiv2::ExifData ExifOf(const QByteArray& jpeg) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()),
                                           static_cast<long>(jpeg.size()));
    image->readMetadata();
    return image->exifData();
}

// Returns "(none)" for a missing key so that an absent tag and a present one compare as plain
// strings. For example, the rational exposure reads back as "1/250".
std::string Value(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("(none)") : it->toString();
}

TEST(ExifCarry, TheResultKeepsWhenWhoAndWhereButNotTheTurnOrTheThumbnail) {
    TempFolder folder;
    const struct {
        const char* name;
        QByteArray bytes;
    } sources[] = {
        {"photo.jpg", pictures::EncodeJpeg(PatternCanvas(40, 20), 90)},
        {"photo.webp", WebpOf(PatternCanvas(40, 20))},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const QString path = folder.write(QString::fromLatin1(source.name), source.bytes);
        WriteExif(path);
        const ShadowedPicture made = RenderShadowed(path, 10);
        // Upright: the quarter turn was applied to the pixels.
        EXPECT_EQ(made.imageWidth, 20);
        EXPECT_EQ(made.imageHeight, 40);
        const Exiv2::ExifData result = ExifOf(EncodeJpegResult(made.canvas, made.carried));
        EXPECT_EQ(Value(result, "Exif.Image.Model"), "K-1 Mark II");
        EXPECT_EQ(Value(result, "Exif.Image.Make"), "Kestrel");
        EXPECT_EQ(Value(result, "Exif.Image.Copyright"), "A. Photographer");
        EXPECT_EQ(Value(result, "Exif.Photo.DateTimeOriginal"), "2026:05:17 09:30:00");
        EXPECT_EQ(Value(result, "Exif.Photo.ExposureTime"), "1/250");
        EXPECT_EQ(Value(result, "Exif.Photo.LensModel"), "50mm F1.4");
        EXPECT_EQ(Value(result, "Exif.GPSInfo.GPSLatitude"), "52/1 30/1 0/1");
        // The tag reads 1 because the turn is already in the pixels. Keeping 6 would make a viewer
        // turn the picture a second time.
        EXPECT_EQ(Value(result, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(Value(result, "Exif.Photo.MakerNote"), "(none)");
        EXPECT_EQ(Exiv2::ExifThumbC(result).copy().size_, 0);
    }
}

TEST(ExifCarry, ASourceWithoutOrWithDamagedExifGivesAResultWithout) {
    TempFolder folder;
    const QByteArray plain = pictures::EncodeJpeg(PatternCanvas(8, 8), 90);
    // An APP1 "Exif" segment whose TIFF header lies.
    QByteArray damaged = plain;
    // The segment goes in at offset 2, right after the two-byte start-of-image marker. The
    // explicit length of 18 is needed because the literal holds zero bytes that would otherwise
    // end it.
    damaged.insert(2, QByteArray("\xFF\xE1\x00\x10"
                                 "Exif\0\0"
                                 "II*\0\xFF\xFF\xFF\x7F",
                                 18));
    // Each pass rewrites the same file name, so the second pass reads the damaged bytes rather
    // than the plain ones.
    for (const QByteArray& bytes : {plain, damaged}) {
        const QString path = folder.write(QStringLiteral("plain.jpg"), bytes);
        const ShadowedPicture made = RenderShadowed(path, 10);
        EXPECT_TRUE(made.carried.exif.isEmpty());
        EXPECT_TRUE(ExifOf(EncodeJpegResult(made.canvas, made.carried)).empty());
    }
}

}  // namespace
}  // namespace tolvane
