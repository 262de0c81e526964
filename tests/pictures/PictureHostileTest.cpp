// Hostile picture files: cut short anywhere, declaring sizes beyond the
// limits, never ending, or no files at all. Each is refused with a message
// that names the file, and nothing half-drawn ever comes out.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PictureFiles.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

using namespace tolvane::picturetest;
using testing::PatternCanvas;
using testing::TempFolder;

using testing::FailureOf;

bool SamePixels(const Picture& a, const Picture& b) {
    if (a.canvas.width() != b.canvas.width() || a.canvas.height() != b.canvas.height()) {
        return false;
    }
    for (int y = 0; y < a.canvas.height(); ++y) {
        for (int x = 0; x < a.canvas.width(); ++x) {
            if (a.canvas.pixel(x, y) != b.canvas.pixel(x, y)) return false;
        }
    }
    return true;
}

QByteArray ProgressiveJpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

QImage Indexed(int width, int height) {
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorCount(256);
    for (int i = 0; i < 256; ++i) image.setColor(i, qRgb(i, 255 - i, (i * 3) & 0xFF));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, static_cast<uint>((x * 7 + y) & 0xFF));
    }
    return image;
}

// Sound files of every raster kind, small enough to be cut at every byte.
struct Sample {
    const char* file;
    QByteArray bytes;
};
std::vector<Sample> SoundSamples() {
    const QImage opaque = ToQImage(PatternCanvas(13, 9));
    const QImage gradient = ToQImage(GradientCanvas(24, 16));
    const QByteArray bmp = Encode(opaque, "bmp");
    IconImage pngIcon{16, 16, 32, Encode(ToQImage(PatternCanvas(16, 16)), "png")};
    return {
        {"rgb.bmp", bmp},
        {"palette.bmp", Encode(Indexed(13, 9), "bmp")},
        {"rle.bmp", MakeRle8Bmp(6, 2,
                                QByteArray("\x06\x0A\x00\x00\x02\x14\x00\x04\x01\x02\x03"
                                           "\x04\x00\x01",
                                           14))},
        {"bare.dib", bmp.mid(14)},
        {"picture.gif", MakeGif(Indexed(13, 9))},
        {"baseline.jpg", EncodeJpeg(GradientCanvas(24, 16), 90)},
        {"progressive.jpg", ProgressiveJpeg(gradient)},
        {"grey.jpg", Encode(gradient.convertToFormat(QImage::Format_Grayscale8), "jpeg", 90)},
        {"picture.png", Encode(opaque, "png")},
        {"dib.ico", MakeIcon(1, {Dib1Icon(8, 8), Dib32Icon(opaque)})},
        {"png.ico", MakeIcon(1, {Dib1Icon(8, 8), pngIcon})},
        {"pointer.cur", MakeIcon(2, {Dib32Icon(opaque)})},
    };
}

// A file cut short anywhere is refused with its name in the message, or,
// where only an unneeded tail is gone, gives exactly the whole picture.
TEST(PictureHostile, FilesCutShortAnywhereAreRefusedOrComplete) {
    for (const Sample& sample : SoundSamples()) {
        SCOPED_TRACE(sample.file);
        const QString name = QString::fromLatin1(sample.file);
        const Picture whole = DecodePicture(sample.bytes, SniffFormat(sample.bytes), 2, name);
        const std::string refusal = std::string("Invalid picture (") + sample.file + " ";
        int refused = 0;
        for (qsizetype cut = 0; cut < sample.bytes.size(); ++cut) {
            const QByteArray part = sample.bytes.left(cut);
            try {
                const Picture p = DecodePicture(part, SniffFormat(part), 2, name);
                EXPECT_TRUE(SamePixels(whole, p)) << "half-drawn when cut to " << cut << " bytes";
            } catch (const Failure& failure) {
                ++refused;
                ASSERT_TRUE(std::string(failure.what()).starts_with(refusal))
                    << "cut to " << cut << ": " << failure.what();
            }
        }
        // Everything up to the last few bytes at least is refused.
        EXPECT_GT(refused, sample.bytes.size() - 16);
    }
}

