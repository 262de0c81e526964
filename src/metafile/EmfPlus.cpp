// EMF+ playback: the object table (brushes, pens, paths, regions, images,
// fonts, string formats, assembled from several records when they are
// continued), the graphics state (world and page transforms, clip, saved
// states and containers) and the drawing records, painted with the EMF
// player's painter. Every value is read through Bytes; the work a file can
// ask for (points, region nodes, clip combinations) is bounded.

#include "metafile/EmfPlus.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <variant>
#include <vector>

#include "metafile/MetafileReaders.h"
#include "metafile/MetafileText.h"
#include "platform/Failure.h"

namespace tolvane::pictures::metafile {

namespace {

// Types outside this range fail the frame check in `ForEachRecord`. Types inside it that `play`
// does not name are passed over.
constexpr std::uint16_t kFirstType = 0x4001, kLastType = 0x403A;
// Object ids come from a flags byte (0–255) or from a full 32-bit field, and both are checked
// against this count.
constexpr std::size_t kObjectSlots = 64;
// A continued object may declare at most 64 << 20 = 67108864 bytes in all.
constexpr std::size_t kMaxObjectBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxSavedStates = 4096;
// Used both for point counts and for glyph counts, and it keeps `count * least` in `ReadPoints`
// from overflowing.
constexpr std::size_t kMaxPoints = std::size_t{1} << 20;
constexpr std::size_t kMaxRegionNodes = 1024;
constexpr int kMaxRegionDepth = 32;
// Every float coordinate is clamped to this, so later products of coordinates and scales stay
// finite.
constexpr double kMaxCoordinate = 1e7;
constexpr std::size_t kMaxStops = 4096;

enum Type : std::uint16_t {
    kHeader = 0x4001,
    kEndOfFile = 0x4002,
    kGetDc = 0x4004,
    kObject = 0x4008,
    kClear = 0x4009,
    kFillRects = 0x400A,
    kDrawRects = 0x400B,
    kFillPolygon = 0x400C,
    kDrawLines = 0x400D,
    kFillEllipse = 0x400E,
    kDrawEllipse = 0x400F,
    kFillPie = 0x4010,
    kDrawPie = 0x4011,
    kDrawArc = 0x4012,
    kFillRegion = 0x4013,
    kFillPath = 0x4014,
    kDrawPath = 0x4015,
    kFillClosedCurve = 0x4016,
    kDrawClosedCurve = 0x4017,
    kDrawCurve = 0x4018,
    kDrawBeziers = 0x4019,
    kDrawImage = 0x401A,
    kDrawImagePoints = 0x401B,
    kDrawString = 0x401C,
    kSetRenderingOrigin = 0x401D,
    kSetAntiAliasMode = 0x401E,
    kSetCompositingMode = 0x4023,
    kSave = 0x4025,
    kRestore = 0x4026,
    kBeginContainer = 0x4027,
    kBeginContainerNoParams = 0x4028,
    kEndContainer = 0x4029,
    kSetWorldTransform = 0x402A,
    kResetWorldTransform = 0x402B,
    kMultiplyWorldTransform = 0x402C,
    kTranslateWorldTransform = 0x402D,
    kScaleWorldTransform = 0x402E,
    kRotateWorldTransform = 0x402F,
    kSetPageTransform = 0x4030,
    kResetClip = 0x4031,
    kSetClipRect = 0x4032,
    kSetClipPath = 0x4033,
    kSetClipRegion = 0x4034,
    kOffsetClip = 0x4035,
    kDrawDriverString = 0x4036,
};

// Record flags.
constexpr std::uint16_t kColourFlag = 0x8000;      // the brush is a colour, not an object
constexpr std::uint16_t kCompressedFlag = 0x4000;  // 16-bit integer coordinates
constexpr std::uint16_t kRelativeFlag = 0x0800;    // coordinates relative to the previous
constexpr std::uint16_t kClosedFlag = 0x2000;      // DrawLines: closed; curves: winding
constexpr std::uint16_t kAppendFlag = 0x2000;      // transforms: multiplied after
constexpr std::uint16_t kContinuedFlag = 0x8000;   // an object continued in the next record

// ---------------------------------------------------------------- objects

struct PlusBrush {
    QBrush brush;
    std::optional<QColor> background;  // of a hatch
};

struct PlusPen {
    double width = 1;
    // Unit 2 falls to the default case of `UnitToPixels`, a factor of 1.
    int unit = 2;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    double miterLimit = 10;
    // 0 is solid, 1 to 4 pick the table in `stroke`, and 5 uses `dashes`. Any other value is drawn
    // solid.
    int dashStyle = 0;
    std::vector<qreal> dashes;
    double dashOffset = 0;
    QBrush brush{Qt::black};
};

struct PlusPath {
    QPainterPath path;
};

/// A region as its tree of parts, in world coordinates; made into pixels
/// with the transform of the moment it is used.
struct PlusRegion {
    // A leaf holds its rectangle or path. A combining node holds the indices of its two children,
    // and the indices stay -1 in leaves.
    struct Node {
        std::uint32_t type = 0;
        QRectF rect;
        QPainterPath path;
        int left = -1, right = -1;
    };
    // `regionNode` reserves a parent's index before reading its children, so index 0 is the root
    // that `pixels` starts from.
    std::vector<Node> nodes;  // the root first
};

struct PlusImage {
    QImage image;
    // A metafile image: the WMF or EMF it holds, played when it is drawn,
    // and the rectangle it covers in the units of source rectangles.
    QByteArray metafile;
    QRectF bounds;
};

struct PlusFont {
    double emSize = 12;
    int unit = 3;
    std::uint32_t style = 0;
    QString family;
};

struct PlusFormat {
    std::uint32_t flags = 0;
    std::uint32_t align = 0;
    std::uint32_t lineAlign = 0;
};

// Types 8 and 9 fill their slot with this, so any typed `get` on that slot returns null.
struct Unused {};

using PlusObject = std::variant<std::monostate, PlusBrush, PlusPen, PlusPath, PlusRegion, PlusImage,
                                PlusFont, PlusFormat, Unused>;

// ---------------------------------------------------------------- reading

double Coordinate(const Bytes& b, std::size_t at) {
    // NaN and infinity are refused. A finite value is clamped, so 3e9 becomes 1e7.
    const float v = b.f32(at);
    if (!std::isfinite(v)) Malformed(QStringLiteral("has a coordinate that is not a number"));
    return std::clamp<double>(v, -kMaxCoordinate, kMaxCoordinate);
}

QRectF ReadRectF(const Bytes& b, std::size_t at) {
    return QRectF(Coordinate(b, at), Coordinate(b, at + 4), Coordinate(b, at + 8),
                  Coordinate(b, at + 12));
}

/// A rectangle of 16-bit integers or of floats; `at` moves past it.
QRectF ReadRect(const Bytes& b, std::size_t& at, bool compressed) {
    QRectF r;
    if (compressed) {
        // Four signed 16-bit values, for x, y, width and height.
        r = QRectF(b.i16(at), b.i16(at + 2), b.i16(at + 4), b.i16(at + 6));
        at += 8;
    } else {
        r = ReadRectF(b, at);
        at += 16;
    }
    return r;
}

QTransform ReadMatrix(const Bytes& b, std::size_t at) {
    return QTransform(Coordinate(b, at), Coordinate(b, at + 4), Coordinate(b, at + 8),
                      Coordinate(b, at + 12), Coordinate(b, at + 16), Coordinate(b, at + 20));
}

// One coordinate of a relative point: 7 bits in one byte, or 15 bits in two
// (the high bit of the first byte set).
double ReadRelative(const Bytes& b, std::size_t& at) {
    // One byte when the high bit is clear: 0x05 gives 5, and 0x7F has 0x40 set, so it gives 127 −
    // 128 = −1.
    const std::uint8_t first = b.u8(at);
    if (!(first & 0x80)) {
        ++at;
        return (first & 0x40) ? static_cast<int>(first) - 0x80 : first;
    }
    // Two bytes: 0x80 0x10 gives 16, and 0xFF 0xFF gives 0x7FFF, which has 0x4000 set, so it gives
    // −1.
    const int value = ((first & 0x7F) << 8) | b.u8(at + 1);
    at += 2;
    return (value & 0x4000) ? value - 0x8000 : value;
}

std::vector<QPointF> ReadPoints(const Bytes& b, std::size_t& at, std::size_t count, bool compressed,
                                bool relative) {
    if (count > kMaxPoints) Malformed(QStringLiteral("has %1 points").arg(count));
    // The smallest bytes one point can take. A relative point may take up to four, and reads past
    // this check still go through `Bytes`.
    const std::size_t least = relative ? 2 : compressed ? 4 : 8;
    if (!b.has(at, count * least)) {
        Malformed(QStringLiteral("has %1 points in %2 bytes")
                      .arg(count)
                      .arg(b.size() - std::min(at, b.size())));
    }
    std::vector<QPointF> points;
    points.reserve(count);
    // Relative points add up from the origin, so the first is its own offset and each later one is
    // measured from the one before.
    QPointF last(0, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (relative) {
            const double x = ReadRelative(b, at);
            const double y = ReadRelative(b, at);
            last += QPointF(x, y);
            points.push_back(last);
        } else if (compressed) {
            points.emplace_back(b.i16(at), b.i16(at + 2));
            at += 4;
        } else {
            points.emplace_back(Coordinate(b, at), Coordinate(b, at + 4));
            at += 8;
        }
    }
    return points;
}

QColor Argb(std::uint32_t v) {
    return QColor::fromRgba(v);
}

// For example, at 96 dpi a 12-point size is 12 × 96 / 72 = 16 pixels.
double UnitToPixels(std::uint32_t unit, double dpi) {
    switch (unit) {
        case 3:  // point
            return dpi / 72;
        case 4:  // inch
            return dpi;
        case 5:  // document: 1/300 inch
            return dpi / 300;
        case 6:  // millimetre
            return dpi / 25.4;
        default:  // world, display, pixel
            return 1;
    }
}

// The low three bits of each type give the kind: 0 starts a figure, 3 starts a Bézier of three
// points, and any other value draws a line. Bit 0x80 closes the figure. A point after a close
// starts a new figure even when its kind says line. A Bézier with fewer than three points left is
// drawn as a line.
QPainterPath BuildPath(const std::vector<QPointF>& points, const std::vector<std::uint8_t>& types) {
    QPainterPath path;
    bool open = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Expects at least as many types as points. `ReadPath` reads `count` of each.
        std::uint8_t type = types[i];
        const int kind = type & 0x07;
        if (kind == 0 || !open) {
            path.moveTo(points[i]);
            open = true;
        } else if (kind == 3 && i + 2 < points.size()) {
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            i += 2;
            // The close bit of a Bézier is taken from its last point.
            type = types[i];
        } else {
            path.lineTo(points[i]);
        }
        if (type & 0x80) {
            path.closeSubpath();
            open = false;
        }
    }
    return path;
}

QPainterPath ReadPath(const Bytes& b) {
    // Offset 0 is not read. The count is at 4, the flags at 8, and the points start at 12, with
    // the types after them.
    const std::uint32_t count = b.u32(4), flags = b.u32(8);
    std::size_t at = 12;
    const std::vector<QPointF> points =
        ReadPoints(b, at, count, (flags & kCompressedFlag) != 0, (flags & kRelativeFlag) != 0);
    std::vector<std::uint8_t> types;
    types.reserve(count);
    // A byte with 0x40 set is a run: its low six bits are the length and the next byte is the
    // type, so 0x43 0x01 gives three points of type 1. Any other byte is one type. A run longer
    // than the points left is cut short.
    if (flags & 0x1000) {  // run-length coded types
        while (types.size() < count) {
            const std::uint8_t first = b.u8(at);
            if (first & 0x40) {
                const std::size_t run = first & 0x3F;
                const std::uint8_t type = b.u8(at + 1);
                for (std::size_t i = 0; i < run && types.size() < count; ++i) types.push_back(type);
                at += 2;
            } else {
                types.push_back(first);
                ++at;
            }
        }
    } else {
        // Without runs there is one byte per point, taken as a sub-range so a short record is
        // reported as such.
        const Bytes t = b.sub(at, count, "the point types");
        for (std::uint32_t i = 0; i < count; ++i) types.push_back(t.u8(i));
    }
    return BuildPath(points, types);
}

// Cardinal spline through the points as Bézier segments.
QPainterPath CurvePath(const std::vector<QPointF>& p, double tension, bool closed,
                       std::size_t first = 0, std::size_t segments = SIZE_MAX) {
    QPainterPath path;
    const std::size_t n = p.size();
    // Fewer than two points give an empty path, which `fill` and `stroke` skip.
    if (n < 2) return path;
    const double k = tension / 3;
    auto at = [&](std::ptrdiff_t i) {
        // A closed curve wraps its indices (the extra `+ n` handles −1). An open one clamps them,
        // so the end tangents use the end point itself.
        if (closed)
            return p[static_cast<std::size_t>((i % static_cast<std::ptrdiff_t>(n) + n) % n)];
        return p[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, n - 1))];
    };
    const std::size_t total = closed ? n : n - 1;
    // `min(segments, total)` keeps `first + SIZE_MAX` from overflowing. For example, with 5 open
    // points (4 segments), first 1 and segments 2 draw p1 to p3.
    const std::size_t last = std::min(total, first + std::min(segments, total));
    path.moveTo(at(static_cast<std::ptrdiff_t>(first)));
    for (std::size_t s = first; s < last; ++s) {
        const auto i = static_cast<std::ptrdiff_t>(s);
        const QPointF p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        path.cubicTo(p1 + k * (p2 - p0), p2 - k * (p3 - p1), p2);
    }
    if (closed) path.closeSubpath();
    return path;
}

