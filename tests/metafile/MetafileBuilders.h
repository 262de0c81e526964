/*
 * Builds WMF, EMF and EMF+ byte streams by hand for the metafile tests, and checks pixels of what
 * RenderMetafile draws. Writer is the little-endian byte sink every builder uses. Emf starts from
 * an 88-byte header and appends records. Wmf keeps its records until finish() puts its headers in
 * front. Plus collects EMF+ records and wraps them, through into(), as comment records of an Emf.
 * Fields that depend on the whole file, such as size and record count, are set only in finish(),
 * which works on a copy, so a builder can keep growing and be finished again.
 */
#pragma once

// Builders of WMF, EMF and EMF+ files record by record, and the checks the
// metafile tests share.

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

namespace tolvane::pictures::metafile_test {

class Writer {
  public:
    // Writes only the low byte; every wider write splits into its lower half and then its upper
    // half, so u32(0x11223344) gives the bytes 44 33 22 11.
    Writer& u8(unsigned v) {
        b_.append(static_cast<char>(v & 0xFF));
        return *this;
    }
    Writer& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Writer& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    // The float's bit pattern is copied unchanged, not converted to an integer value.
    Writer& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // Pads with zero units up to fixedChars. A longer text is written whole, not cut, and the
    // default -1 adds no padding.
    Writer& utf16(const QString& text, int fixedChars = -1) {
        for (const QChar c : text) u16(c.unicode());
        for (int i = static_cast<int>(text.size()); i < fixedChars; ++i) u16(0);
        return *this;
    }
    Writer& bytes(const QByteArray& data) {
        b_.append(data);
        return *this;
    }
    Writer& rect(int l, int t, int r, int b) { return i32(l).i32(t).i32(r).i32(b); }
    const QByteArray& data() const { return b_; }
    int size() const { return static_cast<int>(b_.size()); }

