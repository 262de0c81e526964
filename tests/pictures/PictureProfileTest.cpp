// Colour profiles of PNG and BMP files are carried into JPEG output like a
// JPEG's own; damaged or oversized ones are dropped. Damaged pictures are
// refused without a word from the codecs on stderr.

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <QFile>

#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "PictureFiles.h"
#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

using picturetest::IccProfile;
using testing::TempFolder;

// Returns a copy of `bytes` with four bytes at `at` overwritten big-endian, most significant
// first; `at + 4` must lie within the array. For example, 200 written at 0 gives 00 00 00 C8,
// which sets an ICC profile's declared size.
QByteArray WithU32BE(QByteArray bytes, qsizetype at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

// An iCCP chunk: profile name, NUL, compression method 0, zlib data.
QByteArray IccpChunk(const QByteArray& profile) {
    // qCompress puts a 4-byte big-endian length in front of its zlib stream, and mid(4) drops it
    // to leave the plain zlib data that iCCP holds. The prefix is the name "icc", its NUL, then
    // compression method 0.
    return picturetest::PngChunk("iCCP", QByteArray("icc\0\0", 5) + qCompress(profile).mid(4));
}

// A 24-bit BMP with a version 5 header whose colour space is `csType`, and
// `profile` after the pixels at `profileOffset` (counted from the header;
// 0: right after the pixels) with `profileSize` (-1: its length).
QByteArray V5Bmp(std::uint32_t csType, const QByteArray& profile, std::uint32_t profileOffset = 0,
                 std::int64_t profileSize = -1) {
    // Each row is 4 pixels of 3 bytes, so 12 bytes. That is already a multiple of four, so rows
    // need no padding.
    constexpr int kWidth = 4, kHeight = 2, kStride = 12;
    QByteArray header;
    using picturetest::AppendU16;
    using picturetest::AppendU32;
    // 124 is the size of a version 5 info header. The fields that follow run in that header's
    // order.
    AppendU32(header, 124);
    AppendU32(header, kWidth);
    AppendU32(header, kHeight);
    AppendU16(header, 1);
    AppendU16(header, 24);
    for (int i = 0; i < 4; ++i) AppendU32(header, 0);  // compression, size, densities
    for (int i = 0; i < 6; ++i) AppendU32(header, 0);  // colours, important, four masks
    AppendU32(header, csType);
    // The end points take nine 4-byte values (36 bytes) and the gamma three (12 bytes).
    header += QByteArray(36 + 12, '\0');  // end points, gamma
    AppendU32(header, 4);                 // intent
    // The profile offset counts from the start of the info header, not the file, so "right after
    // the pixels" is 124 + 24 = 148.
    const std::uint32_t after = 124 + kStride * kHeight;
    AppendU32(header, profileOffset ? profileOffset : after);
    // A size of -1 stands for the profile's real length. Any other value is written as given, so a
    // case can declare a size that disagrees with the bytes.
    AppendU32(header, static_cast<std::uint32_t>(profileSize < 0 ? profile.size() : profileSize));
    AppendU32(header, 0);
    QByteArray bmp("BM", 2);
    // The file size counts the 14-byte file header, the info header, the pixels and the profile.
    AppendU32(bmp, static_cast<std::uint32_t>(14 + after + profile.size()));
    AppendU32(bmp, 0);
    // The pixels start after the 14-byte file header and the 124-byte info header, at 138.
    AppendU32(bmp, 14 + 124);
    bmp += header;
    // Distinct byte values fill the 24 pixel bytes, so no pixel data looks like a profile.
    for (int i = 0; i < kStride * kHeight; ++i) bmp += static_cast<char>(0x40 + i);
    return bmp + profile;
}

TEST(PictureProfiles, PngAndBmpProfilesAreKeptOnlyWhenSound) {
    const QByteArray profile = IccProfile();
    const QByteArray png =
        picturetest::Encode(picturetest::ToQImage(testing::PatternCanvas(6, 5)), "png");
    QByteArray wrongTag = profile;
    wrongTag =
        WithU32BE(wrongTag, 132 + 4, static_cast<std::uint32_t>(profile.size()));  // past the end
    QByteArray badZlib = IccpChunk(profile);
    // Flipping bits inside the compressed stream leaves the chunk's framing intact but makes
    // inflating fail.
    badZlib[20] = static_cast<char>(badZlib.at(20) ^ 0x7F);
    // The colour-space type values a version 5 header uses for an embedded profile, a linked one
    // and sRGB.
    constexpr std::uint32_t kEmbedded = 0x4D424544, kLinked = 0x4C494E4B, kSrgb = 0x73524742;
    struct Case {
        const char* what;
        QByteArray file;
        bool kept;
    };
    const Case cases[] = {
        {"PNG iCCP", picturetest::WithPngChunk(png, IccpChunk(profile)), true},
        {"PNG iCCP of three JPEG chunks",
         picturetest::WithPngChunk(png, IccpChunk(IccProfile(150000))), true},
        {"PNG declared size too small",
         picturetest::WithPngChunk(png, IccpChunk(WithU32BE(profile, 0, 200))), false},
        {"PNG declared size too large",
         picturetest::WithPngChunk(png, IccpChunk(WithU32BE(profile, 0, 0x7FFFFFF0))), false},
        {"PNG without the signature",
         picturetest::WithPngChunk(png, IccpChunk(QByteArray(profile).replace(36, 4, "xxxx"))),
         false},
        {"PNG tag past the end", picturetest::WithPngChunk(png, IccpChunk(wrongTag)), false},
        {"PNG damaged compressed data", picturetest::WithPngChunk(png, badZlib), false},
        {"PNG beyond what JPEG carries",
         picturetest::WithPngChunk(png, IccpChunk(IccProfile(detail::kMaxIccProfileBytes + 1))),
         false},
        {"BMP embedded", V5Bmp(kEmbedded, profile), true},
        {"BMP linked", V5Bmp(kLinked, "/etc/passwd"), false},
        {"BMP sRGB", V5Bmp(kSrgb, profile), false},
        {"BMP offset past the end", V5Bmp(kEmbedded, profile, 0xFFFFFF00), false},
        {"BMP size past the end", V5Bmp(kEmbedded, profile, 0, 0xFFFFFFFF), false},
        {"BMP size short", V5Bmp(kEmbedded, profile, 0, profile.size() - 1), false},
        {"BMP not a profile", V5Bmp(kEmbedded, QByteArray(600, 'x')), false},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.write(QStringLiteral("picture"), c.file);
        // Every case must still load as a picture; an unsound profile only drops the profile,
        // never the picture.
        const Picture loaded = LoadPicture(path, 3);
        ASSERT_GT(loaded.imageWidth, 0);
        if (!c.kept) {
            EXPECT_TRUE(loaded.iccProfile.isEmpty());
            continue;
        }
        ASSERT_FALSE(loaded.iccProfile.isEmpty());
        // Carried into the JPEG written from it, and read back whole.
        const Picture back = LoadPicture(folder.write(
            QStringLiteral("shadowed.jpg"), EncodeJpeg(loaded.canvas, 85, loaded.iccProfile)));
        // A kept profile must come back byte for byte after JPEG output. The 150000-byte case only
        // survives if it is split over several APP2 chunks and joined again on reading.
        EXPECT_EQ(back.iccProfile, loaded.iccProfile);
        EXPECT_EQ(back.iccProfile.size(), loaded.iccProfile.size());
    }
    // The profile that comes back is the one stored.
    EXPECT_EQ(LoadPicture(folder.write(QStringLiteral("p.png"),
                                       picturetest::WithPngChunk(png, IccpChunk(profile))))
                  .iccProfile,
              profile);
    EXPECT_EQ(
        LoadPicture(folder.write(QStringLiteral("p.bmp"), V5Bmp(kEmbedded, profile))).iccProfile,
        profile);
}

TEST(PictureProfiles, AJpegsOwnUnsoundProfileIsDroppedToo) {
    const Canvas canvas = testing::PatternCanvas(8, 8);
    const TempFolder folder;
    const QByteArray sound = IccProfile();
    EXPECT_EQ(LoadPicture(folder.write(QStringLiteral("a.jpg"), EncodeJpeg(canvas, 90, sound)))
                  .iccProfile,
              sound);
    // 5000 bytes of 'z' fill a JPEG's profile segments but are no profile, so the JPEG reader
    // drops them just as the PNG and BMP readers do.
    EXPECT_TRUE(LoadPicture(folder.write(QStringLiteral("b.jpg"),
                                         EncodeJpeg(canvas, 90, QByteArray(5000, 'z'))))
                    .iccProfile.isEmpty());
}

// Everything written on stderr while `action` runs.
std::string StderrOf(const TempFolder& folder, const std::function<void()>& action) {
    const QByteArray path = QFile::encodeName(folder.file(QStringLiteral("stderr.txt")));
    // Flushing first sends anything already buffered to the real stderr, not into the file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(saved, 0);
    EXPECT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    action();
    // Flushing again before restoring makes sure text the action buffered lands in the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return testing::ReadAll(folder.file(QStringLiteral("stderr.txt"))).toStdString();
}

TEST(PictureQuiet, DamagedPicturesAreRefusedWithoutCodecChatter) {
    const QImage image = picturetest::ToQImage(testing::PatternCanvas(40, 30));
    const QByteArray png = picturetest::Encode(image, "png");
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    // A PNG chunk's 4-byte length sits just before its type, so it starts at idat - 4.
    const qsizetype length = detail::ReadU32BE(png.constData() + idat - 4);
    // Inside the compressed pixels, with the CRC made to fit.
    QByteArray pixels = png.mid(idat + 4, length);
    // PngChunk recomputes the CRC, so only the zlib data is wrong and the chunk itself still
    // checks out.
    pixels[length / 2] = static_cast<char>(pixels.at(length / 2) ^ 0xFF);
    const QByteArray badData =
        png.left(idat - 4) + picturetest::PngChunk("IDAT", pixels) + png.mid(idat + 4 + length + 4);
    QByteArray badCrc = png;
    // idat + 6 falls inside the chunk data, which starts at idat + 4. The data changes while the
    // stored CRC stays as it was.
    badCrc[idat + 6] = static_cast<char>(badCrc.at(idat + 6) ^ 0x01);
    const QByteArray cutPixels = png.left(idat + 4 + length / 2);
    QByteArray badHeader = png;
    // 8 signature bytes, then IHDR's length and type (4 each), then width and height (8), land on
    // the bit-depth byte.
    badHeader[8 + 4 + 4 + 8] = 3;  // bit depth 3
    const QByteArray jpeg = EncodeJpeg(testing::PatternCanvas(40, 30), 90);
    QByteArray badJpeg = jpeg.left(jpeg.size() * 2 / 3);
    // Entropy data of all ones (0xFF stuffed with 0x00): a code no
    // Huffman table holds.
    QByteArray scrambled = jpeg;
    // For three components the scan header is 2 marker bytes, 2 length bytes, 1 count, 3 × 2
    // component bytes and 3 more, which makes 14.
    const qsizetype entropy = jpeg.indexOf("\xFF\xDA") + 14;  // after the scan header
    // Starting a third of the way into the entropy data, 16 pairs (32 bytes) are overwritten.
    const qsizetype from = entropy + (jpeg.size() - entropy) / 3;
    for (qsizetype i = from; i < from + 32; i += 2)
        scrambled.replace(i, 2, QByteArray("\xFF\x00", 2));

    const auto icon = [](const QByteArray& data) {
        // Puts the damaged PNG bytes in an icon after a sound small entry, so the icon reader must
        // refuse them in the same way.
        return picturetest::MakeIcon(1, {picturetest::Dib1Icon(8, 8), {40, 30, 32, data}});
    };
    struct Case {
        const char* what;
        QByteArray file;
    };
    const Case cases[] = {
        {"PNG pixels damaged", badData},
        {"PNG CRC wrong", badCrc},
        {"PNG cut short", cutPixels},
        {"PNG header invalid", badHeader},
        {"icon with damaged PNG pixels", icon(badData)},
        {"icon with a wrong PNG CRC", icon(badCrc)},
        {"icon with an invalid PNG header", icon(badHeader)},
        {"JPEG cut short", badJpeg},
        {"JPEG data scrambled", scrambled},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.write(QStringLiteral("damaged"), c.file);
        std::string failure;
        const std::string said = StderrOf(folder, [&] {
            try {
                LoadPicture(path, 4);
            } catch (const Failure& f) {
                failure = f.what();
            }
        });
        // rfind at position 0 checks for the prefix. An empty message, meaning nothing was thrown,
        // fails it.
        EXPECT_EQ(failure.rfind("Invalid picture (damaged ", 0), 0u) << failure;
        EXPECT_EQ(said, "");
    }
}

TEST(PictureQuiet, OnlyTheImageReaderCategoriesAreSilenced) {
    struct Case {
        const char* category;
        bool silenced;
    };
    const Case cases[] = {
        {"qt.gui.imageio", true},   {"qt.gui.imageio.jpeg", true}, {"qt.gui.imageio.png", true},
        {"qt.gui.imageiox", false}, {"qt.gui.icc", false},         {"default", false},
        {"tolvane.batch", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
            // The filter passes on the enabled flag unless the category is exactly qt.gui.imageio
            // or a dotted child of it. A longer name such as qt.gui.imageiox is a different
            // category, and a disabled message stays disabled.
            EXPECT_EQ(detail::ImageReaderCategoryFilter(c.category, type, true), !c.silenced);
            EXPECT_FALSE(detail::ImageReaderCategoryFilter(c.category, type, false));
        }
    }
    // Installed, it holds for categories made before and after.
    detail::SilenceImageReaderWarnings();
    const QLoggingCategory reader("qt.gui.imageio.test");
    const QLoggingCategory own("tolvane.test");
    EXPECT_FALSE(reader.isWarningEnabled());
    EXPECT_TRUE(own.isWarningEnabled());
}

}  // namespace
}  // namespace tolvane::pictures