// The bounds passed to `paint` by Clear. Mapped and cut to `area`, they cover the whole picture.
QRectF Infinite() {
    return QRectF(-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate, 2 * kMaxCoordinate);
}

}  // namespace

// ---------------------------------------------------------------- the player

struct EmfPlusPlayer::Impl {
    // Everything `push` saves and `pop` restores together. The clip is kept in output pixels, so
    // later transform changes leave it where it was.
    struct State {
        QTransform world;
        std::uint32_t pageUnit = 1;
        double pageScale = 1;
        std::optional<QRegion> clip;  // output pixels; none: the whole picture
        bool antialias = true;
        bool sourceCopy = false;
    };

    explicit Impl(Player& p) : player(p) {}

    Player& player;
    State s;
    // A stack of ids and states. Restoring an id also drops every entry saved after it.
    std::vector<std::pair<std::uint32_t, State>> saved;
    std::array<PlusObject, kObjectSlots> objects;
    double dpiX = 96, dpiY = 96;
    bool ended = false;
    // Counts records across every comment played, so messages name the record's place in the whole
    // file.
    std::size_t records = 0;
    // Clip costs added up over the whole playback and held to the allowance in `pixels`.
    double clipWork = 0;
    // A continued object being assembled.
    int pendingSlot = -1;
    std::uint16_t pendingFlags = 0;
    std::size_t pendingTotal = 0;
    QByteArray pending;

    void play(std::uint16_t type, std::uint16_t flags, const Bytes& d);

    // Objects.
    void object(std::uint16_t flags, const Bytes& d);
    PlusObject parseObject(int type, const Bytes& b);
    PlusBrush readBrush(const Bytes& b);
    PlusPen readPen(const Bytes& b);
    PlusRegion readRegion(const Bytes& b);
    int regionNode(PlusRegion& region, const Bytes& b, std::size_t& at, int depth);
    QRegion pixels(const PlusRegion& region, int node, const QTransform& t);
    QImage readImage(const Bytes& b);
    PlusImage readImageObject(const Bytes& b);
    /// Plays a metafile image at `size`; a null image when it cannot be
    /// played or lies too deep inside other pictures.
    QImage playMetafile(const QByteArray& bytes, QSize size);
    template <typename T>
    const T* get(std::size_t id) const {
        // An id past the table is reported as malformed. A slot holding another type gives null,
        // and callers then draw nothing.
        if (id >= kObjectSlots) {
            Malformed(
                QStringLiteral("names EMF+ object %1 of a table of %2").arg(id).arg(kObjectSlots));
        }
        return std::get_if<T>(&objects[id]);
    }
    // With the colour flag the value is the ARGB colour itself. Otherwise it is a slot id, and a
    // missing brush gives none.
    std::optional<PlusBrush> brushOf(std::uint16_t flags, std::uint32_t value) const {
        if (flags & kColourFlag) return PlusBrush{QBrush(Argb(value)), std::nullopt};
        if (const PlusBrush* b = get<PlusBrush>(value)) return *b;
        return std::nullopt;
    }

    // Coordinates.
    double pageFactor() const { return s.pageScale * UnitToPixels(s.pageUnit, dpiX); }
    QTransform toOutput() const {
        const double k = pageFactor();
        // QTransform maps row vectors, so the world transform applies first, then the page scale,
        // then the device-to-output mapping.
        return s.world * QTransform::fromScale(k, k) * player.deviceToOutput();
    }
    /// A length in `unit` as world units.
    double worldLength(double length, std::uint32_t unit) const {
        // Unit 0 is already world units. Otherwise the length becomes pixels and is divided back
        // by the page factor. For example, 2 points at 96 dpi with a factor of 1 give 2.67.
        if (unit == 0) return length;
        const double k = pageFactor();
        return k > 0 ? length * UnitToPixels(unit, dpiX) / k : length;
    }

    // Drawing.
    double edgeRows(const QPainterPath& path, const QTransform& t) const {
        return EdgeRows(path, t, player.outputRect().height());
    }
    /// Paints within the clip (and `within`) what `draw` draws, charged its
    /// output area and `cost` (a fill's or a stroke's); a crowded shape is
    /// drawn unsmoothed.
    void paint(const QRectF& worldBounds, const std::function<void(QPainter&)>& draw,
               const QRegion* within = nullptr, FillCost cost = {});
    void fill(const QPainterPath& path, const std::optional<PlusBrush>& brush);
    void stroke(const QPainterPath& path, std::size_t penId);
    void text(const PlusFont& font, const QString& string, const std::vector<QPointF>& origins,
              bool glyphs, const std::optional<PlusBrush>& brush, const QTransform& extra);
    void drawString(std::uint16_t flags, const Bytes& d);
    void drawDriverString(std::uint16_t flags, const Bytes& d);
    void drawImage(const QImage& image, const QRectF& source, const QTransform& sourceToWorld);
    void drawImage(const PlusImage& image, const QRectF& source, const QTransform& sourceToWorld);

    // Clip.
    QRect area() const { return player.outputRect().adjusted(-2, -2, 2, 2); }
    QRegion pixels(const QPainterPath& output);
    QRegion combine(const QRegion& a, const QRegion& b, int op);
    void combineClip(const QRegion& output, int mode);

    // State.
    void push(std::uint32_t id) {
        if (saved.size() >= kMaxSavedStates) Malformed(QStringLiteral("saves too many states"));
        saved.emplace_back(id, s);
    }
    void pop(std::uint32_t id) {
        // Searches from the top, so the most recent save with that id wins. An unknown id leaves
        // the state as it is.
        for (std::size_t i = saved.size(); i-- > 0;) {
            if (saved[i].first == id) {
                s = saved[i].second;
                saved.resize(i);
                return;
            }
        }
    }
    void transformWorld(const QTransform& m, std::uint16_t flags) {
        // Appended, `m` applies after the current world transform. Otherwise it applies before.
        s.world = (flags & kAppendFlag) ? s.world * m : m * s.world;
    }
};

