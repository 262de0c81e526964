// The metafile player: WMF and EMF files built record by record here, played
// through the loader, and checked pixel by pixel where the drawing must land;
// damaged records refused with a message; and every metafile of the shared
// corpus (skipped where it is absent).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTextStream>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "metafile/MetafileText.h"
#include "pictures/Metafile.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "support/TestSupport.h"

namespace tolvane::pictures {
namespace {

// ------------------------------------------------------------ the builders

class Writer {
  public:
    // Appends only the low eight bits of v. The wider writers below all call down to it, so every
    // value lands little-endian: u16(0x1234) appends 0x34, then 0x12.
    Writer& u8(unsigned v) {
        b_.append(static_cast<char>(v & 0xFF));
        return *this;
    }
    Writer& u16(unsigned v) { return u8(v).u8(v >> 8); }
    // The low half goes first, so u32(0x00010002) writes the bytes 02 00 01 00.
    Writer& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // The cast keeps the bit pattern, so a negative value is written in two's complement: -1
    // becomes four 0xFF bytes.
    Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    // memcpy copies the float's bit pattern rather than converting its value to an integer, so the
    // reader sees the same 32-bit float.
    Writer& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // Each UTF-16 code unit takes two bytes, and zero units after the text pad it up to
    // fixedChars. A text longer than fixedChars is written whole, and the default -1 adds no
    // padding. For example, a five-letter face with 32 gives 10 bytes of text and 54 bytes of
    // zeros.
    Writer& utf16(const QString& text, int fixedChars = -1) {
        for (const QChar c : text) u16(c.unicode());
        for (int i = static_cast<int>(text.size()); i < fixedChars; ++i) u16(0);
        return *this;
    }
    // Appends the bytes as they are, with no padding and no length.
    Writer& bytes(const QByteArray& data) {
        b_.append(data);
        return *this;
    }
    // Writes four signed 32-bit values in the order left, top, right, bottom, which is the order
    // the records built here use.
    Writer& rect(int l, int t, int r, int b) { return i32(l).i32(t).i32(r).i32(b); }
    const QByteArray& data() const { return b_; }
    // The number of bytes written so far; Path uses it to pad to a multiple of 4.
    int size() const { return static_cast<int>(b_.size()); }

  private:
    QByteArray b_;
};

// An enhanced metafile recorded on a 96-dpi device: one logical unit of
// MM_TEXT is one pixel of the picture.
class Emf {
  public:
    // Builds the 88-byte header that every record follows. It holds type 1 and size 88, then the
    // bounds in pixels (inclusive, so width - 1). Next comes the frame in hundredths of a
    // millimetre at 96 pixels an inch, so 200 pixels give lround(200 × 2540 / 96) = 5292. The byte
    // and record totals start as zeros at offsets 48 and 52 for finish() to fill in. The handle
    // count sits at 56, and the device comes last as 960 pixels against 254 millimetres.
    explicit Emf(int width = 200, int height = 200, int handles = 8) {
        Writer h;
        h.u32(1).u32(88);
        h.rect(0, 0, width - 1, height - 1);
        h.rect(0, 0, static_cast<int>(std::lround(width * 2540.0 / 96)),
               static_cast<int>(std::lround(height * 2540.0 / 96)));
        h.u32(0x464D4520).u32(0x10000).u32(0).u32(0).u16(handles).u16(0);
        h.u32(0).u32(0).u32(0);
        h.i32(960).i32(960).i32(254).i32(254);
        bytes_ = h.data();
    }
    /// A record from its 32-bit fields.
    Emf& rec(std::uint32_t type, std::initializer_list<std::int32_t> fields) {
        Writer w;
        for (const std::int32_t f : fields) w.i32(f);
        return raw(type, w.data());
    }
    // Pads the payload with zero bytes to a multiple of 4. The size it writes also counts the 8
    // bytes of type and size, so a 5-byte payload becomes a 16-byte record. Each call adds one to
    // the record count that finish() writes.
    Emf& raw(std::uint32_t type, QByteArray payload) {
        while (payload.size() % 4) payload.append('\0');
        Writer w;
        w.u32(type).u32(static_cast<std::uint32_t>(payload.size() + 8)).bytes(payload);
        bytes_.append(w.data());
        ++records_;
        return *this;
    }
    /// A record whose size field says `declared`, whatever it holds.
    Emf& lying(std::uint32_t type, std::uint32_t declared, const QByteArray& payload) {
        Writer w;
        w.u32(type).u32(declared).bytes(payload);
        bytes_.append(w.data());
        return *this;
    }
    // Works on a copy, so it can be called more than once on the same builder. It appends the
    // 20-byte end record (type 14), then patches the total size at offset 48 and the record count
    // at 52. The count adds two, for the header and the end record, to the records raw() added.
    QByteArray finish() const {
        QByteArray out = bytes_;
        Writer eof;
        eof.u32(14).u32(20).u32(0).u32(16).u32(20);
        out.append(eof.data());
        const auto put = [&out](int at, std::uint32_t v) {
            // Writes v little-endian over the four zero bytes that the constructor left at `at`.
            for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put(48, static_cast<std::uint32_t>(out.size()));
        put(52, static_cast<std::uint32_t>(records_ + 2));
        return out;
    }
    // Gives writable access to the bytes so far. A test clears the frame at bytes 24 to 39 through
    // it before finish() patches the totals.
    QByteArray& header() { return bytes_; }

    // Common records.
    Emf& solidBrush(int handle, std::uint32_t colour) {
        // Writes two records: type 39 with the handle, a zero, the colour and a zero, then type 37
        // selecting that handle. Colours follow the order the tests use, where 0x0000FF is red.
        return rec(39, {handle, 0, static_cast<std::int32_t>(colour), 0}).rec(37, {handle});
    }
    // Selects handle 0x80000008 directly, so no object is created and no slot of the table is
    // taken.
    Emf& nullPen() { return rec(37, {static_cast<std::int32_t>(0x80000008)}); }
    Emf& rectangle(int l, int t, int r, int b) { return rec(43, {l, t, r, b}); }
    // The payload holds the handle and the height, which is negative in these tests (-40 gives
    // 40-pixel letters). Then come a zero width, the escapement written twice, 400, and eight
    // single bytes of which only the fourth is 1. The face takes 32 UTF-16 units. That is 96
    // bytes, a 104-byte record, and the font is then selected.
    Emf& font(int handle, int height, const QString& face, int escapement = 0) {
        Writer w;
        w.u32(handle).i32(height).i32(0).i32(escapement).i32(escapement).i32(400);
        w.u8(0).u8(0).u8(0).u8(1).u8(0).u8(0).u8(0).u8(0);
        w.utf16(face, 32);
        return raw(82, w.data()).rec(37, {handle});
    }
    // The text starts at byte 76 of the record. Before it come 8 bytes of type and size, 16 of
    // bounds, 4 of graphics mode and 8 of two floats. Then 8 of the point, 4 each of count, offset
    // and options, the 16-byte box and 4 more. The box is written as left, top, left + width, top
    // + height, so the default QRect() gives all zeros.
    Emf& text(int x, int y, const QString& s, std::uint32_t options = 0, int graphicsMode = 1,
              QRect box = QRect()) {
        Writer w;
        w.rect(0, 0, -1, -1).u32(static_cast<std::uint32_t>(graphicsMode)).f32(0).f32(0);
        w.i32(x).i32(y).u32(static_cast<std::uint32_t>(s.size())).u32(76).u32(options);
        w.rect(box.left(), box.top(), box.left() + box.width(), box.top() + box.height()).u32(0);
        w.utf16(s);
        return raw(84, w.data());
    }
    // Writes six floats in the order m11, m12, m21, m22, dx, dy; the quarter-turn case below shows
    // how the player applies them.
    Emf& world(float m11, float m12, float m21, float m22, float dx, float dy) {
        Writer w;
        w.f32(m11).f32(m12).f32(m21).f32(m22).f32(dx).f32(dy);
        return raw(35, w.data());
    }

  private:
    QByteArray bytes_;
    // Counts only the records added through raw(), not those added by lying().
    int records_ = 0;
};

// A Windows metafile, placeable (with a bounding box and units an inch) or
// plain.
class Wmf {
  public:
    // Stores the box and the units an inch for finish(), which writes them in a 22-byte header
    // before the standard one.
    Wmf& placeable(int left, int top, int right, int bottom, int inch) {
        placeable_ = {left, top, right, bottom, inch};
        isPlaceable_ = true;
        return *this;
    }
    Wmf& objects(int n) {
        objects_ = n;
        return *this;
    }
    // The size is counted in 16-bit words: three for the 32-bit size and the function, plus one
    // for each parameter. So rec(0x020B, {0, 0}) is 5 words, 10 bytes. Each parameter keeps only
    // its low 16 bits, so -50 is written as 0xFFCE.
    Wmf& rec(std::uint16_t function, std::initializer_list<int> words) {
        Writer w;
        w.u32(static_cast<std::uint32_t>(3 + words.size())).u16(function);
        for (const int v : words) w.u16(static_cast<unsigned>(v) & 0xFFFF);
        records_.append(w.data());
        return *this;
    }
    // Appends the record as given, with no size checks; the tests use it for hand-built and
    // damaged records.
    Wmf& raw(const QByteArray& record) {
        records_.append(record);
        return *this;
    }
    // The placeable header is 22 bytes: a 32-bit key, a zero, the four box values, the units an
    // inch, a zero 32-bit value and a zero. The standard header is 18 bytes, and its second value,
    // 9, counts them in words. Its file size in words covers that header and the records but not
    // the placeable header. So a placeable file's records start at byte 40, and its size field
    // sits at 22 + 6.
    QByteArray finish() const {
        Writer w;
        if (isPlaceable_) {
            w.u32(0x9AC6CDD7).u16(0);
            for (int i = 0; i < 4; ++i) w.u16(static_cast<unsigned>(placeable_[i]) & 0xFFFF);
            w.u16(placeable_[4]).u32(0).u16(0);
        }
        // A record of 3 words with function 0 closes the body; this is the 6-byte end record that
        // the damage tests cut off.
        const QByteArray body = records_ + QByteArray("\x03\x00\x00\x00\x00\x00", 6);
        w.u16(1).u16(9).u16(0x300).u32(static_cast<std::uint32_t>((18 + body.size()) / 2));
        w.u16(objects_).u32(64).u16(0);
        return w.data() + body;
    }

  private:
    bool isPlaceable_ = false;
    std::array<int, 5> placeable_{};
    // The object-table size written into the header, unless objects() sets another.
    int objects_ = 8;
    QByteArray records_;
};

// EMF+ records, put into the comments of an EMF. The header says EMF+ only
// unless `dual`.
class Plus {
  public:
    // Every Plus begins with a header record of type 0x4001 carrying four 32-bit values. Its flags
    // are 1 for a dual file and 0 otherwise. With its 12-byte record header it takes 28 bytes, and
    // the records a test adds are numbered from 2.
    explicit Plus(bool dual = false) {
        rec(0x4001, dual ? 1 : 0, Writer().u32(0xDBC02002).u32(1).u32(96).u32(96).data());
    }
    // Each record holds a 16-bit type and flags, then a 32-bit total size, then a 32-bit data size
    // and the unpadded data. The total is 12 + the data unless `declared` is nonzero, which lets a
    // test make the size lie.
    Plus& rec(unsigned type, unsigned flags, const QByteArray& data, std::uint32_t declared = 0) {
        records_.u16(type).u16(flags).u32(declared ? declared : 12 + data.size());
        records_.u32(static_cast<std::uint32_t>(data.size())).bytes(data);
        return *this;
    }
    /// The records so far as one comment of `emf`.
    Plus& into(Emf& emf) {
        Writer w;
        w.u32(static_cast<std::uint32_t>(4 + records_.size())).u32(0x2B464D45);
        w.bytes(records_.data());
        emf.raw(70, w.data());
        records_ = Writer();
        return *this;
    }
    // With flags 0x8000 the first value is a colour. The gradient case passes flags 0 and a brush
    // object's slot there instead. Then come a count of one rectangle and its x, y, width and
    // height.
    Plus& fillRect(float x, float y, float w, float h, std::uint32_t argb = 0xFFFF0000) {
        return rec(0x400A, 0x8000, Writer().u32(argb).u32(1).f32(x).f32(y).f32(w).f32(h).data());
    }
    /// A path object of float points, all lines, closed.
    static QByteArray Path(const std::vector<QPointF>& points, std::uint32_t count = 0) {
        Writer w;
        w.u32(0xDBC02002).u32(count ? count : static_cast<std::uint32_t>(points.size())).u32(0);
        for (const QPointF p : points)
            w.f32(static_cast<float>(p.x())).f32(static_cast<float>(p.y()));
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The first point gets 0, the last 0x81 and the others 1. A lone point gets 0, because
            // the first-point test is checked first.
            w.u8(i == 0 ? 0 : i + 1 == points.size() ? 0x81 : 1);
        }
        while (w.size() % 4) w.u8(0);
        return w.data();
    }

    /// A solid brush (as it opens a brush object or ends a pen).
    static QByteArray Solid(std::uint32_t argb = 0xFFFF0000) {
        return Writer().u32(0xDBC02002).u32(0).u32(argb).data();
    }
    /// A pen of `width` pixels; `dash` 0 solid, 1 dashed.
    static QByteArray Pen(float width, int dash = 0) {
        Writer w;
        w.u32(0xDBC02002).u32(0).u32(dash ? 0x20 : 0).u32(2).f32(width);
        if (dash) w.i32(dash);
        return w.bytes(Solid()).data();
    }
    /// A region: `op` (1 intersect ... 5 complement) of two rectangles.
    static QByteArray Region(int op, QRectF a, QRectF b) {
        Writer w;
        w.u32(0xDBC02002).u32(2).u32(static_cast<std::uint32_t>(op));
        for (const QRectF r : {a, b}) {
            w.u32(0x10000000).f32(static_cast<float>(r.x())).f32(static_cast<float>(r.y()));
            w.f32(static_cast<float>(r.width())).f32(static_cast<float>(r.height()));
        }
        return w.data();
    }
    /// A 2 x 2 bitmap of 32-bit ARGB pixels, all `argb`; `stride` as told.
    static QByteArray Image(std::uint32_t argb = 0xFFFF0000, int stride = 8, int rows = 2) {
        Writer w;
        w.u32(0xDBC02002).u32(1).i32(2).i32(rows).i32(stride).u32(0x0026200A).u32(0);
        for (int i = 0; i < 4; ++i) w.u32(argb);
        return w.data();
    }