// Headers that declare pictures beyond the limits (200 million pixels, or a
// decoder buffer over 1 GiB) are refused from the header alone, before
// anything of that size is allocated.
TEST(PictureHostile, BombHeadersOfEveryFormatAreRefused) {
    const QImage small = ToQImage(PatternCanvas(4, 4));

    QByteArray dib = Encode(small, "bmp").mid(14);
    PutU32(dib, 4, 30000);
    PutU32(dib, 8, static_cast<std::uint32_t>(-30000));  // top-down

    QByteArray os2 = Encode(small, "bmp").left(14 + 12);  // OS/2 1.x: 16-bit sizes
    PutU32(os2, 14, 12);
    PutU16(os2, 18, 65535);
    PutU16(os2, 20, 65535);
    PutU16(os2, 22, 1);
    PutU16(os2, 24, 24);
    os2 += QByteArray(64, '\0');

    // Within the pixel limit but more than a GiB of pixels once grown.
    IconImage wideIcon = Dib32Icon(small);
    PutU32(wideIcon.data, 4, 0x7FFFFFFF);
    PutU32(wideIcon.data, 8, 2);
    wideIcon.width = wideIcon.height = 256;
    QByteArray pngInIcon = Encode(small, "png");
    PutU32(pngInIcon, 16, 0);  // IHDR width, big-endian: 40000 = 0x00009C40
    pngInIcon[18] = static_cast<char>(0x9C);
    pngInIcon[19] = 0x40;
    pngInIcon.replace(20, 4, pngInIcon.mid(16, 4));
    IconImage hugePng{0, 0, 32, pngInIcon};
    // The largest sizes a PNG header can hold (their product needs 64 bits).
    QByteArray widestPng = pngInIcon;
    widestPng.replace(16, 8, QByteArray(8, '\xFF'));
    IconImage widest{0, 0, 32, widestPng};

    // A GIF whose screen is small but whose first frame claims far more.
    QByteArray gifFrame = MakeGif(Indexed(4, 4));
    PutU16(gifFrame, 13 + 768 + 1 + 4, 65535);
    PutU16(gifFrame, 13 + 768 + 1 + 6, 65535);

    // A progressive CMYK JPEG of 196 million pixels: the picture itself is
    // allowed, but the decoder would hold 64 coefficients of 2 bytes for
    // every block of each of 4 components, about 1.5 GiB.
    const auto cmykJpeg = [&small](int side) {
        QByteArray jpeg = ProgressiveJpeg(small);
        const qsizetype sof = jpeg.indexOf("\xFF\xC2");
        const qsizetype components = sof + 9;
        if (sof < 0 || jpeg[components] != 3) return QByteArray();
        jpeg[sof + 5] = static_cast<char>(side >> 8);
        jpeg[sof + 6] = static_cast<char>(side & 0xFF);
        jpeg[sof + 7] = static_cast<char>(side >> 8);
        jpeg[sof + 8] = static_cast<char>(side & 0xFF);
        // A fourth component (sharing a table), every one sampled 1 x 1.
        jpeg[components] = 4;
        jpeg.insert(components + 1 + 9, QByteArray("\x04\x11\x01", 3));
        for (int i = 0; i < 3; ++i) jpeg[components + 1 + 3 * i + 1] = 0x11;
        jpeg[sof + 3] = static_cast<char>(jpeg[sof + 3] + 3);  // the segment's length
        return jpeg;
    };
    const QByteArray coefficientBomb = cmykJpeg(14000);
    ASSERT_FALSE(coefficientBomb.isEmpty());

    const TempFolder folder;
    struct Case {
        const char* file;
        QByteArray bytes;
        const char* why;
    };
    const Case cases[] = {
        {"bomb.dib", dib, "is too large: 30000 x 30000 pixels"},
        {"bomb-os2.bmp", os2, "is too large: 65535 x 65535 pixels"},
        {"wide.ico", MakeIcon(1, {wideIcon}), "is too large: 2147483647 x 1 pixels"},
        {"wide.cur", MakeIcon(2, {wideIcon}), "is too large: 2147483647 x 1 pixels"},
        {"png-bomb.ico", MakeIcon(1, {Dib1Icon(8, 8), hugePng}), "is too large"},
        {"widest.ico", MakeIcon(1, {hugePng, widest}), "is too large: 4294967295 x 4294967295"},
        // Clipped to the screen in the end, but drawn whole by Qt's reader first.
        {"frame-bomb.gif", gifFrame, "is too large: 65535 x 65535 pixels"},
        {"coefficients.jpg", coefficientBomb, "is too large to decode: 14000 x 14000 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string failure =
            FailureOf([&] { LoadPicture(folder.write(QString::fromLatin1(c.file), c.bytes), 14); });
        EXPECT_TRUE(failure.starts_with(std::string("Invalid picture (") + c.file + " " + c.why))
            << failure;
    }
    // The same kind of file at a size the decoder can hold passes the check
    // and is refused only for its missing data.
    EXPECT_TRUE(FailureOf([&] {
                    LoadPicture(folder.write(QStringLiteral("cmyk.jpg"), cmykJpeg(1000)), 14);
                }).starts_with("Invalid picture (cmyk.jpg is damaged"));
}

// A field of the process's /proc status in kB ("VmHWM:"), or -1.
long long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stoll(line.substr(field.size()));
    }
    return -1;
}