// ------------------------------------------------------------ objects

PlusBrush EmfPlusPlayer::Impl::readBrush(const Bytes& b) {
    // The type is at offset 4, and offset 0 is not read.
    const std::uint32_t type = b.u32(4);
    switch (type) {
        case 0:
            return {QBrush(Argb(b.u32(8))), std::nullopt};
        case 1: {  // hatch
            const std::uint32_t style = b.u32(8);
            const QColor fore = Argb(b.u32(12)), back = Argb(b.u32(16));
            static const Qt::BrushStyle kStyles[] = {Qt::HorPattern,   Qt::VerPattern,
                                                     Qt::FDiagPattern, Qt::BDiagPattern,
                                                     Qt::CrossPattern, Qt::DiagCrossPattern};
            // The six basic hatches map to Qt patterns. Their background is painted under them by
            // `fill` and by FillRegion.
            if (style < 6) return {QBrush(fore, kStyles[style]), back};
            // The finer hatches, dot grids and textures: in their ink.
            return {QBrush(fore), std::nullopt};
        }
        case 2: {  // texture
            const std::uint32_t flags = b.u32(8);
            std::size_t at = 16;
            QTransform transform;
            // Flag 0x02 means six floats of transform follow, 24 bytes.
            if (flags & 0x02) {
                transform = ReadMatrix(b, at);
                at += 24;
            }
            // Everything after the optional transform is an image object.
            const QImage image =
                readImage(b.sub(at, b.size() - std::min(at, b.size()), "a texture"));
            // An image that gives nothing is drawn as flat grey.
            if (image.isNull()) return {QBrush(Qt::gray), std::nullopt};
            QBrush brush(image);
            brush.setTransform(transform);
            return {brush, std::nullopt};
        }
        case 3: {  // path gradient: from the centre colour to the first surrounding one
            const QColor centre = Argb(b.u32(16));
            const QPointF centrePoint(Coordinate(b, 20), Coordinate(b, 24));
            const std::uint32_t count = b.u32(28);
            // The colours are checked as a block before any is read.
            if (!b.has(32, std::size_t{count} * 4))
                Malformed(QStringLiteral("has a gradient of %1 colours").arg(count));
            // With no surrounding colours, the centre colour fills the whole shape.
            const QColor outer = count > 0 ? Argb(b.u32(32)) : centre;
            const std::uint32_t flags = b.u32(8);
            std::size_t at = 32 + std::size_t{count} * 4;
            QRectF bounds;
            // Flag 0x01 means the boundary is a size-prefixed path. Otherwise it is a count of
            // float points.
            if (flags & 0x01) {
                const std::uint32_t size = b.u32(at);
                bounds = ReadPath(b.sub(at + 4, size, "a gradient's path")).boundingRect();
            } else {
                const std::uint32_t n = b.u32(at);
                at += 4;
                const std::vector<QPointF> points = ReadPoints(b, at, n, false, false);
                bounds = QPolygonF(QList<QPointF>(points.begin(), points.end())).boundingRect();
            }
            double radius = 0;
            // The radius reaches the farthest corner of the boundary's box. For example, centre
            // (0,0) with box (−3,−4)–(3,4) gives 5.
            for (const QPointF corner :
                 {bounds.topLeft(), bounds.topRight(), bounds.bottomLeft(), bounds.bottomRight()}) {
                radius = std::max(
                    radius, std::hypot(corner.x() - centrePoint.x(), corner.y() - centrePoint.y()));
            }
            // A radius of zero gives a solid brush.
            if (radius <= 0) return {QBrush(centre), std::nullopt};
            QRadialGradient gradient(centrePoint, radius);
            gradient.setColorAt(0, centre);
            gradient.setColorAt(1, outer);
            return {QBrush(gradient), std::nullopt};
        }
        case 4: {  // linear gradient
            const std::uint32_t flags = b.u32(8), wrap = b.u32(12);
            const QRectF rect = ReadRectF(b, 16);
            const QColor start = Argb(b.u32(32)), end = Argb(b.u32(36));
            std::size_t at = 48;
            QTransform transform;
            if (flags & 0x02) {
                transform = ReadMatrix(b, at);
                at += 24;
            }
            // The gradient runs along the rectangle's top edge, left to right. Any transform goes
            // on the brush.
            QLinearGradient gradient(rect.topLeft(), rect.topRight());
            // Wrap 4 pads, wrap 0 repeats, and any other value reflects.
            gradient.setSpread(wrap == 4   ? QGradient::PadSpread
                               : wrap == 0 ? QGradient::RepeatSpread
                                           : QGradient::ReflectSpread);
            QGradientStops stops;
            // Preset colours come as n positions and then n colours, 8 bytes for each stop.
            if (flags & 0x04) {  // preset colours
                const std::uint32_t n = b.u32(at);
                if (n > kMaxStops || !b.has(at + 4, std::size_t{n} * 8)) {
                    Malformed(QStringLiteral("has a gradient of %1 colours").arg(n));
                }
                for (std::uint32_t i = 0; i < n; ++i) {
                    const double position =
                        std::clamp(Coordinate(b, at + 4 + 4 * std::size_t{i}), 0.0, 1.0);
                    stops.append({position, Argb(b.u32(at + 4 + 4 * std::size_t{n} + 4 * i))});
                }
            } else if (flags & 0x18) {  // blend factors
                const std::uint32_t n = b.u32(at);
                if (n > kMaxStops || !b.has(at + 4, std::size_t{n} * 8)) {
                    Malformed(QStringLiteral("has a gradient of %1 factors").arg(n));
                }
                for (std::uint32_t i = 0; i < n; ++i) {
                    const double position =
                        std::clamp(Coordinate(b, at + 4 + 4 * std::size_t{i}), 0.0, 1.0);
                    // Blend factors come as n positions and then n factors. Each factor mixes
                    // start and end, so 0.5 between black and white gives mid grey.
                    const double f =
                        std::clamp(Coordinate(b, at + 4 + 4 * std::size_t{n} + 4 * i), 0.0, 1.0);
                    QColor c;
                    c.setRgbF(start.redF() + f * (end.redF() - start.redF()),
                              start.greenF() + f * (end.greenF() - start.greenF()),
                              start.blueF() + f * (end.blueF() - start.blueF()),
                              start.alphaF() + f * (end.alphaF() - start.alphaF()));
                    stops.append({position, c});
                }
            }
            // Fewer than two stops fall back to the start and end colours at 0 and 1.
            if (stops.size() < 2) stops = {{0.0, start}, {1.0, end}};
            // The sort keeps the stops ascending. Stable order keeps equal positions in file
            // order.
            std::stable_sort(stops.begin(), stops.end(),
                             [](const auto& a, const auto& c) { return a.first < c.first; });
            gradient.setStops(stops);
            // A rectangle of zero width gives no direction, so the brush is solid start colour.
            if (rect.width() == 0) return {QBrush(start), std::nullopt};
            QBrush brush(gradient);
            brush.setTransform(transform);
            return {brush, std::nullopt};
        }
        default:
            Malformed(QStringLiteral("has a brush of unknown type %1").arg(type));
    }
}

// The flags are at 8, the unit at 12 and the width at 16. Optional fields follow in flag order,
// each moving `at`, so every one that is present must be stepped over, even unused ones, or the
// brush is read from the wrong place.
PlusPen EmfPlusPlayer::Impl::readPen(const Bytes& b) {
    PlusPen pen;
    const std::uint32_t flags = b.u32(8);
    pen.unit = static_cast<int>(b.u32(12));
    pen.width = std::abs(Coordinate(b, 16));
    std::size_t at = 20;
    if (flags & 0x0001) at += 24;  // the pen's own transform
    // Values 1 and 0x11 give square caps, 2 and 0x12 give round ones, and anything else is flat.
    auto cap = [](std::int32_t c) {
        switch (c) {
            case 1:
            case 0x11:
                return Qt::SquareCap;
            case 2:
            case 0x12:
                return Qt::RoundCap;
            default:
                return Qt::FlatCap;
        }
    };
    if (flags & 0x0002) pen.cap = cap(b.i32(at)), at += 4;
    if (flags & 0x0004) at += 4;  // end cap: one style for both ends
    if (flags & 0x0008) {
        const std::uint32_t join = b.u32(at);
        pen.join = join == 1 ? Qt::BevelJoin : join == 2 ? Qt::RoundJoin : Qt::MiterJoin;
        at += 4;
    }
    // The miter limit is clamped to 1–100.
    if (flags & 0x0010) pen.miterLimit = std::clamp(Coordinate(b, at), 1.0, 100.0), at += 4;
    if (flags & 0x0020) pen.dashStyle = b.i32(at), at += 4;
    if (flags & 0x0040) at += 4;  // dash cap
    if (flags & 0x0080) pen.dashOffset = Coordinate(b, at), at += 4;
    if (flags & 0x0100) {
        const std::uint32_t n = b.u32(at);
        if (n > kMaxStops || !b.has(at + 4, std::size_t{n} * 4)) {
            Malformed(QStringLiteral("has a pen of %1 dashes").arg(n));
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            // Each dash is at least 0.01, so no entry is zero.
            pen.dashes.push_back(std::max(0.01, Coordinate(b, at + 4 + 4 * std::size_t{i})));
        }
        at += 4 + std::size_t{n} * 4;
    }
    if (flags & 0x0200) at += 4;  // alignment
    if (flags & 0x0400) {
        const std::uint32_t n = b.u32(at);
        if (!b.has(at + 4, std::size_t{n} * 4))
            Malformed(QStringLiteral("has a compound pen of %1 parts").arg(n));
        at += 4 + std::size_t{n} * 4;
    }
    // Custom start and end caps are size-prefixed blocks, and both are skipped.
    for (const std::uint32_t customCap : {0x0800u, 0x1000u}) {
        if (flags & customCap) {
            const std::uint32_t n = b.u32(at);
            if (!b.has(at + 4, n)) Malformed(QStringLiteral("has a line cap of %1 bytes").arg(n));
            at += 4 + std::size_t{n};
        }
    }
    // The bytes left are the pen's brush. Only its QBrush is kept.
    pen.brush = readBrush(b.sub(at, b.size() - std::min(at, b.size()), "a pen's brush")).brush;
    return pen;
}