  private:
    QByteArray b_;
};

// An enhanced metafile recorded on a 96-dpi device: one logical unit of
// MM_TEXT is one pixel of the picture.
class Emf {
  public:
    // Layout: type, size 88, inclusive pixel bounds, then the frame in hundredths of a millimetre
    // at 96 dpi (200 px gives lround(200 * 2540 / 96) = 5292). Next come signature and version,
    // then zero words at offsets 48 and 52 that finish() fills with file size and record count.
    // Then the handle count, a reserved word, three zeros and four size values: 8 + 16 + 16 + 8 +
    // 8 + 4 + 12 + 16 = 88 bytes.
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
    // The payload is padded with zeros to a multiple of 4, and the size counts the 8-byte type and
    // size words plus the padded payload: a 5-byte payload becomes 8, giving size 16. Each raw
    // record adds one to the count.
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
    // Appends a 20-byte end record to a copy, then patches the total size at 48 and the count at
    // 52. The count is the raw records plus 2, for the header and the end record.
    QByteArray finish() const {
        QByteArray out = bytes_;
        Writer eof;
        eof.u32(14).u32(20).u32(0).u32(16).u32(20);
        out.append(eof.data());
        const auto put = [&out](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put(48, static_cast<std::uint32_t>(out.size()));
        put(52, static_cast<std::uint32_t>(records_ + 2));
        return out;
    }
    // Returns the whole stream so far, not only the header, so tests can overwrite bytes in place.
    QByteArray& header() { return bytes_; }

    // Common records.
    Emf& solidBrush(int handle, std::uint32_t colour) {
        // Creates the brush at `handle`, then selects it.
        return rec(39, {handle, 0, static_cast<std::int32_t>(colour), 0}).rec(37, {handle});
    }
    // Selects a fixed value with the top bit set, not a handle created by this builder.
    Emf& nullPen() { return rec(37, {static_cast<std::int32_t>(0x80000008)}); }
    Emf& rectangle(int l, int t, int r, int b) { return rec(43, {l, t, r, b}); }
    // Writes handle, height, width 0, the escapement twice, weight 400 and eight attribute bytes,
    // then the face padded to 32 UTF-16 units; the font is then selected.
    Emf& font(int handle, int height, const QString& face, int escapement = 0) {
        Writer w;
        w.u32(handle).i32(height).i32(0).i32(escapement).i32(escapement).i32(400);
        w.u8(0).u8(0).u8(0).u8(1).u8(0).u8(0).u8(0).u8(0);
        w.utf16(face, 32);
        return raw(82, w.data()).rec(37, {handle});
    }
    Emf& text(int x, int y, const QString& s, std::uint32_t options = 0, int graphicsMode = 1,
              QRect box = QRect()) {
        // The string offset 76 counts the 8-byte record header raw() adds: 8 + 16 bounds + 4 mode
        // + 8 scales + 8 point + 12 count, offset and options + 16 box + 4 = 76, so the text
        // follows right after. A default box writes 0, 0, 0, 0.
        Writer w;
        w.rect(0, 0, -1, -1).u32(static_cast<std::uint32_t>(graphicsMode)).f32(0).f32(0);
        w.i32(x).i32(y).u32(static_cast<std::uint32_t>(s.size())).u32(76).u32(options);
        w.rect(box.left(), box.top(), box.left() + box.width(), box.top() + box.height()).u32(0);
        w.utf16(s);
        return raw(84, w.data());
    }
    Emf& world(float m11, float m12, float m21, float m22, float dx, float dy) {
        Writer w;
        // Six floats in the order m11, m12, m21, m22, dx, dy.
        w.f32(m11).f32(m12).f32(m21).f32(m22).f32(dx).f32(dy);
        return raw(35, w.data());
    }

  private:
    QByteArray bytes_;
    int records_ = 0;
};

// A Windows metafile, placeable (with a bounding box and units an inch) or
// plain.
class Wmf {
  public:
    Wmf& placeable(int left, int top, int right, int bottom, int inch) {
        placeable_ = {left, top, right, bottom, inch};
        isPlaceable_ = true;
        return *this;
    }
    Wmf& objects(int n) {
        objects_ = n;
        return *this;
    }
    Wmf& rec(std::uint16_t function, std::initializer_list<int> words) {
        Writer w;
        // The size in 16-bit words counts the 4-byte size and the 2-byte function, so two words
        // give 5. Each word is masked to 16 bits, so negatives are stored in two's complement.
        w.u32(static_cast<std::uint32_t>(3 + words.size())).u16(function);
        for (const int v : words) w.u16(static_cast<unsigned>(v) & 0xFFFF);
        records_.append(w.data());
        return *this;
    }
    Wmf& raw(const QByteArray& record) {
        records_.append(record);
        return *this;
    }
    QByteArray finish() const {
        Writer w;
        // The placeable prefix comes before the standard header and is not counted in its size.
        if (isPlaceable_) {
            w.u32(0x9AC6CDD7).u16(0);
            for (int i = 0; i < 4; ++i) w.u16(static_cast<unsigned>(placeable_[i]) & 0xFFFF);
            w.u16(placeable_[4]).u32(0).u16(0);
        }
        // The body always ends with a fixed 6-byte record. The header is 18 bytes, and its size in
        // words covers header plus body: one record of two words (10 bytes) gives (18 + 16) / 2 =
        // 17.
        const QByteArray body = records_ + QByteArray("\x03\x00\x00\x00\x00\x00", 6);
        w.u16(1).u16(9).u16(0x300).u32(static_cast<std::uint32_t>((18 + body.size()) / 2));
        w.u16(objects_).u32(64).u16(0);
        return w.data() + body;
    }