  private:
    // Reset by into(), so the records of one comment are not repeated in the next.
    Writer records_;
};

// A 24-bit DIB header (bottom-up unless `topDown`) and its rows.
QByteArray Dib24(int width, int height, const std::vector<QRgb>& topDownPixels, bool topDown) {
    // A 40-byte header, with a negative height for top-down rows, then the pixels as blue, green,
    // red bytes. `topDownPixels` is always row-major from the top; only the order in which the
    // rows are written changes.
    Writer w;
    w.u32(40).i32(width).i32(topDown ? -height : height).u16(1).u16(24).u32(0).u32(0);
    w.i32(0).i32(0).u32(0).u32(0);
    // Rows are rounded up to 4 bytes: a width of 2 needs 6 bytes, padded to 8, and a width of 1
    // needs 3, padded to 4.
    const int stride = ((width * 3) + 3) & ~3;
    for (int row = 0; row < height; ++row) {
        // A bottom-up file writes the picture's last row first.
        const int y = topDown ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const QRgb p = topDownPixels[static_cast<std::size_t>(y * width + x)];
            w.u8(qBlue(p)).u8(qGreen(p)).u8(qRed(p));
        }
        for (int pad = width * 3; pad < stride; ++pad) w.u8(0);
    }
    return w.data();
}

// EMR_STRETCHDIBITS of a whole DIB onto a destination rectangle.
QByteArray StretchDibits(const QByteArray& dib, int x, int y, int w, int h, int srcW, int srcH,
                         std::uint32_t rop = 0x00CC0020) {
    // The DIB header begins at byte 80 of the record. Before it come 8 bytes of type and size, 16
    // of bounds, and six 32-bit values of destination position, source position and source size.
    // Then four offsets and sizes, the usage, the raster operation and the destination size. The
    // DIB header's 40 bytes end at byte 120, where the pixels start; their size is the DIB's size
    // less its header. The default operation is the SRCCOPY of the raster table below.
    Writer r;
    r.rect(x, y, x + w, y + h).i32(x).i32(y).i32(0).i32(0).i32(srcW).i32(srcH);
    r.u32(80).u32(40).u32(120).u32(static_cast<std::uint32_t>(dib.size() - 40));
    r.u32(0).u32(rop).i32(w).i32(h);
    r.bytes(dib);
    return r.data();
}

QImage Play(const QByteArray& bytes) {
    // Every pixel test renders through this one entry, which returns the image as the player gives
    // it.
    return RenderMetafile(bytes);
}

using testing::FailureOf;

bool IsDark(QRgb p) {
    // Grey below 80 counts as ink, while IsWhite needs every channel above 240. Smoothed edge
    // pixels fall between the two and count as neither, so the checks sample away from edges.
    return qGray(p) < 80;
}
bool IsWhite(QRgb p) {
    return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
}

// The box around every pixel that is not white.
QRect Ink(const QImage& image) {
    // Each non-white pixel joins the box. An all-white image leaves it empty, which the text tests
    // assert against before reading its edges.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!IsWhite(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// ----------------------------------------------------------------- sizes

TEST(MetafileSize, FollowsTheHeaderOrTheDrawing) {
    struct Case {
        const char* what;
        QByteArray file;
        QSize size;
    };
    // The second placeable box spans 1000 by 500 units at 1000 an inch: an inch by half an inch,
    // like the first. WMF parameters are written y first, so 0x020C {100, 200} is a window 200
    // wide and 100 high. For the drawn size, the rectangle {40, 60, 10, 10} spans x 10 to 60 and y
    // 10 to 40. The line {70, 30} reaches (30, 70), so the drawing runs 50 across and 60 down.
    const Case cases[] = {
        // 1440 units an inch: 1440 x 720 units are one by half an inch.
        {"placeable wmf", Wmf().placeable(0, 0, 1440, 720, 1440).finish(), QSize(96, 48)},
        {"placeable wmf with a box off the origin",
         Wmf().placeable(-500, -250, 500, 250, 1000).finish(), QSize(96, 48)},
        {"plain wmf sized by its window",
         Wmf().rec(0x020B, {0, 0}).rec(0x020C, {100, 200}).rec(0x041B, {50, 50, 10, 10}).finish(),
         QSize(200, 100)},
        {"plain wmf sized by what it draws",
         Wmf().rec(0x041B, {40, 60, 10, 10}).rec(0x0213, {70, 30}).finish(), QSize(50, 60)},
        // The frame is in 0.01 mm and shown at 96 pixels an inch.
        {"emf frame", Emf(120, 80).finish(), QSize(120, 80)},
    };
    for (const Case& c : cases) {
        const QImage image = Play(c.file);
        EXPECT_EQ(image.size(), c.size) << c.what;
    }

    // An EMF with an empty frame takes its bounds (device pixels).
    Emf noFrame(64, 32);
    // Bytes 24 to 39 hold the frame. Once they are zeroed, the size falls back to the bounds 0..63
    // by 0..31, which are inclusive, giving 64 by 32.
    for (int i = 24; i < 40; ++i) noFrame.header()[i] = 0;
    EXPECT_EQ(Play(noFrame.finish()).size(), QSize(64, 32));
}

TEST(MetafileSize, RefusesAHugeDeclaredSizeBeforeDrawing) {
    // 100000 x 100000 pixels: 10 000 megapixels.
    Emf huge(100000, 100000);
    // The EMF is refused from its header alone. The WMF box of 30000 units at 10 an inch is 3000
    // inches, which is 288000 pixels at 96 an inch.
    EXPECT_EQ(FailureOf([&] { LoadMetafile(huge.finish(), PictureFormat::Emf, 14, "big.emf"); }),
              "Invalid picture (big.emf is too large: 100000 x 100000 pixels)");
    const QByteArray wmf = Wmf().placeable(0, 0, 30000, 30000, 10).finish();
    EXPECT_EQ(FailureOf([&] { LoadMetafile(wmf, PictureFormat::Wmf, 0, "big.wmf"); }),
              "Invalid picture (big.wmf is too large: 288000 x 288000 pixels)");
}

TEST(MetafileLoad, PlacesThePictureOnTheCanvasWithItsMargin) {
    Emf emf(40, 30);
    emf.solidBrush(1, 0x000000).nullPen().rectangle(0, 0, 40, 30);
    // The margin of 14 is added once to each dimension, beyond the right and bottom edges: 40 + 14
    // = 54 and 30 + 14 = 44. The picture sits at the canvas origin, so (47, 15) and (20, 40) lie
    // in the margin and stay white.
    const Picture picture = LoadMetafile(emf.finish(), 14);
    EXPECT_EQ(picture.imageWidth, 40);
    EXPECT_EQ(picture.imageHeight, 30);
    EXPECT_EQ(picture.canvas.width(), 54);
    EXPECT_EQ(picture.canvas.height(), 44);
    EXPECT_EQ(picture.canvas.pixel(20, 15), PackColour(0, 0, 0));
    EXPECT_EQ(picture.canvas.pixel(47, 15), kWhite);
    EXPECT_EQ(picture.canvas.pixel(20, 40), kWhite);
}

// ------------------------------------------------------------- map modes

TEST(MetafileMapModes, EachModeLandsTheSameRectangle) {
    // A black square that must cover pixels 50 to 150 of a 200-pixel picture
    // whatever units the drawing is in. The device has 96 pixels an inch.
    struct Case {
        const char* what;
        int mode;
        std::vector<std::vector<std::int32_t>> setup;  // window/viewport records: type, x, y
        double unitsPerPixel;                          // of the fixed modes
        QRect logical;                                 // for the scaled modes
    };
    // A pixel is 25.4 / 96 mm at 96 an inch, so a unit of a tenth of a millimetre gives about 2.65
    // units a pixel. The English modes and twips divide their units an inch by 96.
    const double mmPerPixel = 25.4 / 96;
    const Case cases[] = {
        {"MM_TEXT", 1, {}, 1, {}},
        {"MM_LOMETRIC", 2, {}, mmPerPixel * 10, {}},
        {"MM_HIMETRIC", 3, {}, mmPerPixel * 100, {}},
        {"MM_LOENGLISH", 4, {}, 100.0 / 96, {}},
        {"MM_HIENGLISH", 5, {}, 1000.0 / 96, {}},
        {"MM_TWIPS", 6, {}, 1440.0 / 96, {}},
        // Window 1000 x 500 onto a 200 x 200 viewport: 0.2 across, 0.4 down.
        {"MM_ANISOTROPIC",
         8,
         {{9, 1000, 500}, {11, 200, 200}},
         0,
         QRect(QPoint(250, 125), QPoint(750, 375))},
        // The same, with both axes at the smaller scale, 0.2.
        {"MM_ISOTROPIC",
         7,
         {{9, 1000, 500}, {11, 200, 200}},
         0,
         QRect(QPoint(250, 250), QPoint(750, 750))},
        // Origins: window origin 1000 shown at viewport origin 50.
        {"MM_ANISOTROPIC with origins",
         8,
         {{9, 100, 100}, {11, 100, 100}, {10, 1000, 1000}, {12, 50, 50}},
         0,
         QRect(QPoint(1000, 1000), QPoint(1100, 1100))},
    };
    for (const Case& c : cases) {
        Emf emf(200, 200);
        // Record 17 carries the case's mode number, and each setup record then carries its type
        // and two values.
        emf.rec(17, {c.mode});
        for (const auto& s : c.setup) emf.rec(static_cast<std::uint32_t>(s[0]), {s[1], s[2]});
        emf.solidBrush(1, 0x000000).nullPen();
        // In the fixed modes the corners at 50 and 150 pixels are scaled to units. For example,
        // MM_TWIPS at 15 units a pixel gives 750 and 2250, with y negated to -750 and -2250.
        if (c.unitsPerPixel > 0) {
            // The fixed modes other than MM_TEXT count y upwards.
            const double u = c.unitsPerPixel;
            const int sign = c.mode == 1 ? 1 : -1;
            emf.rectangle(static_cast<int>(std::lround(50 * u)),
                          sign * static_cast<int>(std::lround(50 * u)),
                          static_cast<int>(std::lround(150 * u)),
                          sign * static_cast<int>(std::lround(150 * u)));
        } else {
            emf.rectangle(c.logical.left(), c.logical.top(), c.logical.right(), c.logical.bottom());
        }
        const QImage image = Play(emf.finish());
        // The inside points sit 2 to 3 pixels within the edges at 50 and 150, and the outside
        // points sit 4 beyond, so a pixel of rounding in any mode still passes.
        for (const QPoint inside : {QPoint(52, 52), QPoint(100, 100), QPoint(147, 147)}) {
            EXPECT_TRUE(IsDark(image.pixel(inside)))
                << c.what << " at " << inside.x() << "," << inside.y();
        }
        for (const QPoint outside :
             {QPoint(46, 100), QPoint(154, 100), QPoint(100, 46), QPoint(100, 154)}) {
            EXPECT_TRUE(IsWhite(image.pixel(outside)))
                << c.what << " at " << outside.x() << "," << outside.y();
        }
    }
}

TEST(MetafileMapModes, WmfWindowMapsOntoTheBoundingBox) {
    // A placeable file of 960 x 480 units at 960 an inch (96 x 48 pixels)
    // whose window is 100 x 50 and flipped: y runs upwards from 50.
    const QByteArray wmf = Wmf()
                               .placeable(0, 0, 960, 480, 960)
                               .rec(0x020B, {50, 0})       // window origin (0, 50)
                               .rec(0x020C, {-50, 100})    // window extent (100, -50)
                               .rec(0x02FC, {0, 0, 0, 0})  // black brush
                               .rec(0x012D, {0})
                               .rec(0x041B, {0, 50, 25, 0})  // bottom 0, right 50, top 25, left 0
                               .finish();
    // 960 units at 960 an inch make one inch, which is 96 pixels. The window's 100 units across
    // map onto them, so x 50 lands at pixel 48.
    const QImage image = Play(wmf);
    ASSERT_EQ(image.size(), QSize(96, 48));
    // Logical y 0..25 is the lower half; x 0..50 the left half.
    EXPECT_TRUE(IsDark(image.pixel(20, 36)));
    EXPECT_TRUE(IsWhite(image.pixel(20, 10)));
    EXPECT_TRUE(IsWhite(image.pixel(70, 36)));
}

// ------------------------------------------------------ transforms, clips

TEST(MetafileTransforms, WorldTransformMovesRotatesAndScales) {
    struct Case {
        const char* what;
        std::function<void(Emf&)> transform;
        QPoint inside, outside;
    };
    const Case cases[] = {
        {"scale 2, move 20 right", [](Emf& e) { e.world(2, 0, 0, 2, 20, 0); }, QPoint(115, 15),
         QPoint(10, 10)},
        // A quarter turn: x becomes y and y becomes -x, then moved.
        {"rotate a quarter turn", [](Emf& e) { e.world(0, 1, -1, 0, 150, 0); }, QPoint(140, 40),
         QPoint(40, 10)},
        // MWT_LEFTMULTIPLY puts the new transform before the old one.
        {"modify, multiplied on the left",
         [](Emf& e) {
             e.world(1, 0, 0, 1, 100, 100);
             Writer w;
             // The six floats are followed by 2, the mode the case's comment names.
             w.f32(0.5f).f32(0).f32(0).f32(0.5f).f32(0).f32(0).u32(2);
             e.raw(36, w.data());
         },
         QPoint(120, 105), QPoint(40, 10)},
    };
    // Each transform moves the rectangle (0, 0)-(50, 20). Scale 2 and a move of 20 give x 20 to
    // 120 and y 0 to 40. The quarter turn gives x = 150 - y, from 130 to 150, and y = x, from 0 to
    // 50. The left-multiplied 0.5 scale applies before the move of 100, giving x 100 to 125 and y
    // 100 to 110.
    for (const Case& c : cases) {
        Emf emf(200, 200);
        c.transform(emf);
        emf.solidBrush(1, 0x000000).nullPen().rectangle(0, 0, 50, 20);
        const QImage image = Play(emf.finish());
        EXPECT_TRUE(IsDark(image.pixel(c.inside))) << c.what;
        EXPECT_TRUE(IsWhite(image.pixel(c.outside))) << c.what;
    }
}

TEST(MetafileClipping, ClipRectsPathsAndSavedStates) {
    struct Case {
        const char* what;
        std::function<void(Emf&)> clip;
        std::vector<QPoint> dark, white;
    };
    const Case cases[] = {
        {"intersect",
         [](Emf& e) {
             e.rec(30, {50, 50, 100, 100});
         },
         {{75, 75}},
         {{25, 25}, {150, 75}}},
        {"exclude",
         [](Emf& e) {
             e.rec(29, {50, 50, 100, 100});
         },
         {{25, 25}, {150, 75}},
         {{75, 75}}},
        {"restored with the saved state",
         [](Emf& e) {
             // Record 33 saves the state and 34 with -1 restores the last save, which takes the
             // intersect clip with it, so the whole square is dark.
             e.rec(33, {}).rec(30, {50, 50, 100, 100}).rec(34, {-1});
         },
         {{25, 25}, {75, 75}},
         {}},
        {"offset",
         [](Emf& e) {
             // The clip 0 to 50 moved by (100, 100) becomes 100 to 150: (125, 125) is inside it
             // and (25, 25) is not.
             e.rec(30, {0, 0, 50, 50}).rec(26, {100, 100});
         },
         {{125, 125}},
         {{25, 25}}},
        // A path clip: the triangle (0,0) (200,0) (0,200).
        {"path",
         [](Emf& e) {
             Writer w;
             // A polyline record of bounds and three points, inside a path begun by 59 and ended
             // by 60; 67 with the value 5 then turns the path into the clip. The triangle's long
             // edge runs along x + y = 200, so (40, 40) is inside and (160, 160) outside.
             w.rect(0, 0, 200, 200).u32(3).i32(0).i32(0).i32(200).i32(0).i32(0).i32(200);
             e.rec(59, {}).raw(3, w.data()).rec(60, {}).rec(67, {5});
         },
         {{40, 40}},
         {{160, 160}}},
        // EXTSELECTCLIPRGN with region data in device pixels, then reset.
        {"region, then none",
         [](Emf& e) {
             Writer w;
             // The region data takes 48 bytes. A 32-byte header comes first: its own size 32, the
             // value 1, a count of one rectangle, 16 bytes of rectangles and the bounds. Then
             // comes the one rectangle, 0 to 10. The second record has no data and removes the
             // clip, so (75, 75), far outside the region, is still dark.
             w.u32(48).u32(5);
             w.u32(32).u32(1).u32(1).u32(16).rect(0, 0, 10, 10).rect(0, 0, 10, 10);
             e.raw(75, w.data()).rec(75, {0, 5});
         },
         {{75, 75}},
         {}},
    };
    // Each case draws a black rectangle over the whole picture after its clip records, so only the
    // clip decides which pixels stay white.
    for (const Case& c : cases) {
        Emf emf(200, 200);
        c.clip(emf);
        emf.solidBrush(1, 0x000000).nullPen().rectangle(0, 0, 200, 200);
        const QImage image = Play(emf.finish());
        for (const QPoint p : c.dark) EXPECT_TRUE(IsDark(image.pixel(p))) << c.what << " " << p.x();
        for (const QPoint p : c.white)
            EXPECT_TRUE(IsWhite(image.pixel(p))) << c.what << " " << p.x();
    }
}

// ------------------------------------------------------------------ text

TEST(MetafileText, AlignmentPlacesTheInkAroundTheReferencePoint) {
    // TA_LEFT 0, TA_RIGHT 2, TA_CENTER 6; TA_TOP 0, TA_BOTTOM 8, TA_BASELINE 24.
    struct Case {
        int align;
        std::function<bool(const QRect&)> placed;
        const char* what;
    };
    const Case cases[] = {
        {0, [](const QRect& r) { return r.left() >= 98 && r.top() >= 98; },
         "left top: right of and below"},
        {2 | 8, [](const QRect& r) { return r.right() <= 101 && r.bottom() <= 101; },
         "right bottom: left of and above"},
        {6 | 24,
         [](const QRect& r) {
             // The text is centred across x 100 and rests on the baseline at y 100. Letters
             // without descenders end just above the baseline, so the bottom need only reach 97.
             return r.left() < 100 && r.right() > 100 && r.top() < 100 && r.bottom() >= 97;
         },
         "centre baseline: across x, above the baseline"},
    };
    for (const Case& c : cases) {
        Emf emf(200, 200);
        // Record 22 takes the alignment, and 18 takes the value 1, which the opaque cases replace
        // with 2. The tests allow two pixels of slack around the reference point for smoothed
        // edges.
        emf.font(1, -40, QStringLiteral("Arial")).rec(22, {c.align}).rec(18, {1});
        emf.text(100, 100, QStringLiteral("HH"));
        const QRect ink = Ink(Play(emf.finish()));
        ASSERT_FALSE(ink.isEmpty()) << c.what;
        EXPECT_TRUE(c.placed(ink)) << c.what << ": ink at " << ink.x() << "," << ink.y() << " "
                                   << ink.width() << "x" << ink.height();
        EXPECT_GT(ink.height(), 20) << c.what;  // 40-pixel letters
    }
}

TEST(MetafileText, EscapementTurnsTheLineAndSymbolTextIsMapped) {
    Emf turned(200, 200);
    // Escapement 900 gives the ninety-degree turn checked below. Baseline alignment (24) at (100,
    // 150) starts the line at the point, so the ink's bottom stays within two pixels of 150.
    turned.font(1, -30, QStringLiteral("Arial"), 900).rec(22, {24}).rec(18, {1});
    turned.text(100, 150, QStringLiteral("HHHHH"));
    const QRect up = Ink(Play(turned.finish()));
    ASSERT_FALSE(up.isEmpty());
    // Ninety degrees counter-clockwise: the line runs upwards from the point.
    EXPECT_GT(up.height(), up.width());
    EXPECT_LE(up.bottom(), 152);

    // The Symbol font's "a" is alpha: it must draw something, with any font
    // that has the letter.
    Emf symbol(100, 100);
    // Only that ink is drawn is checked here; which characters the letters become is checked
    // through DecodeText below.
    symbol.font(1, -40, QStringLiteral("Symbol")).rec(18, {1}).text(10, 10, QStringLiteral("abg"));
    EXPECT_FALSE(Ink(Play(symbol.finish())).isEmpty());
}

TEST(MetafileText, WmfTextOutUsesTheFontsCharacterSet) {
    // CREATEFONTINDIRECT: height -30, Arial; TEXTOUT "Hi" at (10, 10).
    Writer font;
    // The record is 28 words: 3 of size and function, 5 of 16-bit values with the height -30
    // first, 4 of eight single bytes, and 16 of the 32-byte face name, which leftJustified pads
    // with zeros.
    font.u32(3 + 9 + 16).u16(0x02FB);
    font.u16(static_cast<unsigned>(-30) & 0xFFFF).u16(0).u16(0).u16(0).u16(400);
    font.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
    font.bytes(QByteArray("Arial").leftJustified(32, '\0'));
    // The parameters of 0x0521 are the count 2, the two characters packed into one word with 'H'
    // in the low byte, and the position (10, 10). The placeable box of 100 by 60 units at 96 an
    // inch is 100 by 60 pixels. The 30-pixel letters starting at (10, 10) must end above row 45.
    const QByteArray wmf = Wmf()
                               .placeable(0, 0, 100, 60, 96)
                               .raw(font.data())
                               .rec(0x012D, {0})
                               .rec(0x0102, {1})
                               .rec(0x0521, {2, 'H' | ('i' << 8), 10, 10})
                               .finish();
    const QRect ink = Ink(Play(wmf));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 9);
    EXPECT_GE(ink.top(), 9);
    EXPECT_LT(ink.bottom(), 45);
}

TEST(MetafileText, CharacterSetsAndTheSymbolFont) {
    using metafile::DecodeText;
    struct Case {
        QByteArray bytes;
        int charset;
        QString text;
    };
    const Case cases[] = {
        {"\x80\xE9", 0, QStringLiteral("\u20AC\u00E9")},    // ANSI: Windows-1252
        {"\x80\xE9", 1, QStringLiteral("\u20AC\u00E9")},    // DEFAULT
        {"\xC0\xFF", 204, QStringLiteral("\u0410\u044F")},  // RUSSIAN: Windows-1251
        {"\xE1", 161, QStringLiteral("\u03B1")},            // GREEK: Windows-1253
        {"\xB9", 238, QStringLiteral("\u0105")},            // EASTEUROPE: Windows-1250
        {"ab", 2, QStringLiteral("ab")},                    // SYMBOL: as the bytes are
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeText(c.bytes, c.charset), c.text) << c.charset;

    // Shift-JIS: two bytes make one character, which takes both advances.
    std::vector<double> advances = {10, 10, 7};
    EXPECT_EQ(DecodeText(QByteArray("\x82\xA0"
                                    "A"),
                         128, advances),
              QStringLiteral("\u3042A"));
    EXPECT_EQ(advances, (std::vector<double>{20, 7}));

    // Codes with no counterpart, such as '1', come back unchanged, and the private-use form 0xF000
    // + code maps like the plain code.
    EXPECT_EQ(metafile::SymbolToUnicode(u'a'), u'\u03B1');
    EXPECT_EQ(metafile::SymbolToUnicode(u'W'), u'\u03A9');
    EXPECT_EQ(metafile::SymbolToUnicode(0xF0B3), u'\u2265');  // private-use form of 0xB3
    EXPECT_EQ(metafile::SymbolToUnicode(u'1'), u'1');
}

// Symbol-encoded fonts that are not installed never show plain letters:
// Wingdings becomes the Unicode dingbats it stands for, drawn in a font that
// has them; the other symbol fonts stay blank (but keep their advances).
TEST(MetafileText, SymbolFontsWithoutTheFontInstalled) {
    using metafile::ShapedText;
    using metafile::ShapeText;
    using metafile::SymbolEncoding;
    // Builds a font with only the face and charset set, using charset 1 unless another is given.
    const auto fontOf = [](const char* face, int charset = 1) {
        metafile::Font font;
        font.face = QString::fromLatin1(face);
        font.charset = charset;
        return font;
    };
    struct Encoding {
        const char* face;
        int charset;
        SymbolEncoding encoding;
    };
    const Encoding encodings[] = {
        {"Symbol", 2, SymbolEncoding::Symbol},       {"symbol", 0, SymbolEncoding::Symbol},
        {"Wingdings", 2, SymbolEncoding::Wingdings}, {"Webdings", 2, SymbolEncoding::Other},
        {"Wingdings 3", 2, SymbolEncoding::Other},   {"Marlett", 2, SymbolEncoding::Other},
        {"Arial", 0, SymbolEncoding::None},          {"Arial", 204, SymbolEncoding::None},
    };
    // In these cases the face name decides, in any case of letters. "symbol" with charset 0 still
    // maps to Symbol, the plain face with charset 204 maps to None, and the other symbol faces
    // fall to Other.
    for (const Encoding& e : encodings) {
        EXPECT_EQ(metafile::SymbolEncodingOf(fontOf(e.face, e.charset)), e.encoding)
            << e.face << " " << e.charset;
    }

    struct Mapping {
        char16_t code;
        char16_t unicode;
    };
    const Mapping mappings[] = {
        {u'J', u'\u263A'},     // smiling face
        {u'L', u'\u2639'},     // frowning face
        {0xF04A, u'\u263A'},   // the private-use form
        {u'\xFC', u'\u2714'},  // check mark
        {u'\xFB', u'\u2717'},  // ballot x
        {u'\x8C', u'\u2776'},  // dingbat negative circled one
        {u'\xA8', u'\u25FB'},  // white medium square
        {u'$', 0},             // spectacles: no such character outside the emoji planes
        {0x19, 0},
        {0x141, 0},
    };
    // 0 stands for no Unicode character. That covers the spectacles at '$' as well as the codes
    // 0x19 and 0x141.
    for (const Mapping& m : mappings) {
        EXPECT_EQ(metafile::WingdingsToUnicode(m.code), m.unicode)
            << std::hex << static_cast<int>(m.code);
    }

    // If shaping "A" in the SymbolEncoding::Wingdings face gives an empty first outline, no font
    // with the dingbats is available. The rest of the test needs their shapes, so it is skipped.
    if (metafile::ShapeText(fontOf("Wingdings"), QStringLiteral("A"), false)
            .outlines[0]
            .isEmpty()) {
        GTEST_SKIP() << "no font with the dingbats installed";
    }
    // Unless a real Wingdings is there, "J" is drawn as the smiling face.
    const ShapedText wingdings = ShapeText(fontOf("Wingdings"), QStringLiteral("J$"), false);
    const ShapedText dejavu =
        ShapeText(fontOf(metafile::kDingbatsFace), QStringLiteral("\u263AJ"), false);
    const ShapedText latin = ShapeText(fontOf("Arial"), QStringLiteral("J"), false);
    ASSERT_EQ(wingdings.outlines.size(), 2u);
    EXPECT_FALSE(wingdings.outlines[0].isEmpty());
    EXPECT_NE(wingdings.outlines[0].boundingRect(), latin.outlines[0].boundingRect());
    EXPECT_NE(wingdings.outlines[0].boundingRect(), dejavu.outlines[1].boundingRect());
    EXPECT_EQ(wingdings.outlines[0].boundingRect(), dejavu.outlines[0].boundingRect());
    EXPECT_TRUE(wingdings.outlines[1].isEmpty());
    EXPECT_GT(wingdings.advances[1], 0);

    // The faces of SymbolEncoding::Other draw nothing for "ab" but keep positive advances, so the
    // line keeps its length.
    for (const metafile::Font& font : {fontOf("Webdings"), fontOf("Marlett", 2)}) {
        const ShapedText blank = ShapeText(font, QStringLiteral("ab"), false);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(blank.outlines[i].isEmpty()) << font.face.toStdString();
            EXPECT_GT(blank.advances[i], 0) << font.face.toStdString();
        }
    }