int EmfPlusPlayer::Impl::regionNode(PlusRegion& region, const Bytes& b, std::size_t& at,
                                    int depth) {
    // Node count and depth are bounded, so a file cannot ask for unbounded recursion or memory.
    if (region.nodes.size() >= kMaxRegionNodes || depth > kMaxRegionDepth) {
        Malformed(QStringLiteral("has a region of too many parts"));
    }
    const int index = static_cast<int>(region.nodes.size());
    // A placeholder is pushed first and filled in by index at the end, because the recursion adds
    // nodes and may move the vector. Union of two rectangles gives [union, rect, rect] with left 1
    // and right 2.
    region.nodes.emplace_back();
    PlusRegion::Node node;
    node.type = b.u32(at);
    at += 4;
    switch (node.type) {
        case 0x10000000:  // rectangle
            node.rect = ReadRectF(b, at).normalized();
            at += 16;
            break;
        case 0x10000001: {  // path
            const std::uint32_t size = b.u32(at);
            node.path = ReadPath(b.sub(at + 4, size, "a region's path"));
            at += 4 + std::size_t{size};
            break;
        }
        case 0x10000002:  // empty
        case 0x10000003:  // infinite
            break;
        case 1:  // intersection, union, exclusive or, exclusion, complement
        case 2:
        case 3:
        case 4:
        case 5:
            node.left = regionNode(region, b, at, depth + 1);
            node.right = regionNode(region, b, at, depth + 1);
            break;
        default:
            Malformed(
                QStringLiteral("has a region part of unknown type 0x%1").arg(node.type, 0, 16));
    }
    region.nodes[static_cast<std::size_t>(index)] = std::move(node);
    return index;
}

PlusRegion EmfPlusPlayer::Impl::readRegion(const Bytes& b) {
    PlusRegion region;
    // The region's own header is not read. The root node starts at offset 8.
    std::size_t at = 8;
    regionNode(region, b, at, 0);
    return region;
}

// Leaves are mapped through `t` at each use, so the same region follows the transform of the
// moment it is drawn or clipped.
QRegion EmfPlusPlayer::Impl::pixels(const PlusRegion& region, int index, const QTransform& t) {
    const PlusRegion::Node& node = region.nodes[static_cast<std::size_t>(index)];
    switch (node.type) {
        case 0x10000000: {
            QPainterPath path;
            path.addRect(node.rect);
            return pixels(t.map(path));
        }
        case 0x10000001:
            return pixels(t.map(node.path));
        case 0x10000002:
            return QRegion();
        case 0x10000003:
            return QRegion(area());
        default:
            // The node type itself is the combine operation, 1 to 5.
            return combine(pixels(region, node.left, t), pixels(region, node.right, t),
                           static_cast<int>(node.type));
    }
}

namespace {

// A compressed image goes to the embedded decoder. Its failure is reported as malformed, and the
// pixels it unpacked are charged.
QImage DecodeCompressed(const Bytes& b, const Player& player) {
    QImage image;
    try {
        image = player.embedded().image(QByteArray(b.data(), static_cast<qsizetype>(b.size())));
    } catch (const Failure&) {
        Malformed(QStringLiteral("has an image that cannot be decoded"));
    }
    // Held to kMaxBitmapPixels by the decoder; an object table full of them
    // is held by the limit.
    player.chargeUnpacking(std::int64_t{image.width()} * image.height());
    return image;
}

QImage DecodePixels(const Bytes& b, std::int32_t width, std::int32_t height, std::int32_t stride,
                    std::uint32_t format) {
    // Size is refused before any allocation: non-positive sides, or more than `kMaxBitmapPixels`.
    if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxBitmapPixels) {
        Malformed(QStringLiteral("has an image of %1 x %2 pixels").arg(width).arg(height));
    }
    // Bits 8–15 of the format are the bits per pixel, so 0x18 there means 24. Bit 0x10000 means
    // indexed, 0x40000 alpha, and 0x80000 premultiplied.
    const int bits = static_cast<int>((format >> 8) & 0xFF);
    const bool indexed = (format & 0x00010000) != 0;
    std::size_t at = 0;
    std::vector<QRgb> palette;
    // The palette's count is at 4 and its colours at 8. The pixels start right after it.
    if (indexed) {
        const std::uint32_t count = b.u32(4);
        if (count > 256 || !b.has(8, std::size_t{count} * 4)) {
            Malformed(QStringLiteral("has a palette of %1 colours").arg(count));
        }
        for (std::uint32_t i = 0; i < count; ++i) palette.push_back(b.u32(8 + 4 * std::size_t{i}));
        at = 8 + std::size_t{count} * 4;
    }
    // Any other depth gives a null image, which `drawImage` skips.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 &&
        bits != 48 && bits != 64) {
        return {};
    }
    // For example, 10 pixels at 4 bits give (40 + 7) / 8 = 5 bytes. The stride must cover a row,
    // and the last row needs only its own bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
    if (stride < 0 || static_cast<std::size_t>(stride) < rowBytes ||
        !b.has(at, static_cast<std::size_t>(stride) * (height - 1) + rowBytes)) {
        Malformed(QStringLiteral("has image pixels that reach past their record"));
    }
    const bool alpha = (format & 0x00040000) != 0;
    const bool premultiplied = (format & 0x00080000) != 0;
    // Premultiplied data stays premultiplied. Alpha or indexed data gets ARGB, and anything else
    // is opaque RGB.
    QImage image(width, height,
                 premultiplied      ? QImage::Format_ARGB32_Premultiplied
                 : alpha || indexed ? QImage::Format_ARGB32
                                    : QImage::Format_RGB32);
    if (image.isNull()) Malformed(QStringLiteral("is too large to draw"));
    for (int y = 0; y < height; ++y) {
        const std::size_t row = at + static_cast<std::size_t>(stride) * y;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QRgb c = 0;
            const std::size_t px = static_cast<std::size_t>(x);
            if (indexed) {
                // Sub-byte pixels fill each byte from its high bits. At 4 bits, x = 0 shifts by 4
                // and x = 1 by 0.
                const int shift = bits < 8 ? 8 - bits - static_cast<int>((px * bits) % 8) : 0;
                // The mask keeps `bits` low bits (0xF at 4 bits), with 8 as the cap for the
                // full-byte case.
                const std::size_t index =
                    (b.u8(row + px * bits / 8) >> shift) & ((1u << std::min(bits, 8)) - 1);
                // An index past the palette gives opaque black.
                c = index < palette.size() ? palette[index] : 0xFF000000;
            } else if (bits == 16) {
                const std::uint16_t v = b.u16(row + 2 * px);
                // This exact 16-bit grey format keeps the high byte of each value.
                if (format == 0x00101004) {  // grey
                    const int g = v >> 8;
                    c = qRgb(g, g, g);
                } else if ((format & 0xFF) == 0x06) {  // 565
                    // 5-6-5 channels are scaled to 0–255, so 31 and 63 give 255.
                    c = qRgb(((v >> 11) & 31) * 255 / 31, ((v >> 5) & 63) * 255 / 63,
                             (v & 31) * 255 / 31);
                } else {
                    // Otherwise 5-5-5, with the top bit as alpha when the format has alpha.
                    c = qRgba(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31,
                              (v & 31) * 255 / 31, alpha ? ((v & 0x8000) ? 255 : 0) : 255);
                }
            } else if (bits == 24) {
                // Stored as blue, green, red.
                c = qRgb(b.u8(row + 3 * px + 2), b.u8(row + 3 * px + 1), b.u8(row + 3 * px));
            } else if (bits == 32) {
                c = b.u32(row + 4 * px);
                if (!alpha) c |= 0xFF000000;
            } else if (bits == 48) {
                // 48- and 64-bit pixels keep the high byte of each 16-bit channel, stored blue
                // first.
                c = qRgb(b.u8(row + 6 * px + 5), b.u8(row + 6 * px + 3), b.u8(row + 6 * px + 1));
            } else {
                c = qRgba(b.u8(row + 8 * px + 5), b.u8(row + 8 * px + 3), b.u8(row + 8 * px + 1),
                          alpha ? b.u8(row + 8 * px + 7) : 255);
            }
            if (premultiplied) {
                // No channel may exceed alpha, which keeps each value a valid premultiplied pixel.
                const int a = qAlpha(c);
                c = qRgba(std::min(qRed(c), a), std::min(qGreen(c), a), std::min(qBlue(c), a), a);
            }
            dst[x] = c;
        }
    }
    return image;
}

}  // namespace

QImage EmfPlusPlayer::Impl::readImage(const Bytes& b) {
    const std::uint32_t type = b.u32(4);
    if (type == 1) {  // bitmap
        // Width, height, stride, format and kind are at 8 to 24, and the data starts at 28. Kind 1
        // is an encoded image file.
        const std::int32_t width = b.i32(8), height = b.i32(12), stride = b.i32(16);
        const std::uint32_t format = b.u32(20), kind = b.u32(24);
        const Bytes data = b.sub(28, b.size() - std::min<std::size_t>(28, b.size()), "an image");
        if (kind == 1) return DecodeCompressed(data, player);
        return DecodePixels(data, width, height, stride, format);
    }
    if (type == 2) {  // a metafile, as a texture: at its natural size
        const PlusImage image = readImageObject(b);
        // Played at its natural size, since an empty size is passed.
        return image.metafile.isEmpty() ? QImage() : playMetafile(image.metafile, QSize());
    }
    return {};
}

