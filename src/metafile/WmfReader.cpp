// Windows metafiles (WMF), placeable or plain: the header, the natural
// size, and every record turned into calls of the player.

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>

#include "metafile/MetafileReaders.h"
#include "metafile/MetafileText.h"
#include "metafile/RecordTypes.h"

namespace tolvane::pictures::metafile {

namespace {

// The value a placeable file holds in its first four bytes; ReadLayout and WmfPictureBounds test
// for it before reading the 22-byte placeable header.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// What ReadLayout gathers for PlayWmf: bounds and unitsPerInch set the canvas size, firstRecord is
// where ForEachRecord starts, declaredSize goes to NoEndRecord, and objects sizes the player's
// object table.
struct WmfLayout {
    QRectF bounds;  // in the file's logical units
    double unitsPerInch = 96;
    std::size_t firstRecord = 0;
    std::uint64_t declaredSize = 0;  // bytes, as the header gives them
    std::uint16_t objects = 0;
};

// The bytes of one record and its 16-bit parameters.
class Record {
  public:
    // The bytes span the whole record, its 6-byte header (a 32-bit size in words, then the
    // function) included, so parameters start at byte 6.
    Record(Bytes bytes, std::uint16_t function) : b_(bytes), function_(function) {}
    std::uint16_t function() const { return function_; }
    const Bytes& bytes() const { return b_; }
    std::size_t size() const { return b_.size(); }
    /// Parameter i (16-bit words after the record header).
    std::int16_t p(std::size_t i) const { return b_.i16(6 + 2 * i); }
    // u32(i) reads parameters i and i + 1 as one value; u32(0) covers words 0 and 1.
    std::uint16_t u(std::size_t i) const { return b_.u16(6 + 2 * i); }
    std::uint32_t u32(std::size_t i) const { return b_.u32(6 + 2 * i); }
    // Reads x at xIndex and y at xIndex + 1; records that store y first are read with p(1), p(0)
    // instead.
    QPointF point(std::size_t xIndex) const { return QPointF(p(xIndex), p(xIndex + 1)); }
    /// A rectangle stored bottom, right, top, left from parameter i.
    QRectF reversedRect(std::size_t i) const {
        // Parameters bottom 10, right 20, top 0, left 5 give the rectangle from (5, 0) to (20,
        // 10); it is not normalized, so reversed corners stay reversed.
        const double bottom = p(i), right = p(i + 1), top = p(i + 2), left = p(i + 3);
        return QRectF(QPointF(left, top), QPointF(right, bottom));
    }
    // Records from ForEachRecord are at least 6 bytes, so the subtraction cannot wrap.
    std::size_t words() const { return (b_.size() - 6) / 2; }