    // And through the player.
    Emf emf(100, 100);
    emf.font(1, -40, QStringLiteral("Wingdings")).rec(18, {1}).text(10, 10, QStringLiteral("J"));
    EXPECT_FALSE(Ink(Play(emf.finish())).isEmpty());
}

// --------------------------------------------------------------- bitmaps

TEST(MetafileBitmaps, StretchDibitsKeepsRowOrderAndColours) {
    // Red, green on top; blue, white below.
    const std::vector<QRgb> pixels = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                      qRgb(255, 255, 255)};
    for (const bool topDown : {false, true}) {
        Emf emf(100, 100);
        // Both row orders must give the same picture, since Dib24 takes its pixels top-down either
        // way. Each source pixel covers a 50-pixel quarter of the square, and each is sampled well
        // inside its quarter.
        emf.raw(81, StretchDibits(Dib24(2, 2, pixels, topDown), 0, 0, 100, 100, 2, 2));
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(20, 20), qRgb(255, 0, 0)) << topDown;
        EXPECT_EQ(image.pixel(80, 20), qRgb(0, 255, 0)) << topDown;
        EXPECT_EQ(image.pixel(20, 80), qRgb(0, 0, 255)) << topDown;
        EXPECT_EQ(image.pixel(80, 80), qRgb(255, 255, 255)) << topDown;
    }
}