// Loading a file in a child process: what failure it gave, and how far the
// child's peak of resident memory rose during the load (-1 where the peak
// cannot be reset). A buffer that is allocated and zeroed shows here even
// when it is freed again before the load fails.
struct ChildLoad {
    std::string failure;
    long long peakGrowthKb = -1;
};
ChildLoad LoadInChild(const QString& path) {
    int channel[2];
    if (::pipe(channel) != 0) return {"(no pipe)", -1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Writing 5 resets the peak to what is resident now.
        const int reset = ::open("/proc/self/clear_refs", O_WRONLY);
        const bool measured = reset >= 0 && ::write(reset, "5", 1) == 1;
        if (reset >= 0) ::close(reset);
        const long long before = StatusKb("VmHWM:");
        const std::string failure = FailureOf([&] { LoadPicture(path, 14); });
        const long long growth = measured ? StatusKb("VmHWM:") - before : -1;
        const std::string report = std::to_string(growth) + "\n" + failure;
        const bool sent = ::write(channel[1], report.data(), report.size()) ==
                          static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::size_t newline = report.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) {
        return {"(the child ended abnormally)", -1};
    }
    return {report.substr(newline + 1), std::stoll(report.substr(0, newline))};
}

// A PNG chunk that declares more bytes than the file holds is refused as
// cut short before anything of its declared size is allocated, whatever the
// chunk: libpng would zero a buffer of that size for a text chunk first.
TEST(PictureHostile, PngChunksLongerThanTheFileCostNothing) {
    const QByteArray png = Encode(ToQImage(PatternCanvas(3, 2)), "png");
    const QByteArray header = png.left(8 + 25);  // signature and IHDR
    const TempFolder folder;

    // The measure itself: a sound picture of 2048 x 2048 needs 16 MB for
    // its pixels and as much again for its canvas.
    QImage flat(2048, 2048, QImage::Format_RGB32);
    flat.fill(qRgb(40, 90, 200));
    const ChildLoad large =
        LoadInChild(folder.write(QStringLiteral("large.png"), Encode(flat, "png")));
    ASSERT_EQ(large.failure, "(no failure)");
    if (large.peakGrowthKb < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset";
    ASSERT_GT(large.peakGrowthKb, 24 * 1024);

    const char* types[] = {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "pCAL", "IDAT", "prVt"};
    for (const char* type : types) {
        for (const std::uint32_t declared : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x10000000u}) {
            SCOPED_TRACE(std::string(type) + " of " + std::to_string(declared));
            // 44 bytes: the chunk's length and type, and three of its bytes.
            QByteArray bytes = header;
            for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>(declared >> shift);
            bytes += QByteArray(type) + "abc";
            ASSERT_EQ(bytes.size(), 44);
            const ChildLoad load = LoadInChild(folder.write(QStringLiteral("text.png"), bytes));
            EXPECT_EQ(load.failure,
                      "Invalid picture (text.png is damaged or of an unsupported kind: the file "
                      "is truncated)");
            EXPECT_LT(load.peakGrowthKb, 4 * 1024);
        }
    }
    // Whole chunks, one of them cut by a single byte, are refused the same.
    const QByteArray text = PngChunk("tEXt", QByteArray("Comment\0") + QByteArray(5000, 'x'));
    const QByteArray whole = WithPngChunk(png, text);
    ASSERT_NO_THROW(LoadPicture(folder.write(QStringLiteral("whole.png"), whole)));
    const QByteArray shortByOne = header + text.left(text.size() - 1);
    EXPECT_EQ(
        FailureOf([&] { LoadPicture(folder.write(QStringLiteral("short.png"), shortByOne)); }),
        "Invalid picture (short.png is damaged or of an unsupported kind: the file is "
        "truncated)");
}