  private:
    Bytes b_;
    std::uint16_t function_;
};

// Walks the records: calls `visit` with each until the end record. Records
// that run out before it are a file cut short, refused once they do.
template <typename Visit>
void ForEachRecord(const Bytes& file, const WmfLayout& layout, Visit&& visit) {
    std::size_t offset = layout.firstRecord;
    // Six bytes are needed for the size and the function; fewer left means the end record never
    // came.
    while (offset + 6 <= file.size()) {
        const std::uint32_t words = file.u32(offset);
        const std::uint16_t function = file.u16(offset + 4);
        // A record of fewer than 3 words cannot hold its own header, and one of 0 words would
        // leave the offset where it is.
        if (words < 3) {
            Malformed(
                QStringLiteral("has a record of %1 bytes at offset %2").arg(words * 2).arg(offset));
        }
        // Done in 64 bits so that a large word count cannot wrap; file.size() - offset cannot wrap
        // because the loop condition keeps offset + 6 within the file.
        if (std::uint64_t{words} * 2 > file.size() - offset) {
            Malformed(QStringLiteral("has a record at offset %1 that reaches past the end of the "
                                     "file (%2 bytes declared, %3 left)")
                          .arg(offset)
                          .arg(std::uint64_t{words} * 2)
                          .arg(file.size() - offset));
        }
        // The record is cut out before the end test, so an end record that claims more bytes than
        // remain is refused too.
        const Record record(file.sub(offset, std::size_t{words} * 2, "a record"), function);
        if (function == 0) return;  // META_EOF
        visit(record);
        offset += std::size_t{words} * 2;
    }
    // Reached only when the bytes run out without a record of function 0.
    NoEndRecord(layout.declaredSize, file.size());
}

WmfLayout ReadLayout(const Bytes& file) {
    WmfLayout layout;
    std::size_t header = 0;
    bool placeable = false;
    // The placeable header holds the bounds as four signed words from byte 6 (left, top, right,
    // bottom) and the units per inch at byte 14.
    if (file.size() >= 22 && file.u32(0) == kPlaceableKey) {
        placeable = true;
        const double left = file.i16(6), top = file.i16(8), right = file.i16(10),
                     bottom = file.i16(12);
        layout.bounds = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
        layout.unitsPerInch = file.u16(14);
        // A zero would divide by zero in PlayWmf's toPixels and in perMm.
        if (layout.unitsPerInch == 0) layout.unitsPerInch = 1440;
        header = 22;
    }
    // The standard header is 18 bytes, at 0 or right after the 22-byte placeable header.
    if (!file.has(header, 18)) Malformed(QStringLiteral("ends inside its header"));
    const std::uint16_t type = file.u16(header), headerWords = file.u16(header + 2);
    // Only headers of type 1 or 2 with a size of 9 words (18 bytes) are accepted.
    if ((type != 1 && type != 2) || headerWords != 9) {
        Malformed(
            QStringLiteral("has an unknown header (type %1, %2 words)").arg(type).arg(headerWords));
    }
    // The number of object-table slots the file asks for, at byte 10 of the standard header.
    layout.objects = file.u16(header + 10);
    layout.firstRecord = header + 18;
    // The size in words of the metafile after the placeable header (some
    // writers count that header too).
    layout.declaredSize = header + std::uint64_t{file.u32(header + 6)} * 2;
    if (placeable) {
        // Every record is seen to lie in the file, up to the end record,
        // before anything is drawn.
        ForEachRecord(file, layout, [](const Record&) {});
        // A placeable file's bounds come from its header alone; its window records are not read
        // here.
        return layout;
    }

    // A plain metafile tells its size only through its window, or else
    // through the extent of what it draws.
    std::optional<QPointF> org, ext;
    // low and high are the corners of the box of every point added; the first point sets both.
    std::optional<QPointF> low, high;
    const auto add = [&low, &high](QPointF p) {
        // With low at (5, 5), the point (2, 9) moves low to (2, 5).
        low = low ? QPointF(std::min(low->x(), p.x()), std::min(low->y(), p.y())) : p;
        high = high ? QPointF(std::max(high->x(), p.x()), std::max(high->y(), p.y())) : p;
    };
    ForEachRecord(file, layout, [&](const Record& r) {
        // Damaged records are passed over here as when they are played.
        if (r.size() < 10) return;
        switch (r.function()) {
            case wmf::kSetWindowOrg:
                // Only the first window origin and extent count; the pair is stored y then x.
                if (!org) org = QPointF(r.p(1), r.p(0));
                break;
            case wmf::kSetWindowExt:
                if (!ext) ext = QPointF(r.p(1), r.p(0));
                break;
            case wmf::kLineTo:
            case wmf::kMoveTo:
                add(QPointF(r.p(1), r.p(0)));
                break;
            case wmf::kPolygon:
            case wmf::kPolyline: {
                // The count is limited to the points the record has room for: a count of 10 in a
                // record of 7 words gives (7 - 1) / 2 = 3 points.
                const std::size_t n = std::min<std::size_t>(r.u(0), (r.words() - 1) / 2);
                for (std::size_t i = 0; i < n; ++i) add(r.point(1 + 2 * i));
                break;
            }
            case wmf::kRectangle:
            case wmf::kEllipse:
                if (r.words() < 4) break;
                add(r.reversedRect(0).topLeft());
                add(r.reversedRect(0).bottomRight());
                break;
            // Only the reference point of the text is added, not its extent.
            case wmf::kExtTextOut:
                add(QPointF(r.p(1), r.p(0)));
                break;
            default:
                break;
        }
    });
    // The window wins over the drawn extent when both its sides are nonzero. An origin (0, 100)
    // with extent (200, -100) normalizes to the rectangle from (0, 0), 200 by 100.
    if (ext && ext->x() != 0 && ext->y() != 0) {
        const QPointF o = org.value_or(QPointF(0, 0));
        layout.bounds = QRectF(o, QSizeF(ext->x(), ext->y())).normalized();
    } else if (low) {
        layout.bounds = QRectF(*low, *high);
    }
    // A plain metafile has no units per inch of its own; 96 makes one unit one pixel.
    layout.unitsPerInch = 96;
    return layout;
}

// Reads count points as x, y pairs from parameter firstWord, and refuses a count that would run
// past the record; the min in the message keeps the room from wrapping when firstWord is already
// past the end.
std::vector<QPointF> Points(const Record& r, std::size_t firstWord, std::size_t count) {
    if (firstWord + 2 * count > r.words()) {
        Malformed(QStringLiteral("has %1 points in a record with room for %2")
                      .arg(count)
                      .arg((r.words() - std::min(firstWord, r.words())) / 2));
    }
    std::vector<QPointF> points;
    points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) points.push_back(r.point(firstWord + 2 * i));
    return points;
}

// Style at word 0, width at word 1, colour at words 3 and 4; word 2 is not read. The colour keeps
// its low 24 bits, negative widths count as positive, and a width of 0 makes a cosmetic pen.
Pen ReadPen(const Record& r) {
    Pen pen;
    pen.style = r.u(0);
    pen.width = std::abs(r.p(1));
    pen.colour = r.u32(3) & 0xFFFFFF;
    pen.cosmetic = pen.width == 0;
    return pen;
}

// Style 1 gives a null brush and 2 a hatched one; any other style, pattern styles included, is
// read as solid. Colour at words 1 and 2, hatch at word 3.
Brush ReadBrush(const Record& r) {
    Brush brush;
    const std::uint16_t style = r.u(0);
    brush.colour = r.u32(1) & 0xFFFFFF;
    brush.hatch = r.u(3);
    switch (style) {
        case 1:
            brush.kind = Brush::Kind::Null;
            break;
        case 2:
            brush.kind = Brush::Kind::Hatched;
            break;
        default:
            brush.kind = Brush::Kind::Solid;
            break;
    }
    return brush;
}

// Five signed words, then single bytes from offset 16; bytes 20 to 22 are not read. The face name
// is at most 32 bytes from offset 24 and stops at the first zero byte or the record's end.
Font ReadFont(const Record& r) {
    Font font;
    font.height = r.p(0);
    font.width = r.p(1);
    font.escapement = r.p(2);
    font.orientation = r.p(3);
    font.weight = r.p(4);
    const Bytes& b = r.bytes();
    font.italic = b.u8(16) != 0;
    font.underline = b.u8(17) != 0;
    font.strikeOut = b.u8(18) != 0;
    font.charset = b.u8(19);
    font.pitchAndFamily = b.u8(23);
    QByteArray face;
    for (std::size_t i = 24; i < b.size() && i < 24 + 32; ++i) {
        const char c = static_cast<char>(b.u8(i));
        if (c == 0) break;
        face.append(c);
    }
    // For a font of the symbol character set the face name is decoded with charset 0, so the name
    // itself is read as ordinary text rather than in that set.
    font.face = DecodeText(face, font.charset == gdi::kSymbolCharset ? 0 : font.charset).trimmed();
    return font;
}

// META_CREATEREGION: scans of rectangles.
Region ReadRegion(const Record& r) {
    Region region;
    region.logical = true;
    const Bytes& b = r.bytes();
    // The object count is four bytes by the book, but Windows and most
    // writers give it two; the region size after it tells which.
    const bool shortCount = b.u16(12) == b.size() - 6 || b.u16(14) != b.size() - 6;
    // Scans are counted just after the object count, at 14 or 16, and the first scan follows the
    // bounding box, at 26 or 28.
    const std::size_t scans = b.u16(shortCount ? 14 : 16);
    std::size_t at = shortCount ? 26 : 28;
    if (scans == 0) {
        // A bare rectangle: some writers give a simple region only its
        // bounding box.
        const std::size_t box = shortCount ? 18 : 20;
        const QRectF rect(QPointF(b.i16(box), b.i16(box + 2)),
                          QPointF(b.i16(box + 4), b.i16(box + 6)));
        if (!rect.normalized().isEmpty()) region.rects.push_back(rect.normalized());
        return region;
    }
    for (std::size_t s = 0; s < scans; ++s) {
        // Each scan is a count, its top and bottom, count / 2 pairs of left and right, then the
        // count again; a count of 4 gives two rectangles and moves at on by 6 + 8 + 2 = 16 bytes.
        const std::size_t count = b.u16(at);
        const double top = b.i16(at + 2), bottom = b.i16(at + 4);
        at += 6;
        for (std::size_t i = 0; i + 1 < count; i += 2) {
            const double left = b.i16(at), right = b.i16(at + 2);
            region.rects.emplace_back(QPointF(left, top), QPointF(right, bottom));
            at += 4;
        }
        // An odd count leaves one value without a partner; it is stepped over.
        if (count % 2) at += 2;
        at += 2;  // the count again
    }
    return region;
}

// Turns one record at a time into calls on the Player it refers to; drawing state lives in the
// player and is read and written through p_.state().
class WmfPlayer {
  public:
    WmfPlayer(Player& player) : p_(player) {}