TEST(MetafileBitmaps, RasterOperationsCombineWithWhatIsThere) {
    const std::vector<QRgb> grey = {qRgb(0x80, 0x80, 0x80)};
    struct Case {
        const char* what;
        std::uint32_t rop;
        QRgb expected;  // over black on the left half, white on the right
        QRgb expectedOnWhite;
    };
    const Case cases[] = {
        {"SRCCOPY", 0x00CC0020, qRgb(0x80, 0x80, 0x80), qRgb(0x80, 0x80, 0x80)},
        {"SRCAND", 0x008800C6, qRgb(0, 0, 0), qRgb(0x80, 0x80, 0x80)},
        {"SRCPAINT", 0x00EE0086, qRgb(0x80, 0x80, 0x80), qRgb(255, 255, 255)},
        {"SRCINVERT", 0x00660046, qRgb(0x80, 0x80, 0x80), qRgb(0x7F, 0x7F, 0x7F)},
        {"DSTINVERT", 0x00550009, qRgb(255, 255, 255), qRgb(0, 0, 0)},
        {"NOTSRCCOPY", 0x00330008, qRgb(0x7F, 0x7F, 0x7F), qRgb(0x7F, 0x7F, 0x7F)},
        {"BLACKNESS", 0x00000042, qRgb(0, 0, 0), qRgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        Emf emf(100, 100);
        emf.solidBrush(1, 0x000000).nullPen().rectangle(0, 0, 50, 100);
        // The left half is black before the grey 0x80 bitmap covers everything with the case's
        // operation. AND gives 0x00 over black and 0x80 over white, OR gives 0x80 and 0xFF, and
        // XOR gives 0x80 and 0x7F. DSTINVERT ignores the grey and swaps black and white.
        // NOTSRCCOPY gives 0x7F on both halves and BLACKNESS 0.
        emf.raw(81, StretchDibits(Dib24(1, 1, grey, false), 0, 0, 100, 100, 1, 1, c.rop));
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(25, 50), c.expected) << c.what;
        EXPECT_EQ(image.pixel(75, 50), c.expectedOnWhite) << c.what;
    }
}

TEST(MetafileBitmaps, WmfStretchDibAndPatBlt) {
    const std::vector<QRgb> red = {qRgb(255, 0, 0)};
    const QByteArray dib = Dib24(1, 1, red, false);
    Writer stretch;
    // The size is 3 words of header and 11 of parameters, plus the DIB's 44 bytes as 22 words. The
    // parameters are the two-word operation, the usage, four source values and four destination
    // values. The destination is 40 wide and 20 high at (10, 10), so (30, 20) is red and (5, 5) is
    // untouched.
    stretch.u32(static_cast<std::uint32_t>(3 + 11 + dib.size() / 2)).u16(0x0F43);
    stretch.u32(0x00CC0020).u16(0).u16(1).u16(1).u16(0).u16(0);  // rop, usage, src h w y x
    stretch.u16(20).u16(40).u16(10).u16(10);                     // dest h w y x
    stretch.bytes(dib);
    // The DSTINVERT operation goes in as two words, low half first (0x0009, then 0x0055), over a
    // 30 by 30 area at (60, 60), so (75, 75) turns from white to black.
    const QByteArray wmf = Wmf()
                               .placeable(0, 0, 100, 100, 96)
                               .raw(stretch.data())
                               .rec(0x061D, {0x0009, 0x0055, 30, 30, 60, 60})  // DSTINVERT
                               .finish();
    const QImage image = Play(wmf);
    EXPECT_EQ(image.pixel(30, 20), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(75, 75), qRgb(0, 0, 0));  // white inverted
}

// ---------------------------------------------------------- pens, brushes

TEST(MetafilePens, StylesAndWidths) {
    const auto line = [](std::uint32_t style, int width) {
        Emf emf(200, 40);
        // Record 38 creates pen 1 with the style and width, and 37 selects it. Records 27 and 54
        // then run the line from (10, 20) to (190, 20).
        emf.rec(38, {1, static_cast<std::int32_t>(style), width, 0, 0}).rec(37, {1});
        emf.rec(27, {10, 20}).rec(54, {190, 20});
        return Play(emf.finish());
    };
    const auto darkRuns = [](const QImage& image, int y) {
        // Counts the runs of dark pixels along row y. Each step from light to dark starts a run,
        // so a solid line gives 1 and a dashed line one run per dash.
        int runs = 0;
        bool inRun = false;
        for (int x = 0; x < image.width(); ++x) {
            const bool dark = IsDark(image.pixel(x, y));
            if (dark && !inRun) ++runs;
            inRun = dark;
        }
        return runs;
    };
    EXPECT_EQ(darkRuns(line(0, 0), 20), 1);           // solid
    EXPECT_GT(darkRuns(line(1, 0), 20), 3);           // dashed
    EXPECT_GT(darkRuns(line(2, 0), 20), 10);          // dotted
    EXPECT_TRUE(IsWhite(line(5, 0).pixel(100, 20)));  // PS_NULL
    // Width 10 covers about rows 15 to 25, so rows 16 and 24 are ink. The width-0 line is a single
    // pixel thick and leaves row 16 white.
    const QImage wide = line(0, 10);
    EXPECT_TRUE(IsDark(wide.pixel(100, 16)));
    EXPECT_TRUE(IsDark(wide.pixel(100, 24)));
    EXPECT_TRUE(IsWhite(line(0, 0).pixel(100, 16)));
}

TEST(MetafileBrushes, HatchesShowTheBackgroundBetweenLines) {
    Emf emf(64, 64);
    // BS_HATCHED, black, HS_HORIZONTAL; opaque red background.
    emf.rec(25, {0x0000FF}).rec(18, {2});
    emf.rec(39, {1, 2, 0, 0}).rec(37, {1}).nullPen().rectangle(0, 0, 64, 64);
    const QImage image = Play(emf.finish());
    int black = 0, red = 0;
    // Along column 32, rows 8 to 55, the horizontal hatch lines give a few black pixels. The
    // opaque background fills the many rows between them in red.
    for (int y = 8; y < 56; ++y) {
        const QRgb p = image.pixel(32, y);
        if (IsDark(p)) ++black;
        if (qRed(p) > 200 && qGreen(p) < 60) ++red;
    }
    EXPECT_GT(black, 3);
    EXPECT_GT(red, 30);
}

// ------------------------------------------------------------- paths, arcs

TEST(MetafilePaths, FiguresStaySeparateAndFillRulesHold) {
    // Two closed squares in one path, stroked: nothing may join the end of
    // the first to the start of the second.
    Emf stroked(200, 100);
    // The pen is 3 pixels wide. Both squares are moved to, lined and closed (61) within one path
    // (59 to 60), and record 64 then strokes the path.
    stroked.rec(38, {1, 0, 3, 0, 0}).rec(37, {1});
    stroked.rec(59, {}).rec(27, {10, 10}).rec(54, {50, 10}).rec(54, {50, 50}).rec(54, {10, 50});
    stroked.rec(61, {}).rec(27, {150, 60}).rec(54, {190, 60}).rec(54, {190, 90});
    stroked.rec(54, {150, 90}).rec(61, {}).rec(60, {}).rec(64, {0, 0, 200, 100});
    const QImage lines = Play(stroked.finish());
    // (30, 10) is on the first square's top edge, and (170, 90) is on the second square's bottom
    // edge.
    EXPECT_TRUE(IsDark(lines.pixel(30, 10)));
    EXPECT_TRUE(IsDark(lines.pixel(170, 90)));
    EXPECT_TRUE(IsWhite(lines.pixel(80, 35)));  // on the line (10,10)-(150,60)
    EXPECT_TRUE(IsWhite(lines.pixel(30, 30)));  // stroked, not filled

    // Nested squares turning the same way: a hole with ALTERNATE, none with
    // WINDING.
    for (const int mode : {1, 2}) {
        Emf nested(200, 200);
        // Record 19 takes the fill mode. Polygons record 91 holds bounds, 2 polygons, 8 points,
        // counts of 4 and 4, then 16-bit x, y pairs. The outer square runs 20 to 180 and the inner
        // 60 to 140, both turning the same way.
        nested.rec(19, {mode}).solidBrush(1, 0).nullPen();
        Writer w;
        w.rect(0, 0, 200, 200).u32(2).u32(8).u32(4).u32(4);
        for (const int v :
             {20, 20, 180, 20, 180, 180, 20, 180, 60, 60, 140, 60, 140, 140, 60, 140}) {
            w.u16(static_cast<unsigned>(v));
        }
        nested.raw(91, w.data());
        const QImage image = Play(nested.finish());
        // (40, 100) lies between the squares and is dark either way. (100, 100) lies in the inner
        // square and is dark only with WINDING (2).
        EXPECT_TRUE(IsDark(image.pixel(40, 100))) << mode;
        EXPECT_EQ(IsDark(image.pixel(100, 100)), mode == 2) << mode;
    }
}

TEST(MetafileArcs, PiesAndChordsFollowTheArcDirection) {
    struct Case {
        const char* what;
        std::uint32_t type;  // PIE 47, CHORD 46
        int direction;       // AD_COUNTERCLOCKWISE 1, AD_CLOCKWISE 2
        QPoint end;
        std::vector<QPoint> dark, white;
    };
    const Case cases[] = {
        {"pie, counter-clockwise from 3 to 12 o'clock",
         47,
         1,
         {100, 0},
         {{150, 50}},
         {{50, 50}, {50, 150}, {150, 150}}},
        {"pie, clockwise from 3 to 12 o'clock",
         47,
         2,
         {100, 0},
         {{50, 50}, {50, 150}, {150, 150}},
         {{150, 50}}},
        {"chord, counter-clockwise from 3 to 9 o'clock",
         46,
         1,
         {0, 100},
         {{100, 40}},
         {{100, 160}}},
    };
    for (const Case& c : cases) {
        Emf emf(200, 200);
        emf.rec(57, {c.direction}).solidBrush(1, 0).nullPen();
        // The ellipse fills the whole picture and the arc starts at (200, 100), three o'clock.
        // Counter-clockwise to twelve o'clock gives only the upper-right quarter, around (150,
        // 50); clockwise gives the other three quarters. The chord to nine o'clock fills the upper
        // half.
        emf.rec(c.type, {0, 0, 200, 200, 200, 100, c.end.x(), c.end.y()});
        const QImage image = Play(emf.finish());
        for (const QPoint p : c.dark) EXPECT_TRUE(IsDark(image.pixel(p))) << c.what;
        for (const QPoint p : c.white) EXPECT_TRUE(IsWhite(image.pixel(p))) << c.what;
    }
}

// --------------------------------------------------- colours and objects

TEST(MetafileColours, MixModesPalettesAndObjects) {
    // R2_NOT and R2_XORPEN over a picture half black, half white.
    for (const int rop2 : {6, 7}) {
        Emf emf(100, 50);
        emf.solidBrush(1, 0).nullPen().rectangle(0, 0, 50, 50);
        // Record 20 sets the mix before a white rectangle covers both halves. NOT ignores the
        // colour and XOR with white inverts, so both turn the black half white and the white half
        // black.
        emf.rec(20, {rop2}).solidBrush(2, 0xFFFFFF).rectangle(0, 0, 100, 50);
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(25, 25), qRgb(255, 255, 255)) << rop2;
        EXPECT_EQ(image.pixel(75, 25), qRgb(0, 0, 0)) << rop2;
    }

    // PALETTEINDEX(1) of a selected palette of red and green.
    Emf palette(50, 50);
    // A palette of two entries, red then green, is created as object 1 and selected by record 48.
    // The brush colour 0x01000001 is the PALETTEINDEX(1) the comment names, the second entry, so
    // the fill is green.
    palette.rec(49, {1, 0x00020300, 0x000000FF, 0x0000FF00}).rec(48, {1});
    palette.solidBrush(2, 0x01000001).nullPen().rectangle(0, 0, 50, 50);
    EXPECT_EQ(Play(palette.finish()).pixel(25, 25), qRgb(0, 255, 0));

    // A selected object stays in use when deleted; a stock null brush
    // fills nothing; selecting an emptied slot changes nothing.
    Emf objects(100, 50);
    // Brush 1 is deleted (record 40) while selected, yet still paints the first rectangle. Stock
    // brush 0x80000005 then fills nothing. Selecting the emptied slot 1 leaves that null brush in
    // use, so the last rectangle stays white too.
    objects.solidBrush(1, 0).nullPen().rec(40, {1}).rectangle(0, 0, 30, 50);
    objects.rec(37, {static_cast<std::int32_t>(0x80000005)}).rectangle(35, 0, 65, 50);
    objects.rec(37, {1}).rectangle(70, 0, 100, 50);
    const QImage used = Play(objects.finish());
    EXPECT_TRUE(IsDark(used.pixel(15, 25)));
    EXPECT_TRUE(IsWhite(used.pixel(50, 25)));
    EXPECT_TRUE(IsWhite(used.pixel(85, 25)));
}

