// Enhanced metafiles (EMF): the header, the natural size from the picture
// frame, and every record turned into calls of the player. The EMF+ records
// in comments are played when the file is EMF+ only; in a dual file they
// are checked for their framing and the plain drawing is played.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "metafile/EmfPlus.h"
#include "metafile/MetafileReaders.h"
#include "metafile/MetafileText.h"
#include "metafile/RecordTypes.h"

namespace tolvane::pictures::metafile {

namespace {

// The signature must sit at offset 40 of the header record; ReadLayout refuses the file otherwise.
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// A handle index with this bit set names a stock object by its low bits instead of a slot in the
// object table; brushAt, SelectObject, DeleteObject and SelectPalette all test it before calling
// handle().
constexpr std::uint32_t kStockBit = 0x80000000;
// When this option bit is clear, a text record carries a 16-byte rectangle before its spacing
// offset or its characters, and the readers shift their offsets by 16 bytes.
constexpr std::uint32_t kEtoNoRect = 0x100;
// Set in a small-text record when its characters are one byte each; when clear they are read as
// 16-bit units.
constexpr std::uint32_t kEtoSmallChars = 0x200;

// Header facts read once by ReadLayout and then shared by PlayEmf, EmfPlayer and EmfPictureBounds;
// firstRecord is the header's own size, so records are walked from there.
struct EmfLayout {
    QRect bounds;  // device pixels, inclusive
    QRectF frame;  // 0.01 mm
    QPointF pixelsPerMm;
    std::uint32_t handles = 1;
    std::size_t firstRecord = 0;
};

// The size of the record at `offset`, checked to lie in the file.
std::uint32_t RecordSize(const Bytes& file, std::size_t offset) {
    const std::uint32_t size = file.u32(offset + 4);
    if (size < 8 || size > file.size() - offset) {
        Malformed(QStringLiteral("has a record at offset %1 that reaches past the end of "
                                 "the file (%2 bytes declared, %3 left)")
                      .arg(offset)
                      .arg(size)
                      .arg(file.size() - offset));
    }
    return size;
}

// Four signed 32-bit values (left, top, right, bottom) taken as two corners; the QRectF width is
// right - left, with no +1 for inclusive rectangles.
QRectF ReadRectL(const Bytes& b, std::size_t at) {
    return QRectF(QPointF(b.i32(at), b.i32(at + 4)), QPointF(b.i32(at + 8), b.i32(at + 12)));
}
QPointF ReadPointL(const Bytes& b, std::size_t at) {
    return QPointF(b.i32(at), b.i32(at + 4));
}

// Header fields are read from the header's own bounded copy, never from the whole file: bounds at
// 8, frame at 24, handle count at 56, description at 60/64, device size at 72/76, and size in
// millimetres at 80/84.
EmfLayout ReadLayout(const Bytes& file) {
    EmfLayout layout;
    // Type 1 at offset 0 marks the header record; 88 bytes is the smallest header whose fixed
    // fields are read below.
    if (file.size() < 88 || file.u32(0) != 1) Malformed(QStringLiteral("has no EMF header"));
    const std::uint32_t size = file.u32(4);
    if (size < 88 || size > file.size()) {
        Malformed(
            QStringLiteral("has a header of %1 bytes in a file of %2").arg(size).arg(file.size()));
    }
    // Reads past the declared header size fail, so every header.* call below stays inside it.
    const Bytes header = file.sub(0, size, "the header");
    if (header.u32(40) != kEmfSignature) Malformed(QStringLiteral("has no EMF signature"));
    const QRectF b = ReadRectL(header, 8);
    layout.bounds = QRect(QPoint(static_cast<int>(b.left()), static_cast<int>(b.top())),
                          QPoint(static_cast<int>(b.right()), static_cast<int>(b.bottom())));
    layout.frame = ReadRectL(header, 24);
    // At least one slot, so the table is never empty; handle() rejects index 0 anyway.
    layout.handles = std::max<std::uint32_t>(1, header.u16(56));
    const std::uint32_t descriptionChars = header.u32(60), descriptionOffset = header.u32(64);
    // The description is counted in 16-bit characters, so it needs twice its count in bytes. The
    // size_t widening keeps that product from wrapping. It may not start inside the 88 fixed
    // bytes.
    if (descriptionChars != 0 &&
        (descriptionOffset < 88 ||
         !header.has(descriptionOffset, std::size_t{descriptionChars} * 2))) {
        Malformed(QStringLiteral("has a description outside its header"));
    }
    // The header's optional extensions end where the description begins.
    std::size_t fixedSize = size;
    // Example: a 108-byte header whose description starts at 100 leaves fixedSize 100, so the
    // fields at 100..107 are not read as micrometres, since those bytes are description text.
    if (descriptionChars != 0) fixedSize = std::min<std::size_t>(fixedSize, descriptionOffset);
    // The pixel-format fields at 88/92 exist only when at least 100 bytes come before any
    // description; both must be non-zero to count as present.
    if (fixedSize >= 100) {
        const std::uint32_t formatSize = header.u32(88), formatOffset = header.u32(92);
        if (formatSize != 0 && formatOffset != 0) {
            if (formatOffset < 100 || !header.has(formatOffset, formatSize)) {
                Malformed(QStringLiteral("has a pixel format outside its header"));
            }
            fixedSize = std::min<std::size_t>(fixedSize, formatOffset);
        }
    }
    double deviceX = header.i32(72), deviceY = header.i32(76);
    double mmX = header.i32(80), mmY = header.i32(84);
    // The micrometre size, when present and positive, replaces the millimetre one. Example: 320000
    // becomes 320 mm.
    if (fixedSize >= 108 && header.u32(100) > 0 && header.u32(104) > 0) {
        mmX = header.u32(100) / 1000.0;
        mmY = header.u32(104) / 1000.0;
    }
    // Any zero or negative dimension discards all four values. The fallback gives 1024/320 = 3.2
    // pixels per millimetre on both axes.
    if (deviceX <= 0 || deviceY <= 0 || mmX <= 0 || mmY <= 0) {
        deviceX = 1024, deviceY = 768, mmX = 320, mmY = 240;
    }
    // Example: a device 1920 pixels wide and 508 mm wide gives about 3.78 pixels per millimetre in
    // x.
    layout.pixelsPerMm = QPointF(deviceX / mmX, deviceY / mmY);
    // Records start right after the header, at the size the header declares, not at a fixed
    // offset.
    layout.firstRecord = size;

    // Every record is seen to lie in the file, up to the end record, before
    // anything is drawn; bytes after it are let be.
    for (std::size_t at = size;; at += RecordSize(file, at)) {
        if (at + 8 > file.size()) NoEndRecord(header.u32(48), file.size());
        if (file.u32(at) == emr::kEof) break;
    }
    return layout;
}

// Region data holds its header size at 0 and its rectangle count at 8, with 16-byte rectangles
// after the header. Empty data gives an empty region with no error. `logical` is only passed on,
// to tell later code which units the rectangles use.
Region ReadRegionData(const Bytes& data, bool logical = false) {
    Region region;
    region.logical = logical;
    if (data.size() == 0) return region;
    const std::uint32_t headerSize = data.u32(0);
    const std::uint32_t count = data.u32(8);
    // A header under 32 bytes is refused. The count is widened before multiplying, so a huge count
    // fails the range check instead of wrapping.
    if (headerSize < 32 || !data.has(headerSize, std::size_t{count} * 16)) {
        Malformed(QStringLiteral("has region data of %1 rectangles in %2 bytes")
                      .arg(count)
                      .arg(data.size()));
    }
    region.rects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        region.rects.push_back(ReadRectL(data, headerSize + 16 * std::size_t{i}));
    }
    return region;
}

// Coord picks 16-bit or 32-bit coordinate pairs (kSize 4 or 8 bytes per point). Example: 3 int16
// points at 28 need bytes 28..39. The whole run is checked before any point is read.
template <typename Coord>
std::vector<QPointF> ReadPoints(const Bytes& r, std::size_t at, std::size_t count) {
    constexpr std::size_t kSize = sizeof(Coord) * 2;
    if (!r.has(at, count * kSize)) {
        Malformed(QStringLiteral("has %1 points in a record of %2 bytes").arg(count).arg(r.size()));
    }
    std::vector<QPointF> points;
    points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (sizeof(Coord) == 2) {
            points.emplace_back(r.i16(at + i * kSize), r.i16(at + i * kSize + 2));
        } else {
            points.emplace_back(r.i32(at + i * kSize), r.i32(at + i * kSize + 4));
        }
    }
    return points;
}