PlusImage EmfPlusPlayer::Impl::readImageObject(const Bytes& b) {
    // A bitmap carries no metafile and no bounds, so `drawImage` draws its pixels.
    if (b.u32(4) != 2) return PlusImage{readImage(b), {}, {}};
    // A metafile: its kind (1 WMF, 2 placeable WMF, 3 EMF, 4 EMF+ only,
    // 5 dual), its size and its bytes.
    const std::uint32_t kind = b.u32(8), size = b.u32(12);
    const Bytes data = b.sub(16, size, "a metafile image");
    PlusImage image;
    // An unknown kind gives an image with neither pixels nor metafile, which draws nothing.
    if (kind < 1 || kind > 5) return image;
    image.metafile = QByteArray(data.data(), static_cast<qsizetype>(data.size()));
    // Kinds 1 and 2 are measured as WMF, and 3 to 5 as EMF.
    image.bounds = kind <= 2 ? WmfPictureBounds(data) : EmfPictureBounds(data);
    return image;
}

QImage EmfPlusPlayer::Impl::playMetafile(const QByteArray& bytes, QSize size) {
    // Too deep inside other pictures gives a null image.
    if (player.depth() >= kMaxNesting) return {};
    // As large as the picture it is drawn on, at most: it is drawn over
    // part of that picture.
    const QRect outer = player.outputRect();
    // At least a million pixels and at most `kMaxBitmapPixels`. For example, a 1000 × 800 picture
    // allows 3.2 million.
    const double limit = std::min<double>(static_cast<double>(kMaxBitmapPixels),
                                          std::max(4.0 * outer.width() * outer.height(), 1e6));
    const SizeCheck check = [limit](std::int64_t width, std::int64_t height) {
        if (static_cast<double>(width) * static_cast<double>(height) > limit) {
            Malformed(
                QStringLiteral("has a metafile image of %1 x %2 pixels").arg(width).arg(height));
        }
    };
    const Nesting nesting{player.depth() + 1, &player, size};
    const Bytes file(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    try {
        // Bytes that start with 01 00 00 00 are played as EMF, and any others as WMF.
        if (bytes.startsWith(QByteArray("\x01\x00\x00\x00", 4))) {
            return PlayEmf(file, check, player.embedded(), nesting);
        }
        return PlayWmf(file, check, player.embedded(), nesting);
    } catch (const MetafileTooComplex&) {
        throw;
    } catch (const MetafileError&) {
        return {};  // a damaged picture inside a sound one is left out
    }
}

PlusObject EmfPlusPlayer::Impl::parseObject(int type, const Bytes& b) {
    switch (type) {
        case 1:
            return readBrush(b);
        case 2:
            return readPen(b);
        case 3: {
            PlusPath path{ReadPath(b)};
            return path;
        }
        case 4:
            return readRegion(b);
        case 5:
            return readImageObject(b);
        case 6: {
            PlusFont font;
            // The em size is at 4, the unit at 8 and the style at 12. The name length is at 20,
            // and UTF-16 text starts at 24 and stops at the first NUL.
            font.emSize = std::abs(Coordinate(b, 4));
            font.unit = static_cast<int>(b.u32(8));
            font.style = b.u32(12);
            const std::uint32_t length = b.u32(20);
            if (!b.has(24, std::size_t{length} * 2)) {
                Malformed(QStringLiteral("has a font name of %1 characters").arg(length));
            }
            for (std::uint32_t i = 0; i < length; ++i) {
                const QChar c(b.u16(24 + 2 * std::size_t{i}));
                if (c.isNull()) break;
                font.family.append(c);
            }
            return font;
        }
        case 7: {
            PlusFormat format;
            // The alignment values 1 (centre) and 2 (far) are read by `drawString`. Any other
            // value keeps the near edge.
            format.flags = b.u32(4);
            format.align = b.u32(12);
            format.lineAlign = b.u32(16);
            return format;
        }
        case 8:
        case 9:
            return Unused{};
        default:
            Malformed(QStringLiteral("has an object of unknown type %1").arg(type));
    }
}

void EmfPlusPlayer::Impl::object(std::uint16_t flags, const Bytes& d) {
    // The low byte is the slot, bits 8–14 the type, and bit 15 the continued flag. For example,
    // 0x8305 is a continued path for slot 5.
    const int slot = flags & 0xFF;
    const int type = (flags >> 8) & 0x7F;
    if (slot >= static_cast<int>(kObjectSlots)) {
        Malformed(
            QStringLiteral("names EMF+ object %1 of a table of %2").arg(slot).arg(kObjectSlots));
    }
    const bool continued = (flags & kContinuedFlag) != 0;
    // Matches when this record is for the object being assembled: the same slot and type, whatever
    // its continued bit. So the last part, which carries no continued bit, still joins.
    const bool pendingHere = pendingSlot == slot && (pendingFlags & 0x7FFF) == (flags & 0x7FFF);
    // A complete object replaces the slot at once and ends any assembly under way.
    if (!continued && !pendingHere) {
        pendingSlot = -1;
        objects[slot] = parseObject(type, d);
        return;
    }
    Bytes part = d;
    if (continued) {
        // A continued record starts with the object's total size. Its data follows after those
        // four bytes.
        const std::uint32_t total = d.u32(0);
        if (total > kMaxObjectBytes)
            Malformed(QStringLiteral("has an object of %1 bytes").arg(total));
        part = d.sub(4, d.size() - 4, "an object");
        // A new assembly starts when this slot and type were not already pending.
        if (!pendingHere) {
            pending.clear();
            pendingSlot = slot;
            pendingFlags = flags;
            pendingTotal = total;
        }
    }
    // The parts may not exceed the declared total. For example, a total of 10000 accepts parts of
    // 6000 and 4000.
    if (pending.size() + part.size() > pendingTotal) {
        Malformed(QStringLiteral("has an object continued past the %1 bytes it declares")
                      .arg(pendingTotal));
    }
    pending.append(part.data(), static_cast<qsizetype>(part.size()));
    // Waits for more while the object is short and this part is continued. A final part parses
    // whatever has been gathered.
    if (static_cast<std::size_t>(pending.size()) < pendingTotal && continued) return;
    pendingSlot = -1;
    // `pending` is moved out and reset, so the next assembly starts empty.
    const QByteArray whole = std::move(pending);
    pending = QByteArray();
    objects[slot] =
        parseObject(type, Bytes(whole.constData(), static_cast<std::size_t>(whole.size())));
}

// ------------------------------------------------------------ clip

QRegion EmfPlusPlayer::Impl::pixels(const QPainterPath& output) {
    // Pixels, as the plain records clip. A rectangle stays one; any other
    // shape is painted onto a mask of the part of the picture it covers and
    // read back as runs of pixels, which costs no more than that area
    // however many edges the shape has.
    const QRect box = output.controlPointRect().toAlignedRect().intersected(area());
    // A shape wholly outside the picture gives an empty region without any mask.
    if (box.isEmpty()) return QRegion();
    const QRectF bounds = output.boundingRect();
    // An axis-aligned rectangle becomes one QRect. Rounding bounds 10.4–20.6 gives left 10 and
    // right lround(20.6) − 1 = 20.
    if (output.elementCount() == 5 && output == [&] {
            QPainterPath r;
            r.addRect(bounds);
            return r;
        }()) {
        return QRegion(QRect(QPoint(static_cast<int>(std::lround(bounds.left())),
                                    static_cast<int>(std::lround(bounds.top()))),
                             QPoint(static_cast<int>(std::lround(bounds.right())) - 1,
                                    static_cast<int>(std::lround(bounds.bottom())) - 1))
                           .intersected(area()));
    }
    // The mask costs its area and the rows its edges cross; clips cost more
    // than painting, so they have a tighter allowance of their own.
    const double work = static_cast<double>(box.width()) * box.height() +
                        CostOfFill(edgeRows(output, QTransform()), box.height()).work;
    // Charged to the player and to this playback's own clip total.
    player.chargeWork(work);
    clipWork += work;
    const QRect picture = player.outputRect();
    // The allowance is 16 times the picture area plus 5e7. Past it, the playback stops as too
    // complex, and `playComment` rethrows that.
    if (clipWork > 16.0 * picture.width() * picture.height() + 5e7) {
        throw MetafileTooComplex(QStringLiteral("has clip shapes too complex to draw"));
    }
    // A pixel belongs to the clip when the painted alpha is at least 128.
    QImage mask(box.size(), QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull()) Malformed(QStringLiteral("is too large to draw"));
    mask.fill(0);
    {
        QPainter p(&mask);
        p.translate(-box.left(), -box.top());
        p.fillPath(output, Qt::black);
    }
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previous, runs;
    std::size_t previousFirst = 0;
    // Each row becomes runs of covered pixels.
    for (int y = 0; y < mask.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        runs.clear();
        for (int x = 0; x < mask.width();) {
            if (qAlpha(row[x]) < 128) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < mask.width() && qAlpha(row[x]) >= 128) ++x;
            runs.emplace_back(start, x);
        }
        // A row identical to the one above extends the band's rectangles instead of adding new
        // ones. An empty row starts a new band with nothing in it.
        if (!runs.empty() && runs == previous) {
            // The same runs as the row above: that band grows a row.
            for (std::size_t i = previousFirst; i < rects.size(); ++i)
                rects[i].setBottom(rects[i].bottom() + 1);
            continue;
        }
        previousFirst = rects.size();
        for (const auto& [start, end] : runs) {
            rects.emplace_back(box.left() + start, box.top() + y, end - start, 1);
        }
        previous = runs;
    }
    QRegion region;
    // Bands from top to bottom, each sorted left to right, in the form `setRects` takes.
    if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

QRegion EmfPlusPlayer::Impl::combine(const QRegion& a, const QRegion& b, int op) {
    // Every combination is charged one output area.
    player.chargeOutput(QRectF(area()));
    // 0 replaces, 1 intersects, 2 unites, 3 xors, 4 keeps a without b, and 5 keeps b without a.
    // Any other value keeps a.
    switch (op) {
        case 0:  // replace
            return b;
        case 1:
            return a.intersected(b);
        case 2:
            return a.united(b);
        case 3:
            return a.xored(b);
        case 4:
            return a.subtracted(b);
        case 5:
            return b.subtracted(a);
        default:
            return a;
    }
}

void EmfPlusPlayer::Impl::combineClip(const QRegion& output, int mode) {
    // With no clip yet, the whole area is the first operand, so intersecting with a shape gives
    // that shape.
    s.clip = combine(s.clip ? *s.clip : QRegion(area()), output, mode);
}

// ------------------------------------------------------------ drawing

void EmfPlusPlayer::Impl::paint(const QRectF& worldBounds,
                                const std::function<void(QPainter&)>& draw, const QRegion* within,
                                FillCost cost) {
    // The whole bounds are charged as output. Work is charged only when some of it is visible.
    const QTransform t = toOutput();
    const QRectF output = t.mapRect(worldBounds);
    player.chargeOutput(output);
    const QRectF visible = output.intersected(QRectF(area()));
    if (!visible.isEmpty()) player.chargeWork(cost.work);
    QPainter& p = player.painter();
    // Save and restore keep the clip, hints and transform of one record from reaching the next.
    p.save();
    // The transform is reset before clipping so the clip region is read in output pixels.
    p.resetTransform();
    if (within) {
        p.setClipRegion(s.clip ? within->intersected(*s.clip) : *within);
    } else if (s.clip) {
        p.setClipRegion(*s.clip);
    } else {
        p.setClipRect(player.outputRect());
    }
    // A crowded shape is drawn without antialiasing even when the state asks for it.
    p.setRenderHint(QPainter::Antialiasing, s.antialias && !cost.crowded);
    p.setCompositionMode(s.sourceCopy ? QPainter::CompositionMode_Source
                                      : QPainter::CompositionMode_SourceOver);
    p.setTransform(t);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::NoBrush);
    draw(p);
    p.restore();
}