TEST(MetafileBrushes, PatternBrushesTileFromTheOrigin) {
    // CREATEDIBPATTERNBRUSHPT with a 2 x 2 tile: red, green over blue, white.
    const std::vector<QRgb> tile = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                    qRgb(255, 255, 255)};
    const QByteArray dib = Dib24(2, 2, tile, false);
    Writer colourBrush;
    // Record 94's payload is the handle 1, usage 0, then offsets and sizes. The DIB header sits at
    // byte 32 of the record (8 bytes of type and size plus six 32-bit values) and runs 40 bytes,
    // so the pixels start at 72.
    colourBrush.u32(1).u32(0).u32(32).u32(40).u32(72).u32(
        static_cast<std::uint32_t>(dib.size() - 40));
    colourBrush.bytes(dib);
    Emf colour(20, 20);
    colour.raw(94, colourBrush.data()).rec(37, {1}).nullPen().rectangle(0, 0, 20, 20);
    const QImage tiled = Play(colour.finish());
    // Tiled from the origin, every even column and even row gets the tile's top-left pixel: (4, 6)
    // is red, (5, 6) green, (4, 7) blue and (5, 7) white.
    EXPECT_EQ(tiled.pixel(4, 6), qRgb(255, 0, 0));
    EXPECT_EQ(tiled.pixel(5, 6), qRgb(0, 255, 0));
    EXPECT_EQ(tiled.pixel(4, 7), qRgb(0, 0, 255));
    EXPECT_EQ(tiled.pixel(5, 7), qRgb(255, 255, 255));

    // CREATEMONOBRUSH: 0 bits in the text colour, 1 bits in the background
    // colour, whatever the bitmap's own colours. Rows of 1010 1010.
    Writer mono;
    // The header here is 48 bytes, 40 plus a two-entry colour table, so the bits start at byte 80,
    // and 8 rows of 4 bytes make 32. Each row's first byte, 0xAA, is 1010 1010, so the leftmost
    // pixel is a 1 bit.
    mono.u32(1).u32(0).u32(32).u32(48).u32(80).u32(32);
    mono.u32(40).i32(8).i32(8).u16(1).u16(1).u32(0).u32(32).i32(0).i32(0).u32(2).u32(0);
    mono.u32(0x00FFFFFF).u32(0x00000000);  // a table that is the wrong way round
    for (int row = 0; row < 8; ++row) mono.u32(0xAA);
    Emf monoBrush(16, 16);
    // Record 24 sets the text colour to red and 25 sets the background to blue, the two colours
    // the expectations below use.
    monoBrush.rec(24, {0x0000FF}).rec(25, {0xFF0000});
    monoBrush.raw(93, mono.data()).rec(37, {1}).nullPen().rectangle(0, 0, 16, 16);
    const QImage twoColours = Play(monoBrush.finish());
    // The table's first colour (white here) marks the 0 bits: the first
    // pixel of a row is a 1 bit, in the background colour.
    EXPECT_EQ(twoColours.pixel(0, 3), qRgb(0, 0, 255));
    EXPECT_EQ(twoColours.pixel(1, 3), qRgb(255, 0, 0));

    // A WMF BS_PATTERN brush of a 1-bit DIB is monochrome too: a table of
    // two blacks makes every bit a 0 bit, in the text colour (not black).
    Writer pattern;
    // The record is 45 words: 3 of size and function, 2 of the values 3 and 0, 20 of the DIB
    // header, 4 of the colour table and 16 of the rows.
    pattern.u32(45).u16(0x0142).u16(3).u16(0);
    pattern.u32(40).i32(8).i32(8).u16(1).u16(1).u32(0).u32(32).i32(0).i32(0).u32(2).u32(0);
    pattern.u32(0).u32(0);
    for (int row = 0; row < 8; ++row) pattern.u32(0xAA);
    Wmf wmf;
    wmf.placeable(0, 0, 16, 16, 96).raw(pattern.data()).rec(0x012D, {0});
    // 0x0209 sets the text colour to red (low word 0x00FF), 0x0201 sets the other colour, and the
    // rectangle covers the 16-pixel box. Every bit is a 0 bit, so (5, 5) must be red.
    wmf.rec(0x0209, {0x00FF, 0}).rec(0x0201, {0xFF00, 0}).rec(0x041B, {16, 16, 0, 0});
    EXPECT_EQ(Play(wmf.finish()).pixel(5, 5), qRgb(255, 0, 0));
}

TEST(MetafileBitmaps, AlphaBlendAndGradients) {
    // A 2 x 1 premultiplied bitmap: transparent, then opaque red.
    Writer bits;
    // A 2 by 1 header of 32 bits a pixel with 8 bytes of image, followed by a transparent pixel
    // and then an opaque red one.
    bits.u32(40).i32(2).i32(1).u16(1).u16(32).u32(0).u32(8).i32(0).i32(0).u32(0).u32(0);
    bits.u32(0x00000000).u32(0xFFFF0000);
    for (const int constant : {255, 128}) {
        Writer w;
        w.rect(0, 0, 100, 50).i32(0).i32(0).i32(100).i32(50);
        // The constant alpha goes in the third byte beside the top byte's AC_SRC_ALPHA flag; the
        // loop tries 255 and 128.
        w.u32(0x01000000u | (static_cast<std::uint32_t>(constant) << 16));  // AC_SRC_ALPHA
        w.i32(0).i32(0).f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
        // After bounds, destination, the blend value, the source position, six transform floats, a
        // colour and the usage, the DIB header sits at byte 108 of the record and the pixels at
        // 148.
        w.u32(108).u32(40).u32(148).u32(8).i32(2).i32(1);
        w.bytes(bits.data());
        Emf emf(100, 50);
        emf.raw(114, w.data());
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(10, 25), qRgb(255, 255, 255)) << constant;
        const QRgb right = image.pixel(90, 25);
        EXPECT_EQ(qRed(right), 255) << constant;
        // With constant 128 the red pixel covers the white about half. Green and blue fall from
        // 255 to near 255 × (1 - 128/255), about 127, while red stays at 255.
        EXPECT_NEAR(qGreen(right), constant == 255 ? 0 : 127, 2) << constant;
    }

    // GRADIENT_FILL_RECT_H from red to blue.
    Writer g;
    // Writes bounds, 2 vertices, 1 rectangle and mode 0, the GRADIENT_FILL_RECT_H named above.
    // Each vertex is x, y and four 16-bit channels: red at 0xFF00 first, then blue at (100, 50).
    // The last two values pick vertices 0 and 1.
    g.rect(0, 0, 100, 50).u32(2).u32(1).u32(0);
    g.i32(0).i32(0).u16(0xFF00).u16(0).u16(0).u16(0);
    g.i32(100).i32(50).u16(0).u16(0).u16(0xFF00).u16(0);
    g.u32(0).u32(1);
    Emf gradient(100, 50);
    gradient.raw(118, g.data());
    const QImage shaded = Play(gradient.finish());
    EXPECT_GT(qRed(shaded.pixel(3, 25)), 230);
    EXPECT_GT(qBlue(shaded.pixel(96, 25)), 230);
    // Halfway across, red has fallen to about half of 255.
    EXPECT_NEAR(qRed(shaded.pixel(50, 25)), 128, 12);
}

TEST(MetafileRegions, WmfRegionsFillAndClip) {
    // CREATEREGION of one rectangle (10,10)-(50,50), scans and all.
    const QByteArray wmf =
        Wmf()
            .placeable(0, 0, 100, 100, 96)
            .rec(0x06FF, {0, 6, 0, 32, 1, 4, 10, 10, 50, 50, 2, 10, 50, 10, 50, 2})
            .rec(0x02FC, {0, 0, 0, 0})       // black brush: object 1
            .rec(0x0228, {0, 1})             // FILLREGION
            .rec(0x012C, {0})                // SELECTCLIPREGION
            .rec(0x02FC, {0, 0x00FF, 0, 0})  // red brush: object 2
            .rec(0x012D, {2})
            .rec(0x012D, {1})  // and the black one again, then red
            .rec(0x012D, {2})
            .rec(0x041B, {100, 100, 0, 0})
            .finish();
    // The region takes slot 0, the black brush slot 1 and, after the clip, the red brush slot 2.
    // The last rectangle covers the whole picture, but the clip keeps it to the region, where it
    // paints over the black fill.
    const QImage image = Play(wmf);
    EXPECT_EQ(image.pixel(30, 30), qRgb(255, 0, 0));  // clipped fill over the region
    EXPECT_TRUE(IsWhite(image.pixel(75, 75)));
}

TEST(MetafileStates, RestoreByNumberAndText) {
    // SaveDC twice with clips between; RestoreDC(1) goes back to the first.
    Emf emf(100, 100);
    // The first save comes before any clip, so RestoreDC(1) lifts both clips, and (80, 80),
    // outside them, is dark.
    emf.rec(33, {}).rec(30, {0, 0, 50, 50}).rec(33, {}).rec(30, {0, 0, 10, 10}).rec(34, {1});
    emf.solidBrush(1, 0).nullPen().rectangle(0, 0, 100, 100);
    EXPECT_TRUE(IsDark(Play(emf.finish()).pixel(80, 80)));

    // Opaque text fills its cell with the background colour; ETO_CLIPPED
    // keeps the ink inside its rectangle.
    Emf opaque(200, 80);
    // Record 25 sets the background to red, and 18 with 2 makes it opaque. Row 12 crosses the top
    // of the cell of "H" at (10, 10).
    opaque.font(1, -40, QStringLiteral("Arial")).rec(18, {2}).rec(25, {0x0000FF});
    opaque.text(10, 10, QStringLiteral("H"));
    const QImage cell = Play(opaque.finish());
    int red = 0;
    for (int x = 10; x < 40; ++x)
        red += qRed(cell.pixel(x, 12)) > 200 && qGreen(cell.pixel(x, 12)) < 60;
    EXPECT_GT(red, 5);

    Emf clipped(200, 80);
    clipped.font(1, -40, QStringLiteral("Arial")).rec(18, {1});
    // Options 0x4 with the box (0, 0)-(60, 80). Eight 40-pixel letters run far past x 60, but the
    // ink must not.
    clipped.text(10, 10, QStringLiteral("HHHHHHHH"), 0x4, 1, QRect(0, 0, 60, 80));
    const QRect ink = Ink(Play(clipped.finish()));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LE(ink.right(), 60);
}

TEST(MetafileText, AdvancedModeTurnsTextWithTheWorld) {
    // GM_ADVANCED: a quarter turn of the world turns the text with it.
    Emf emf(200, 200);
    // The quarter turn with the move stands the line of text upright; graphics mode 2 in the text
    // record is the GM_ADVANCED named above.
    emf.world(0, 1, -1, 0, 150, 20);
    emf.font(1, -30, QStringLiteral("Arial")).rec(18, {1});
    emf.text(0, 0, QStringLiteral("HHHHH"), 0, 2);
    const QRect ink = Ink(Play(emf.finish()));
    ASSERT_FALSE(ink.isEmpty());
    // Five letters in a row are much wider than they are tall, so a height over twice the width
    // shows the line was turned.
    EXPECT_GT(ink.height(), 2 * ink.width());
}

TEST(MetafileText, DrawsTheSameFromManyThreads) {
    // The batch run loads pictures in parallel; text shares one font cache.
    Emf emf(300, 60);
    emf.font(1, -24, QStringLiteral("Arial")).rec(18, {1});
    emf.text(5, 5, QStringLiteral("Quick brown fox \u00E9\u00E8 \u03B1\u03B2"));
    const QByteArray file = emf.finish();
    const QImage alone = Play(file);
    // Each thread writes only its own element. The jthreads join when the block ends, so every
    // result is complete before the comparisons.
    std::vector<QImage> results(4);
    {
        std::vector<std::jthread> threads;
        for (QImage& r : results) threads.emplace_back([&r, &file] { r = Play(file); });
    }
    for (const QImage& r : results) EXPECT_EQ(r, alone);
}

// ------------------------------------------------------ damaged records