// The first colour of a DIB's table (black when it has none).
QRgb FirstTableColour(const Bytes& r, std::size_t infoAt, const QImage& decoded) {
    const std::uint32_t offInfo = r.u32(infoAt), cbInfo = r.u32(infoAt + 4);
    const Bytes info = r.sub(offInfo, cbInfo, "a bitmap header");
    const std::uint32_t headerSize = info.u32(0);
    const std::size_t at = headerSize == 40 && info.u32(16) == 3 ? headerSize + 12 : headerSize;
    if (!info.has(at, 3)) return decoded.isNull() ? 0 : qRgb(0, 0, 0);
    return qRgb(info.u8(at + 2), info.u8(at + 1), info.u8(at));
}

// Turns each record into calls on the shared Player and keeps only the EMF+ decision between
// records. The Player and layout are held by reference and must outlive it.
class EmfPlayer {
  public:
    /// `plainDrawing`: the file has records besides its header, its end
    /// and its comments.
    EmfPlayer(Player& player, const EmfLayout& layout, bool plainDrawing)
        : p_(player), layout_(layout), plainDrawing_(plainDrawing) {}
    void play(std::uint32_t type, const Bytes& r);

  private:
    /// The brush a record names, stock brushes included; null for an
    /// empty slot.
    std::optional<Brush> brushAt(const Bytes& r, std::size_t at) const {
        const std::uint32_t index = r.u32(at);
        const GdiObject o = (index & kStockBit) ? StockObject(index & ~kStockBit) : GdiObject{};
        const GdiObject* found = (index & kStockBit) ? &o : p_.object(handle(r, at));
        if (const Brush* b = found ? std::get_if<Brush>(found) : nullptr) return *b;
        return std::nullopt;
    }
    // Slot 0 and anything at or past the table size are refused. Example: with a table of 4, only
    // indices 1..3 pass.
    std::size_t handle(const Bytes& r, std::size_t at) const {
        const std::uint32_t index = r.u32(at);
        if (index == 0 || index >= p_.tableSize()) {
            Malformed(
                QStringLiteral("names object %1 of a table of %2").arg(index).arg(p_.tableSize()));
        }
        return index;
    }
    template <typename Coord>
    void polyPoly(const Bytes& r, bool polygon);
    QImage bitmap(const Bytes& r, std::size_t infoAt, std::uint32_t usage, bool keepAlpha = false);
    void text(const Bytes& r, std::size_t emrText, int graphicsMode, bool wide);
    void stretchLike(std::uint32_t type, const Bytes& r);

    // Shared with the caller; all drawing and DC state go through it.
    Player& p_;
    const EmfLayout& layout_;
    bool plainDrawing_ = false;
    // Created at most once, on the first EMF+ comment, and only if that comment's header calls for
    // playing EMF+.
    std::unique_ptr<EmfPlusPlayer> plus_;
    // Set on the first EMF+ comment, so the dual or EMF+-only choice is made once and every later
    // comment follows it.
    bool plusDecided_ = false;
};

// The polygon count is at 24 and the total point count at 28. Per-polygon counts start at 32, and
// all points follow them. Example: 2 polygons and 7 points put the counts at 32 and 36 and the
// points at 40; counts 3 and 4 split them in order. Points beyond the sum of the counts are not
// drawn.
template <typename Coord>
void EmfPlayer::polyPoly(const Bytes& r, bool polygon) {
    const std::uint32_t polys = r.u32(24), total = r.u32(28);
    if (!r.has(32, std::size_t{polys} * 4)) {
        Malformed(
            QStringLiteral("has %1 polygons in a record of %2 bytes").arg(polys).arg(r.size()));
    }
    const std::size_t pointsAt = 32 + std::size_t{polys} * 4;
    const std::vector<QPointF> all = ReadPoints<Coord>(r, pointsAt, total);
    std::vector<std::vector<QPointF>> parts;
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < polys; ++i) {
        const std::size_t n = r.u32(32 + 4 * std::size_t{i});
        // Written as a subtraction so a huge n cannot overflow used + n; `used` never exceeds
        // all.size().
        if (n > all.size() - used)
            Malformed(QStringLiteral("has polygons with more points than it holds"));
        parts.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(used),
                           all.begin() + static_cast<std::ptrdiff_t>(used + n));
        used += n;
    }
    if (polygon) {
        p_.polyPolygon(parts);
    } else {
        p_.polyPolyline(parts);
    }
}