void EmfPlusPlayer::Impl::fill(const QPainterPath& path, const std::optional<PlusBrush>& brush) {
    // Nothing is charged or drawn without a brush or without a path.
    if (!brush || path.isEmpty()) return;
    const QTransform t = toOutput();
    // The cost uses only the visible height.
    const QRectF visible = t.mapRect(path.controlPointRect()).intersected(QRectF(area()));
    paint(
        path.controlPointRect(),
        [&](QPainter& p) {
            if (brush->background) p.fillPath(path, *brush->background);
            p.fillPath(path, brush->brush);
        },
        nullptr, CostOfFill(edgeRows(path, t), visible.height()));
}

void EmfPlusPlayer::Impl::stroke(const QPainterPath& path, std::size_t penId) {
    // A missing pen draws nothing.
    const PlusPen* pen = get<PlusPen>(penId);
    if (!pen || path.isEmpty()) return;
    const double width = worldLength(pen->width, static_cast<std::uint32_t>(pen->unit));
    const QTransform t = toOutput();
    // The square root of the determinant is the mean linear scale. For example, scales 2 and 8
    // give 4.
    const double scale = std::sqrt(std::abs(t.determinant()));
    QPen q(pen->brush, width, Qt::SolidLine, pen->cap, pen->join);
    q.setMiterLimit(pen->miterLimit);
    // A width of zero or less is drawn one output pixel wide.
    if (width <= 0) {
        q.setWidthF(1);
        q.setCosmetic(true);
    } else if (width * scale < 1) {
        // A line thinner than a pixel is drawn at its width, faint, as far
        // as a quarter of a pixel.
        q.setWidthF(std::max(width * scale, 0.25));
        q.setCosmetic(true);
    }
    // Styles 1 to 4, in pen widths, because Qt scales dash patterns by the width.
    static const std::vector<qreal> kDashes[] = {
        {}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    std::vector<qreal> dashes = pen->dashStyle >= 1 && pen->dashStyle <= 4 ? kDashes[pen->dashStyle]
                                : pen->dashStyle == 5                      ? pen->dashes
                                                                           : std::vector<qreal>{};
    // Qt needs pairs, so an odd pattern repeats its last entry: {3,1,1} becomes {3,1,1,1}.
    if (dashes.size() % 2) dashes.push_back(dashes.back());
    if (dashes.size() >= 2) {
        q.setDashPattern(QList<qreal>(dashes.begin(), dashes.end()));
        q.setDashOffset(pen->dashOffset);
    }
    // The bounds are grown by the line's reach in world units. For a cosmetic pen that is two
    // output pixels divided by the scale.
    const double reach = q.isCosmetic() ? 2 / std::max(scale, 1e-9) : width;
    // The pen's width in output pixels, which the stroke cost needs.
    const double pixels = q.widthF() * (q.isCosmetic() ? 1 : scale);  // the pen's width
    paint(
        path.controlPointRect().adjusted(-reach, -reach, reach, reach),
        [&](QPainter& p) {
            // A one-pixel line lights the pixels its points fall in rather
            // than straddling two rows.
            if (q.isCosmetic()) p.setTransform(p.transform() * QTransform::fromTranslate(0.5, 0.5));
            p.strokePath(path, q);
        },
        nullptr, CostOfStroke(t.map(path), pixels, QRectF(area()), DashSpacing(q, pixels)));
}

void EmfPlusPlayer::Impl::drawImage(const QImage& image, const QRectF& source,
                                    const QTransform& sourceToWorld) {
    // A null image or an empty source draws nothing.
    if (image.isNull() || source.width() <= 0 || source.height() <= 0) return;
    const QRectF bounds = sourceToWorld.mapRect(source);
    paint(bounds, [&](QPainter& p) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Source coordinates go through `sourceToWorld` and then the world-to-output transform
        // already set.
        p.setTransform(sourceToWorld * p.transform());
        p.drawImage(source, image, source);
    });
}

void EmfPlusPlayer::Impl::drawImage(const PlusImage& image, const QRectF& source,
                                    const QTransform& sourceToWorld) {
    if (image.metafile.isEmpty()) {
        drawImage(image.image, source, sourceToWorld);
        return;
    }
    if (source.width() <= 0 || source.height() <= 0) return;
    // The metafile is played at the size it covers on the picture, so that
    // its lines and text stay sharp. A source rectangle that is not inside
    // the metafile's own bounds (or bounds it does not tell) stands for the
    // whole of it.
    QRectF bounds = image.bounds;
    // Two percent of slack on each side lets sources that round just past the bounds still count
    // as inside.
    const QRectF slack = bounds.adjusted(-0.02 * bounds.width(), -0.02 * bounds.height(),
                                         0.02 * bounds.width(), 0.02 * bounds.height());
    if (bounds.isEmpty() || !slack.contains(source)) bounds = source;
    const QTransform t = sourceToWorld * toOutput();
    // The lengths of the mapped unit vectors, the output pixels per source unit along each axis.
    const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
    double width = bounds.width() * sx, height = bounds.height() * sy;
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0.5 || height < 0.5) return;
    // Never more pixels than a few times the picture it is drawn on.
    const QRect outer = player.outputRect();
    const double most = std::min<double>(static_cast<double>(kMaxBitmapPixels),
                                         std::max(4.0 * outer.width() * outer.height(), 1e6));
    // Shrinks both sides by the same factor. For example, with a most of 1e6, 2000 × 2000 shrinks
    // by 0.5 to 1000 × 1000.
    if (width * height > most) {
        const double shrink = std::sqrt(most / (width * height));
        width *= shrink;
        height *= shrink;
    }
    const QSize size(std::max(1, static_cast<int>(std::lround(width))),
                     std::max(1, static_cast<int>(std::lround(height))));
    const QImage picture = playMetafile(image.metafile, size);
    if (picture.isNull()) return;
    // Maps the played pixels onto `bounds`. Its inverse turns the source rectangle into the part
    // of the played picture to draw.
    const QTransform pictureToSource = QTransform::fromScale(bounds.width() / picture.width(),
                                                             bounds.height() / picture.height()) *
                                       QTransform::fromTranslate(bounds.left(), bounds.top());
    const QRectF part = pictureToSource.inverted().mapRect(source);
    drawImage(picture, part, pictureToSource * sourceToWorld);
}

void EmfPlusPlayer::Impl::text(const PlusFont& font, const QString& string,
                               const std::vector<QPointF>& origins, bool glyphs,
                               const std::optional<PlusBrush>& brush, const QTransform& extra) {
    if (!brush || string.isEmpty()) return;
    // The em size in world units. The glyph outlines below are scaled by it.
    const double em = worldLength(font.emSize, static_cast<std::uint32_t>(font.unit));
    Font f;
    f.face = font.family;
    f.height = -em;
    f.weight = (font.style & 1) ? 700 : 400;
    f.italic = (font.style & 2) != 0;
    const ShapedText shaped = ShapeText(f, string, glyphs);
    QPainterPath all;
    // Each glyph goes at its own origin when one is given. Otherwise it follows the previous glyph
    // by that glyph's advance.
    QPointF pen = origins.empty() ? QPointF() : origins.front();
    for (std::size_t i = 0; i < shaped.outlines.size(); ++i) {
        if (i < origins.size()) pen = origins[i];
        QTransform place =
            QTransform::fromScale(em, em) * QTransform::fromTranslate(pen.x(), pen.y());
        all.addPath(place.map(shaped.outlines[i]));
        if (i < shaped.advances.size()) pen += QPointF(shaped.advances[i] * em, 0);
    }
    // Style bit 4 adds an underline and bit 8 a strikeout. Each runs from the first origin to
    // where the last advance ended.
    if (!origins.empty() && (font.style & 0xC)) {
        const QPointF start = origins.front();
        const double length = pen.x() - start.x();
        if (font.style & 4) {
            all.addRect(QRectF(start.x(), start.y() + shaped.underlinePosition * em, length,
                               std::max(shaped.underlineThickness * em, 0.0)));
        }
        if (font.style & 8) {
            all.addRect(QRectF(start.x(), start.y() - shaped.strikeOutPosition * em, length,
                               std::max(shaped.strikeOutThickness * em, 0.0)));
        }
    }
    // Winding fill keeps overlapping glyph outlines from cancelling each other.
    all.setFillRule(Qt::WindingFill);
    // The record's own matrix applies in world coordinates, before the world transform.
    if (!extra.isIdentity()) all = extra.map(all);
    fill(all, brush);
}