// Streams that go on and on within a file end with the file: each walk is
// bounded by the file's length.
TEST(PictureHostile, EndlessBlockStreamsAreRefused) {
    const QByteArray gif = MakeGif(Indexed(4, 4));
    const qsizetype headerAndTable = 13 + 768;
    QByteArray endlessExtension = gif.left(headerAndTable) + "\x21\xFE";
    QByteArray endlessImage = gif.left(gif.size() - 2);  // without the end block and trailer
    QByteArray emptyBlocks = gif.left(headerAndTable);
    const QByteArray block = QByteArray(1, '\xFF') + QByteArray(255, 'x');
    while (endlessExtension.size() < (4 << 20)) {
        endlessExtension += block;
        endlessImage += block;
    }
    // Extension after extension, each empty, and never an image.
    while (emptyBlocks.size() < (4 << 20)) emptyBlocks += QByteArray("\x21\xF9\x00", 3);

    // A progressive JPEG whose last scan is repeated hundreds of times.
    QByteArray scans = ProgressiveJpeg(ToQImage(GradientCanvas(16, 16)));
    const qsizetype lastScan = scans.lastIndexOf("\xFF\xDA");
    const QByteArray scan = scans.mid(lastScan, scans.size() - 2 - lastScan);
    QByteArray manyScans = scans.left(lastScan);
    for (int i = 0; i < 600; ++i) manyScans += scan;
    manyScans += QByteArray("\xFF\xD9", 2);

    struct Case {
        const char* file;
        QByteArray bytes;
    };
    const TempFolder folder;
    for (const Case& c : {Case{"extension.gif", endlessExtension}, Case{"image.gif", endlessImage},
                          Case{"empty-blocks.gif", emptyBlocks}, Case{"scans.jpg", manyScans}}) {
        const std::string failure =
            FailureOf([&] { LoadPicture(folder.write(QString::fromLatin1(c.file), c.bytes)); });
        EXPECT_TRUE(failure.starts_with(std::string("Invalid picture (") + c.file + " "))
            << c.file << ": " << failure;
    }
}

// None of these is opened as a file to read: each is refused from what its
// status says (a FIFO or a device would block or never end), at once.
TEST(PictureHostile, ThingsThatAreNoFilesAreRefusedWithoutBlocking) {
    const TempFolder folder;
    const QString fifo = folder.file(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkToFifo = folder.file(QStringLiteral("link.jpg"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(fifo).constData(), QFile::encodeName(linkToFifo).constData()),
        0);
    const QString dangling = folder.file(QStringLiteral("dangling.jpg"));
    ASSERT_EQ(::symlink("nowhere.jpg", QFile::encodeName(dangling).constData()), 0);

    const QString socketPath = folder.file(QStringLiteral("socket.bmp"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray nativeSocket = QFile::encodeName(socketPath);
    ASSERT_LT(static_cast<std::size_t>(nativeSocket.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, nativeSocket.constData(),
                static_cast<std::size_t>(nativeSocket.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        QString path;
        std::string expected;
    };
    const Case cases[] = {
        {fifo, "Invalid picture (pipe.jpg is not a regular file)"},
        {linkToFifo, "Invalid picture (link.jpg is not a regular file)"},
        {socketPath, "Invalid picture (socket.bmp is not a regular file)"},
        {QStringLiteral("/dev/zero"), "Invalid picture (zero is not a regular file)"},
        {dangling, "File not found"},
        {folder.mkdir(QStringLiteral("album.gif")), "Invalid picture (album.gif is a folder)"},
        {folder.path() + QLatin1Char('/'),
         "Invalid picture (" + folder.path().toStdString() + "/ is a folder)"},
        {folder.write(QStringLiteral("nothing.png")), "Invalid picture (nothing.png is empty)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf([&] { LoadPicture(c.path, 14); }), c.expected) << c.path.toStdString();
    }
    ::close(sock);
}

}  // namespace
}  // namespace tolvane::pictures