// Four values at infoAt give the header's offset and size and then the pixels' offset and size,
// all from the record start. A zero header size gives a null image, which callers pass as no
// source or skip.
QImage EmfPlayer::bitmap(const Bytes& r, std::size_t infoAt, std::uint32_t usage, bool keepAlpha) {
    const std::uint32_t offInfo = r.u32(infoAt), cbInfo = r.u32(infoAt + 4);
    const std::uint32_t offBits = r.u32(infoAt + 8), cbBits = r.u32(infoAt + 12);
    if (cbInfo == 0) return {};
    const Bytes info = r.sub(offInfo, cbInfo, "a bitmap header");
    const Bytes bits = r.sub(offBits, cbBits, "bitmap pixels");
    return DecodeDib(info, bits, usage, p_, keepAlpha);
}

// `at` is an embedded text block: reference point, character count at +8, string offset at +12,
// options at +16. An optional rectangle at +20 comes next, then the spacing offset. String and
// spacing offsets count from the record start, not from `at`.
void EmfPlayer::text(const Bytes& r, std::size_t at, int graphicsMode, bool wide) {
    const QPointF reference = ReadPointL(r, at);
    const std::uint32_t chars = r.u32(at + 8), offString = r.u32(at + 12);
    const std::uint32_t options = r.u32(at + 16);
    std::optional<QRectF> rect;
    std::size_t dxField = at + 20;
    if (!(options & kEtoNoRect)) {
        rect = ReadRectL(r, at + 20);
        dxField = at + 36;
    }
    // With no characters the call still goes out, carrying the options and rectangle.
    if (chars == 0) {
        p_.textOut(reference, QString(), {}, {}, options, rect, graphicsMode);
        return;
    }
    const std::size_t unit = wide ? 2 : 1;
    // Checked before either decoding path, so the narrow path's raw pointer read further on is in
    // range.
    if (!r.has(offString, std::size_t{chars} * unit)) {
        Malformed(
            QStringLiteral("has a text of %1 characters that reaches past its record").arg(chars));
    }
    QString string;
    if (wide) {
        string.resize(chars);
        for (std::uint32_t i = 0; i < chars; ++i) {
            string[i] = QChar(r.u16(offString + 2 * std::size_t{i}));
        }
        // Glyph indices are not text, so the surrogate pairing check applies only to real UTF-16.
        // One lone high or low surrogate refuses the whole record.
        if (!(options & gdi::kEtoGlyphIndex)) {
            for (qsizetype i = 0; i < string.size(); ++i) {
                const QChar c = string.at(i);
                const bool paired =
                    c.isHighSurrogate() ? i + 1 < string.size() && string.at(i + 1).isLowSurrogate()
                    : c.isLowSurrogate() ? i > 0 && string.at(i - 1).isHighSurrogate()
                                         : true;
                if (!paired) Malformed(QStringLiteral("has a text that is not valid UTF-16"));
            }
        }
    }
    std::vector<double> dx, dy;
    const std::uint32_t offDx = r.u32(dxField);
    if (offDx != 0) {
        // With this option each character has an x and a y advance (8 bytes); without it only x (4
        // bytes).
        const bool pairs = (options & gdi::kEtoPdy) != 0;
        const std::size_t step = pairs ? 8 : 4;
        if (!r.has(offDx, std::size_t{chars} * step)) {
            Malformed(QStringLiteral("has character spacing that reaches past its record"));
        }
        for (std::uint32_t i = 0; i < chars; ++i) {
            dx.push_back(r.i32(offDx + step * i));
            if (pairs) dy.push_back(r.i32(offDx + step * i + 4));
        }
    }
    // Narrow text is decoded by the font's charset. With x-only spacing, DecodeText is handed dx
    // to match against the decoded characters. With x and y spacing, both are dropped when the
    // character count changes. Example: 4 bytes decoding to 3 characters clears dx and dy.
    if (!wide) {
        const QByteArray bytes(r.data() + offString, static_cast<qsizetype>(chars));
        if (dy.empty()) {
            string = DecodeText(bytes, p_.state().font.charset, dx);
        } else {
            string = DecodeText(bytes, p_.state().font.charset);
            if (static_cast<std::uint32_t>(string.size()) != chars) dx.clear(), dy.clear();
        }
    }
    p_.textOut(reference, string, dx, dy, options, rect, graphicsMode);
}