void EmfPlusPlayer::Impl::drawString(std::uint16_t flags, const Bytes& d) {
    // The font comes from the flags' low byte. The brush is at 0, the format id at 4, the length
    // at 8, the layout rectangle at 12, and the characters at 28.
    const PlusFont* font = get<PlusFont>(flags & 0xFF);
    const std::optional<PlusBrush> brush = brushOf(flags, d.u32(0));
    const std::uint32_t formatId = d.u32(4), length = d.u32(8);
    const QRectF layout = ReadRectF(d, 12);
    if (!d.has(28, std::size_t{length} * 2)) {
        Malformed(QStringLiteral("has a string of %1 characters past its record").arg(length));
    }
    // A missing font draws nothing, but only after the length has been checked.
    if (!font) return;
    PlusFormat format;
    // An id past the table keeps the default format instead of being reported, as `get` would.
    if (formatId < kObjectSlots) {
        if (const PlusFormat* f = get<PlusFormat>(formatId)) format = *f;
    }
    QString string;
    for (std::uint32_t i = 0; i < length; ++i) string.append(QChar(d.u16(28 + 2 * std::size_t{i})));
    const double em = worldLength(font->emSize, static_cast<std::uint32_t>(font->unit));
    Font f;
    f.face = font->family;
    f.height = -em;
    f.weight = (font->style & 1) ? 700 : 400;
    f.italic = (font->style & 2) != 0;
    // The text splits at line feeds, and carriage returns are removed. An empty line draws nothing
    // but still takes its line's height.
    const QStringList lines = string.split(QLatin1Char('\n'));
    const ShapedText metrics = ShapeText(f, QStringLiteral("x"), false);
    // The line height comes from the font's cell, measured on "x", in world units.
    const double lineHeight = metrics.cellHeight() * em;
    const double total = lineHeight * static_cast<double>(lines.size());
    double top = layout.top();
    // For example, a layout height of 100 and three lines of 20 move the top down by 20 when
    // centred.
    if (format.lineAlign == 1) top += (layout.height() - total) / 2;
    if (format.lineAlign == 2) top += layout.height() - total;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        QString line = lines[l];
        line.remove(QLatin1Char('\r'));
        if (line.isEmpty()) continue;
        const ShapedText shaped = ShapeText(f, line, false);
        double width = 0;
        for (const double a : shaped.advances) width += a * em;
        double x = layout.left();
        if (format.align == 1) x += (layout.width() - width) / 2;
        if (format.align == 2) x += layout.width() - width;
        // Each baseline sits one ascent below the top of its line.
        const double baseline = top + lineHeight * static_cast<double>(l) + metrics.ascent * em;
        text(*font, line, {QPointF(x, baseline)}, false, brush, QTransform());
    }
}

void EmfPlusPlayer::Impl::drawDriverString(std::uint16_t flags, const Bytes& d) {
    const PlusFont* font = get<PlusFont>(flags & 0xFF);
    const std::optional<PlusBrush> brush = brushOf(flags, d.u32(0));
    // The brush is at 0, the options at 4, the matrix flag at 8 and the count at 12. Glyph codes
    // start at 16, then come `count` float points, then the matrix if present.
    const std::uint32_t options = d.u32(4), matrixPresent = d.u32(8), count = d.u32(12);
    // Each glyph takes 10 bytes: a 2-byte code and an 8-byte point.
    if (count > kMaxPoints || !d.has(16, std::size_t{count} * 10)) {
        Malformed(QStringLiteral("has %1 glyphs past its record").arg(count));
    }
    QString string;
    for (std::uint32_t i = 0; i < count; ++i) string.append(QChar(d.u16(16 + 2 * std::size_t{i})));
    std::size_t at = 16 + std::size_t{count} * 2;
    std::vector<QPointF> origins = ReadPoints(d, at, count, false, false);
    // With option 0x4 only the first position is kept, and the rest follow the font's advances.
    if (options & 0x4)
        origins.resize(std::min<std::size_t>(origins.size(), 1));  // advances of the font
    QTransform extra;
    if (matrixPresent) extra = ReadMatrix(d, at);
    // With option bit 0x1 clear the codes are shaped as glyphs. With it set they are characters.
    if (font) text(*font, string, origins, !(options & 0x1), brush, extra);
}