    void play(const Record& r);
    /// A damaged record passed over: an object it should have made still
    /// takes its slot, so that the objects after it keep their numbers.
    void skip(const Record& r);

  private:
    // Colours go through the player, which can resolve palette indices.
    QRgb rgb(ColorRef c) const { return p_.colour(c); }
    // region and brush look up a table slot and give null when it is empty or holds another kind
    // of object; callers then draw nothing.
    const Region* region(std::size_t index) const {
        const GdiObject* o = p_.object(index);
        return o ? std::get_if<Region>(o) : nullptr;
    }
    const Brush* brush(std::size_t index) const {
        const GdiObject* o = p_.object(index);
        return o ? std::get_if<Brush>(o) : nullptr;
    }
    // The bytes are decoded in the current font's character set, and dx, given per byte, is turned
    // into one advance per UTF-16 unit before the player lays the text out.
    void text(QPointF at, const QByteArray& bytes, std::vector<double> dx, std::uint32_t options,
              const std::optional<QRectF>& rect) {
        const QString string = DecodeText(bytes, p_.state().font.charset, dx);
        p_.textOut(at, string, dx, {}, options, rect, gdi::kCompatible);
    }
    void blitWithDib(const Record& r, QRectF dest, QRectF source, std::uint32_t rop,
                     std::size_t dibOffset, std::uint32_t usage, bool dibOrigin);
    void blitWithBitmap16(const Record& r, QRectF dest, QRectF source, std::uint32_t rop,
                          std::size_t bitmapOffset);