// BitBlt, StretchBlt, AlphaBlend and TransparentBlt share one layout.
void EmfPlayer::stretchLike(std::uint32_t type, const Bytes& r) {
    // The destination is x, y, width, height at 24..36 and the operation at 40. Source origin is
    // at 44/48, the source transform at 52..72, colour usage at 80, bitmap fields at 84. BitBlt
    // has no source extent and copies at the destination size; the others read it from 100/104.
    const QRectF dest(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
    const std::uint32_t rop = r.u32(40);
    const double xSrc = r.i32(44), ySrc = r.i32(48);
    const QTransform xform(r.f32(52), r.f32(56), r.f32(60), r.f32(64), r.f32(68), r.f32(72));
    const std::uint32_t usage = r.u32(80);
    double cxSrc = dest.width(), cySrc = dest.height();
    if (type != emr::kBitBlt) {
        cxSrc = r.i32(100);
        cySrc = r.i32(104);
    }
    BlitOptions options;
    bool keepAlpha = false;
    if (type == emr::kAlphaBlend) {  // the BLENDFUNCTION in place of the operation
        // Byte 2 of the field is the constant alpha and bit 0 of byte 3 the source-alpha flag.
        // Example: 0x01FF0000 gives constant alpha 255 with source alpha, so the decoded bitmap
        // keeps its alpha.
        options.constantAlpha = static_cast<int>((rop >> 16) & 0xFF);
        options.sourceAlpha = ((rop >> 24) & 1) != 0;
        keepAlpha = options.sourceAlpha;
    } else if (type == emr::kTransparentBlt) {  // the colour left out
        // The colour field is turned into a colour by the Player, so palette-relative values
        // resolve the same way as elsewhere.
        options.transparent = p_.colour(rop);
    } else {
        options.rop = rop;
    }
    const QImage source = bitmap(r, 84, usage, keepAlpha);
    QRectF from(xSrc, ySrc, cxSrc, cySrc);
    // The source rectangle is only remapped when the transform does something and can be undone;
    // an identity or singular transform leaves it as read.
    if (xform.isInvertible() && !xform.isIdentity()) from = xform.mapRect(from);
    p_.blit(dest, source.isNull() ? nullptr : &source, from, options);
}

void EmfPlayer::play(std::uint32_t type, const Bytes& r) {
    // Plain state setters below write straight into this state; the rest go through Player
    // methods.
    DcState& s = p_.state();
    switch (type) {
        case emr::kPolyBezier:
            // These records hold their bounds at 8..23, the point count at 24 and the points from
            // 28.
            p_.polyBezier(ReadPoints<std::int32_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolygon:
            p_.polygon(ReadPoints<std::int32_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolyline:
            p_.polyline(ReadPoints<std::int32_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolyBezierTo:
            p_.polyBezierTo(ReadPoints<std::int32_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolylineTo:
            p_.polylineTo(ReadPoints<std::int32_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolyPolyline:
            polyPoly<std::int32_t>(r, false);
            break;
        case emr::kPolyPolygon:
            polyPoly<std::int32_t>(r, true);
            break;
        case emr::kPolyBezier16:
            p_.polyBezier(ReadPoints<std::int16_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolygon16:
            p_.polygon(ReadPoints<std::int16_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolyline16:
            p_.polyline(ReadPoints<std::int16_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolyBezierTo16:
            p_.polyBezierTo(ReadPoints<std::int16_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolylineTo16:
            p_.polylineTo(ReadPoints<std::int16_t>(r, 28, r.u32(24)));
            break;
        case emr::kPolyPolyline16:
            polyPoly<std::int16_t>(r, false);
            break;
        case emr::kPolyPolygon16:
            polyPoly<std::int16_t>(r, true);
            break;
        case emr::kPolyDraw:
        case emr::kPolyDraw16: {
            // The point types follow the points, one byte each. Example: 5 points in the 16-bit
            // form put the types at 28 + 5 * 4 = 48.
            const std::uint32_t count = r.u32(24);
            const std::vector<QPointF> points = type == emr::kPolyDraw
                                                    ? ReadPoints<std::int32_t>(r, 28, count)
                                                    : ReadPoints<std::int16_t>(r, 28, count);
            const std::size_t typesAt = 28 + std::size_t{count} * (type == emr::kPolyDraw ? 8 : 4);
            const Bytes types = r.sub(typesAt, count, "point types");
            std::vector<std::uint8_t> kinds(count);
            for (std::uint32_t i = 0; i < count; ++i) kinds[i] = types.u8(i);
            p_.polyDraw(points, kinds);
            break;
        }
        // Extents, origins and points in these records are two signed values at 8.
        case emr::kSetWindowExtEx:
            p_.setWindowExt(ReadPointL(r, 8));
            break;
        case emr::kSetWindowOrgEx:
            p_.setWindowOrg(ReadPointL(r, 8));
            break;
        case emr::kSetViewportExtEx:
            p_.setViewportExt(ReadPointL(r, 8));
            break;
        case emr::kSetViewportOrgEx:
            p_.setViewportOrg(ReadPointL(r, 8));
            break;
        case emr::kSetBrushOrgEx:
            s.brushOrigin = ReadPointL(r, 8);
            break;
        case emr::kSetPixelV:
            p_.setPixel(ReadPointL(r, 8), r.u32(16));
            break;
        case emr::kSetMapMode:
            p_.setMapMode(static_cast<int>(r.u32(8)));
            break;
        case emr::kSetBkMode:
            s.bkMode = static_cast<int>(r.u32(8));
            break;
        case emr::kSetPolyFillMode:
            s.polyFillMode = static_cast<int>(r.u32(8));
            break;
        case emr::kSetRop2:
            s.rop2 = static_cast<int>(r.u32(8));
            break;
        case emr::kSetStretchBltMode:
            s.stretchMode = static_cast<int>(r.u32(8));
            break;
        case emr::kSetTextAlign:
            s.textAlign = r.u32(8);
            break;
        case emr::kSetTextColor:
            s.textColour = r.u32(8);
            break;
        case emr::kSetBkColor:
            s.bkColour = r.u32(8);
            break;
        case emr::kOffsetClipRgn:
            p_.offsetClip(ReadPointL(r, 8));
            break;
        case emr::kMoveToEx:
            p_.moveTo(ReadPointL(r, 8));
            break;
        case emr::kExcludeClipRect:
            p_.excludeClipRect(ReadRectL(r, 8));
            break;
        case emr::kIntersectClipRect:
            p_.intersectClipRect(ReadRectL(r, 8));
            break;
        case emr::kScaleViewportExtEx:
            // Four signed values at 8..20, passed through in record order.
            p_.scaleViewportExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case emr::kScaleWindowExtEx:
            p_.scaleWindowExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case emr::kSaveDc:
            p_.saveDc();
            break;
        case emr::kRestoreDc:
            p_.restoreDc(r.i32(8));
            break;
        case emr::kSetWorldTransform:
            // Six floats from 8 form the matrix; the modify form adds a mode at 32.
            p_.setWorldTransform(
                QTransform(r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)));
            break;
        case emr::kModifyWorldTransform:
            p_.modifyWorldTransform(
                QTransform(r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)),
                r.u32(32));
            break;
        case emr::kSelectObject: {
            // A stock object is selected by its low bits; anything else must be a valid table
            // slot.
            const std::uint32_t index = r.u32(8);
            if (index & kStockBit) {
                p_.selectStockObject(index & ~kStockBit);
            } else {
                p_.selectObject(handle(r, 8));
            }
            break;
        }
        case emr::kDeleteObject:
            // Deleting a stock object is ignored; only table slots are freed.
            if (!(r.u32(8) & kStockBit)) p_.deleteObject(handle(r, 8));
            break;
        // Width is at 16 with its sign dropped, and colour at 24. Width 0 becomes a cosmetic pen.
        case emr::kCreatePen: {
            Pen pen;
            pen.style = r.u32(12);
            pen.width = std::abs(r.i32(16));
            pen.colour = r.u32(24);
            pen.cosmetic = pen.width == 0;
            p_.storeObject(handle(r, 8), pen);
            break;
        }
        // Style is at 28, width at 32, brush style at 36, colour at 40 and dash count at 48. The
        // pen is cosmetic unless its style has the geometric flag. Brush style 1 swaps only the
        // line style for a null one, keeping the other style bits.
        case emr::kExtCreatePen: {
            Pen pen;
            pen.style = r.u32(28);
            pen.width = r.u32(32);
            const std::uint32_t brushStyle = r.u32(36);
            pen.colour = r.u32(40);
            pen.cosmetic = !(pen.style & gdi::kPsGeometric);
            if (brushStyle == 1) pen.style = (pen.style & ~gdi::kPsStyleMask) | gdi::kPsNull;
            const std::uint32_t entries = r.u32(48);
            // All declared dash entries must lie in the record, but at most 64 are kept.
            if ((pen.style & gdi::kPsStyleMask) == gdi::kPsUserStyle) {
                if (!r.has(52, std::size_t{entries} * 4)) {
                    Malformed(QStringLiteral("has a pen style past its record"));
                }
                for (std::uint32_t i = 0; i < entries && i < 64; ++i) {
                    pen.userDashes.push_back(r.u32(52 + 4 * std::size_t{i}));
                }
            }
            p_.storeObject(handle(r, 8), pen);
            break;
        }
        // Style 1 gives a null brush and 2 a hatched one; every other value is drawn as solid with
        // the colour at 16.
        case emr::kCreateBrushIndirect: {
            Brush brush;
            const std::uint32_t style = r.u32(12);
            brush.colour = r.u32(16);
            brush.hatch = static_cast<int>(r.u32(20));
            brush.kind = style == 1   ? Brush::Kind::Null
                         : style == 2 ? Brush::Kind::Hatched
                                      : Brush::Kind::Solid;
            p_.storeObject(handle(r, 8), brush);
            break;
        }
        case emr::kCreateMonoBrush:
        case emr::kCreateDibPatternBrushPt: {
            Brush brush;
            brush.kind = Brush::Kind::Pattern;
            // The bitmap fields start at 16 and its colour usage is at 12.
            brush.pattern = bitmap(r, 16, r.u32(12));
            brush.monoPattern = type == emr::kCreateMonoBrush;
            if (brush.monoPattern && !brush.pattern.isNull()) {
                // Only the bits count: those that show the first colour of
                // the table are 0 bits (black here), the others 1 (white).
                const QRgb zero = FirstTableColour(r, 16, brush.pattern);
                for (int y = 0; y < brush.pattern.height(); ++y) {
                    auto* row = reinterpret_cast<QRgb*>(brush.pattern.scanLine(y));
                    for (int x = 0; x < brush.pattern.width(); ++x) {
                        row[x] = (row[x] & 0xFFFFFF) == (zero & 0xFFFFFF) ? 0xFF000000 : 0xFFFFFFFF;
                    }
                }
            }
            // A pattern that fails to decode leaves a solid brush with the default colour instead
            // of an empty pattern.
            if (brush.pattern.isNull()) brush.kind = Brush::Kind::Solid;
            p_.storeObject(handle(r, 8), brush);
            break;
        }
        // Font fields run from 12: height, width, escapement, orientation and weight as signed
        // values, then single-byte flags, charset at 35 and pitch and family at 39. The face name
        // is 32 UTF-16 units (64 bytes) at 40, cut at the first NUL and trimmed.
        case emr::kExtCreateFontIndirectW: {
            Font font;
            font.height = r.i32(12);
            font.width = r.i32(16);
            font.escapement = r.i32(20);
            font.orientation = r.i32(24);
            font.weight = r.i32(28);
            font.italic = r.u8(32) != 0;
            font.underline = r.u8(33) != 0;
            font.strikeOut = r.u8(34) != 0;
            font.charset = r.u8(35);
            font.pitchAndFamily = r.u8(39);
            r.need(40, 64, "a font name");
            QString face;
            for (std::size_t i = 0; i < 32; ++i) {
                const char16_t c = r.u16(40 + 2 * i);
                if (c == 0) break;
                face.append(QChar(c));
            }
            font.face = face.trimmed();
            p_.storeObject(handle(r, 8), font);
            break;
        }
        case emr::kAngleArc:
            // Centre, radius as an unsigned value, then start and sweep angles as floats.
            p_.angleArc(ReadPointL(r, 8), r.u32(16), r.f32(20), r.f32(24));
            break;
        case emr::kEllipse:
            p_.ellipse(ReadRectL(r, 8));
            break;
        case emr::kRectangle:
            p_.rectangle(ReadRectL(r, 8));
            break;
        case emr::kRoundRect:
            p_.roundRect(ReadRectL(r, 8), QSizeF(r.i32(24), r.i32(28)));
            break;
        case emr::kArc:
        case emr::kChord:
        case emr::kPie:
        case emr::kArcTo: {
            const Player::ArcKind kind = type == emr::kArc     ? Player::ArcKind::Arc
                                         : type == emr::kChord ? Player::ArcKind::Chord
                                         : type == emr::kPie   ? Player::ArcKind::Pie
                                                               : Player::ArcKind::ArcTo;
            // The bounding box at 8, then the two points at 24 and 32, shared by the four kinds.
            p_.arc(ReadRectL(r, 8), ReadPointL(r, 24), ReadPointL(r, 32), kind);
            break;
        }
        case emr::kSelectPalette: {
            const std::uint32_t index = r.u32(8);
            // A stock palette resets the state to a default palette instead of reading the table.
            if (index & kStockBit) {
                s.palette = Palette{};
            } else {
                p_.selectObject(handle(r, 8));
            }
            break;
        }
        case emr::kCreatePalette: {
            Palette palette;
            // A 16-bit count at 14 with 4-byte entries from 16; only the low 24 bits of each entry
            // are kept.
            const std::size_t count = r.u16(14);
            r.need(16, count * 4, "a palette");
            for (std::size_t i = 0; i < count; ++i)
                palette.entries.push_back(r.u32(16 + 4 * i) & 0xFFFFFF);
            p_.storeObject(handle(r, 8), std::move(palette));
            break;
        }
        // The stored palette is copied, changed and stored again. Example: start 250 and count 10
        // on a 256-entry palette grow it to 260 entries. A range ending past 4096 leaves the
        // entries unchanged. An empty slot or a non-palette object is left alone.
        case emr::kSetPaletteEntries: {
            const std::size_t index = handle(r, 8);
            const std::size_t start = r.u32(12), count = r.u32(16);
            r.need(20, count * 4, "a palette");
            if (const GdiObject* o = p_.object(index); o && std::holds_alternative<Palette>(*o)) {
                Palette palette = std::get<Palette>(*o);
                if (start + count <= 4096) {
                    if (palette.entries.size() < start + count)
                        palette.entries.resize(start + count);
                    for (std::size_t i = 0; i < count; ++i) {
                        palette.entries[start + i] = r.u32(20 + 4 * i) & 0xFFFFFF;
                    }
                }
                p_.storeObject(index, std::move(palette));
            }
            break;
        }
        case emr::kResizePalette: {
            const std::size_t index = handle(r, 8);
            if (const GdiObject* o = p_.object(index); o && std::holds_alternative<Palette>(*o)) {
                Palette palette = std::get<Palette>(*o);
                // The new size is capped at 4096 entries, the same bound as SetPaletteEntries.
                palette.entries.resize(std::min<std::size_t>(r.u32(12), 4096));
                p_.storeObject(index, std::move(palette));
            }
            break;
        }
        case emr::kExtFloodFill:
            // Point at 8, colour at 16; the last argument is whether the mode field at 20 equals
            // 1.
            p_.floodFill(ReadPointL(r, 8), r.u32(16), r.u32(20) == 1);
            break;
        case emr::kLineTo:
            p_.lineTo(ReadPointL(r, 8));
            break;
        case emr::kSetArcDirection:
            s.arcDirection = static_cast<int>(r.u32(8));
            break;
        case emr::kSetMiterLimit:
            s.miterLimit = r.u32(8);
            break;
        case emr::kBeginPath:
            p_.beginPath();
            break;
        case emr::kEndPath:
            p_.endPath();
            break;
        case emr::kCloseFigure:
            p_.closeFigure();
            break;
        case emr::kFillPath:
            p_.fillPath();
            break;
        case emr::kStrokeAndFillPath:
            p_.strokeAndFillPath();
            break;
        case emr::kStrokePath:
            p_.strokePath();
            break;
        case emr::kFlattenPath:
            p_.flattenPath();
            break;
        case emr::kWidenPath:
            p_.widenPath();
            break;
        case emr::kSelectClipPath:
            p_.selectClipPath(static_cast<int>(r.u32(8)));
            break;
        case emr::kAbortPath:
            p_.abortPath();
            break;
        case emr::kComment: {
            // The comment's data length is at 8 and its data starts at 12. Comments without the
            // EMF+ signature are skipped without a check.
            const std::uint32_t size = r.u32(8);
            const Bytes data = r.sub(12, size, "a comment");
            if (data.size() < 4 || data.u32(0) != kEmfPlusSignature) break;
            // A file that is EMF+ only has its drawing in these records; a
            // dual one carries the same drawing as plain records too, and
            // those are played. Some writers call a file dual that has no
            // plain drawing at all.
            if (!plusDecided_) {
                plusDecided_ = true;
                const std::optional<bool> dual = EmfPlusHeaderIsDual(data);
                // EMF+ is played when the header says EMF+ only, or says dual while the file has
                // no plain drawing. With no header, `dual` is empty and plus_ stays null for the
                // rest of the file, so every later EMF+ comment is only checked.
                if (dual && (!*dual || !plainDrawing_)) plus_ = std::make_unique<EmfPlusPlayer>(p_);
            }
            if (plus_) {
                plus_->playComment(data);
            } else {
                CheckEmfPlusFrames(data);
            }
            break;
        }
        // The painted regions are in logical units (as FillRgn takes them);
        // a clip region is in device pixels.
        case emr::kFillRgn: {
            // The data size is at 24 and the brush index at 28, with the data at 32. No usable
            // brush means nothing is filled.
            const Region region = ReadRegionData(r.sub(32, r.u32(24), "region data"), true);
            if (const auto b = brushAt(r, 28)) p_.fillRegion(region, *b);
            break;
        }
        case emr::kFrameRgn: {
            // The frame width and height are at 32 and 36, which pushes the region data to 40.
            const Region region = ReadRegionData(r.sub(40, r.u32(24), "region data"), true);
            if (const auto b = brushAt(r, 28)) {
                p_.frameRegion(region, *b, r.i32(32), r.i32(36));
            }
            break;
        }
        case emr::kInvertRgn:
            // These records have no brush field, so their data starts at 28.
            p_.invertRegion(ReadRegionData(r.sub(28, r.u32(24), "region data"), true));
            break;
        case emr::kPaintRgn:
            p_.paintRegion(ReadRegionData(r.sub(28, r.u32(24), "region data"), true));
            break;
        case emr::kExtSelectClipRgn: {
            const std::uint32_t size = r.u32(8);
            const int mode = static_cast<int>(r.u32(12));
            // Size 0 passes no region, only the mode.
            if (size == 0) {
                p_.selectClipRegion(nullptr, mode);
            } else {
                // Read with the default logical = false, since clip rectangles are in device
                // pixels.
                const Region region = ReadRegionData(r.sub(16, size, "region data"));
                p_.selectClipRegion(&region, mode);
            }
            break;
        }
        case emr::kBitBlt:
        case emr::kStretchBlt:
        case emr::kAlphaBlend:
        case emr::kTransparentBlt:
            stretchLike(type, r);
            break;
        case emr::kMaskBlt: {  // the source with the foreground operation
            const QRectF dest(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
            BlitOptions options;
            // Only the low 24 bits of the operation field are used; the source area is the
            // destination's size at the origin from 44/48.
            options.rop = r.u32(40) & 0x00FFFFFF;
            const QImage source = bitmap(r, 84, r.u32(80));
            p_.blit(dest, source.isNull() ? nullptr : &source,
                    QRectF(r.i32(44), r.i32(48), dest.width(), dest.height()), options);
            break;
        }
        case emr::kPlgBlt: {
            // Three destination corners at 24, 32 and 40; the source rectangle at 48..60, usage at
            // 92, bitmap fields at 96. Without a decoded source nothing is drawn.
            const QPointF corners[3] = {ReadPointL(r, 24), ReadPointL(r, 32), ReadPointL(r, 40)};
            const QImage source = bitmap(r, 96, r.u32(92));
            if (!source.isNull()) {
                p_.blitParallelogram(corners, source,
                                     QRectF(r.i32(48), r.i32(52), r.i32(56), r.i32(60)));
            }
            break;
        }
        case emr::kSetDiBitsToDevice: {
            const QImage source = bitmap(r, 48, r.u32(64));
            if (source.isNull()) break;
            // The source extent doubles as the destination size, since this record is never
            // stretched.
            const double cx = r.i32(40), cy = r.i32(44);
            QRectF from(r.i32(32), r.i32(36), cx, cy);
            const std::uint32_t offInfo = r.u32(48);
            // A positive height at offInfo + 8 in a header of 40 bytes or more marks a bottom-up
            // bitmap. Source rows are then flipped. Example: height 100, source top 10 and 20 rows
            // give a top of 70.
            if (r.i32(offInfo + 8) > 0 && r.u32(offInfo) >= 40) {
                from.moveTop(source.height() - from.top() - from.height());
            }
            p_.blit(QRectF(r.i32(24), r.i32(28), cx, cy), &source, from, BlitOptions{});
            break;
        }
        case emr::kStretchDiBits: {
            const QImage source = bitmap(r, 48, r.u32(64));
            BlitOptions options;
            options.rop = r.u32(68);
            // The destination extent at 72/76 can differ from the source extent at 40/44, which
            // lets the Player stretch.
            const QRectF dest(r.i32(24), r.i32(28), r.i32(72), r.i32(76));
            QRectF from(r.i32(32), r.i32(36), r.i32(40), r.i32(44));
            if (!source.isNull()) {
                const std::uint32_t offInfo = r.u32(48);
                if (r.u32(offInfo) >= 40 && r.i32(offInfo + 8) > 0) {
                    // Source rows count from the bottom of a bottom-up DIB.
                    from.moveTop(source.height() - from.top() - from.height());
                }
            }
            p_.blit(dest, source.isNull() ? nullptr : &source, from, options);
            break;
        }
        case emr::kExtTextOutA:
        case emr::kExtTextOutW:
            // The graphics mode is at 24 and the text block at 36.
            text(r, 36, static_cast<int>(r.u32(24)), type == emr::kExtTextOutW);
            break;
        case emr::kPolyTextOutA:
        case emr::kPolyTextOutW: {
            const std::uint32_t strings = r.u32(36);
            // Text blocks are 40 bytes each from offset 40; all share the graphics mode at 24.
            if (!r.has(40, std::size_t{strings} * 40)) {
                Malformed(QStringLiteral("has %1 texts in a record of %2 bytes")
                              .arg(strings)
                              .arg(r.size()));
            }
            for (std::uint32_t i = 0; i < strings; ++i) {
                text(r, 40 + 40 * std::size_t{i}, static_cast<int>(r.u32(24)),
                     type == emr::kPolyTextOutW);
            }
            break;
        }
        case emr::kSmallTextOut: {
            const QPointF at = ReadPointL(r, 8);
            const std::uint32_t chars = r.u32(16), options = r.u32(20);
            const int mode = static_cast<int>(r.u32(24));
            // Characters follow at 36, or at 52 when a 16-byte rectangle comes first.
            std::size_t textAt = 36;
            std::optional<QRectF> rect;
            if (!(options & kEtoNoRect)) {
                rect = ReadRectL(r, 36);
                textAt = 52;
            }
            QString string;
            if (options & kEtoSmallChars) {
                const Bytes b = r.sub(textAt, chars, "a text");
                string =
                    DecodeText(QByteArray(b.data(), static_cast<qsizetype>(chars)), s.font.charset);
            } else {
                r.need(textAt, std::size_t{chars} * 2, "a text");
                for (std::uint32_t i = 0; i < chars; ++i)
                    string.append(QChar(r.u16(textAt + 2 * i)));
            }
            // The two layout bits are cleared because they only describe how this record stores
            // its text.
            p_.textOut(at, string, {}, {}, options & ~(kEtoNoRect | kEtoSmallChars), rect, mode);
            break;
        }
        case emr::kGradientFill: {
            const std::uint32_t vertexCount = r.u32(24), meshCount = r.u32(28);
            const std::uint32_t mode = r.u32(32);
            // Vertices are 16 bytes: a point and three 16-bit colour values. Mesh entries are 12
            // bytes in mode 2 and 8 in other modes; both are passed on as 32-bit words. Example: 3
            // vertices and one mode-2 entry put the mesh at 84 as three words.
            const std::size_t meshSize = mode == 2 ? 12 : 8;
            if (!r.has(36, std::size_t{vertexCount} * 16) ||
                !r.has(36 + std::size_t{vertexCount} * 16, std::size_t{meshCount} * meshSize)) {
                Malformed(QStringLiteral("has a gradient past its record"));
            }
            std::vector<GradientVertex> vertices(vertexCount);
            for (std::uint32_t i = 0; i < vertexCount; ++i) {
                const std::size_t at = 36 + 16 * std::size_t{i};
                vertices[i] = {ReadPointL(r, at), r.u16(at + 8), r.u16(at + 10), r.u16(at + 12)};
            }
            std::vector<std::uint32_t> mesh;
            const std::size_t meshAt = 36 + std::size_t{vertexCount} * 16;
            for (std::size_t i = 0; i < std::size_t{meshCount} * meshSize / 4; ++i) {
                mesh.push_back(r.u32(meshAt + 4 * i));
            }
            p_.gradientFill(vertices, mesh, static_cast<int>(mode));
            break;
        }
        default:
            // Colour adjustment and management, mapper flags, layout, the
            // meta region, escapes and OpenGL records draw nothing here.
            break;
    }
    (void)layout_;
}

}  // namespace

// The output size comes from the frame when it has area, else from the bounds, and a nesting size
// overrides both. The frame's device-pixel rectangle is then stretched onto the canvas, and
// records are played in order up to the end record.
QImage PlayEmf(const Bytes& file, const SizeCheck& checkSize, const EmbeddedPictures& embedded,
               const Nesting& nesting) {
    const EmfLayout layout = ReadLayout(file);
    const QPointF perMm = layout.pixelsPerMm;

    // The frame (0.01 mm) gives the size at 96 pixels an inch; an empty
    // frame gives way to the bounds (device pixels).
    QRectF frameDevice;
    std::int64_t width = 0, height = 0;
    const QRectF frame = layout.frame.normalized();
    if (frame.width() > 0 && frame.height() > 0) {
        // At 96 pixels an inch, 2540 hundredths of a millimetre is 96 pixels. Example: a 21000 x
        // 29700 frame gives 794 x 1123. The 1e12 cap keeps llround in range.
        width = std::llround(std::min(frame.width(), 1e12) * 96 / 2540);
        height = std::llround(std::min(frame.height(), 1e12) * 96 / 2540);
        // The frame is converted to device pixels with the header's pixels per millimetre, divided
        // by 100 for hundredths of a millimetre.
        frameDevice = QRectF(frame.left() * perMm.x() / 100, frame.top() * perMm.y() / 100,
                             frame.width() * perMm.x() / 100, frame.height() * perMm.y() / 100);
    } else if (layout.bounds.width() > 0 && layout.bounds.height() > 0) {
        frameDevice = QRectF(layout.bounds);  // inclusive pixels: right - left + 1 wide
        // Example: bounds 0..99 are 100 pixels; at 3.78 pixels per millimetre that is 26.46 mm,
        // which gives 100 pixels at 96 per inch.
        width = std::llround(frameDevice.width() / perMm.x() * 96 / 25.4);
        height = std::llround(frameDevice.height() / perMm.y() * 96 / 25.4);
    }
    width = std::max<std::int64_t>(1, width);
    height = std::max<std::int64_t>(1, height);
    if (nesting.size.isValid()) {
        width = nesting.size.width();
        height = nesting.size.height();
    }
    QImage image = PictureCanvas(width, height, checkSize, nesting);
    // With neither frame nor bounds, the device area is taken to be the canvas itself.
    if (frameDevice.isEmpty())
        frameDevice = QRectF(0, 0, static_cast<double>(width), static_cast<double>(height));

    // Maps the frame's device area onto 0..width by 0..height. Example: a frame starting at x 10
    // and 200 wide, on a 100-wide canvas, maps x 110 to 50.
    const QTransform deviceToOutput =
        QTransform::fromTranslate(-frameDevice.left(), -frameDevice.top()) *
        QTransform::fromScale(width / frameDevice.width(), height / frameDevice.height());
    {
        Player player(image, deviceToOutput, perMm, embedded, nesting);
        player.setTableSize(layout.handles);
        bool plainDrawing = false;
        // Looks for any record other than a comment before the end record; the first one found
        // stops the scan. ReadLayout has already checked these sizes, and size < 8 still ends the
        // loop.
        for (std::size_t at = layout.firstRecord; at + 8 <= file.size() && !plainDrawing;) {
            const std::uint32_t type = file.u32(at), size = file.u32(at + 4);
            if (size < 8 || type == emr::kEof) break;
            plainDrawing = type != emr::kComment;
            at += size;
        }
        EmfPlayer emf(player, layout, plainDrawing);
        std::size_t offset = layout.firstRecord;
        while (offset + 8 <= file.size()) {
            const std::uint32_t type = file.u32(offset), size = RecordSize(file, offset);
            if (type == emr::kEof) break;
            // A damaged record, or one of a type no player knows, is passed
            // over, as other players do: its size still tells where the
            // next one starts. A file cut short or without its end record
            // is refused all the same (see ReadLayout).
            try {
                // Type 0, types past the last known one, and a second header go through the same
                // skip path as a damaged record.
                if (type == 0 || type > emr::kLastType || type == emr::kHeader) {
                    Malformed(QStringLiteral("has a record of type %1").arg(type));
                }
                emf.play(type, file.sub(offset, size, "a record"));
            } catch (const MetafileTooComplex&) {
                throw;
            } catch (const MetafileError&) {
                // The skipped record's size is charged to the Player before moving on to the next
                // record.
                player.chargeSkipped(size);
            }
            offset += size;
        }
    }
    return image;
}

// Returns the frame at the picture's own resolution, or an empty rectangle when the header is
// refused.
QRectF EmfPictureBounds(const Bytes& file) {
    try {
        const EmfLayout layout = ReadLayout(file);
        // The resolution is the EMF+ header's when the drawing opens with
        // one, else the recording device's.
        QPointF dpi = layout.pixelsPerMm * 25.4;
        const std::size_t at = layout.firstRecord;
        // The first record must be a comment whose data begins with the EMF+ signature and an EMF+
        // record of type 0x4001. Its two values at 36 and 40 must both be positive to replace the
        // device resolution.
        if (file.has(at, 44) && file.u32(at) == emr::kComment &&
            file.u32(at + 12) == kEmfPlusSignature && file.u16(at + 16) == 0x4001 &&
            file.u32(at + 36) > 0 && file.u32(at + 40) > 0) {
            dpi = QPointF(file.u32(at + 36), file.u32(at + 40));
        }
        const QRectF frame = layout.frame.normalized();
        // The frame is in hundredths of a millimetre, so 2540 units make one inch. Example: 2540
        // wide at 96 dots an inch gives 96.
        return QRectF(frame.left() * dpi.x() / 2540, frame.top() * dpi.y() / 2540,
                      frame.width() * dpi.x() / 2540, frame.height() * dpi.y() / 2540);
    } catch (const MetafileError&) {
        return {};
    }
}

}  // namespace tolvane::pictures::metafile