void EmfPlusPlayer::Impl::play(std::uint16_t type, std::uint16_t flags, const Bytes& d) {
    const bool compressed = (flags & kCompressedFlag) != 0;
    const bool relative = (flags & kRelativeFlag) != 0;
    std::size_t at = 0;
    switch (type) {
        case kHeader: {
            // Horizontal dpi is at 8 and vertical at 12. Zero or implausible values keep 96.
            const double x = d.u32(8), y = d.u32(12);
            if (x > 0 && x < 1e6) dpiX = x;
            if (y > 0 && y < 1e6) dpiY = y;
            break;
        }
        case kEndOfFile:
            ended = true;
            break;
        case kObject:
            object(flags, d);
            break;
        case kClear:
            // Source composition replaces the pixels, alpha included, inside the clip.
            paint(Infinite(), [&](QPainter& p) {
                p.resetTransform();
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.fillRect(QRectF(player.outputRect()), Argb(d.u32(0)));
            });
            break;
        case kFillRects:
        case kDrawRects: {
            const bool filling = type == kFillRects;
            const std::uint32_t brush = filling ? d.u32(0) : 0;
            at = filling ? 4 : 0;
            const std::uint32_t count = d.u32(at);
            at += 4;
            // Rectangles take 8 bytes each when compressed and 16 otherwise.
            if (!d.has(at, std::size_t{count} * (compressed ? 8 : 16))) {
                Malformed(QStringLiteral("has %1 rectangles past its record").arg(count));
            }
            QPainterPath path;
            for (std::uint32_t i = 0; i < count; ++i) path.addRect(ReadRect(d, at, compressed));
            if (filling) {
                fill(path, brushOf(flags, brush));
            } else {
                // For outlines the pen id is the flags' low byte.
                stroke(path, flags & 0xFF);
            }
            break;
        }
        case kFillPolygon: {
            const std::uint32_t brush = d.u32(0), count = d.u32(4);
            at = 8;
            const std::vector<QPointF> points = ReadPoints(d, at, count, compressed, relative);
            QPainterPath path;
            path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
            path.closeSubpath();
            fill(path, brushOf(flags, brush));
            break;
        }
        case kDrawLines:
        case kDrawBeziers: {
            const std::uint32_t count = d.u32(0);
            at = 4;
            const std::vector<QPointF> points = ReadPoints(d, at, count, compressed, relative);
            if (points.empty()) break;
            QPainterPath path(points.front());
            if (type == kDrawLines) {
                for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
                if (flags & kClosedFlag) path.closeSubpath();
            } else {
                // The first point starts the curve, then three points make each segment. Points
                // left over are ignored, so 7 points draw 2 segments.
                for (std::size_t i = 1; i + 2 < points.size(); i += 3) {
                    path.cubicTo(points[i], points[i + 1], points[i + 2]);
                }
            }
            stroke(path, flags & 0xFF);
            break;
        }
        case kFillEllipse:
        case kDrawEllipse: {
            at = type == kFillEllipse ? 4 : 0;
            QPainterPath path;
            path.addEllipse(ReadRect(d, at, compressed));
            if (type == kFillEllipse) {
                fill(path, brushOf(flags, d.u32(0)));
            } else {
                stroke(path, flags & 0xFF);
            }
            break;
        }
        case kFillPie:
        case kDrawPie:
        case kDrawArc: {
            at = type == kFillPie ? 4 : 0;
            const double start = Coordinate(d, at), sweep = Coordinate(d, at + 4);
            at += 8;
            const QRectF box = ReadRect(d, at, compressed);
            QPainterPath path;
            if (type == kDrawArc) {
                // The angles are negated because positive angles turn clockwise here but
                // counter-clockwise in Qt.
                path.arcMoveTo(box, -start);
                path.arcTo(box, -start, -sweep);
                stroke(path, flags & 0xFF);
                break;
            }
            // A pie runs from the centre along the arc and back to the centre.
            path.moveTo(box.center());
            path.arcTo(box, -start, -sweep);
            path.closeSubpath();
            if (type == kFillPie) {
                fill(path, brushOf(flags, d.u32(0)));
            } else {
                stroke(path, flags & 0xFF);
            }
            break;
        }
        case kFillRegion: {
            const std::optional<PlusBrush> brush = brushOf(flags, d.u32(0));
            const QTransform t = toOutput();
            const PlusRegion* r = get<PlusRegion>(flags & 0xFF);
            // Skipped without a region, without a brush, or when the transform cannot be inverted,
            // since the cover is found through the inverse.
            if (!r || !brush || !t.isInvertible()) break;
            const QRegion within = pixels(*r, 0, t);
            // The region's pixel box is mapped back to world units and filled, with the region
            // itself as the clip.
            const QRectF cover = t.inverted().mapRect(QRectF(within.boundingRect()));
            paint(
                cover,
                [&](QPainter& p) {
                    if (brush->background) p.fillRect(cover, *brush->background);
                    p.fillRect(cover, brush->brush);
                },
                &within);
            break;
        }
        case kFillPath: {
            const std::optional<PlusBrush> brush = brushOf(flags, d.u32(0));
            if (const PlusPath* p = get<PlusPath>(flags & 0xFF)) fill(p->path, brush);
            break;
        }
        case kDrawPath: {
            // Here the pen id is in the data and the path id is in the flags.
            const std::uint32_t pen = d.u32(0);
            if (const PlusPath* p = get<PlusPath>(flags & 0xFF)) stroke(p->path, pen);
            break;
        }
        case kFillClosedCurve: {
            const std::uint32_t brush = d.u32(0);
            const double tension = Coordinate(d, 4);
            const std::uint32_t count = d.u32(8);
            at = 12;
            QPainterPath path =
                CurvePath(ReadPoints(d, at, count, compressed, relative), tension, true);
            // The flag picks winding fill. Without it the fill is odd-even.
            path.setFillRule((flags & kClosedFlag) ? Qt::WindingFill : Qt::OddEvenFill);
            fill(path, brushOf(flags, brush));
            break;
        }
        case kDrawClosedCurve: {
            const double tension = Coordinate(d, 0);
            const std::uint32_t count = d.u32(4);
            at = 8;
            stroke(CurvePath(ReadPoints(d, at, count, compressed, relative), tension, true),
                   flags & 0xFF);
            break;
        }
        case kDrawCurve: {
            const double tension = Coordinate(d, 0);
            // An offset past the last point draws nothing. The points are never relative here.
            const std::uint32_t offset = d.u32(4), segments = d.u32(8), count = d.u32(12);
            at = 16;
            const std::vector<QPointF> points = ReadPoints(d, at, count, compressed, false);
            if (offset < points.size()) {
                stroke(CurvePath(points, tension, false, offset, segments), flags & 0xFF);
            }
            break;
        }
        case kDrawImage:
        case kDrawImagePoints: {
            const PlusImage* image = get<PlusImage>(flags & 0xFF);
            // The source rectangle is at 8. The destination follows at 24.
            const QRectF source = ReadRectF(d, 8);
            QTransform map;
            if (type == kDrawImage) {
                at = 24;
                const QRectF dest = ReadRect(d, at, compressed);
                if (source.width() == 0 || source.height() == 0) break;
                // Maps the source onto the destination. For example, source (0,0,100,50) and
                // destination (10,10,200,100) scale by 2 and shift by 10.
                map = QTransform::fromTranslate(-source.left(), -source.top()) *
                      QTransform::fromScale(dest.width() / source.width(),
                                            dest.height() / source.height()) *
                      QTransform::fromTranslate(dest.left(), dest.top());
            } else {
                const std::uint32_t count = d.u32(24);
                if (count != 3)
                    Malformed(QStringLiteral("places an image by %1 points").arg(count));
                at = 28;
                const std::vector<QPointF> p = ReadPoints(d, at, 3, compressed, relative);
                if (source.width() == 0 || source.height() == 0) break;
                // The three points are where the source's top-left, top-right and bottom-left
                // corners land. `u` and `v` are the steps for one source unit.
                const QPointF u = (p[1] - p[0]) / source.width(),
                              v = (p[2] - p[0]) / source.height();
                map = QTransform::fromTranslate(-source.left(), -source.top()) *
                      QTransform(u.x(), u.y(), v.x(), v.y(), p[0].x(), p[0].y());
            }
            if (image) drawImage(*image, source, map);
            break;
        }
        case kDrawString:
            drawString(flags, d);
            break;
        case kDrawDriverString:
            drawDriverString(flags, d);
            break;
        case kSetAntiAliasMode:
            // Anti-aliasing follows the low bit of the flags.
            s.antialias = (flags & 1) != 0;
            break;
        case kSetCompositingMode:
            // Mode 1 copies the source. Any other value blends over.
            s.sourceCopy = (flags & 0xFF) == 1;
            break;
        case kSave:
        case kBeginContainerNoParams:
            // Both keep their id at 0 and restore through `pop`.
            push(d.u32(0));
            break;
        case kRestore:
        case kEndContainer:
            pop(d.u32(0));
            break;
        case kBeginContainer: {
            // The destination rectangle is at 0, the source at 16 and the id at 32. The state is
            // saved before the container's mapping is added, so ending it removes the mapping.
            const QRectF dest = ReadRectF(d, 0), source = ReadRectF(d, 16);
            push(d.u32(32));
            if (source.width() != 0 && source.height() != 0) {
                const QTransform m = QTransform::fromTranslate(-source.left(), -source.top()) *
                                     QTransform::fromScale(dest.width() / source.width(),
                                                           dest.height() / source.height()) *
                                     QTransform::fromTranslate(dest.left(), dest.top());
                s.world = m * s.world;
            }
            break;
        }
        case kSetWorldTransform:
            s.world = ReadMatrix(d, 0);
            break;
        case kResetWorldTransform:
            s.world.reset();
            break;
        case kMultiplyWorldTransform:
            transformWorld(ReadMatrix(d, 0), flags);
            break;
        case kTranslateWorldTransform:
            transformWorld(QTransform::fromTranslate(Coordinate(d, 0), Coordinate(d, 4)), flags);
            break;
        case kScaleWorldTransform:
            transformWorld(QTransform::fromScale(Coordinate(d, 0), Coordinate(d, 4)), flags);
            break;
        case kRotateWorldTransform:
            transformWorld(QTransform().rotate(Coordinate(d, 0)), flags);
            break;
        case kSetPageTransform: {
            const double scale = Coordinate(d, 0);
            // The page unit comes from the flags' low byte. A scale of zero or less becomes 1.
            s.pageUnit = flags & 0xFF;
            s.pageScale = scale > 0 ? scale : 1;
            break;
        }
        case kResetClip:
            s.clip.reset();
            break;
        case kSetClipRect: {
            QPainterPath path;
            path.addRect(ReadRectF(d, 0).normalized());
            // Bits 8–11 of the flags give the combine mode.
            combineClip(pixels(toOutput().map(path)), (flags >> 8) & 0xF);
            break;
        }
        case kSetClipPath:
            if (const PlusPath* p = get<PlusPath>(flags & 0xFF)) {
                combineClip(pixels(toOutput().map(p->path)), (flags >> 8) & 0xF);
            }
            break;
        case kSetClipRegion:
            if (const PlusRegion* r = get<PlusRegion>(flags & 0xFF)) {
                combineClip(pixels(*r, 0, toOutput()), (flags >> 8) & 0xF);
            }
            break;
        case kOffsetClip:
            // The shift is the world offset mapped to output pixels and rounded. Without a clip
            // there is nothing to move.
            if (s.clip) {
                const QTransform t = toOutput();
                const QPointF shift =
                    t.map(QPointF(Coordinate(d, 0), Coordinate(d, 4))) - t.map(QPointF(0, 0));
                s.clip->translate(static_cast<int>(std::lround(shift.x())),
                                  static_cast<int>(std::lround(shift.y())));
            }
            break;
        default:  // rendering hints, GetDC and the records without drawing
            break;
    }
}

// ---------------------------------------------------------------- framing

namespace {

struct Frame {
    std::uint16_t type, flags;
    std::size_t offset;
    Bytes data;
};

// Calls `each` with every record of the comment; a record whose frame is
// damaged is refused.
template <typename Each>
void ForEachRecord(const Bytes& comment, std::size_t& counter, Each&& each) {
    // The comment starts with a 4-byte signature. Each record then has a 12-byte header (type,
    // flags, size, data size) followed by its data.
    std::size_t at = 4;
    while (at + 12 <= comment.size()) {
        const std::uint16_t type = comment.u16(at), flags = comment.u16(at + 2);
        const std::uint32_t size = comment.u32(at + 4), dataSize = comment.u32(at + 8);
        ++counter;
        // The size must cover at least the header and stay within what is left. The data must fit
        // inside the size. Both are written as subtractions so they cannot overflow.
        if (type < kFirstType || type > kLastType || size < 12 || size > comment.size() - at ||
            dataSize > size - 12) {
            Malformed(QStringLiteral("has a damaged EMF+ record %1 (type 0x%2, %3 bytes at offset "
                                     "%4 of its comment)")
                          .arg(counter)
                          .arg(type, 0, 16)
                          .arg(size)
                          .arg(at));
        }
        each(Frame{type, flags, at, comment.sub(at + 12, dataSize, "an EMF+ record")});
        // The size is at least 12, so the loop always moves on.
        at += size;
    }
}

}  // namespace

std::optional<bool> EmfPlusHeaderIsDual(const Bytes& comment) {
    // The first record must be a header. Bit 0 of its flags says whether the file is dual.
    if (comment.size() < 16 || comment.u32(0) != kEmfPlusSignature) return std::nullopt;
    if (comment.u16(4) != kHeader) return std::nullopt;
    return (comment.u16(6) & 1) != 0;
}

void CheckEmfPlusFrames(const Bytes& comment) {
    std::size_t counter = 0;
    // Checks framing only: no record is played.
    ForEachRecord(comment, counter, [](const Frame&) {});
}

EmfPlusPlayer::EmfPlusPlayer(Player& player) : d_(std::make_unique<Impl>(player)) {}
EmfPlusPlayer::~EmfPlusPlayer() = default;

void EmfPlusPlayer::playComment(const Bytes& comment) {
    // `records` carries on across comments, so numbers in messages count from the start of the
    // file.
    ForEachRecord(comment, d_->records, [&](const Frame& f) {
        // Records after EndOfFile are still framed but not played.
        if (d_->ended) return;
        try {
            d_->play(f.type, f.flags, f.data);
        } catch (const MetafileTooComplex&) {
            throw;
        } catch (const MetafileError&) {
            // A damaged record inside a sound frame is passed over, as a
            // damaged EMF record is.
            d_->player.chargeSkipped(f.data.size());
        }
    });
}

}  // namespace tolvane::pictures::metafile