TEST(MetafileDamage, EveryBadRecordEndsTheDrawingWithAReason) {
    struct Case {
        const char* what;
        QByteArray file;
        const char* reason;
    };
    Writer shortText;
    // Declares 500 characters but holds only two.
    shortText.rect(0, 0, 0, 0).u32(1).f32(0).f32(0).i32(0).i32(0).u32(500).u32(76).u32(0);
    shortText.rect(0, 0, 0, 0).u32(0).utf16(QStringLiteral("ab"));
    Writer loneSurrogate;
    loneSurrogate.rect(0, 0, 0, 0).u32(1).f32(0).f32(0).i32(0).i32(0).u32(1).u32(76).u32(0);
    // Holds one 0xDC00 unit, a low surrogate with no high one before it.
    loneSurrogate.rect(0, 0, 0, 0).u32(0).u16(0xDC00);
    Writer emfPlus;
    // An EMF+ comment of 16 bytes whose one record declares 4000 bytes.
    emfPlus.u32(16).u32(0x2B464D45).u16(0x4001).u16(0).u32(4000).u32(0);
    // Each EMF's first record starts at offset 88, right after the header, and a placeable WMF's
    // first record starts at 40. The points record is 8 bytes of type and size plus seven fields,
    // 36 bytes, yet declares 1000 points.
    const Case cases[] = {
        {"emf record past the end", Emf().lying(43, 4096, QByteArray(16, '\0')).finish(),
         "has a record at offset 88 that reaches past the end of the file"},
        {"emf record shorter than its header", Emf().lying(43, 4, QByteArray(16, '\0')).finish(),
         "reaches past the end of the file (4 bytes declared"},
        {"emf record too short for its fields", Emf().rec(43, {0, 0}).finish(),
         "record 43 at offset 88: a value reaches past the end of its record"},
        {"emf points past the record", Emf().rec(3, {0, 0, 10, 10, 1000, 1, 1}).finish(),
         "has 1000 points in a record of 36 bytes"},
        {"emf text past the record", Emf().raw(84, shortText.data()).finish(),
         "has a text of 500 characters that reaches past its record"},
        {"emf text that is not UTF-16", Emf().raw(84, loneSurrogate.data()).finish(),
         "has a text that is not valid UTF-16"},
        {"emf unknown record type", Emf().rec(250, {}).finish(),
         "has a record of unknown type 250"},
        {"emf restore without save", Emf().rec(34, {-1}).finish(),
         "restores drawing state -1 of 0 saved"},
        {"emf object outside the table", Emf(10, 10, 4).rec(37, {9}).finish(),
         "names object 9 of a table of 4"},
        {"emf damaged EMF+ record", Emf().raw(70, emfPlus.data()).finish(),
         "has a damaged EMF+ record 1 (type 0x4001, 4000 bytes"},
        {"wmf record past the end",
         Wmf().placeable(0, 0, 10, 10, 96).raw(QByteArray("\x00\x10\x00\x00\x1b\x04", 6)).finish(),
         "has a record at offset 40 that reaches past the end of the file"},
        {"wmf record of no length",
         Wmf().placeable(0, 0, 10, 10, 96).raw(QByteArray("\x01\x00\x00\x00\x1b\x04", 6)).finish(),
         "has a record of 2 bytes at offset 40"},
        {"wmf polygon past its record",
         Wmf().placeable(0, 0, 10, 10, 96).rec(0x0324, {50, 1, 1}).finish(),
         "record 0x0324 at offset 40: has 50 points in a record with room for 1"},
        {"wmf header of the wrong size",
         QByteArray("\x01\x00\x05\x00\x00\x03", 6) + QByteArray(30, '\0'),
         "has an unknown header (type 1, 5 words)"},
    };
    for (const Case& c : cases) {
        const std::string failure = FailureOf([&] {
            // Only the EMF builder's files start with the 32-bit value 1. A WMF header starts with
            // the 16-bit value 1 followed by its size, so those files go to the WMF loader.
            LoadMetafile(c.file,
                         c.file.startsWith(QByteArray("\x01\x00\x00\x00", 4)) ? PictureFormat::Emf
                                                                              : PictureFormat::Wmf,
                         14, QStringLiteral("x.mf"));
        });
        // rfind at position 0 returns 0 only when the failure starts with that text.
        EXPECT_EQ(failure.rfind("Invalid picture (x.mf is damaged or of an unsupported kind: ", 0),
                  0u)
            << c.what << ": " << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
    }
}

// What playing a metafile gives: its picture, or the failure's text.
struct Played {
    QImage image;
    // Holds "(no failure)" when the load succeeds, as the tests compare.
    std::string failure;
};
// Copies only the picture's own imageWidth by imageHeight from the canvas, so images of two loads
// compare equal whatever the canvas holds beyond them. If the load fails before the image is made,
// it stays null.
Played PlayAs(const QByteArray& bytes, PictureFormat format, const QString& name) {
    Played played;
    played.failure = FailureOf([&] {
        const Picture p = LoadMetafile(bytes, format, 0, name);
        played.image = QImage(p.imageWidth, p.imageHeight, QImage::Format_RGB32);
        for (int y = 0; y < p.imageHeight; ++y) {
            for (int x = 0; x < p.imageWidth; ++x)
                played.image.setPixel(x, y, p.canvas.pixel(x, y));
        }
    });
    return played;
}

// A metafile cut short anywhere before the end of its end record is
// refused, never drawn in part or blank; bytes after the end record, and a
// header that declares a few bytes more than the file holds, are let be.
TEST(MetafileDamage, FilesCutShortAnywhereAreRefused) {
    // Each sample is checked cut at every length from 0 to one byte short of whole. It is then
    // checked with its end record cut off (20 bytes for EMF, 6 for WMF), and finally with 100
    // bytes added.
    Emf emf(60, 40);
    emf.solidBrush(1, 0x0000FF).nullPen().rectangle(5, 5, 40, 30);
    emf.rec(38, {2, 0, 3, 0, 0}).rec(37, {2}).rec(27, {0, 39}).rec(54, {59, 0});
    Emf plusOnly(60, 40);
    Plus().fillRect(10, 10, 30, 20).into(plusOnly);
    const QByteArray wmfBody = Wmf()
                                   .rec(0x02FC, {0, 0xFF, 0, 0})  // CREATEBRUSHINDIRECT
                                   .rec(0x012D, {0})
                                   .rec(0x041B, {30, 40, 5, 5})  // RECTANGLE
                                   .rec(0x0325, {2, 0, 39, 59, 0})
                                   .finish();
    const QByteArray placeable = Wmf()
                                     .placeable(0, 0, 60, 40, 96)
                                     .rec(0x02FC, {0, 0xFF, 0, 0})
                                     .rec(0x012D, {0})
                                     .rec(0x041B, {30, 40, 5, 5})
                                     .finish();
    struct Sample {
        const char* file;
        QByteArray bytes;
        PictureFormat format;
        int endRecord;  // its size in bytes
    };
    const Sample samples[] = {
        {"drawing.emf", emf.finish(), PictureFormat::Emf, 20},
        {"plus.emf", plusOnly.finish(), PictureFormat::Emf, 20},
        {"plain.wmf", wmfBody, PictureFormat::Wmf, 6},
        {"placeable.wmf", placeable, PictureFormat::Wmf, 6},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        const QString name = QString::fromLatin1(s.file);
        const Played whole = PlayAs(s.bytes, s.format, name);
        ASSERT_EQ(whole.failure, "(no failure)");
        // Every refusal begins with the file's name and a space, whatever its reason.
        const std::string refusal = std::string("Invalid picture (") + s.file + " ";
        for (qsizetype cut = 0; cut < s.bytes.size(); ++cut) {
            const Played part = PlayAs(s.bytes.left(cut), s.format, name);
            ASSERT_TRUE(part.failure.starts_with(refusal))
                << "cut to " << cut << ": " << part.failure;
        }
        // Cut just before the end record: the message says so.
        const std::string cutShort =
            PlayAs(s.bytes.left(s.bytes.size() - s.endRecord), s.format, name).failure;
        EXPECT_NE(cutShort.find("is cut short: its records stop at byte"), std::string::npos)
            << cutShort;

        // Bytes after the end record change nothing.
        const Played longer = PlayAs(s.bytes + QByteArray(100, '\x55'), s.format, name);
        ASSERT_EQ(longer.failure, "(no failure)");
        EXPECT_EQ(longer.image, whole.image);
    }

    // Headers that declare more than the file holds, the end record there:
    // drawn (some writers count a placeable header in the size).
    const auto declare = [](QByteArray bytes, int at, std::uint32_t size) {
        // Overwrites the 32-bit size at `at` without changing the file's length.
        bytes.replace(at, 4, Writer().u32(size).data());
        return bytes;
    };
    const QByteArray emfOverDeclared =
        declare(emf.finish(), 48, static_cast<std::uint32_t>(emf.finish().size() + 64));
    // The WMF size is set to the whole file in words. That is 11 words more than the standard
    // header and records, as if it counted the 22-byte placeable header. The EMF size is set 64
    // bytes too high.
    const QByteArray wmfOverDeclared =
        declare(placeable, 22 + 6, static_cast<std::uint32_t>(placeable.size() / 2));
    for (const auto& [bytes, format, endRecord] :
         {std::tuple{emfOverDeclared, PictureFormat::Emf, 20},
          std::tuple{wmfOverDeclared, PictureFormat::Wmf, 6}}) {
        EXPECT_EQ(PlayAs(bytes, format, QStringLiteral("x.mf")).failure, "(no failure)");
        // Without their end records they are refused as cut short.
        EXPECT_NE(PlayAs(bytes.left(bytes.size() - endRecord), format, QStringLiteral("x.mf"))
                      .failure.find("is cut short"),
                  std::string::npos);
    }
    // The end record missing from a file whose header declares no more than
    // it holds.
    const QByteArray noEnd = declare(placeable.left(placeable.size() - 6), 22 + 6,
                                     static_cast<std::uint32_t>(placeable.size() - 22 - 6) / 2);
    // The size is set to exactly what remains, (size - 22 - 6) / 2 words, so the file is whole by
    // its header yet lacks the 6-byte end record.
    EXPECT_NE(PlayAs(noEnd, PictureFormat::Wmf, QStringLiteral("x.wmf"))
                  .failure.find("has no end record"),
              std::string::npos);
}

// The metafiles of the corpus, cut at many places: each cut is refused, or,
// where only bytes after the end record are gone, draws the whole picture.
TEST(MetafileCorpus, FilesCutShortAreRefusedOrWhole) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    int refused = 0, cuts = 0;
    for (const char* folder : {"wmf", "emf"}) {
        const QDir dir(corpus + QLatin1Char('/') + QLatin1String(folder));
        for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(file.toStdString());
            const QByteArray bytes = testing::ReadAll(dir.filePath(file));
            const PictureFormat format = SniffFormat(bytes);
            const Played whole = PlayAs(bytes, format, file);
            ASSERT_EQ(whole.failure, "(no failure)");
            const qsizetype n = bytes.size();
            // Eight cuts fall at fixed fractions and near the end, where the end record lies. A
            // cut that loads must give exactly the whole picture.
            for (const qsizetype cut :
                 {n / 13, n / 4, n / 2, 3 * n / 4, 9 * n / 10, n - 20, n - 6, n - 1}) {
                const Played part = PlayAs(bytes.left(cut), format, file);
                ++cuts;
                if (part.failure == "(no failure)") {
                    EXPECT_EQ(part.image, whole.image) << "drawn in part when cut to " << cut;
                } else {
                    ++refused;
                    EXPECT_TRUE(part.failure.starts_with("Invalid picture (" + file.toStdString() +
                                                         " is damaged or of an unsupported kind"))
                        << part.failure;
                }
            }
        }
    }
    // Only a file with bytes after its end record can lose some unharmed.
    EXPECT_GE(refused, cuts - 8);
}

TEST(MetafileDamage, ValidEmfPlusCommentsArePassedOver) {
    Writer comment;
    // Length 32: the identifier plus a 28-byte header record whose flags 1 mark a dual file, so
    // the plain records that follow are drawn.
    comment.u32(4 + 12 + 16).u32(0x2B464D45);
    comment.u16(0x4001).u16(1).u32(28).u32(16).u32(0xDBC01001).u32(0).u32(96).u32(96);
    Emf emf(50, 50);
    emf.raw(70, comment.data()).solidBrush(1, 0).nullPen().rectangle(0, 0, 50, 50);
    EXPECT_TRUE(IsDark(Play(emf.finish()).pixel(25, 25)));
}