  private:
    bool isPlaceable_ = false;
    std::array<int, 5> placeable_{};
    int objects_ = 8;
    QByteArray records_;
};

// EMF+ records, put into the comments of an EMF. The header says EMF+ only
// unless `dual`.
class Plus {
  public:
    explicit Plus(bool dual = false) {
        // The header record is always the first record, with flags 1 when dual and 0 otherwise.
        rec(0x4001, dual ? 1 : 0, Writer().u32(0xDBC02002).u32(1).u32(96).u32(96).data());
    }
    Plus& rec(unsigned type, unsigned flags, const QByteArray& data, std::uint32_t declared = 0) {
        // The size is 12 plus the data length unless `declared` is non-zero. The data-size field
        // always holds the real length, so the two can disagree.
        records_.u16(type).u16(flags).u32(declared ? declared : 12 + data.size());
        records_.u32(static_cast<std::uint32_t>(data.size())).bytes(data);
        return *this;
    }
    /// The records so far as one comment of `emf`.
    Plus& into(Emf& emf) {
        // The comment payload is the identifier's 4 bytes plus the records, then the identifier,
        // then the records. raw() pads and counts the record. The reset means the next into()
        // starts a fresh comment without a header record.
        Writer w;
        w.u32(static_cast<std::uint32_t>(4 + records_.size())).u32(0x2B464D45);
        w.bytes(records_.data());
        emf.raw(70, w.data());
        records_ = Writer();
        return *this;
    }
    Plus& fillRect(float x, float y, float w, float h, std::uint32_t argb = 0xFFFF0000) {
        // The colour is written inline, followed by a count of 1 and one float rectangle.
        return rec(0x400A, 0x8000, Writer().u32(argb).u32(1).f32(x).f32(y).f32(w).f32(h).data());
    }
    /// A path object of float points, all lines, closed.
    static QByteArray Path(const std::vector<QPointF>& points, std::uint32_t count = 0) {
        Writer w;
        // `count` can override the point count, so the header may claim a number that differs from
        // the points written.
        w.u32(0xDBC02002).u32(count ? count : static_cast<std::uint32_t>(points.size())).u32(0);
        for (const QPointF p : points)
            w.f32(static_cast<float>(p.x())).f32(static_cast<float>(p.y()));
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Type bytes are 0 for the first point, 0x81 for the last and 1 between; a single
            // point gets 0. Three points take 12 + 24 + 3 = 39 bytes, padded to 40.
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
        // Flags are 0x20 only when dashed, followed by the dash value; every pen ends with the
        // default Solid() colour, whatever else is asked.
        w.u32(0xDBC02002).u32(0).u32(dash ? 0x20 : 0).u32(2).f32(width);
        if (dash) w.i32(dash);
        return w.bytes(Solid()).data();
    }
    /// A region: `op` (1 intersect ... 5 complement) of two rectangles.
    static QByteArray Region(int op, QRectF a, QRectF b) {
        Writer w;
        // Two rectangle children follow the operation, each tagged and then given as x, y, width
        // and height floats.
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
        // Four pixels are always written, whatever `rows` and `stride` say, so larger values
        // describe more data than the bytes hold.
        for (int i = 0; i < 4; ++i) w.u32(argb);
        return w.data();
    }

  private:
    Writer records_;
};

// A 24-bit DIB header (bottom-up unless `topDown`) and its rows.
inline QByteArray Dib24(int width, int height, const std::vector<QRgb>& topDownPixels,
                        bool topDown) {
    Writer w;
    // A 40-byte header; a negative height marks top-down rows; compression, image size, resolution
    // and colour counts are zero.
    w.u32(40).i32(width).i32(topDown ? -height : height).u16(1).u16(24).u32(0).u32(0);
    w.i32(0).i32(0).u32(0).u32(0);
    // Rows are padded to 4 bytes: width 3 takes 9 bytes, so the stride is 12.
    const int stride = ((width * 3) + 3) & ~3;
    for (int row = 0; row < height; ++row) {
        // Bottom-up output starts with the picture's last row, while topDownPixels is always read
        // top-down.
        const int y = topDown ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const QRgb p = topDownPixels[static_cast<std::size_t>(y * width + x)];
            // Each pixel is written in blue, green, red order.
            w.u8(qBlue(p)).u8(qGreen(p)).u8(qRed(p));
        }
        for (int pad = width * 3; pad < stride; ++pad) w.u8(0);
    }
    return w.data();
}

// EMR_STRETCHDIBITS of a whole DIB onto a destination rectangle.
inline QByteArray StretchDibits(const QByteArray& dib, int x, int y, int w, int h, int srcW,
                                int srcH, std::uint32_t rop = 0x00CC0020) {
    Writer r;
    // The source rectangle starts at 0, 0 and is srcW by srcH.
    r.rect(x, y, x + w, y + h).i32(x).i32(y).i32(0).i32(0).i32(srcW).i32(srcH);
    // The offsets count the 8-byte header raw() adds: 8 + 72 fixed bytes = 80 for the 40-byte DIB
    // header, and bits at 120. This holds only for a DIB with no colour table, as Dib24 gives. The
    // bits size is the DIB minus its header.
    r.u32(80).u32(40).u32(120).u32(static_cast<std::uint32_t>(dib.size() - 40));
    r.u32(0).u32(rop).i32(w).i32(h);
    r.bytes(dib);
    return r.data();
}

inline QImage Play(const QByteArray& bytes) {
    return RenderMetafile(bytes);
}

using testing::FailureOf;

inline bool IsDark(QRgb p) {
    return qGray(p) < 80;
}
inline bool IsWhite(QRgb p) {
    // Each channel must exceed 240, so pixels slightly off white still count as white.
    return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
}

// The box around every pixel that is not white.
inline QRect Ink(const QImage& image) {
    // Stays an empty QRect when every pixel is white; otherwise it grows by one 1x1 rectangle per
    // inked pixel.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!IsWhite(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

}  // namespace tolvane::pictures::metafile_test