    Player& p_;
};

// The DIB runs from dibOffset to the record's end, and is empty when the offset is past it; a DIB
// that does not decode draws nothing.
void WmfPlayer::blitWithDib(const Record& r, QRectF dest, QRectF source, std::uint32_t rop,
                            std::size_t dibOffset, std::uint32_t usage, bool dibOrigin) {
    const Bytes dib =
        r.bytes().sub(dibOffset, r.size() - std::min(dibOffset, r.size()), "a bitmap");
    const QImage image = DecodePackedDib(dib, usage, p_);
    if (image.isNull()) return;
    // A header of at least 40 bytes with a positive height at byte 8 is bottom-up. For an image
    // 100 rows high, a source row 10 tall 20 becomes row 70; only StretchDib and SetDibToDev ask
    // for this.
    if (dibOrigin && dib.u32(0) >= 40 && dib.i32(8) > 0) {
        // StretchDIBits counts source rows from the bottom of a bottom-up DIB.
        source.moveTop(image.height() - source.top() - source.height());
    }
    BlitOptions options;
    options.rop = rop;
    p_.blit(dest, &image, source, options);
}

void WmfPlayer::blitWithBitmap16(const Record& r, QRectF dest, QRectF source, std::uint32_t rop,
                                 std::size_t bitmapOffset) {
    // A 10-byte Bitmap16 header followed by its bits to the end of the record; the current text
    // and background colours are handed to DecodeBitmap16 as its two colours.
    const Bytes header = r.bytes().sub(bitmapOffset, 10, "a bitmap");
    const Bytes bits = r.bytes().sub(bitmapOffset + 10,
                                     r.size() - std::min(bitmapOffset + 10, r.size()), "a bitmap");
    const DcState& s = p_.state();
    const QImage image = DecodeBitmap16(header, bits, rgb(s.textColour), rgb(s.bkColour));
    BlitOptions options;
    options.rop = rop;
    p_.blit(dest, &image, source, options);
}

// These must match the records that play adds to the object table, or a skipped record would shift
// the numbers of the objects after it.
bool CreatesObject(std::uint16_t function) {
    switch (function) {
        case wmf::kCreatePenIndirect:
        case wmf::kCreateBrushIndirect:
        case wmf::kCreateFontIndirect:
        case wmf::kCreatePalette:
        case wmf::kCreateRegion:
        case wmf::kDibCreatePatternBrush:
        case wmf::kCreatePatternBrush:
        case wmf::kCreateBitmap:
        case wmf::kCreateBitmapIndirect:
            return true;
        default:
            return false;
    }
}

void WmfPlayer::skip(const Record& r) {
    // The skipped bytes are still charged to the player.
    p_.chargeSkipped(r.size());
    if (!CreatesObject(r.function())) return;
    try {
        p_.addObject(Unusable{});
    } catch (const MetafileTooComplex&) {
        // Caught before MetafileError and rethrown, so that it stops the playing rather than being
        // taken for a full table.
        throw;
    } catch (const MetafileError&) {
        // A full table: the object would not have been made either.
    }
}

void WmfPlayer::play(const Record& r) {
    // A reference to the current state: records that only set a mode or colour write it directly.
    DcState& s = p_.state();
    switch (r.function()) {
        case wmf::kSaveDc:
            p_.saveDc();
            break;
        case wmf::kRestoreDc:
            p_.restoreDc(r.p(0));
            break;
        case wmf::kSetBkMode:
            s.bkMode = r.u(0);
            break;
        case wmf::kSetMapMode:
            p_.setMapMode(r.u(0));
            break;
        case wmf::kSetRop2:
            s.rop2 = r.u(0);
            break;
        case wmf::kSetPolyFillMode:
            s.polyFillMode = r.u(0);
            break;
        case wmf::kSetStretchBltMode:
            s.stretchMode = r.u(0);
            break;
        case wmf::kSetTextCharExtra:
            s.charExtra = r.p(0);
            break;
        case wmf::kSetTextAlign:
            s.textAlign = r.u(0);
            break;
        case wmf::kSetBkColor:
            s.bkColour = r.u32(0);
            break;
        case wmf::kSetTextColor:
            s.textColour = r.u32(0);
            break;
        // Coordinate pairs in these records are stored y then x, hence p(1) before p(0).
        case wmf::kSetWindowOrg:
            p_.setWindowOrg(QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kSetWindowExt:
            p_.setWindowExt(QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kSetViewportOrg:
            p_.setViewportOrg(QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kSetViewportExt:
            p_.setViewportExt(QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kOffsetWindowOrg:
            // The offset is added to the origin already held in the state.
            p_.setWindowOrg(s.windowOrg + QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kOffsetViewportOrg:
            p_.setViewportOrg(s.viewportOrg + QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kScaleWindowExt:
            // The four values are passed in the reverse of their order in the record.
            p_.scaleWindowExt(r.p(3), r.p(2), r.p(1), r.p(0));
            break;
        case wmf::kScaleViewportExt:
            p_.scaleViewportExt(r.p(3), r.p(2), r.p(1), r.p(0));
            break;
        case wmf::kLineTo:
            p_.lineTo(QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kMoveTo:
            p_.moveTo(QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kPolygon:
            p_.polygon(Points(r, 1, r.u(0)));
            break;
        case wmf::kPolyline:
            p_.polyline(Points(r, 1, r.u(0)));
            break;
        case wmf::kPolyPolygon: {
            // Word 0 is the number of polygons, then one point count per polygon, then all their
            // points. Counts 4 and 3 sit at words 1 and 2, the first polygon at word 3 and the
            // second at 3 + 2 * 4 = 11; Points refuses any that run past the record.
            const std::size_t count = r.u(0);
            if (1 + count > r.words())
                Malformed(QStringLiteral("has a polygon count past its record"));
            std::vector<std::vector<QPointF>> polygons;
            std::size_t at = 1 + count;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t n = r.u(1 + i);
                polygons.push_back(Points(r, at, n));
                at += 2 * n;
            }
            p_.polyPolygon(polygons);
            break;
        }
        case wmf::kRectangle:
            p_.rectangle(r.reversedRect(0));
            break;
        case wmf::kEllipse:
            p_.ellipse(r.reversedRect(0));
            break;
        case wmf::kRoundRect:
            // The corner size is at words 0 and 1 and the rectangle from word 2.
            p_.roundRect(r.reversedRect(2), QSizeF(r.p(1), r.p(0)));
            break;
        case wmf::kArc:
        case wmf::kPie:
        case wmf::kChord: {
            // The record stores the end point before the start point, and the bounding rectangle
            // from word 4.
            const QPointF end(r.p(1), r.p(0)), start(r.p(3), r.p(2));
            const Player::ArcKind kind = r.function() == wmf::kArc   ? Player::ArcKind::Arc
                                         : r.function() == wmf::kPie ? Player::ArcKind::Pie
                                                                     : Player::ArcKind::Chord;
            p_.arc(r.reversedRect(4), start, end, kind);
            break;
        }
        case wmf::kSetPixel:
            // The colour takes words 0 and 1, the point words 2 and 3, y first.
            p_.setPixel(QPointF(r.p(3), r.p(2)), r.u32(0));
            break;
        case wmf::kFloodFill:
            p_.floodFill(QPointF(r.p(3), r.p(2)), r.u32(0), false);
            break;
        case wmf::kExtFloodFill:
            // The mode is at word 0; only mode 1 passes true.
            p_.floodFill(QPointF(r.p(4), r.p(3)), r.u32(1), r.u(0) == 1);
            break;
        case wmf::kExcludeClipRect:
            p_.excludeClipRect(r.reversedRect(0));
            break;
        case wmf::kIntersectClipRect:
            p_.intersectClipRect(r.reversedRect(0));
            break;
        case wmf::kOffsetClipRgn:
            p_.offsetClip(QPointF(r.p(1), r.p(0)));
            break;
        case wmf::kSelectClipRegion:
            // The region may be null when the slot holds no region; the player is handed null in
            // that case.
            p_.selectClipRegion(region(r.u(0)), gdi::kRgnCopy);
            break;
        case wmf::kSelectObject:
            p_.selectObject(r.u(0));
            break;
        case wmf::kDeleteObject:
            p_.deleteObject(r.u(0));
            break;
        case wmf::kCreatePenIndirect:
            p_.addObject(ReadPen(r));
            break;
        case wmf::kCreateBrushIndirect:
            p_.addObject(ReadBrush(r));
            break;
        case wmf::kCreateFontIndirect:
            p_.addObject(ReadFont(r));
            break;
        // Word 1 is the entry count and entries start at byte 10; each keeps its low 24 bits and
        // drops the flag byte.
        case wmf::kCreatePalette: {
            Palette palette;
            const std::size_t count = r.u(1);
            r.bytes().need(10, count * 4, "a palette");
            for (std::size_t i = 0; i < count; ++i) {
                palette.entries.push_back(r.bytes().u32(10 + 4 * i) & 0xFFFFFF);
            }
            p_.addObject(std::move(palette));
            break;
        }
        case wmf::kSelectPalette:
            p_.selectObject(r.u(0));
            break;
        case wmf::kSetPalEntries: {
            // The palette grows to cover start + count but never past 4096 entries, and writing
            // stops at its size: start 4090 with count 10 grows it to 4096 and writes 6 entries.
            const std::size_t start = r.u(0), count = r.u(1);
            r.bytes().need(10, count * 4, "a palette");
            auto& entries = s.palette.entries;
            if (start + count > entries.size())
                entries.resize(std::min<std::size_t>(start + count, 4096));
            for (std::size_t i = 0; i < count && start + i < entries.size(); ++i) {
                entries[start + i] = r.bytes().u32(10 + 4 * i) & 0xFFFFFF;
            }
            break;
        }
        case wmf::kResizePalette:
            s.palette.entries.resize(std::min<std::size_t>(r.u(0), 4096));
            break;
        case wmf::kCreateRegion:
            p_.addObject(ReadRegion(r));
            break;
        case wmf::kCreateBitmap:
        case wmf::kCreateBitmapIndirect:
            // Device bitmaps no record of a metafile can use: they only
            // take their slot.
            p_.addObject(Unusable{});
            break;
        case wmf::kFillRegion:
            // Both the region at word 0 and the brush at word 1 must exist, or nothing is filled.
            if (const Region* rg = region(r.u(0)); rg && brush(r.u(1)))
                p_.fillRegion(*rg, *brush(r.u(1)));
            break;
        case wmf::kFrameRegion:
            if (const Region* rg = region(r.u(0)); rg && brush(r.u(1))) {
                // The two frame sizes are passed in the reverse of their order in the record.
                p_.frameRegion(*rg, *brush(r.u(1)), r.p(3), r.p(2));
            }
            break;
        case wmf::kInvertRegion:
            if (const Region* rg = region(r.u(0))) p_.invertRegion(*rg);
            break;
        case wmf::kPaintRegion:
            if (const Region* rg = region(r.u(0))) p_.paintRegion(*rg);
            break;
        // Word 0 is the brush style, word 1 the colour usage, and the bitmap starts at byte 10.
        // Under style 3 a first value that is none of the known DIB header sizes is read as a
        // Bitmap16.
        case wmf::kDibCreatePatternBrush: {
            Brush b;
            b.kind = Brush::Kind::Pattern;
            const Bytes dib =
                r.bytes().sub(10, r.size() - std::min<std::size_t>(10, r.size()), "a brush");
            const std::uint32_t header = dib.u32(0);
            if (r.u(0) == 3 && header != 12 && header != 40 && header != 52 && header != 56 &&
                header != 64 && header != 108 && header != 124) {
                // BS_PATTERN: some writers store a device bitmap here.
                b.pattern = DecodeBitmap16(
                    dib.sub(0, 10, "a brush"),
                    dib.sub(10, dib.size() - std::min<std::size_t>(10, dib.size()), "a brush"),
                    qRgb(0, 0, 0), qRgb(255, 255, 255));
                // Byte 9 of a Bitmap16 header is its bits per pixel.
                b.monoPattern = dib.u8(9) == 1;
            } else {
                b.pattern = DecodePackedDib(dib, r.u(1), p_);
                const bool core = header == 12;
                // Bits per pixel sit at byte 10 of a 12-byte core header and at byte 14 of the
                // larger ones.
                if (r.u(0) == 3 && dib.u16(core ? 10 : 14) == 1 && !b.pattern.isNull()) {
                    // BS_PATTERN with a 1-bit bitmap is a monochrome brush: its
                    // 0 bits take the text colour and its 1 bits the background,
                    // whatever its colour table says. The bits that show the
                    // table's first colour are the 0 bits.
                    const std::size_t at = header;
                    QRgb zero = 0;
                    if (r.u(1) == 1 && dib.has(at, 2)) {
                        zero = p_.colour(0x01000000u | dib.u16(at));
                    } else if (dib.has(at, 3)) {
                        zero = qRgb(dib.u8(at + 2), dib.u8(at + 1), dib.u8(at));
                    }
                    for (int y = 0; y < b.pattern.height(); ++y) {
                        auto* row = reinterpret_cast<QRgb*>(b.pattern.scanLine(y));
                        for (int x = 0; x < b.pattern.width(); ++x) {
                            // Pixels that match the first table colour turn black and every other
                            // pixel white, all opaque; a table whose two colours are equal turns
                            // every pixel black.
                            row[x] =
                                (row[x] & 0xFFFFFF) == (zero & 0xFFFFFF) ? 0xFF000000 : 0xFFFFFFFF;
                        }
                    }
                    b.monoPattern = true;
                }
            }
            // A bitmap that did not decode leaves a solid brush, which still takes its slot.
            if (b.pattern.isNull()) b.kind = Brush::Kind::Solid;
            p_.addObject(std::move(b));
            break;
        }
        case wmf::kCreatePatternBrush: {  // a Bitmap16, 18 bytes unused, the bits
            Brush b;
            b.kind = Brush::Kind::Pattern;
            // The Bitmap16 header follows the record header, the 18 unused bytes run from 16 to
            // 34, and the bits start at 34.
            const Bytes header = r.bytes().sub(6, 10, "a brush");
            const Bytes bits =
                r.bytes().sub(34, r.size() - std::min<std::size_t>(34, r.size()), "a brush");
            b.pattern = DecodeBitmap16(header, bits, qRgb(0, 0, 0), qRgb(255, 255, 255));
            b.monoPattern = header.u8(9) == 1;
            p_.addObject(std::move(b));
            break;
        }
        case wmf::kTextOut: {
            const std::size_t length = r.u(0);
            // The string is padded to an even length before the position: length 5 is padded to 6,
            // so after is 1 + 3 = 4, with y at word 4 and x at word 5.
            const std::size_t padded = (length + 1) & ~std::size_t{1};
            const Bytes chars = r.bytes().sub(8, length, "a text");
            const std::size_t after = 1 + padded / 2;
            text(QPointF(r.p(after + 1), r.p(after)),
                 QByteArray(chars.data(), static_cast<qsizetype>(length)), {}, 0, std::nullopt);
            break;
        }
        // Position at words 0 and 1, y first, the byte count at word 2 and options at word 3. The
        // rectangle at words 4 to 7 is there only with the opaque or clipped option, and is read
        // left, top, right, bottom.
        case wmf::kExtTextOut: {
            const QPointF at(r.p(1), r.p(0));
            const std::size_t count = r.u(2);
            const std::uint32_t options = r.u(3);
            std::size_t word = 4;
            std::optional<QRectF> rect;
            if (options & (gdi::kEtoOpaque | gdi::kEtoClipped)) {
                rect = QRectF(QPointF(r.p(4), r.p(5)), QPointF(r.p(6), r.p(7)));
                word = 8;
            }
            const Bytes chars = r.bytes().sub(6 + 2 * word, count, "a text");
            std::vector<double> dx;
            // The advances follow the padded string: 3 bytes without a rectangle start at word 4 +
            // 2 = 6. Unless all of them are there, none is used.
            const std::size_t dxWord = word + (count + 1) / 2;
            if (r.words() >= dxWord + count) {
                for (std::size_t i = 0; i < count; ++i) dx.push_back(r.p(dxWord + i));
            }
            text(at, QByteArray(chars.data(), static_cast<qsizetype>(count)), dx, options, rect);
            break;
        }
        case wmf::kPatBlt: {
            // The rectangle is x, y, width, height, read from the end of the record backwards; the
            // raster operation takes words 0 and 1.
            const QRectF dest(r.p(5), r.p(4), r.p(3), r.p(2));
            BlitOptions options;
            options.rop = r.u32(0);
            p_.blit(dest, nullptr, QRectF(), options);
            break;
        }
        case wmf::kBitBlt:
        case wmf::kDibBitBlt: {
            // Without a bitmap the record has one more word, so its destination is read one word
            // further on. BitBlt does not scale, so the source takes the destination's size, and
            // the bitmap starts at byte 6 + 2 * 8 = 22.
            const bool withBitmap = r.words() > 9;
            const std::uint32_t rop = r.u32(0);
            if (!withBitmap) {
                BlitOptions options;
                options.rop = rop;
                p_.blit(QRectF(r.p(8), r.p(7), r.p(6), r.p(5)), nullptr, QRectF(), options);
                break;
            }
            const QRectF dest(r.p(7), r.p(6), r.p(5), r.p(4));
            const QRectF source(r.p(3), r.p(2), r.p(5), r.p(4));
            if (r.function() == wmf::kDibBitBlt) {
                blitWithDib(r, dest, source, rop, 22, 0, false);
            } else {
                blitWithBitmap16(r, dest, source, rop, 22);
            }
            break;
        }
        case wmf::kStretchBlt:
        case wmf::kDibStretchBlt: {
            // As for BitBlt, but with source and destination sizes of their own and the bitmap at
            // byte 6 + 2 * 10 = 26.
            const bool withBitmap = r.words() > 11;
            const std::uint32_t rop = r.u32(0);
            if (!withBitmap) {
                BlitOptions options;
                options.rop = rop;
                p_.blit(QRectF(r.p(10), r.p(9), r.p(8), r.p(7)), nullptr, QRectF(), options);
                break;
            }
            const QRectF dest(r.p(9), r.p(8), r.p(7), r.p(6));
            const QRectF source(r.p(5), r.p(4), r.p(3), r.p(2));
            if (r.function() == wmf::kDibStretchBlt) {
                blitWithDib(r, dest, source, rop, 26, 0, false);
            } else {
                blitWithBitmap16(r, dest, source, rop, 26);
            }
            break;
        }
        // Raster operation at words 0 and 1, colour usage at word 2, source at 3 to 6, destination
        // at 7 to 10, DIB at byte 28.
        case wmf::kStretchDib: {
            const std::uint32_t rop = r.u32(0);
            const QRectF source(r.p(6), r.p(5), r.p(4), r.p(3));
            const QRectF dest(r.p(10), r.p(9), r.p(8), r.p(7));
            blitWithDib(r, dest, source, rop, 28, r.u(2), true);
            break;
        }
        case wmf::kSetDibToDev: {
            // Usage at word 0; words 1 and 2 are not read. Source and destination share the size
            // at words 5 and 6 and are always copied.
            const QRectF source(r.p(4), r.p(3), r.p(6), r.p(5));
            const QRectF dest(r.p(8), r.p(7), r.p(6), r.p(5));
            blitWithDib(r, dest, source, gdi::kSrcCopy, 24, r.u(0), true);
            break;
        }
        default:
            // Escapes, palette animation, layout and mapper flags, and
            // anything unknown change nothing that is drawn.
            break;
    }
}

// An EMF that the WMF carries in its comments (as Windows writes a WMF made
// from an EMF), put together from its pieces; none when there is none or
// its pieces do not add up.
std::optional<QByteArray> EmbeddedEmf(const Bytes& file, const WmfLayout& layout) {
    // Only escapes of this function carrying this identifier and comment type 1 are pieces; each
    // gives its own size at byte 32 and the whole EMF's size at byte 40, with its data from byte
    // 44.
    constexpr std::uint16_t kMfComment = 0x000F;
    constexpr std::uint32_t kWmfComment = 0x43464D57;  // "WMFC"
    QByteArray emf;
    std::uint32_t total = 0;
    bool seen = false, broken = false;
    ForEachRecord(file, layout, [&](const Record& r) {
        if (broken || r.function() != wmf::kEscape || r.size() < 44) return;
        const Bytes& b = r.bytes();
        if (b.u16(6) != kMfComment || b.u32(10) != kWmfComment || b.u32(14) != 1) return;
        const std::uint32_t size = b.u32(32), whole = b.u32(40);
        if (!seen) {
            seen = true;
            total = whole;
            // The first piece sets the total; one larger than the whole WMF cannot be carried in
            // it.
            if (total > file.size()) broken = true;
        }
        // A piece that disagrees on the total, runs past its record or overfills the EMF marks the
        // whole as broken, and every later record is passed over.
        if (broken || whole != total || !b.has(44, size) || emf.size() + size > total) {
            broken = true;
            return;
        }
        emf.append(b.data() + 44, static_cast<qsizetype>(size));
    });
    // Fewer bytes than the total means pieces are missing.
    if (!seen || broken || total == 0 || static_cast<std::uint32_t>(emf.size()) != total) {
        return std::nullopt;
    }
    return emf;
}

}  // namespace

QImage PlayWmf(const Bytes& file, const SizeCheck& checkSize, const EmbeddedPictures& embedded,
               const Nesting& nesting) {
    const WmfLayout layout = ReadLayout(file);
    // The EMF it was made from, when it carries one, is the better picture:
    // it is played in place of the WMF's own drawing, which stays the
    // picture when the EMF cannot be played.
    if (const std::optional<QByteArray> emf = EmbeddedEmf(file, layout)) {
        try {
            return PlayEmf(Bytes(emf->constData(), static_cast<std::size_t>(emf->size())),
                           checkSize, embedded, nesting);
        } catch (const MetafileError&) {
        }
    }
    const QRectF bounds = layout.bounds;
    // Units are scaled to 96 per inch and rounded: 2880 units at 1440 per inch give 192 pixels.
    // The 1e12 cap keeps the rounded value in range.
    const auto toPixels = [&](double units) {
        return static_cast<std::int64_t>(
            std::llround(std::min(units, 1e12) * 96.0 / layout.unitsPerInch));
    };
    std::int64_t width = std::max<std::int64_t>(1, toPixels(bounds.width()));
    std::int64_t height = std::max<std::int64_t>(1, toPixels(bounds.height()));
    // Empty bounds give a blank 1 by 1 picture, returned before any record is played.
    if (bounds.isEmpty()) width = height = 1;
    // A size the nesting asks for replaces the natural one, unless there is nothing to draw.
    if (nesting.size.isValid() && !bounds.isEmpty()) {
        width = nesting.size.width();
        height = nesting.size.height();
    }
    QImage image = PictureCanvas(width, height, checkSize, nesting);
    if (bounds.isEmpty()) return image;

    // The device is the picture's own frame: the bounds in the file's
    // units, scaled onto the image.
    const QTransform deviceToOutput =
        QTransform::fromTranslate(-bounds.left(), -bounds.top()) *
        QTransform::fromScale(width / bounds.width(), height / bounds.height());
    // The file's units per millimetre, the same on both axes.
    const double perMm = layout.unitsPerInch / 25.4;
    {
        // The inner block ends the player's life before the image is returned.
        Player player(image, deviceToOutput, QPointF(perMm, perMm), embedded, nesting);
        // The table takes the slot count from the header.
        player.setTableSize(layout.objects);
        // Window and viewport both equal the bounds, so logical units meet the device frame one to
        // one until a record changes them.
        player.setMapMode(gdi::kMmAnisotropic);
        player.setWindowOrg(bounds.topLeft());
        player.setWindowExt(QPointF(bounds.width(), bounds.height()));
        player.setViewportOrg(bounds.topLeft());
        player.setViewportExt(QPointF(bounds.width(), bounds.height()));
        WmfPlayer wmf(player);
        // The second walk plays every record in order; only MetafileTooComplex stops it.
        ForEachRecord(file, layout, [&](const Record& r) {
            try {
                wmf.play(r);
            } catch (const MetafileTooComplex&) {
                throw;
            } catch (const MetafileError&) {
                // A damaged record is passed over, as other players do: its
                // length still tells where the next one starts. A file cut
                // short or without its end record is refused all the same.
                wmf.skip(r);
            }
        });
    }
    return image;
}

// Only a placeable header gives bounds here; a plain metafile gives an empty rectangle, without
// the extent ReadLayout works out for it.
QRectF WmfPictureBounds(const Bytes& file) {
    if (file.size() < 22 || file.u32(0) != kPlaceableKey) return {};
    return QRectF(QPointF(file.i16(6), file.i16(8)), QPointF(file.i16(10), file.i16(12)))
        .normalized();
}

}  // namespace tolvane::pictures::metafile