TEST(MetafileEmfPlus, ShapesTransformsClipsAndObjectsOfAnEmfPlusOnlyFile) {
    // A triangle path of three points; solidRed has the same bytes as Plus::Solid().
    const QByteArray triangle = Plus::Path({{10, 10}, {90, 10}, {10, 90}});
    const QByteArray solidRed = Writer().u32(0xDBC02002).u32(0).u32(0xFFFF0000).data();
    struct Case {
        const char* what;
        std::function<void(Plus&)> records;
        QPoint red, white;
    };
    const Case cases[] = {
        {"rectangle of a colour", [](Plus& p) { p.fillRect(10, 10, 30, 30); }, QPoint(25, 25),
         QPoint(60, 60)},
        {"path object filled by a brush object",
         [&](Plus& p) {
             // In each 0x4008 object record, the flags' high byte gives the kind of object and the
             // low byte its slot. The kinds match the builders used in these cases: 0x01 brush,
             // 0x02 pen, 0x03 path, 0x04 region, 0x05 image, 0x06 font, 0x07 the centred layout.
             // Here 0x4014 fills path 5 with brush 2.
             p.rec(0x4008, 0x0100 | 2, solidRed).rec(0x4008, 0x0300 | 5, triangle);
             p.rec(0x4014, 5, Writer().u32(2).data());
         },
         QPoint(20, 20), QPoint(80, 80)},
        {"ellipse, 16-bit rectangle",
         [](Plus& p) {
             // 0xC000 adds 16-bit coordinates to the inline colour. The ellipse sits in the box 10
             // to 90, and its corner (13, 13) lies outside it.
             p.rec(0x400E, 0xC000, Writer().u32(0xFFFF0000).u16(10).u16(10).u16(80).u16(80).data());
         },
         QPoint(50, 50), QPoint(13, 13)},
        {"polygon of relative points",
         [](Plus& p) {
             // (20,20), then (+60,0) and (-48,+60) in 7-bit steps.
             Writer w;
             // 0x50 is 80 read as a 7-bit signed step, 80 - 128 = -48, so the points are (20, 20),
             // (80, 20) and (32, 80). The edge to (32, 80) crosses y 70 at x 30, so (20, 70) lies
             // outside.
             w.u32(0xFFFF0000).u32(3).u8(20).u8(20).u8(60).u8(0).u8(0x50).u8(0x3C);
             p.rec(0x400C, 0x8800, w.data());
         },
         QPoint(40, 30), QPoint(20, 70)},
        {"translated and scaled world",
         [](Plus& p) {
             // The expected pixels place the fill at 50 to 70, so the scale applies to the shape
             // and the translation after it.
             p.rec(0x402D, 0, Writer().f32(50).f32(50).data());
             p.rec(0x402E, 0, Writer().f32(2).f32(2).data());
             p.fillRect(0, 0, 10, 10);
         },
         QPoint(65, 65), QPoint(45, 45)},
        {"page in millimetres",
         [](Plus& p) {
             // Flags 6 is the millimetre unit the case names, at scale 1, so 10 mm is 10 × 96 /
             // 25.4 = 37.8 pixels.
             p.rec(0x4030, 6, Writer().f32(1).data());
             p.fillRect(10, 10, 5, 5);  // 37.8 to 56.7 pixels
         },
         QPoint(47, 47), QPoint(30, 30)},
        {"clip rectangle, then excluded",
         [](Plus& p) {
             p.rec(0x4032, 0x0000, Writer().f32(0).f32(0).f32(50).f32(100).data());
             // Flags 0 replaces the clip with x 0 to 50, and 0x0400 takes the 20-pixel square out
             // of it. So (10, 10) stays white and (30, 50) is red.
             p.rec(0x4032, 0x0400, Writer().f32(0).f32(0).f32(20).f32(20).data());
             p.fillRect(0, 0, 100, 100);
         },
         QPoint(30, 50), QPoint(10, 10)},
        {"saved state restored",
         [](Plus& p) {
             // Save and restore name the same state, 7, so the translation by 60 is undone before
             // the fill.
             p.rec(0x4025, 0, Writer().u32(7).data());
             p.rec(0x402D, 0, Writer().f32(60).f32(60).data());
             p.rec(0x4026, 0, Writer().u32(7).data());
             p.fillRect(0, 0, 20, 20);
         },
         QPoint(10, 10), QPoint(70, 70)},
        {"object continued over two records",
         [&](Plus& p) {
             const auto total = static_cast<std::uint32_t>(triangle.size());
             // The continued flag 0x8000 marks the object records. Each piece begins with the
             // 40-byte total, and the path is split after 20 bytes. The fill gives its colour
             // inline, with flag 0x8000, and names path 1.
             p.rec(0x4008, 0x8000 | 0x0300 | 1,
                   Writer().u32(total).bytes(triangle.left(20)).data());
             p.rec(0x4008, 0x8000 | 0x0300 | 1, Writer().u32(total).bytes(triangle.mid(20)).data());
             p.rec(0x4014, 0x8000 | 1, Writer().u32(0xFFFF0000).data());
         },
         QPoint(20, 20), QPoint(80, 80)},
        {"thick pen",
         [](Plus& p) {
             p.rec(0x4008, 0x0200 | 3, Plus::Pen(10));
             // Pen 3, 10 pixels wide, draws from (10, 50) to (90, 50), covering rows 45 to 55, so
             // (50, 53) is ink and (50, 60) is not.
             p.rec(0x400D, 3, Writer().u32(2).f32(10).f32(50).f32(90).f32(50).data());
         },
         QPoint(50, 53), QPoint(50, 60)},
        {"dashed pen: 12 pixels on, 4 off",
         [](Plus& p) {
             p.rec(0x4008, 0x0200 | 3, Plus::Pen(4, 1));
             // The line crosses the picture at y 50: (6, 50) falls in the first 12-pixel dash and
             // (14, 50) in the gap after it.
             p.rec(0x400D, 3, Writer().u32(2).f32(0).f32(50).f32(100).f32(50).data());
         },
         QPoint(6, 50), QPoint(14, 50)},
        {"clip to a region: a square with a hole",
         [](Plus& p) {
             // Operation 4 of the whole square and the 50-pixel square at (25, 25) leaves a hole,
             // so (50, 50) stays white; 0x4034 clips to region 4.
             p.rec(0x4008, 0x0400 | 4, Plus::Region(4, {0, 0, 100, 100}, {25, 25, 50, 50}));
             p.rec(0x4034, 0x0000 | 4, {});
             p.fillRect(0, 0, 100, 100);
         },
         QPoint(10, 10), QPoint(50, 50)},
        {"filled region: two squares",
         [](Plus& p) {
             p.rec(0x4008, 0x0400 | 4, Plus::Region(2, {0, 0, 30, 30}, {60, 60, 30, 30}));
             // Operation 2 joins the squares at 0 to 30 and 60 to 90, and (45, 45) lies between
             // them.
             p.rec(0x4013, 0x8000 | 4, Writer().u32(0xFFFF0000).data());
         },
         QPoint(75, 75), QPoint(45, 45)},
        {"bitmap stretched onto a rectangle",
         [](Plus& p) {
             p.rec(0x4008, 0x0500 | 6, Plus::Image());
             // The whole 2 by 2 image, source (0, 0, 2, 2), goes onto the 40-pixel destination at
             // (20, 20), covering 20 to 60.
             p.rec(0x401A, 6,
                   Writer()
                       .u32(0xFFFFFFFF)
                       .i32(2)
                       .f32(0)
                       .f32(0)
                       .f32(2)
                       .f32(2)
                       .f32(20)
                       .f32(20)
                       .f32(40)
                       .f32(40)
                       .data());
         },
         QPoint(40, 40), QPoint(10, 10)},
        {"bitmap placed by three points",
         [](Plus& p) {
             p.rec(0x4008, 0x0500 | 6, Plus::Image());
             // The three points are the top-left (50, 10), top-right (90, 10) and bottom-left (50,
             // 50) corners. They place the image on 50 to 90 across and 10 to 50 down.
             p.rec(0x401B, 6,
                   Writer()
                       .u32(0xFFFFFFFF)
                       .i32(2)
                       .f32(0)
                       .f32(0)
                       .f32(2)
                       .f32(2)
                       .u32(3)
                       .f32(50)
                       .f32(10)
                       .f32(90)
                       .f32(10)
                       .f32(50)
                       .f32(50)
                       .data());
         },
         QPoint(70, 30), QPoint(30, 30)},
        {"linear gradient from red",
         [](Plus& p) {
             Writer w;
             // A linear gradient brush from red to blue over 0 to 100 goes in slot 2. The fill
             // uses flags 0 and gives the slot where fillRect gives a colour. Its rectangle is 50
             // high, so (50, 75) below it stays white.
             w.u32(0xDBC02002).u32(4).u32(0).u32(4).f32(0).f32(0).f32(100).f32(100);
             w.u32(0xFFFF0000).u32(0xFF0000FF).u32(0).u32(0);
             p.rec(0x4008, 0x0100 | 2, w.data());
             p.rec(0x400A, 0, Writer().u32(2).u32(1).f32(0).f32(0).f32(100).f32(50).data());
         },
         QPoint(3, 25), QPoint(50, 75)},
        // Angles turn clockwise from three o'clock, as y grows downwards.
        {"pie of the lower right quarter",
         [](Plus& p) {
             // Start 0 and sweep 90 over the box 0 to 100 give the quarter from three to six
             // o'clock.
             p.rec(0x4010, 0x8000,
                   Writer().u32(0xFFFF0000).f32(0).f32(90).f32(0).f32(0).f32(100).f32(100).data());
         },
         QPoint(70, 70), QPoint(70, 30)},
        {"closed cardinal curve",
         [](Plus& p) {
             // A curve of tension 0.5 through the four corners of the square 20 to 80; the centre
             // is filled and (3, 3) lies outside.
             p.rec(0x4016, 0x8000,
                   Writer()
                       .u32(0xFFFF0000)
                       .f32(0.5f)
                       .u32(4)
                       .f32(20)
                       .f32(20)
                       .f32(80)
                       .f32(20)
                       .f32(80)
                       .f32(80)
                       .f32(20)
                       .f32(80)
                       .data());
         },
         QPoint(50, 50), QPoint(3, 3)},
        {"container maps its source onto its destination",
         [](Plus& p) {
             // The destination at (50, 50) of size 50 and the source 0 to 100 halve the
             // container's drawing and move it to 50. So the fill 0 to 40 lands on 50 to 70, and
             // 0x4029 ends container 1.
             p.rec(0x4027, 0x0200,
                   Writer()
                       .f32(50)
                       .f32(50)
                       .f32(50)
                       .f32(50)
                       .f32(0)
                       .f32(0)
                       .f32(100)
                       .f32(100)
                       .u32(1)
                       .data());
             p.fillRect(0, 0, 40, 40);
             p.rec(0x4029, 0, Writer().u32(1).data());
         },
         QPoint(60, 60), QPoint(80, 80)},
    };
    for (const Case& c : cases) {
        Emf emf(100, 100);
        Plus plus;
        c.records(plus);
        // Each case ends with a 0x4002 record without data before its comment goes into the EMF.
        plus.rec(0x4002, 0, {}).into(emf);
        const QImage image = Play(emf.finish());
        const QRgb red = image.pixel(c.red);
        EXPECT_TRUE(qRed(red) > 200 && qGreen(red) < 60 && qBlue(red) < 60) << c.what;
        EXPECT_TRUE(IsWhite(image.pixel(c.white))) << c.what;
    }

    // Text in a font object: its ink inside the layout rectangle, centred.
    Writer font;
    // A font object of size 30 with an 11-character face name.
    font.u32(0xDBC02002).f32(30).u32(2).u32(0).u32(0).u32(11).utf16(QStringLiteral("DejaVu Sans"));
    Writer centred;
    centred.u32(0xDBC02002).u32(0).u32(0).u32(1).u32(1).u32(0).u32(0).f32(0).i32(0).f32(0);
    centred.f32(0).f32(0).i32(0).i32(0).i32(0);
    Writer text;
    // Inline red, format object 7, two characters and the layout box 0 to 100. The centred format
    // puts the ink's centre near (50, 50).
    text.u32(0xFFFF0000).u32(7).u32(2).f32(0).f32(0).f32(100).f32(100).utf16(QStringLiteral("HH"));
    Emf withText(100, 100);
    Plus()
        .rec(0x4008, 0x0600 | 1, font.data())
        .rec(0x4008, 0x0700 | 7, centred.data())
        .rec(0x401C, 0x8000 | 1, text.data())
        .into(withText);
    const QRect ink = Ink(Play(withText.finish()));
    EXPECT_TRUE(ink.width() > 20 && ink.height() > 15) << ink.width() << "x" << ink.height();
    EXPECT_NEAR(ink.center().x(), 50, 4);
    EXPECT_NEAR(ink.center().y(), 50, 6);

    // A dual file carries its drawing as plain records too: those are drawn.
    Emf dual(100, 100);
    // In a dual file the EMF+ fill of the whole picture is not drawn; only the plain black half
    // is, so (75, 50) stays white.
    Plus(true).fillRect(0, 0, 100, 100).into(dual);
    dual.solidBrush(1, 0).nullPen().rectangle(0, 0, 50, 100);
    const QImage image = Play(dual.finish());
    EXPECT_TRUE(IsDark(image.pixel(25, 50)));
    EXPECT_TRUE(IsWhite(image.pixel(75, 50)));
}

TEST(MetafileEmfPlus, DamagedOrHostileRecordsAreRefusedWithAReason) {
    const QByteArray triangle = Plus::Path({{10, 10}, {90, 10}, {10, 90}});
    // The header value and 0, followed by 200 nested nodes.
    QByteArray nested = Writer().u32(0xDBC02002).u32(0).data();
    for (int i = 0; i < 200; ++i) nested += Writer().u32(1).data();  // intersections all the way
    // A star whose 3000 edges each cross most rows of the picture.
    std::vector<QPointF> star;
    for (int i = 0; i < 3000; ++i) {
        // Radii alternate between 10 and 45 about (50, 50), with 2.4 radians between points, so
        // successive edges run back and forth across the picture.
        const double r = i % 2 ? 45 : 10;
        star.emplace_back(50 + r * std::cos(i * 2.4), 50 + r * std::sin(i * 2.4));
    }
    const QByteArray starPath = Plus::Path(star);
    struct Case {
        const char* what;
        std::function<void(Plus&)> records;
        const char* reason;
    };
    const Case cases[] = {
        {"record past its comment",
         [](Plus& p) { p.rec(0x400A, 0x8000, Writer().u32(0).u32(0).data(), 4000); },
         "has a damaged EMF+ record 2 (type 0x400a, 4000 bytes"},
        {"object outside the table",
         [](Plus& p) { p.rec(0x4014, 0x8000 | 70, Writer().u32(0xFF000000).data()); },
         "names EMF+ object 70 of a table of 64"},
        {"path with fewer points than it counts",
         [&](Plus& p) {
             p.rec(0x4008, 0x0300, Plus::Path({{1, 1}, {2, 2}}, 100));
         },
         "EMF+ record 2 (type 0x4008 at offset 32 of its comment): has 100 points in"},
        {"continued object longer than declared",
         [&](Plus& p) { p.rec(0x4008, 0x8300, Writer().u32(8).bytes(triangle).data()); },
         "continued past the 8 bytes it declares"},
        {"rectangles past the record",
         [](Plus& p) { p.rec(0x400A, 0x8000, Writer().u32(0).u32(50).data()); },
         "has 50 rectangles past its record"},
        {"bitmap pixels past the record",
         [](Plus& p) { p.rec(0x4008, 0x0500, Plus::Image(0xFF000000, 8, 100)); },
         "has image pixels that reach past their record"},
        {"brush of an unknown type",
         [](Plus& p) { p.rec(0x4008, 0x0100, Writer().u32(0xDBC02002).u32(9).u32(0).data()); },
         "has a brush of unknown type 9"},
        {"clip combined from a crowded shape over and over",
         [&](Plus& p) {
             // The star goes in as path 1, then 400 records combine it into the clip with flag
             // 0x0200.
             p.rec(0x4008, 0x0301, starPath);
             for (int i = 0; i < 400; ++i) p.rec(0x4033, 0x0200 | 1, {});
         },
         "has clip shapes too complex to draw"},
        {"region nested without end", [&](Plus& p) { p.rec(0x4008, 0x0400, nested); },
         "has a region of too many parts"},
    };
    for (const Case& c : cases) {
        Emf emf(100, 100);
        Plus plus;
        c.records(plus);
        // Unlike the drawing cases, no 0x4002 record follows the case's records.
        plus.into(emf);
        const std::string failure = FailureOf(
            [&] { LoadMetafile(emf.finish(), PictureFormat::Emf, 0, QStringLiteral("x.emf")); });
        EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
    }
}

// ------------------------------------------------------ work of strokes

using metafile::CostOfStroke;
using metafile::DashSpacing;
using metafile::FillCost;

// A zigzag of `count` points across the picture's width, between rows `top`
// and `bottom`.
std::vector<QPointF> Zigzag(int count, int width, int top, int bottom) {
    // x steps by width / count and y alternates between top and bottom. Zigzag(4, 400, 0, 400)
    // gives (0, 0), (100, 400), (200, 0) and (300, 400).
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i) {
        points.emplace_back(static_cast<double>(i) * width / count, i % 2 ? bottom : top);
    }
    return points;
}

QPainterPath Line(const std::vector<QPointF>& points) {
    // An open path of lines from the first point through each of the others.
    QPainterPath path(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    return path;
}

// A stroke is charged the pixels its pen covers and the rows its outline's
// edges cross, as a fill of that outline would be.
TEST(MetafileWork, StrokesAreChargedTheOutlineTheirPenCovers) {
    const QRectF picture(0, 0, 1000, 1000);
    const QPainterPath across = Line({{100, 500}, {900, 500}});
    const QPainterPath outside = Line({{100, -500}, {900, -500}});
    const QPainterPath zigzag = Line(Zigzag(400, 1000, 0, 1000));

    // The line lies 800 pixels inside the picture, so a one-pixel pen is charged about those 800
    // pixels.
    const FillCost thin = CostOfStroke(across, 1, picture);
    EXPECT_GE(thin.work, 800);  // the pixels it lights
    EXPECT_LT(thin.work, 1000);
    EXPECT_FALSE(thin.crowded);

    // Wider pens cost at least their area, more the wider.
    double previous = thin.work;
    for (const double width : {3.0, 20.0, 200.0}) {
        SCOPED_TRACE(width);
        const FillCost wide = CostOfStroke(across, width, picture);
        EXPECT_GE(wide.work, 800 * width);
        EXPECT_GT(wide.work, previous);
        EXPECT_FALSE(wide.crowded);
        previous = wide.work;
        // The same line off the picture covers none of it.
        EXPECT_LE(CostOfStroke(outside, width, picture).work + 800 * width, wide.work);
    }

    // A zigzag's outline crowds every row: drawn unsmoothed. With a pen as
    // wide as the picture each of its segments covers all of it.
    EXPECT_TRUE(CostOfStroke(zigzag, 5, picture).crowded);
    // With a 2000-pixel pen on a 1000 by 1000 picture, each of the 399 segments is charged the
    // whole picture: at least 399 million.
    const FillCost huge = CostOfStroke(zigzag, 2000, picture);
    EXPECT_TRUE(huge.crowded);
    EXPECT_GE(huge.work, 399 * picture.width() * picture.height());
    // A pen of a pixel is drawn point by point: never crowded.
    EXPECT_FALSE(CostOfStroke(zigzag, 1, picture).crowded);

    // Every dash of a dashed pen is a piece of the outline, with four edges
    // more than a solid line has.
    QPen dashed(Qt::black, 3);
    // A solid pen has a dash spacing of 0.
    EXPECT_EQ(DashSpacing(dashed, 3), 0);
    const double solid = CostOfStroke(across, 3, picture).work;
    for (const qreal gap : {8.0, 2.0, 0.5}) {
        SCOPED_TRACE(gap);
        dashed.setDashPattern({gap, gap});
        const double spacing = DashSpacing(dashed, 3);
        EXPECT_GT(spacing, 0);
        // The bound charges each of the 800 / spacing dashes four edges at 128 apiece above the
        // solid line's cost.
        EXPECT_GT(CostOfStroke(across, 3, picture, spacing).work, solid + 800 / spacing * 4 * 128);
    }
}

// Lines drawn with wide pens, in each kind of file: a zigzag of many points
// is refused like an over-budget fill; one of a few hundred is drawn, and
// drawn unsmoothed, at the cost of its outline's edges; thin and ordinary
// lines draw as ever.
TEST(MetafileWork, WidePenZigzagsAreChargedTheirOutline) {
    const auto wmf = [](int pen, const std::vector<QPointF>& points) {
        Writer polyline;
        // 4 + 2n words: 3 of size and function, one of the count and two for each point.
        polyline.u32(static_cast<std::uint32_t>(4 + 2 * points.size())).u16(0x0325);
        polyline.u16(static_cast<unsigned>(points.size()));
        for (const QPointF p : points) {
            polyline.u16(static_cast<unsigned>(p.x())).u16(static_cast<unsigned>(p.y()));
        }
        // 0x02FA creates the pen with the width as its second value; 400 units at 96 an inch make
        // 400 pixels.
        return Wmf()
            .placeable(0, 0, 400, 400, 96)
            .rec(0x02FA, {0, pen, 0, 0, 0})
            .rec(0x012D, {0})
            .raw(polyline.data())
            .finish();
    };
    const auto emf = [](int pen, const std::vector<QPointF>& points) {
        Writer polyline;
        // Record 87 holds bounds, the count and 16-bit points.
        polyline.rect(0, 0, 400, 400).u32(static_cast<std::uint32_t>(points.size()));
        for (const QPointF p : points) {
            polyline.u16(static_cast<unsigned>(p.x())).u16(static_cast<unsigned>(p.y()));
        }
        Emf file(400, 400);
        file.rec(38, {1, 0, pen, 0, 0}).rec(37, {1}).raw(87, polyline.data());
        return file.finish();
    };
    const auto plus = [](float pen, const std::vector<QPointF>& points) {
        Emf file(400, 400);
        Plus records;
        Writer black;  // a pen of `pen` pixels and a black solid brush
        // The pen goes in slot 1 and the path in slot 2, and 0x4015 draws path 2 with pen 1.
        black.u32(0xDBC02002).u32(0).u32(0).u32(2).f32(pen).bytes(Plus::Solid(0xFF000000));
        records.rec(0x4008, 0x0200 | 1, black.data()).rec(0x4008, 0x0300 | 2, Plus::Path(points));
        records.rec(0x4015, 2, Writer().u32(1).data()).into(file);
        return file.finish();
    };
    // A geometric pen of user dashes, a pixel on and a pixel off.
    const auto dotted = [](const std::vector<QPointF>& points) {
        Writer polyline;
        polyline.rect(0, 0, 400, 400).u32(static_cast<std::uint32_t>(points.size()));
        for (const QPointF p : points) {
            polyline.u16(static_cast<unsigned>(p.x())).u16(static_cast<unsigned>(p.y()));
        }
        Emf file(400, 400);
        // Record 95 creates pen 1 with the dash style the comment above names, and 37 selects it.
        file.rec(95, {1, 0, 0, 0, 0, 0x10207, 3, 0, 0, 0, 2, 1, 1}).rec(37, {1});
        return file.raw(87, polyline.data()).finish();
    };
    // 32000 points over 400 pixels alternate between the top and bottom rows, about 80 points a
    // column; `few` is 400 points between rows 100 and 300.
    const std::vector<QPointF> many = Zigzag(32000, 400, 0, 400);
    const std::vector<QPointF> few = Zigzag(400, 400, 100, 300);

    enum Outcome { kRefused, kUnsmoothed, kDrawn };
    struct Case {
        const char* what;
        QByteArray file;
        Outcome outcome;
    };
    const Case cases[] = {
        {"wmf, 2000-pixel pen, 32000 points", wmf(2000, many), kRefused},
        {"emf, 2000-pixel pen, 32000 points", emf(2000, many), kRefused},
        {"emf+, 2000-pixel pen, 32000 points", plus(2000, many), kRefused},
        {"emf, dotted 3-pixel pen, 12000 points", dotted(Zigzag(12000, 400, 0, 400)), kRefused},
        {"wmf, 2000-pixel pen, 400 points", wmf(2000, few), kUnsmoothed},
        {"wmf, 5-pixel pen, 400 points", wmf(5, few), kUnsmoothed},
        {"emf, 5-pixel pen, 400 points", emf(5, few), kUnsmoothed},
        {"emf+, 5-pixel pen, 400 points", plus(5, few), kUnsmoothed},
        {"wmf, thin pen, 32000 points", wmf(1, many), kDrawn},
        {"emf, thin pen, 32000 points", emf(0, many), kDrawn},
    };
    // Pixels neither ink nor paper: the smoothed edges.
    const auto halfInk = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(image.pixel(x, y));
                // Grey above 16 and below 240 counts as a smoothed edge pixel; an unsmoothed
                // drawing has none.
                count += grey > 16 && grey < 240;
            }
        }
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image;
        const std::string failure = FailureOf([&] { image = Play(c.file); });
        if (c.outcome == kRefused) {
            EXPECT_NE(failure.find("is too complex to draw"), std::string::npos) << failure;
            continue;
        }
        ASSERT_EQ(failure, "(no failure)");
        // Every drawn case crosses the centre of the picture.
        EXPECT_TRUE(IsDark(image.pixel(200, 200)));
        if (c.outcome == kUnsmoothed) {
            EXPECT_EQ(halfInk(image), 0);
        }
    }

    // A line of an ordinary pen is still smoothed.
    Emf line(100, 100);
    // A 5-pixel line from (10, 10) to (90, 60), with none of a zigzag's crowding, must still show
    // smoothed edges.
    line.rec(38, {1, 0, 5, 0, 0}).rec(37, {1}).rec(27, {10, 10}).rec(54, {90, 60});
    EXPECT_GT(halfInk(Play(line.finish())), 20);
}

// Widening a path makes its outline, some ten points for each of its own:
// widened again and again it is refused before it fills the memory.
TEST(MetafileWork, APathWidenedAgainAndAgainIsRefused) {
    const auto widened = [](int times) {
        Emf emf(200, 200);
        // The pen is 4 pixels wide and the brush in slot 2 is black; the path is the open polyline
        // (10, 10), (190, 150), (30, 190).
        emf.rec(38, {1, 0, 4, 0, 0}).rec(37, {1}).solidBrush(2, 0);
        emf.rec(59, {}).rec(27, {10, 10}).rec(54, {190, 150}).rec(54, {30, 190}).rec(60, {});
        // Each record 66 widens the path again, and 62 then draws what it has become over the
        // whole picture.
        for (int i = 0; i < times; ++i) emf.rec(66, {});
        emf.rec(62, {0, 0, 200, 200});
        return emf.finish();
    };
    const QImage once = Play(widened(1));
    // (100, 80) lies on the segment from (10, 10) to (190, 150), at y 10 + 90 × 140 / 180 = 80.
    EXPECT_TRUE(IsDark(once.pixel(100, 80)));   // on the line, widened and filled
    // Widening outlines only the stroke, so the triangle's inside stays unfilled.
    EXPECT_TRUE(IsWhite(once.pixel(60, 150)));  // inside the triangle it outlines
    for (const int times : {12, 30}) {
        EXPECT_NE(FailureOf([&] { Play(widened(times)); }).find("widens a path of"),
                  std::string::npos)
            << times;
    }
}

TEST(MetafileLoad, TheBytesEntryRefusesWhatIsNoMetafile) {
    // Bytes of another format and no bytes at all get the same message, with "picture" as the
    // name.
    EXPECT_EQ(FailureOf([] { LoadMetafile(QByteArray("GIF89a and more bytes than that"), 0); }),
              "Invalid picture (picture is not a WMF or EMF file)");
    EXPECT_EQ(FailureOf([] { LoadMetafile(QByteArray(), 0); }),
              "Invalid picture (picture is not a WMF or EMF file)");
}

// ----------------------------------------------------------------- corpus

TEST(MetafileCorpus, GoodFilesLoadAndBadOnesAreRefused) {
    const QString corpus = testing::CorpusFolder();
    if (corpus.isEmpty()) GTEST_SKIP() << "no image corpus beside the project";
    QFile manifest(corpus + QStringLiteral("/MANIFEST.tsv"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    QTextStream in(&manifest);
    // The manifest's first line is a header and is skipped, and rows with fewer than five columns
    // are passed over.
    in.readLine();
    int good = 0, bad = 0;
    while (!in.atEnd()) {
        const QStringList columns = in.readLine().split(QLatin1Char('\t'));
        if (columns.size() < 5) continue;
        const QString path = columns[0], kind = columns[4];
        if (!path.endsWith(QStringLiteral(".wmf"), Qt::CaseInsensitive) &&
            !path.endsWith(QStringLiteral(".emf"), Qt::CaseInsensitive)) {
            continue;
        }
        const std::string name = path.toStdString();
        try {
            // LoadPicture reads the file itself, here with a margin of 14.
            const Picture picture = LoadPicture(corpus + QLatin1Char('/') + path, 14);
            if (kind == QStringLiteral("bad")) {
                ADD_FAILURE() << name << " was accepted";
                // An accepted bad file fails the test and is still counted.
                ++bad;
            } else {
                ++good;
                // The margin of 14 adds to the width.
                EXPECT_EQ(picture.canvas.width(), picture.imageWidth + 14) << name;
                // Something was drawn: not every pixel of the picture is white.
                bool drawn = false;
                // Checking every third pixel in each direction is enough to find ink.
                for (int y = 0; y < picture.imageHeight && !drawn; y += 3) {
                    for (int x = 0; x < picture.imageWidth && !drawn; x += 3) {
                        drawn = picture.canvas.pixel(x, y) != kWhite;
                    }
                }
                // An empty picture, one drawn only in EMF+ records, and one of
                // white shapes on white.
                const bool empty = path.endsWith(QStringLiteral("test-030.emf")) ||
                                   path.endsWith(QStringLiteral("test_libuemf_p_ref.emf")) ||
                                   path.endsWith(QStringLiteral("empty-polygon-close.wmf"));
                EXPECT_TRUE(drawn || empty) << name << " drew nothing";
            }
        } catch (const Failure& failure) {
            if (kind == QStringLiteral("good")) {
                ADD_FAILURE() << name << ": " << failure.what();
            } else {
                ++bad;
                const std::string text = failure.what();
                EXPECT_EQ(text.rfind("Invalid picture (", 0), 0u) << name << ": " << text;
                // The text must be longer than the bare prefix, so the refusal carries a reason.
                EXPECT_GT(text.size(), 40u) << name << ": " << text;
            }
        }
    }
    // The corpus must hold at least 50 good metafiles and 15 bad ones.
    EXPECT_GE(good, 50);
    EXPECT_GE(bad, 15);
}

}  // namespace
}  // namespace tolvane::pictures
