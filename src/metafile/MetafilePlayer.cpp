/*
 * Plays metafile drawing calls onto a QImage through a single QPainter. A Player keeps the current
 * drawing state (pen, brush, font, palette, clip, mapping modes, world transform, current
 * position), a table of created objects and a stack of saved states. Every coordinate passes
 * through logicalToOutput (world, then page, then device-to-output) before it is stroked or
 * filled. While a path is open, most drawing calls add their outline to path_ instead of painting.
 * Each paint charges an estimated cost to a work budget, shared with the outermost player when
 * pictures nest, and throws MetafileTooComplex once the budget is passed. Calls that edit pixels
 * directly end the painter, change the image, then begin it again and reapply the clip.
 */
#include "metafile/MetafilePlayer.h"

#include "metafile/MetafileReaders.h"

#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "metafile/MetafileBytes.h"
#include "metafile/MetafileText.h"

namespace tolvane::pictures::metafile {

namespace {

constexpr double kPi = std::numbers::pi;

// Drawing calls past this many saved states or objects are a damaged file.
constexpr std::size_t kMaxSavedStates = 4096;
// setTableSize trims the table to this size, and addObject refuses to grow past it.
constexpr std::size_t kMaxObjects = 65535;
// A path widened has ten or so points for each of its own.
constexpr int kMaxWidenedPoints = 1 << 18;

// A coordinate as a whole pixel, kept far from the limits of int.
int ToPixel(double v) {
    // NaN and infinities map to 0. Other values are floored and clamped to plus or minus 1e9,
    // which keeps the int cast defined.
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::floor(v), -1e9, 1e9));
}

double Length(QPointF v) {
    return std::hypot(v.x(), v.y());
}

QTransform LinearPart(const QTransform& t) {
    // Drops the translation, for mapping offsets and lengths rather than points.
    return QTransform(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0);
}

// One byte lane of a ternary raster operation: bit i of `code` is the result
// for pattern, source and destination bits (i >> 2, i >> 1, i) & 1.
std::uint32_t Rop3(std::uint32_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    // Works on whole 32-bit words, one bit at a time. Example: code 0xCC sets bits 2, 3, 6 and 7,
    // all of which have i & 2, so their union reduces to s, a plain copy of the source.
    std::uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (code & (1u << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

bool RopUsesSource(std::uint32_t rop3) {
    // Compares each result bit with the one two places lower, whose source bit differs. For 0xAA,
    // (0x2A ^ 0xAA) & 0x33 is 0, so the source is not needed. For 0xCC the result is 0x33, so it
    // is.
    return (((rop3 >> 2) ^ rop3) & 0x33) != 0;
}
bool RopUsesPattern(std::uint32_t rop3) {
    // Does the same with bits four places apart, whose pattern bit differs. 0xF0 gives 0x0F, so it
    // uses the pattern. 0xAA gives 0, so it does not.
    return (((rop3 >> 4) ^ rop3) & 0x0F) != 0;
}

// Codes that are not listed fall back to ordinary drawing. fillOutput and strokeOutput handle
// black, white and no-op codes themselves before using this.
QPainter::CompositionMode Rop2Mode(int rop2) {
    switch (rop2) {
        case 2:
            return QPainter::RasterOp_NotSourceAndNotDestination;
        case 3:
            return QPainter::RasterOp_NotSourceAndDestination;
        case 4:
            return QPainter::RasterOp_NotSource;
        case 5:
            return QPainter::RasterOp_SourceAndNotDestination;
        case 6:
            return QPainter::RasterOp_NotDestination;
        case 7:
            return QPainter::RasterOp_SourceXorDestination;
        case 8:
            return QPainter::RasterOp_NotSourceOrNotDestination;
        case 9:
            return QPainter::RasterOp_SourceAndDestination;
        case 10:
            return QPainter::RasterOp_NotSourceXorDestination;
        case 12:
            return QPainter::RasterOp_NotSourceOrDestination;
        case 14:
            return QPainter::RasterOp_SourceOrNotDestination;
        case 15:
            return QPainter::RasterOp_SourceOrDestination;
        default:
            return QPainter::CompositionMode_SourceOver;
    }
}

// Appends a segment that starts at the path's current point: its first
// move is dropped, the rest continues the current figure.
void AppendContinuing(QPainterPath& to, const QPainterPath& segment) {
    // Example: after a current point of (0, 0), a segment made of a move to (0, 0) and a line to
    // (5, 0) adds only the line. The figure stays one subpath, so joins are drawn between
    // segments. Later moves in the segment are kept. A curve missing its last control points is
    // dropped.
    const int n = segment.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = segment.elementAt(i);
        if (e.isMoveTo()) {
            if (i > 0) to.moveTo(e);
        } else if (e.isLineTo()) {
            to.lineTo(e);
        } else if (e.isCurveTo() && i + 2 < n) {
            to.cubicTo(e, segment.elementAt(i + 1), segment.elementAt(i + 2));
            i += 2;
        }
    }
}

QPainterPath PolygonPath(const std::vector<QPointF>& points, bool close) {
    QPainterPath path;
    // An empty point list gives an empty path, which callers treat as nothing to draw.
    if (points.empty()) return path;
    path.moveTo(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    if (close) path.closeSubpath();
    return path;
}

}  // namespace

// Sums, over every non-move element, the rows its edge spans after mapping, capped at height + 4,
// plus one for each edge. Curves are counted by their control points. The result feeds CostOfFill.
double EdgeRows(const QPainterPath& shape, const QTransform& map, double height) {
    double sum = 0;
    QPointF last;
    for (int i = 0; i < shape.elementCount(); ++i) {
        const QPainterPath::Element e = shape.elementAt(i);
        const QPointF point = map.map(QPointF(e.x, e.y));
        if (!e.isMoveTo()) sum += std::min(std::abs(point.y() - last.y()), height + 4) + 1;
        last = point;
    }
    return sum;
}

FillCost CostOfFill(double edgeRows, double rows) {
    // An edge costs about what a hundred pixels do for each row it
    // crosses; smoothing, the square of the edges crossing a row.
    constexpr double kEdgeCost = 128, kMaxCrowding = 2e6;
    // Example: 1000 edge rows over 100 rows gives crowding of 10 000 and work of 128 000 + 160
    // 000. Above 2e6 the fill is marked crowded, that term is dropped, and callers turn
    // antialiasing off. max(rows, 1) guards against a zero-height fill.
    const double crowding = edgeRows * edgeRows / std::max(rows, 1.0);
    FillCost cost;
    cost.crowded = crowding > kMaxCrowding;
    cost.work = kEdgeCost * edgeRows + (cost.crowded ? 0.0 : 16 * crowding);
    return cost;
}

double DashSpacing(const QPen& pen, double width) {
    // Solid and null pens give 0, which CostOfStroke reads as no dashes.
    if (pen.style() == Qt::SolidLine || pen.style() == Qt::NoPen) return 0;
    const QList<qreal> pattern = pen.dashPattern();
    double period = 0;
    for (const qreal d : pattern) period += d;
    if (pattern.size() < 2 || period <= 0) return 0;
    // Qt dash lengths are in pen widths, so the period is scaled by width and divided by the
    // number of dash-and-gap pairs. Example: {3, 1} at width 4 gives 4 * 4 / 1 = 16 pixels. A
    // pattern with fewer than two entries gives 0.
    return period * std::max(width, 1.0) / static_cast<double>(pattern.size() / 2);
}

FillCost CostOfStroke(const QPainterPath& line, double width, const QRectF& picture,
                      double dashSpacing) {
    // Estimates the work of stroking line with a pen of width pixels. Each point adds a square for
    // its join or cap, each segment adds its swept area and edge rows, and each dash adds two more
    // caps. No area counts for more than its box covers of picture.
    const double w = std::max(width, 1.0);
    const double r = w / 2;
    const double rows = picture.height() + 4;
    // What a piece of the outline covers: no more than its box holds of
    // the picture, however long or wide it is.
    const auto covered = [&picture](double area, const QRectF& box) {
        const QRectF visible = box.intersected(picture);
        return visible.isEmpty() ? 0.0 : std::min(area, visible.width() * visible.height());
    };
    double area = 0, edgeRows = 0;
    QPointF last;
    for (int i = 0; i < line.elementCount(); ++i) {
        const QPainterPath::Element e = line.elementAt(i);
        const QPointF point(e.x, e.y);
        // A join or cap: a disc or square of the pen's width.
        area += covered(w * w, QRectF(point.x() - r, point.y() - r, w, w));
        edgeRows += 2 * (std::min(w, rows) + 1);
        if (!e.isMoveTo()) {
            const QRectF box = QRectF(last, point).normalized().adjusted(-r, -r, r, r);
            const double length = Length(point - last);
            area += covered(length * w, box);
            edgeRows += 2 * (std::min(std::abs(point.y() - last.y()) + w, rows) + 1);
            if (dashSpacing > 0) {
                // Every dash ends twice: two more caps, four more edges.
                const double dashes = std::min(length / dashSpacing, 1e12) + 1;
                area += covered(dashes * 2 * w * w, box);
                edgeRows += dashes * 4 * (std::min(w, rows) + 1);
            }
        }
        last = point;
    }
    // A pen of a pixel is drawn point by point along the line, never as an
    // outline: it costs the pixels it lights.
    if (width <= 1) return {area, false};
    // An outline off the picture crowds none of its rows.
    const QRectF reach = line.controlPointRect().adjusted(-r, -r, r, r).intersected(picture);
    // When the outline misses the picture, rows are infinite, which makes the crowding 0.
    FillCost cost = CostOfFill(
        edgeRows, reach.isEmpty() ? std::numeric_limits<double>::infinity() : reach.height());
    cost.work += area;
    return cost;
}

// Builds the stock pens, brushes, fonts and palette by id. Unknown ids give an empty object, which
// selectStockObject ignores.
GdiObject StockObject(std::uint32_t id) {
    const auto brush = [](ColorRef c) {
        Brush b;
        b.colour = c;
        return b;
    };
    const auto pen = [](ColorRef c) {
        Pen p;
        p.colour = c;
        return p;
    };
    const auto font = [](const char* face, int pitch) {
        Font f;
        f.face = QString::fromLatin1(face);
        f.pitchAndFamily = pitch;
        return f;
    };
    switch (id) {
        case 0:
        case 18:
            return brush(0xFFFFFF);
        case 1:
            return brush(0xC0C0C0);
        case 2:
            return brush(0x808080);
        case 3:
            return brush(0x404040);
        case 4:
            return brush(0);
        case 5: {
            Brush b;
            b.kind = Brush::Kind::Null;
            return b;
        }
        case 6:
            return pen(0xFFFFFF);
        case 7:
        case 19:
            return pen(0);
        case 8: {
            Pen p;
            p.style = gdi::kPsNull;
            return p;
        }
        case 10:
        case 11:
        case 16:
            return font("Courier New", 0x31);
        case 12:
        case 13:
        case 14:
            return font("", 0x22);
        case 17: {
            Font f = font("", 0x22);
            f.height = -11;
            return f;
        }
        case 15:
            return Palette{};
        default:
            return std::monostate{};
    }
}

Player::Player(QImage& image, const QTransform& deviceToOutput, QPointF devicePixelsPerMm,
               const EmbeddedPictures& embedded, const Nesting& nesting)
    : image_(image),
      embedded_(embedded),
      deviceToOutput_(deviceToOutput),
      devicePixelsPerMm_(devicePixelsPerMm),
      depth_(nesting.depth),
      outer_(nesting.outer) {
    // Example: a 1000 x 1000 canvas allows 512e6 + 4e9 = 4.512e9. The fixed 4e9 gives even tiny
    // canvases a sizeable allowance. The painter stays open on image_ until the destructor, so the
    // image must outlive the Player.
    workLimit_ = 512.0 * image.width() * image.height() + 4e9;
    painter_.begin(&image_);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

Player::~Player() {
    painter_.end();
}

void Player::charge(double pixels) const {
    // Nested players pass every charge to the outermost player, so a whole tree of pictures shares
    // one budget.
    if (outer_) {
        outer_->charge(pixels);
        return;
    }
    // Each call adds 64 on top of its pixels, so many tiny draws still add up. The message gives
    // the limit as a number of whole-picture paints, 4512 for the example above. std::max guards
    // against an empty image.
    work_ += pixels + 64;
    if (work_ > workLimit_) {
        throw MetafileTooComplex(
            QStringLiteral("is too complex to draw (it paints its picture over more than "
                           "%1 times)")
                .arg(static_cast<long long>(workLimit_ /
                                            std::max(1, image_.width() * image_.height()))));
    }
}

void Player::chargeArea(const QRectF& outputArea) {
    // Only the part that lies on the image is charged.
    const QRectF visible = outputArea.intersected(QRectF(image_.rect()));
    charge(visible.isEmpty() ? 0.0 : visible.width() * visible.height());
}

// ---------------------------------------------------------------- objects

void Player::setTableSize(std::size_t size) {
    // Clears every slot, including any objects already stored.
    objects_.assign(std::min(size, kMaxObjects), std::monostate{});
}

void Player::storeObject(std::size_t index, GdiObject object) {
    // Unlike object(), an index outside the table throws here.
    if (index >= objects_.size()) {
        Malformed(
            QStringLiteral("names object %1 of a table of %2").arg(index).arg(objects_.size()));
    }
    objects_[index] = std::move(object);
}

void Player::addObject(GdiObject object) {
    // Fills the first empty slot, reusing a deleted object's index, and grows the table only when
    // no slot is free.
    for (GdiObject& slot : objects_) {
        if (std::holds_alternative<std::monostate>(slot)) {
            slot = std::move(object);
            return;
        }
    }
    if (objects_.size() >= kMaxObjects) Malformed(QStringLiteral("creates too many objects"));
    objects_.push_back(std::move(object));
}

const GdiObject* Player::object(std::size_t index) const {
    // Out-of-range indices and empty slots both give nullptr.
    if (index >= objects_.size() || std::holds_alternative<std::monostate>(objects_[index])) {
        return nullptr;
    }
    return &objects_[index];
}

void Player::selectObject(std::size_t index) {
    if (index >= objects_.size()) {
        Malformed(
            QStringLiteral("selects object %1 of a table of %2").arg(index).arg(objects_.size()));
    }
    const GdiObject& o = objects_[index];
    // Selection copies the object into state_, so a later delete or replacement does not change
    // what is selected. A region is not kept as a selection; it replaces the clip.
    if (const auto* p = std::get_if<Pen>(&o)) {
        state_.pen = *p;
    } else if (const auto* b = std::get_if<Brush>(&o)) {
        state_.brush = *b;
    } else if (const auto* f = std::get_if<Font>(&o)) {
        state_.font = *f;
    } else if (const auto* pal = std::get_if<Palette>(&o)) {
        state_.palette = *pal;
    } else if (const auto* r = std::get_if<Region>(&o)) {
        selectClipRegion(r, gdi::kRgnCopy);
    }
    // An empty slot (a deleted object): the call fails and nothing changes.
}

void Player::selectStockObject(std::uint32_t id) {
    // Stock objects are built on demand and never stored in the table.
    const GdiObject o = StockObject(id);
    if (const auto* p = std::get_if<Pen>(&o)) {
        state_.pen = *p;
    } else if (const auto* b = std::get_if<Brush>(&o)) {
        state_.brush = *b;
    } else if (const auto* f = std::get_if<Font>(&o)) {
        state_.font = *f;
    } else if (const auto* pal = std::get_if<Palette>(&o)) {
        state_.palette = *pal;
    }
}

void Player::deleteObject(std::size_t index) {
    if (index >= objects_.size()) {
        Malformed(
            QStringLiteral("deletes object %1 of a table of %2").arg(index).arg(objects_.size()));
    }
    // The slot becomes free for addObject. A pen or brush selected from it stays in state_.
    objects_[index] = std::monostate{};
}

QRgb Player::colour(ColorRef ref) const {
    // The low three bytes hold red, green and blue from the lowest byte up, so 0x000000FF is pure
    // red. A top byte of 1 makes the low 16 bits a palette index. An index past the palette gives
    // black. Any other top byte is ignored.
    if ((ref >> 24) == 1) {
        const std::size_t index = ref & 0xFFFF;
        const auto& entries = state_.palette.entries;
        if (index < entries.size())
            ref = entries[index];
        else
            ref = 0;
    }
    return qRgb(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF),
                static_cast<int>((ref >> 16) & 0xFF));
}

// ----------------------------------------------------------------- states

void Player::saveDc() {
    // Deeper nesting than 4096 saved states is refused.
    if (saved_.size() >= kMaxSavedStates)
        Malformed(QStringLiteral("saves too many drawing states"));
    saved_.push_back(state_);
}

void Player::restoreDc(int which) {
    const auto count = static_cast<long long>(saved_.size());
    // Example: with 3 states saved, which = -1 restores saved_[2] and keeps 2; which = 1 restores
    // the first and empties the stack. 0 or out of range throws. The clip is reapplied because it
    // is part of the restored state.
    const long long target = which < 0 ? count + which : static_cast<long long>(which) - 1;
    if (which == 0 || target < 0 || target >= count) {
        Malformed(QStringLiteral("restores drawing state %1 of %2 saved").arg(which).arg(count));
    }
    state_ = saved_[static_cast<std::size_t>(target)];
    saved_.resize(static_cast<std::size_t>(target));
    applyClip();
}

// ------------------------------------------------------ coordinate spaces

void Player::setMapMode(int mode) {
    // Unknown modes are ignored and the current mode stays.
    if (mode >= gdi::kMmText && mode <= gdi::kMmAnisotropic) state_.mapMode = mode;
}
void Player::setWindowOrg(QPointF p) {
    state_.windowOrg = p;
}
void Player::setWindowExt(QPointF e) {
    // Zero extents are ignored, since pageTransform divides by the window extent.
    if (e.x() != 0 && e.y() != 0) state_.windowExt = e;
}
void Player::setViewportOrg(QPointF p) {
    state_.viewportOrg = p;
}
void Player::setViewportExt(QPointF e) {
    if (e.x() != 0 && e.y() != 0) state_.viewportExt = e;
}
void Player::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
    // A zero denominator makes the whole call do nothing.
    if (xDenom == 0 || yDenom == 0) return;
    setWindowExt(
        QPointF(state_.windowExt.x() * xNum / xDenom, state_.windowExt.y() * yNum / yDenom));
}
void Player::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0) return;
    setViewportExt(
        QPointF(state_.viewportExt.x() * xNum / xDenom, state_.viewportExt.y() * yNum / yDenom));
}

namespace {
// A transform a drawing can use: finite, invertible, not absurdly scaled.
bool Usable(const QTransform& t) {
    // Rejects any entry that is not finite or exceeds 1e9, and any determinant that is not finite
    // or is at or below 1e-12. Callers then keep the old transform.
    const double v[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (const double x : v) {
        if (!std::isfinite(x) || std::abs(x) > 1e9) return false;
    }
    const double det = t.determinant();
    return std::isfinite(det) && std::abs(det) > 1e-12;
}
}  // namespace

void Player::setWorldTransform(const QTransform& t) {
    if (Usable(t)) state_.world = t;
}

void Player::modifyWorldTransform(const QTransform& t, std::uint32_t mode) {
    // Mode 1 resets to identity. Mode 2 applies t before the current world (t * world, in Qt's
    // row-vector order), mode 3 applies it after, and mode 4 replaces the world. Other modes, and
    // results that are not usable, leave the world unchanged.
    switch (mode) {
        case 1:
            state_.world = QTransform();
            break;
        case 2:
            if (Usable(t) && Usable(t * state_.world)) state_.world = t * state_.world;
            break;
        case 3:
            if (Usable(t) && Usable(state_.world * t)) state_.world = state_.world * t;
            break;
        case 4:
            setWorldTransform(t);
            break;
        default:
            break;
    }
}

QTransform Player::pageTransform() const {
    const DcState& s = state_;
    double sx = 1, sy = 1;
    const double mmX = devicePixelsPerMm_.x(), mmY = devicePixelsPerMm_.y();
    // Example: at 4 device pixels per mm, LoMetric (units of 0.1 mm) gives sx 0.4 and sy -0.4,
    // with y negated so logical y grows upwards. Isotropic mode uses the smaller magnitude on both
    // axes and keeps each sign. The default and text modes map 1:1.
    switch (s.mapMode) {
        case gdi::kMmLoMetric:
            sx = mmX * 0.1, sy = -mmY * 0.1;
            break;
        case gdi::kMmHiMetric:
            sx = mmX * 0.01, sy = -mmY * 0.01;
            break;
        case gdi::kMmLoEnglish:
            sx = mmX * 0.254, sy = -mmY * 0.254;
            break;
        case gdi::kMmHiEnglish:
            sx = mmX * 0.0254, sy = -mmY * 0.0254;
            break;
        case gdi::kMmTwips:
            sx = mmX * 25.4 / 1440, sy = -mmY * 25.4 / 1440;
            break;
        case gdi::kMmIsotropic:
        case gdi::kMmAnisotropic:
            sx = s.viewportExt.x() / s.windowExt.x();
            sy = s.viewportExt.y() / s.windowExt.y();
            if (s.mapMode == gdi::kMmIsotropic) {
                const double m = std::min(std::abs(sx), std::abs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default:
            break;
    }
    // The translation puts windowOrg onto viewportOrg.
    return QTransform(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx,
                      s.viewportOrg.y() - s.windowOrg.y() * sy);
}

QTransform Player::logicalToOutput() const {
    // Qt maps row vectors, so the world applies first, then the page, then device-to-output.
    return state_.world * pageTransform() * deviceToOutput_;
}

QPainterPath Player::toOutput(const QPainterPath& logical) const {
    return logicalToOutput().map(logical);
}

QPointF Player::toOutput(QPointF logical) const {
    return logicalToOutput().map(logical);
}

// --------------------------------------------------------------- clipping

QRegion Player::regionOf(const QPainterPath& output) const {
    QRegion region;
    // Only the picture matters; far-away corners would make huge regions.
    const QRectF area = QRectF(image_.rect()).adjusted(-2, -2, 2, 2);
    QPainterPath bounded = output;
    if (!area.contains(output.controlPointRect())) {
        QPainterPath box;
        box.addRect(area);
        bounded = output.intersected(box);
    }
    const Qt::FillRule boundedRule = bounded.fillRule();
    for (const QPolygonF& polygon : bounded.toFillPolygons()) {
        const QRegion part(polygon.toPolygon(), boundedRule);
        // With odd-even filling the polygons are combined by xor, so holes stay holes. With
        // winding they are united.
        region = boundedRule == Qt::OddEvenFill ? region.xored(part) : region.united(part);
    }
    return region;
}

QRegion Player::regionOf(const Region& region) const {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QRectF& r : region.rects) path.addRect(r.normalized());
    // Logical regions go through the full transform. Device regions map each rectangle by
    // deviceToOutput_ alone and round it outwards to whole pixels.
    if (region.logical) return regionOf(toOutput(path));
    // Region data is in device pixels; pixel rectangles stay rectangles.
    QRegion out;
    const QRectF area = QRectF(image_.rect()).adjusted(-2, -2, 2, 2);
    for (const QRectF& r : region.rects) {
        const QRectF mapped = deviceToOutput_.mapRect(r.normalized()).intersected(area);
        if (!mapped.isEmpty()) out += mapped.toAlignedRect();
    }
    return out;
}

void Player::combineClip(const QRegion& region, int mode) {
    // No clip stands for the whole image, so an And against it yields just the region.
    const QRegion current = state_.clip ? *state_.clip : QRegion(image_.rect());
    switch (mode) {
        case gdi::kRgnAnd:
            state_.clip = current.intersected(region);
            break;
        case gdi::kRgnOr:
            state_.clip = current.united(region);
            break;
        case gdi::kRgnXor:
            state_.clip = current.xored(region);
            break;
        case gdi::kRgnDiff:
            state_.clip = current.subtracted(region);
            break;
        case gdi::kRgnCopy:
            state_.clip = region;
            break;
        default:
            // Unknown modes leave both the clip and the painter as they were.
            return;
    }
    applyClip();
}

void Player::applyClip() {
    // No clip is the whole picture: turning clipping off and on again would
    // not bring a later clip region back in every paint engine.
    painter_.setClipRegion(state_.clip ? *state_.clip : QRegion(image_.rect()));
}

void Player::intersectClipRect(const QRectF& logical) {
    QPainterPath p;
    p.addRect(logical.normalized());
    combineClip(regionOf(toOutput(p)), gdi::kRgnAnd);
}

void Player::excludeClipRect(const QRectF& logical) {
    QPainterPath p;
    p.addRect(logical.normalized());
    combineClip(regionOf(toOutput(p)), gdi::kRgnDiff);
}

void Player::offsetClip(QPointF logical) {
    if (!state_.clip) return;
    // The offset is in logical units, mapped by the linear part only and rounded to the nearest
    // whole pixel.
    const QPointF d = LinearPart(logicalToOutput()).map(logical);
    state_.clip->translate(ToPixel(d.x() + 0.5), ToPixel(d.y() + 0.5));
    applyClip();
}

void Player::selectClipRegion(const Region* region, int mode) {
    if (!region) {
        // A null region matters only in copy mode, where it removes the clip.
        if (mode == gdi::kRgnCopy) {
            state_.clip.reset();
            applyClip();
        }
        return;
    }
    combineClip(regionOf(*region), mode);
}

void Player::selectClipPath(int mode) {
    // path_ is already in output coordinates, so it is not transformed again. The path is
    // discarded afterwards.
    QPainterPath p = path_;
    p.setFillRule(state_.polyFillMode == gdi::kWinding ? Qt::WindingFill : Qt::OddEvenFill);
    combineClip(regionOf(p), mode);
    abortPath();
}

// ------------------------------------------------------------ pens, brushes

double Player::penWidthOnOutput() const {
    const Pen& pen = state_.pen;
    // Cosmetic pens and pens of zero width draw one pixel. Otherwise the width is scaled by how
    // far the logical vector (1, 0) stretches, so width 10 at scale 0.25 gives 2.5, never below 1.
    if (pen.cosmetic || pen.width <= 0) return 1.0;
    const QTransform t = LinearPart(logicalToOutput());
    return std::max(1.0, pen.width * Length(t.map(QPointF(1, 0))));
}

QPen Player::outputPen() const {
    const Pen& pen = state_.pen;
    const double width = penWidthOnOutput();
    QPen q(QColor(colour(pen.colour)));
    q.setCosmetic(false);  // drawn untransformed: the width is in pixels either way
    q.setWidthF(width);
    // Pens up to 1.5 pixels wide use flat caps and miter joins, whatever their style says.
    const bool thin = width <= 1.5;
    if (thin) {
        q.setCapStyle(Qt::FlatCap);
        q.setJoinStyle(Qt::MiterJoin);
    } else {
        switch (pen.style & gdi::kPsEndCapMask) {
            case gdi::kPsEndCapSquare:
                q.setCapStyle(Qt::SquareCap);
                break;
            case gdi::kPsEndCapFlat:
                q.setCapStyle(Qt::FlatCap);
                break;
            default:
                q.setCapStyle(Qt::RoundCap);
                break;
        }
        switch (pen.style & gdi::kPsJoinMask) {
            case gdi::kPsJoinBevel:
                q.setJoinStyle(Qt::BevelJoin);
                break;
            case gdi::kPsJoinMiter:
                q.setJoinStyle(Qt::MiterJoin);
                break;
            default:
                q.setJoinStyle(Qt::RoundJoin);
                break;
        }
    }
    // The miter limit is clamped to 1..100.
    q.setMiterLimit(std::clamp(state_.miterLimit, 1.0, 100.0));

    // Dash patterns: a thin pen's are in pixels, a wide one's scale with it.
    QList<qreal> dashes;
    switch (pen.style & gdi::kPsStyleMask) {
        case gdi::kPsDash:
            // Thin patterns are given in pixels and divided by the width further down. Wide
            // patterns are given in pen widths, which is how Qt reads them.
            dashes = thin ? QList<qreal>{18, 6} : QList<qreal>{3, 1};
            break;
        case gdi::kPsDot:
            dashes = thin ? QList<qreal>{3, 3} : QList<qreal>{1, 1};
            break;
        case gdi::kPsDashDot:
            dashes = thin ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1};
            break;
        case gdi::kPsDashDotDot:
            dashes = thin ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1};
            break;
        case gdi::kPsAlternate:
            dashes = {1, 1};
            break;
        case gdi::kPsUserStyle: {
            // User dashes are in logical units unless the pen is cosmetic. They are scaled to
            // pixels, then divided into pen widths. Each is kept at 0.01 or more, and an odd count
            // repeats its last length so dashes and gaps pair up.
            const double scale =
                pen.cosmetic ? 1.0 : Length(LinearPart(logicalToOutput()).map(QPointF(1, 0)));
            for (const double d : pen.userDashes) {
                dashes.append(std::max(0.01, d * scale / width));
            }
            if (dashes.size() % 2) dashes.append(dashes.back());
            break;
        }
        default:
            break;
    }
    if (thin && !dashes.isEmpty() && (pen.style & gdi::kPsStyleMask) != gdi::kPsUserStyle) {
        for (qreal& d : dashes) d /= width;
    }
    // A pattern with fewer than two entries leaves the pen solid.
    if (dashes.size() >= 2) q.setDashPattern(dashes);
    return q;
}

QBrush Player::outputBrush(const Brush& brush) const {
    switch (brush.kind) {
        case Brush::Kind::Null:
            return Qt::NoBrush;
        case Brush::Kind::Solid:
            return QBrush(QColor(colour(brush.colour)));
        case Brush::Kind::Hatched: {
            static const Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                      Qt::FDiagPattern, Qt::BDiagPattern,
                                                      Qt::CrossPattern, Qt::DiagCrossPattern};
            // A hatch index outside the six styles gives a solid brush in the hatch colour.
            if (brush.hatch < 0 || brush.hatch > 5) return QBrush(QColor(colour(brush.colour)));
            return QBrush(QColor(colour(brush.colour)), kHatches[brush.hatch]);
        }
        case Brush::Kind::Pattern: {
            // A brush with no pattern image falls back to solid.
            if (brush.pattern.isNull()) return QBrush(QColor(colour(brush.colour)));
            QImage tile = brush.pattern;
            if (brush.monoPattern) {
                // 0 bits (black in the tile) in the text colour, 1 bits in the
                // background colour.
                tile = tile.convertToFormat(QImage::Format_RGB32);
                const QRgb zero = colour(state_.textColour), one = colour(state_.bkColour);
                for (int y = 0; y < tile.height(); ++y) {
                    auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
                    // Bits are told apart by the red channel of the converted tile: below 128
                    // counts as a 0 bit.
                    for (int x = 0; x < tile.width(); ++x) row[x] = qRed(row[x]) < 128 ? zero : one;
                }
            }
            QBrush q(tile.convertToFormat(QImage::Format_RGB32));
            // The tile is aligned to the brush origin, mapped by device-to-output only.
            q.setTransform(QTransform::fromTranslate(deviceToOutput_.map(state_.brushOrigin).x(),
                                                     deviceToOutput_.map(state_.brushOrigin).y()));
            return q;
        }
    }
    return Qt::NoBrush;
}

void Player::fillOutput(const QPainterPath& output, const Brush& brush) {
    // A null brush or the no-op raster operation paints nothing and is charged nothing.
    if (brush.kind == Brush::Kind::Null || state_.rop2 == gdi::kR2Nop) return;
    QPainterPath p = output;
    p.setFillRule(state_.polyFillMode == gdi::kWinding ? Qt::WindingFill : Qt::OddEvenFill);
    // The fill is charged twice: once for its visible box, and once for its edges through
    // CostOfFill.
    chargeArea(p.controlPointRect());
    const QRectF visible = p.controlPointRect().intersected(QRectF(image_.rect()));
    const FillCost cost = CostOfFill(EdgeRows(p, QTransform(), image_.height()), visible.height());
    charge(cost.work);
    QBrush q = outputBrush(brush);
    // The black and white raster operations replace the brush with a plain colour.
    if (state_.rop2 == gdi::kR2Black) q = QBrush(Qt::black);
    if (state_.rop2 == gdi::kR2White) q = QBrush(Qt::white);
    const bool rop =
        q.style() != Qt::NoBrush && Rop2Mode(state_.rop2) != QPainter::CompositionMode_SourceOver;
    painter_.setCompositionMode(Rop2Mode(state_.rop2));
    // Antialiasing is off for raster operations and for crowded fills. Afterwards the painter goes
    // back to SourceOver with antialiasing on, which later calls rely on.
    painter_.setRenderHint(QPainter::Antialiasing, !rop && !cost.crowded);
    // Gaps in a hatch show the background colour only in opaque background mode.
    if (brush.kind == Brush::Kind::Hatched && state_.bkMode == gdi::kOpaque) {
        painter_.setBackgroundMode(Qt::OpaqueMode);
        painter_.setBackground(QColor(colour(state_.bkColour)));
    }
    painter_.fillPath(p, q);
    painter_.setBackgroundMode(Qt::TransparentMode);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setRenderHint(QPainter::Antialiasing, true);
}

void Player::strokeOutput(const QPainterPath& output) {
    // A null pen or the no-op raster operation draws nothing and is charged nothing.
    if ((state_.pen.style & gdi::kPsStyleMask) == gdi::kPsNull || state_.rop2 == gdi::kR2Nop) {
        return;
    }
    QPen q = outputPen();
    // The charged box reaches a pen width plus 2 pixels around the path's control points.
    const double reach = q.widthF() + 2;
    chargeArea(output.controlPointRect().adjusted(-reach, -reach, reach, reach));
    const FillCost cost =
        CostOfStroke(output, q.widthF(), QRectF(image_.rect()), DashSpacing(q, q.widthF()));
    charge(cost.work);
    if (state_.rop2 == gdi::kR2Black) q.setColor(Qt::black);
    if (state_.rop2 == gdi::kR2White) q.setColor(Qt::white);
    const bool rop = Rop2Mode(state_.rop2) != QPainter::CompositionMode_SourceOver;
    painter_.setCompositionMode(Rop2Mode(state_.rop2));
    painter_.setRenderHint(QPainter::Antialiasing, !rop && !cost.crowded);
    if (state_.bkMode == gdi::kOpaque && q.style() != Qt::SolidLine && q.widthF() <= 1.5) {
        // The gaps of a thin styled line are filled with the background.
        QPen gaps(QColor(colour(state_.bkColour)), q.widthF());
        // The gap pen is cosmetic with flat caps and is drawn first, so the styled pen's dashes
        // land on top of it.
        gaps.setCosmetic(true);
        gaps.setCapStyle(Qt::FlatCap);
        painter_.strokePath(output.translated(0.5, 0.5), gaps);
    }
    if (q.widthF() <= 1.5) {
        // A one-pixel line lights the pixels its points fall in, as on the
        // original device, rather than straddling two rows.
        painter_.strokePath(output.translated(0.5, 0.5), q);
    } else {
        painter_.strokePath(output, q);
    }
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setRenderHint(QPainter::Antialiasing, true);
}

void Player::shape(const QPainterPath& output, bool fill, bool stroke) {
    // Inside a path the outline is only collected. The next connected segment then starts with a
    // fresh move.
    if (inPath_) {
        path_.addPath(output);
        pathHasPoint_ = false;
        return;
    }
    if (fill) fillOutput(output, state_.brush);
    if (stroke) strokeOutput(output);
}

void Player::addConnected(const QPainterPath& outputSegment, QPointF newPosition) {
    if (inPath_) {
        // The first connected segment after a break starts with a move to the current position.
        // Later segments continue the same figure. newPosition is in logical units.
        if (!pathHasPoint_) {
            path_.moveTo(toOutput(state_.position));
            pathHasPoint_ = true;
        }
        AppendContinuing(path_, outputSegment);
    } else {
        strokeOutput(outputSegment);
    }
    state_.position = newPosition;
}

QRectF Player::insideFrame(const QRectF& r) const {
    const Pen& pen = state_.pen;
    QRectF n = r.normalized();
    // Example: an inside-frame pen of width 4 on the rectangle (0, 0, 10, 10) shrinks it to (2, 2,
    // 6, 6), so the stroke stays inside. Rectangles no larger than the pen in either direction are
    // left as they are.
    if ((pen.style & gdi::kPsStyleMask) == gdi::kPsInsideFrame && pen.width > 1) {
        const double h = pen.width / 2;
        if (n.width() > pen.width && n.height() > pen.width) n.adjust(h, h, -h, -h);
    }
    return n;
}

// ------------------------------------------------------ lines and shapes

void Player::moveTo(QPointF p) {
    state_.position = p;
    // The next connected call starts a new figure.
    pathHasPoint_ = false;
}

void Player::lineTo(QPointF p) {
    QPainterPath seg;
    seg.moveTo(toOutput(state_.position));
    seg.lineTo(toOutput(p));
    addConnected(seg, p);
}

void Player::polyline(const std::vector<QPointF>& points) {
    // Fewer than two points draws nothing and leaves the current position alone.
    if (points.size() < 2) return;
    if (inPath_) {
        path_.addPath(toOutput(PolygonPath(points, false)));
        pathHasPoint_ = false;
        return;
    }
    strokeOutput(toOutput(PolygonPath(points, false)));
}

void Player::polylineTo(const std::vector<QPointF>& points) {
    if (points.empty()) return;
    std::vector<QPointF> all;
    all.reserve(points.size() + 1);
    // Starts from the current position, and leaves the position at the last point.
    all.push_back(state_.position);
    all.insert(all.end(), points.begin(), points.end());
    addConnected(toOutput(PolygonPath(all, false)), points.back());
}

void Player::polygon(const std::vector<QPointF>& points) {
    if (points.size() < 2) return;
    shape(toOutput(PolygonPath(points, true)), true, true);
}

void Player::polyPolygon(const std::vector<std::vector<QPointF>>& polygons) {
    QPainterPath all;
    for (const auto& points : polygons) {
        // All polygons go into one path, so overlaps follow the polygon fill mode. Polygons of
        // fewer than two points are skipped.
        if (points.size() >= 2) all.addPath(PolygonPath(points, true));
    }
    if (all.isEmpty()) return;
    shape(toOutput(all), true, true);
}

void Player::polyPolyline(const std::vector<std::vector<QPointF>>& lines) {
    for (const auto& points : lines) polyline(points);
}

void Player::polyBezier(const std::vector<QPointF>& points) {
    if (points.size() < 4) return;
    QPainterPath path;
    path.moveTo(points[0]);
    // The first point starts the curve, then each group of three makes one cubic. Leftover points
    // that do not fill a group are ignored.
    for (std::size_t i = 1; i + 2 < points.size(); i += 3) {
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    }
    if (inPath_) {
        path_.addPath(toOutput(path));
        pathHasPoint_ = false;
        return;
    }
    strokeOutput(toOutput(path));
}

void Player::polyBezierTo(const std::vector<QPointF>& points) {
    if (points.size() < 3) return;
    QPainterPath path;
    path.moveTo(state_.position);
    std::size_t i = 0;
    for (; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
    // Example: 7 points make two groups, leaving i at 6, so the position becomes points[5] and
    // points[6] is ignored.
    addConnected(toOutput(path), points[i - 1]);
}

void Player::polyDraw(const std::vector<QPointF>& points, const std::vector<std::uint8_t>& types) {
    QPainterPath path;
    QPointF position = state_.position;
    path.moveTo(position);
    const std::size_t n = std::min(points.size(), types.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bits 1 and 2 give the kind of point, and bit 0 closes the figure. A Bezier lacking two
        // more points is skipped, and the position follows the last point handled.
        const std::uint8_t type = types[i] & 0x6;
        if (type == 6) {  // PT_MOVETO
            path.moveTo(points[i]);
        } else if (type == 2) {  // PT_LINETO
            path.lineTo(points[i]);
        } else if (type == 4 && i + 2 < n) {  // PT_BEZIERTO
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            i += 2;
        }
        position = points[std::min(i, n - 1)];
        if (types[std::min(i, n - 1)] & 1) path.closeSubpath();
    }
    if (inPath_) {
        if (!pathHasPoint_) {
            pathHasPoint_ = true;
        }
        path_.addPath(toOutput(path));
    } else {
        strokeOutput(toOutput(path));
    }
    state_.position = position;
}

void Player::rectangle(const QRectF& r) {
    QPainterPath p;
    p.addRect(insideFrame(r));
    shape(toOutput(p), true, true);
}

void Player::roundRect(const QRectF& r, QSizeF corner) {
    const QRectF n = insideFrame(r);
    // The corner size is the full width and height of the corner ellipse, so it is halved, and it
    // is capped at half the rectangle.
    const double rx = std::min(std::abs(corner.width()) / 2, n.width() / 2);
    const double ry = std::min(std::abs(corner.height()) / 2, n.height() / 2);
    QPainterPath p;
    p.addRoundedRect(n, rx, ry);
    shape(toOutput(p), true, true);
}

void Player::ellipse(const QRectF& r) {
    QPainterPath p;
    p.addEllipse(insideFrame(r));
    shape(toOutput(p), true, true);
}

QPainterPath Player::arcPath(const QRectF& box, QPointF start, QPointF end, ArcKind kind,
                             bool& empty) const {
    QPainterPath path;
    const QRectF r = box.normalized();
    // A box of zero width or height gives an empty path and sets empty, so callers draw nothing.
    empty = r.width() <= 0 || r.height() <= 0;
    if (empty) return path;
    const QPointF c = r.center();
    const double rx = r.width() / 2, ry = r.height() / 2;
    // Qt's angles run counter-clockwise with y growing downwards, on the
    // ellipse's own parameter, as the radial points of the GDI calls do.
    const double a1 = std::atan2(-(start.y() - c.y()) / ry, (start.x() - c.x()) / rx) * 180 / kPi;
    const double a2 = std::atan2(-(end.y() - c.y()) / ry, (end.x() - c.x()) / rx) * 180 / kPi;
    double sweep = a2 - a1;
    // The counter-clockwise sweep falls in (0, 360] and the other direction in [-360, 0), so equal
    // start and end angles give a full ellipse. Example: 0 to 90 gives 90 one way and -270 the
    // other.
    if (state_.arcDirection == gdi::kCounterClockwise) {
        while (sweep <= 0) sweep += 360;
        while (sweep > 360) sweep -= 360;
    } else {
        while (sweep >= 0) sweep -= 360;
        while (sweep < -360) sweep += 360;
    }
    if (kind == ArcKind::Pie) {
        // A pie runs from the centre to the arc and back. A chord closes the arc with a straight
        // line.
        path.moveTo(c);
        path.arcTo(r, a1, sweep);
        path.closeSubpath();
    } else {
        path.arcMoveTo(r, a1);
        path.arcTo(r, a1, sweep);
        if (kind == ArcKind::Chord) path.closeSubpath();
    }
    return path;
}

void Player::arc(const QRectF& box, QPointF start, QPointF end, ArcKind kind) {
    bool empty = false;
    const QPainterPath logical = arcPath(insideFrame(box), start, end, kind, empty);
    if (empty) return;
    switch (kind) {
        case ArcKind::Arc:
            if (inPath_) {
                path_.addPath(toOutput(logical));
                pathHasPoint_ = false;
            } else {
                strokeOutput(toOutput(logical));
            }
            break;
        case ArcKind::ArcTo: {
            // Draws a line from the current position to the arc's start, then the arc itself. The
            // position moves to the arc's end.
            QPainterPath withLine;
            withLine.moveTo(state_.position);
            withLine.lineTo(logical.elementAt(0));
            AppendContinuing(withLine, logical);
            addConnected(toOutput(withLine), logical.currentPosition());
            break;
        }
        case ArcKind::Chord:
        case ArcKind::Pie:
            shape(toOutput(logical), true, true);
            break;
    }
}

void Player::angleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees) {
    // Works like an arc-to on a circle, with the angles given directly in degrees.
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.moveTo(state_.position);
    QPainterPath arc;
    arc.arcMoveTo(box, startDegrees);
    arc.arcTo(box, startDegrees, sweepDegrees);
    path.lineTo(arc.elementAt(0));
    AppendContinuing(path, arc);
    addConnected(toOutput(path), arc.currentPosition());
}

void Player::setPixel(QPointF p, ColorRef c) {
    const QPointF o = toOutput(p);
    // Fills exactly one output pixel in the given colour. It is not charged and takes no raster
    // operation.
    const QRect pixel(ToPixel(o.x()), ToPixel(o.y()), 1, 1);
    painter_.fillRect(pixel, QColor(colour(c)));
}

void Player::fillRegion(const Region& region, const Brush& brush) {
    QPainterPath p;
    p.addRegion(regionOf(region));
    const int fill = state_.polyFillMode;
    // Winding fill keeps overlapping rectangles from cancelling out. The previous fill mode is
    // restored afterwards.
    state_.polyFillMode = gdi::kWinding;
    fillOutput(p, brush);
    state_.polyFillMode = fill;
}

void Player::frameRegion(const Region& region, const Brush& brush, double width, double height) {
    const QRegion r = regionOf(region);
    // The frame size is in logical units, rounded to whole pixels and clamped to 1..65536.
    const QPointF d = LinearPart(logicalToOutput()).map(QPointF(width, height));
    const int w = std::clamp(ToPixel(std::abs(d.x()) + 0.5), 1, 1 << 16);
    const int h = std::clamp(ToPixel(std::abs(d.y()) + 0.5), 1, 1 << 16);
    // The inner part is every pixel whose neighbours w to each side and h above and below are also
    // in the region. Subtracting it leaves a band w wide and h tall along each edge.
    const QRegion inner = r.intersected(r.translated(w, 0))
                              .intersected(r.translated(-w, 0))
                              .intersected(r.translated(0, h))
                              .intersected(r.translated(0, -h));
    QPainterPath p;
    p.addRegion(r.subtracted(inner));
    const int fill = state_.polyFillMode;
    state_.polyFillMode = gdi::kWinding;
    fillOutput(p, brush);
    state_.polyFillMode = fill;
}

void Player::invertRegion(const Region& region) {
    QPainterPath p;
    p.addRegion(regionOf(region));
    // NotDestination with black inverts every pixel inside the clip. The inversion is not charged.
    painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.fillPath(p, Qt::black);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setRenderHint(QPainter::Antialiasing, true);
}

void Player::paintRegion(const Region& region) {
    fillRegion(region, state_.brush);
}

void Player::floodFill(QPointF p, ColorRef c, bool surface) {
    // Each fill may visit the whole picture; a file is allowed a few.
    if (state_.brush.kind == Brush::Kind::Null || ++floodFills_ > 64) return;
    charge(static_cast<double>(image_.width()) * image_.height() * 4);
    // The painter is ended so the image bits can be written directly. The code reads every pixel
    // as one 32-bit word.
    painter_.end();
    const QPointF o = toOutput(p);
    const int x0 = ToPixel(o.x()), y0 = ToPixel(o.y());
    const int w = image_.width(), h = image_.height();
    if (x0 >= 0 && y0 >= 0 && x0 < w && y0 < h) {
        auto* bits = reinterpret_cast<QRgb*>(image_.bits());
        const qsizetype stride = image_.bytesPerLine() / 4;
        // Edges are smoothed here, so a border is no exact colour: a border
        // fill takes the area of the start pixel's colour instead, and both
        // kinds allow a small difference.
        const QRgb target = surface ? colour(c) : bits[y0 * stride + x0];
        // The fill colour is fully opaque. Pixels already in that colour stop the fill, which
        // ensures it ends.
        const QRgb fill = colour(state_.brush.colour) | 0xFF000000;
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
                   std::abs(qBlue(a) - qBlue(b)) <= 24;
        };
        // If the start pixel is already close to the border colour, a border fill fills nothing.
        const bool borderIsStart = !surface && near(target, colour(c));
        const auto inside = [&](int x, int y) {
            const QRgb v = bits[y * stride + x];
            if (v == fill || borderIsStart) return false;
            if (state_.clip && !state_.clip->contains(QPoint(x, y))) return false;
            return near(v, target);
        };
        // Span filling: one seed for each run of pixels next to a filled run.
        std::vector<QPoint> stack{QPoint(x0, y0)};
        while (!stack.empty()) {
            const QPoint q = stack.back();
            stack.pop_back();
            if (!inside(q.x(), q.y())) continue;
            int left = q.x(), right = q.x();
            while (left > 0 && inside(left - 1, q.y())) --left;
            while (right + 1 < w && inside(right + 1, q.y())) ++right;
            for (int x = left; x <= right; ++x) bits[q.y() * stride + x] = fill;
            for (const int y : {q.y() - 1, q.y() + 1}) {
                if (y < 0 || y >= h) continue;
                bool inRun = false;
                for (int x = left; x <= right; ++x) {
                    const bool in = inside(x, y);
                    if (in && !inRun) stack.emplace_back(x, y);
                    inRun = in;
                }
            }
        }
    }
    // Restarting the painter loses its hints and clip, so all of them are set again.
    painter_.begin(&image_);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    applyClip();
}

// ------------------------------------------------------------------ paths

void Player::beginPath() {
    // Any earlier path is discarded.
    path_ = QPainterPath();
    inPath_ = true;
    pathHasPoint_ = false;
}

void Player::endPath() {
    // path_ is kept, ready for a later fill, stroke, widen or clip selection.
    inPath_ = false;
}

void Player::abortPath() {
    path_ = QPainterPath();
    inPath_ = false;
    pathHasPoint_ = false;
}

void Player::closeFigure() {
    if (inPath_) {
        path_.closeSubpath();
        pathHasPoint_ = false;
    }
}

void Player::fillPath() {
    // The path is painted and then discarded, whether or not it was ended first.
    inPath_ = false;
    fillOutput(path_, state_.brush);
    abortPath();
}

void Player::strokePath() {
    inPath_ = false;
    strokeOutput(path_);
    abortPath();
}

void Player::strokeAndFillPath() {
    inPath_ = false;
    fillOutput(path_, state_.brush);
    strokeOutput(path_);
    abortPath();
}

void Player::flattenPath() {
    QPainterPath flat;
    // Curves become straight segments, one polygon per subpath.
    for (const QPolygonF& polygon : path_.toSubpathPolygons()) flat.addPolygon(polygon);
    path_ = flat;
}

void Player::widenPath() {
    // Widening makes the outline a stroke would fill: pieces for every point
    // of the path, wherever it lies, and widening that outline again
    // multiplies them. It costs what that stroke would (at least a
    // two-pixel pen's outline), and a path of more points than any drawing
    // needs is not widened at all.
    if (path_.elementCount() > kMaxWidenedPoints) {
        throw MetafileTooComplex(
            QStringLiteral("widens a path of %1 points").arg(path_.elementCount()));
    }
    const QPen pen = outputPen();
    // The outline uses the current pen, but with a width of at least 2 pixels. The result replaces
    // path_ and is filled or stroked later like any path.
    const double width = std::max(pen.widthF(), 2.0);
    charge(CostOfStroke(path_, width, QRectF(image_.rect()), DashSpacing(pen, width)).work);
    QPainterPathStroker stroker(pen);
    path_ = stroker.createStroke(path_);
}

// ------------------------------------------------------------------- text

void Player::textOut(QPointF reference, const QString& text, const std::vector<double>& dx,
                     const std::vector<double>& dy, std::uint32_t options,
                     const std::optional<QRectF>& rect, int graphicsMode) {
    const QTransform t = logicalToOutput();
    const QTransform linear = LinearPart(t);
    const bool updateCp = (state_.textAlign & gdi::kTaUpdateCp) != 0;
    // With the update flag set, text starts at the current position and the reference point is
    // ignored.
    const QPointF origin = updateCp ? state_.position : reference;

    const std::optional<QRegion> savedClip = state_.clip;
    // The opaque box is filled before the glyphs, but not while a path is open. The clipping box
    // is added to the clip and put back by restoreClip on every return.
    if (rect && !rect->isEmpty()) {
        QPainterPath box;
        box.addRect(rect->normalized());
        const QPainterPath outBox = t.map(box);
        if ((options & gdi::kEtoOpaque) && !inPath_) {
            painter_.fillPath(outBox, QColor(colour(state_.bkColour)));
        }
        if (options & gdi::kEtoClipped) combineClip(regionOf(outBox), gdi::kRgnAnd);
    }
    const auto restoreClip = [&] {
        if (options & gdi::kEtoClipped) {
            state_.clip = savedClip;
            applyClip();
        }
    };
    if (text.isEmpty()) {
        restoreClip();
        return;
    }

    const Font& font = state_.font;
    const ShapedText shaped = ShapeText(font, text, (options & gdi::kEtoGlyphIndex) != 0);
    const double sx = Length(linear.map(QPointF(1, 0)));
    const double sy = Length(linear.map(QPointF(0, 1)));
    const QTransform page = LinearPart(state_.world * pageTransform());
    double em = 0;  // logical units
    // A negative height is the em size itself. A positive height is the cell height, so height 20
    // with a cell height of 1.25 em gives an em of 16. Zero selects the default size.
    if (font.height < 0) {
        em = -font.height;
    } else if (font.height > 0) {
        em = font.height / shaped.cellHeight();
    } else {
        // The default: 12 points on the recording device.
        const double pageY = Length(page.map(QPointF(0, 1)));
        em = 16.0 / (pageY > 0 ? pageY : 1.0);
    }
    const double averageLogical = shaped.averageWidth * em;
    // A requested average width stretches the glyphs by how it compares with the font's own
    // average at this em.
    const double widthFactor =
        font.width > 0 && averageLogical > 0 ? std::abs(font.width) / averageLogical : 1.0;
    // Escapement is in tenths of a degree, so 900 becomes 90 degrees, here in radians.
    const double escapement = font.escapement / 10.0 * kPi / 180;

    // The em box on the output: u along the baseline, v downwards across it,
    // and the output offset of one logical unit of advance.
    QPointF u, v, advance;
    if (graphicsMode == gdi::kAdvanced) {
        // In advanced mode the glyph box goes through the full linear transform. When that
        // transform mirrors, the rotation's y part and the down vector are both negated.
        const double flip = linear.determinant() < 0 ? -1 : 1;
        const QPointF base(std::cos(escapement), -std::sin(escapement) * flip);
        const QPointF down = flip * QPointF(-base.y(), base.x());
        u = linear.map(base * em * widthFactor);
        v = linear.map(down * em);
        advance = linear.map(base);
    } else {
        const QPointF base(std::cos(escapement), -std::sin(escapement));
        const QPointF down(-base.y(), base.x());
        // In the other mode the glyphs are scaled by the vertical output scale alone, so world
        // shear and rotation do not reach their shape. Advances still use the horizontal scale.
        u = base * em * widthFactor * sy;
        v = down * em * sy;
        advance = base * sx;
    }

    const std::size_t n = shaped.outlines.size();
    std::vector<QPointF> steps(n);
    QPointF total;
    for (std::size_t i = 0; i < n; ++i) {
        if (i < dx.size()) {
            // A given dx is the logical advance along the baseline. With the pdy option and a
            // matching dy, the pair is mapped as a full offset. Past the given values, the font's
            // advance plus the extra character spacing is used.
            steps[i] = (options & gdi::kEtoPdy) && i < dy.size() ? linear.map(QPointF(dx[i], dy[i]))
                                                                 : advance * dx[i];
        } else {
            steps[i] = u * shaped.advances[i] + advance * state_.charExtra;
        }
        total += steps[i];
    }

    QPointF start = t.map(origin);
    // Right alignment moves the start back by the whole run, and centre alignment by half of it.
    switch (state_.textAlign & gdi::kTaHorizontalMask) {
        case gdi::kTaRight:
            start -= total;
            break;
        case gdi::kTaCenter:
            start -= total / 2;
            break;
        default:
            break;
    }
    switch (state_.textAlign & gdi::kTaVerticalMask) {
        case gdi::kTaBaseline:
            break;
        case gdi::kTaBottom:
            // Bottom alignment lifts the start by the descent, and top alignment lowers it by the
            // ascent, both measured along v.
            start -= v * shaped.descent;
            break;
        default:  // TA_TOP
            start += v * shaped.ascent;
            break;
    }

    QPainterPath glyphs;
    glyphs.setFillRule(Qt::WindingFill);
    QPointF pen = start;
    for (std::size_t i = 0; i < n; ++i) {
        if (!shaped.outlines[i].isEmpty()) {
            // Maps each outline from em units onto the output at the pen position, with u and v as
            // its axes.
            const QTransform place(u.x(), u.y(), v.x(), v.y(), pen.x(), pen.y());
            glyphs.addPath(place.map(shaped.outlines[i]));
        }
        pen += steps[i];
    }
    // Builds a band along the whole run between two offsets across the baseline, in em units. It
    // is used for underline, strikeout and the opaque background.
    const auto strip = [&](double top, double bottom) {
        QPolygonF band;
        band << start + v * top << start + total + v * top << start + total + v * bottom
             << start + v * bottom;
        QPainterPath p;
        p.addPolygon(band);
        p.closeSubpath();
        return p;
    };
    if (font.underline) {
        glyphs.addPath(
            strip(shaped.underlinePosition, shaped.underlinePosition + shaped.underlineThickness));
    }
    if (font.strikeOut) {
        glyphs.addPath(strip(-shaped.strikeOutPosition,
                             -shaped.strikeOutPosition + shaped.strikeOutThickness));
    }

    if (inPath_) {
        path_.addPath(glyphs);
        pathHasPoint_ = false;
    } else {
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // An opaque background fills the cell strip only when no opaque box was already filled.
        if (state_.bkMode == gdi::kOpaque && !(options & gdi::kEtoOpaque)) {
            painter_.fillPath(strip(-shaped.ascent, shaped.descent),
                              QColor(colour(state_.bkColour)));
        }
        // Only the area of the glyphs is charged.
        chargeArea(glyphs.controlPointRect());
        painter_.fillPath(glyphs, QColor(colour(state_.textColour)));
    }

    if (updateCp && t.isInvertible()) {
        // The run's output length is mapped back to logical units. Centre alignment leaves the
        // current position where it was.
        const QPointF moved = linear.inverted().map(total);
        switch (state_.textAlign & gdi::kTaHorizontalMask) {
            case gdi::kTaRight:
                state_.position = origin - moved;
                break;
            case gdi::kTaCenter:
                break;
            default:
                state_.position = origin + moved;
                break;
        }
    }
    restoreClip();
}

// ---------------------------------------------------------------- bitmaps

void Player::ropBlit(const QPolygonF& area, const std::function<void(QPainter&)>& drawSource,
                     std::uint32_t rop) {
    // The three-operand code sits in bits 16 to 23 of the raster operation.
    const std::uint32_t code = (rop >> 16) & 0xFF;
    if (code == 0xAA) return;  // the destination unchanged
    // Only whole pixels on the image, and inside the clip's bounds, are worked on. Each is charged
    // 4.
    QRect bounds = area.boundingRect()
                       .intersected(QRectF(image_.rect()))
                       .toAlignedRect()
                       .intersected(image_.rect());
    if (state_.clip) bounds = bounds.intersected(state_.clip->boundingRect());
    if (bounds.isEmpty()) return;
    charge(4.0 * bounds.width() * bounds.height());

    const bool useSource = RopUsesSource(code) && drawSource;
    // The source is drawn into a transparent image, so each pixel's alpha tells how much of it the
    // source covers. Without a source, the area filled in white supplies that coverage.
    QImage coverage(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter p(&coverage);
        p.translate(-bounds.topLeft());
        if (state_.clip) p.setClipRegion(*state_.clip);
        if (useSource) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            drawSource(p);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawPolygon(area);
        }
    }
    QImage pattern;
    // The pattern image starts black. A hatched brush first lays its background colour down under
    // the hatch.
    if (RopUsesPattern(code)) {
        pattern = QImage(bounds.size(), QImage::Format_RGB32);
        pattern.fill(Qt::black);
        QPainter p(&pattern);
        p.translate(-bounds.topLeft());
        const Brush& brush = state_.brush;
        if (brush.kind == Brush::Kind::Hatched) {
            p.fillRect(bounds, QColor(colour(state_.bkColour)));
        }
        p.fillRect(bounds, outputBrush(brush));
    }

    // The painter is ended so image_ can be written directly. It is begun again and clipped at the
    // end.
    painter_.end();
    for (int y = 0; y < bounds.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
        const auto* pt =
            pattern.isNull() ? nullptr : reinterpret_cast<const QRgb*>(pattern.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(image_.scanLine(bounds.top() + y)) + bounds.left();
        for (int x = 0; x < bounds.width(); ++x) {
            const int a = qAlpha(s[x]);
            if (a == 0) continue;
            QRgb source = s[x];
            // Partly covered pixels are premultiplied, so their colour is divided back out by the
            // alpha first.
            if (a < 255) {
                source =
                    qRgb(qRed(source) * 255 / a, qGreen(source) * 255 / a, qBlue(source) * 255 / a);
            }
            // Example: with coverage a = 128, a destination red of 0 and a result red of 255 give
            // 0 + 255 * 128 / 255 = 128.
            const QRgb result = Rop3(code, pt ? pt[x] : 0, useSource ? source : 0, d[x]) & 0xFFFFFF;
            if (a == 255) {
                d[x] = 0xFF000000 | result;
            } else {
                const auto mix = [a](int from, int to) { return from + (to - from) * a / 255; };
                d[x] = qRgb(mix(qRed(d[x]), qRed(result)), mix(qGreen(d[x]), qGreen(result)),
                            mix(qBlue(d[x]), qBlue(result)));
            }
        }
    }
    painter_.begin(&image_);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    applyClip();
}

void Player::blit(const QRectF& dest, const QImage* source, const QRectF& sourceRect,
                  const BlitOptions& options) {
    // Bitmaps are never added to a path, so inside one a blit does nothing.
    if (inPath_) return;
    const QTransform t = logicalToOutput();
    const QPolygonF area = t.map(QPolygonF(QRectF(dest)));
    const std::uint32_t code = (options.rop >> 16) & 0xFF;

    QTransform sourceToOutput;
    QRectF from = sourceRect;
    if (source && !source->isNull()) {
        // A zero-sized source rectangle draws nothing.
        if (from.width() == 0 || from.height() == 0) return;
        // Source pixels outside the bitmap are left out, and so is the part
        // of the destination they would cover.
        const QRectF inImage = from.normalized().intersected(QRectF(source->rect()));
        if (inImage.isEmpty()) return;
        // Example: the source rectangle (0, 0, 10, 10) onto the destination (100, 100, 20, 20)
        // scales by 2 and moves to (100, 100), then goes through the full logical transform.
        sourceToOutput =
            QTransform::fromTranslate(-from.x(), -from.y()) *
            QTransform::fromScale(dest.width() / from.width(), dest.height() / from.height()) *
            QTransform::fromTranslate(dest.x(), dest.y()) * t;
        from = inImage;
    } else {
        source = nullptr;
    }

    chargeArea(area.boundingRect());
    // Blits with a transparent key or constant alpha, and plain source copies (0xCC, which Rop3
    // reduces to s), are drawn by the painter with smoothing. All other codes go through ropBlit.
    if (source && (options.constantAlpha || options.transparent || code == 0xCC)) {
        QImage image;
        if (options.transparent) {
            image = source->convertToFormat(QImage::Format_ARGB32);
            // Pixels matching the key colour become fully transparent, and all others fully
            // opaque.
            const QRgb key = *options.transparent & 0xFFFFFF;
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    if ((row[x] & 0xFFFFFF) == key)
                        row[x] = 0;
                    else
                        row[x] |= 0xFF000000;
                }
            }
        } else if (options.constantAlpha && options.sourceAlpha) {
            // The source is premultiplied already; a colour above its alpha
            // is damaged and clamped.
            image = source->convertToFormat(QImage::Format_ARGB32);
            image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    const int a = qAlpha(row[x]);
                    row[x] = qRgba(std::min(qRed(row[x]), a), std::min(qGreen(row[x]), a),
                                   std::min(qBlue(row[x]), a), a);
                }
            }
        } else {
            image = source->convertToFormat(QImage::Format_RGB32);
        }
        painter_.save();
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (options.constantAlpha)
            painter_.setOpacity(std::clamp(*options.constantAlpha, 0, 255) / 255.0);
        painter_.setTransform(sourceToOutput);
        painter_.drawImage(from, image, from);
        painter_.restore();
        return;
    }
    // Blackness and whiteness fill the area and ignore any source.
    if (code == 0x00 || code == 0xFF) {  // BLACKNESS, WHITENESS
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter_.setRenderHint(QPainter::Antialiasing, false);
        QPainterPath p;
        p.addPolygon(area);
        painter_.fillPath(p, code ? Qt::white : Qt::black);
        painter_.setRenderHint(QPainter::Antialiasing, true);
        return;
    }
    // A pattern copy fills with the brush through fillOutput, using a plain copy raster operation.
    // Hatched brushes go through ropBlit instead, which lays their background down first.
    if (code == 0xF0 && state_.brush.kind != Brush::Kind::Hatched) {  // PATCOPY
        QPainterPath p;
        p.addPolygon(area);
        const int rop2 = state_.rop2;
        state_.rop2 = gdi::kR2CopyPen;
        painter_.setRenderHint(QPainter::Antialiasing, false);
        fillOutput(p, state_.brush);
        painter_.setRenderHint(QPainter::Antialiasing, true);
        state_.rop2 = rop2;
        return;
    }
    std::function<void(QPainter&)> draw;
    if (source) {
        const QImage image = source->convertToFormat(QImage::Format_RGB32);
        // The lambda captures the converted image, so it stays valid after this function returns.
        draw = [image, sourceToOutput, from](QPainter& p) {
            p.setTransform(sourceToOutput, true);
            p.drawImage(from, image, from);
        };
    }
    ropBlit(area, draw, options.rop);
}

void Player::blitParallelogram(const QPointF corners[3], const QImage& source,
                               const QRectF& sourceRect) {
    if (inPath_ || source.isNull() || sourceRect.width() == 0 || sourceRect.height() == 0) return;
    const QTransform t = logicalToOutput();
    const QPointF a = corners[0], b = corners[1], c = corners[2];
    // Source rectangle corners onto a, b and c.
    const QTransform unitToLogical(b.x() - a.x(), b.y() - a.y(), c.x() - a.x(), c.y() - a.y(),
                                   a.x(), a.y());
    const QTransform sourceToOutput =
        QTransform::fromTranslate(-sourceRect.x(), -sourceRect.y()) *
        QTransform::fromScale(1 / sourceRect.width(), 1 / sourceRect.height()) * unitToLogical * t;
    const QRectF from = sourceRect.normalized().intersected(QRectF(source.rect()));
    if (from.isEmpty()) return;
    painter_.save();
    painter_.setTransform(sourceToOutput);
    painter_.drawImage(from, source.convertToFormat(QImage::Format_RGB32), from);
    painter_.restore();
}

void Player::gradientFill(const std::vector<GradientVertex>& vertices,
                          const std::vector<std::uint32_t>& mesh, int mode) {
    // Gradients are not added to paths, so inside one this does nothing.
    if (inPath_) return;
    const QTransform t = logicalToOutput();
    const auto qcolour = [](const GradientVertex& v) {
        return QColor(v.red >> 8, v.green >> 8, v.blue >> 8);
    };
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Modes 0 and 1 fill rectangles given by pairs of vertex indices, shaded left to right or top
    // to bottom. Mode 2 shades triangles, and other modes draw nothing. Only the top 8 bits of
    // each 16-bit channel are used.
    if (mode == 0 || mode == 1) {
        for (std::size_t i = 0; i + 1 < mesh.size(); i += 2) {
            // An index past the vertex list throws.
            if (mesh[i] >= vertices.size() || mesh[i + 1] >= vertices.size()) {
                Malformed(QStringLiteral("a gradient names a corner it does not have"));
            }
            const GradientVertex& v1 = vertices[mesh[i]];
            const GradientVertex& v2 = vertices[mesh[i + 1]];
            const QRectF r = QRectF(v1.point, v2.point).normalized();
            QLinearGradient g = mode == 0 ? QLinearGradient(v1.point.x(), 0, v2.point.x(), 0)
                                          : QLinearGradient(0, v1.point.y(), 0, v2.point.y());
            g.setColorAt(0, qcolour(v1));
            g.setColorAt(1, qcolour(v2));
            chargeArea(t.mapRect(r));
            painter_.save();
            painter_.setTransform(t);
            painter_.setRenderHint(QPainter::Antialiasing, false);
            painter_.fillRect(r, QBrush(g));
            painter_.restore();
        }
        return;
    }
    if (mode != 2) return;
    // Gouraud-shaded triangles: split until the pieces are a few pixels
    // wide, each in the colour of its centre.
    struct Corner {
        QPointF p;
        double r, g, b;
    };
    // At most about 256 K pieces for the whole record.
    const std::size_t triangles = std::max<std::size_t>(1, mesh.size() / 3);
    int maxDepth = 7;
    // Each level of splitting multiplies the pieces by 4. Example: with 100 triangles, 4^6 * 100 =
    // 409 600 is over 2^18, so the depth drops to 5 (102 400 pieces).
    while (maxDepth > 0 &&
           (std::size_t{1} << (2 * maxDepth)) * triangles > (std::size_t{1} << 18)) {
        --maxDepth;
    }
    std::function<void(const Corner&, const Corner&, const Corner&, int)> split;
    painter_.setRenderHint(QPainter::Antialiasing, false);
    split = [&](const Corner& a, const Corner& b, const Corner& c, int depth) {
        const double size = std::max({Length(a.p - b.p), Length(b.p - c.p), Length(c.p - a.p)});
        // Pieces at most 3 pixels across, or at the depth limit, are drawn flat in the average
        // colour of their corners. Only whole triangles are charged.
        if (size <= 3 || depth >= maxDepth) {
            QPolygonF tri;
            tri << a.p << b.p << c.p;
            painter_.setPen(Qt::NoPen);
            painter_.setBrush(QColor(static_cast<int>((a.r + b.r + c.r) / 3),
                                     static_cast<int>((a.g + b.g + c.g) / 3),
                                     static_cast<int>((a.b + b.b + c.b) / 3)));
            painter_.drawPolygon(tri);
            return;
        }
        const auto mid = [](const Corner& x, const Corner& y) {
            return Corner{(x.p + y.p) / 2, (x.r + y.r) / 2, (x.g + y.g) / 2, (x.b + y.b) / 2};
        };
        const Corner ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
        split(a, ab, ca, depth + 1);
        split(ab, b, bc, depth + 1);
        split(ca, bc, c, depth + 1);
        split(ab, bc, ca, depth + 1);
    };
    for (std::size_t i = 0; i + 2 < mesh.size(); i += 3) {
        Corner k[3];
        for (int j = 0; j < 3; ++j) {
            if (mesh[i + j] >= vertices.size()) {
                Malformed(QStringLiteral("a gradient names a corner it does not have"));
            }
            const GradientVertex& v = vertices[mesh[i + j]];
            // Dividing by 256 turns the 16-bit channels into values from 0 up to just under 256.
            k[j] = Corner{t.map(v.point), v.red / 256.0, v.green / 256.0, v.blue / 256.0};
        }
        chargeArea(QPolygonF({k[0].p, k[1].p, k[2].p}).boundingRect());
        split(k[0], k[1], k[2], 0);
    }
    painter_.setRenderHint(QPainter::Antialiasing, true);
}

QImage PictureCanvas(std::int64_t width, std::int64_t height, const SizeCheck& checkSize,
                     const Nesting& nesting) {
    // The size is checked before anything is charged or allocated. A nested picture is charged for
    // its whole canvas to the outer player.
    checkSize(width, height);
    // A picture inside another costs its canvas, however little it paints.
    if (nesting.outer) nesting.outer->chargeWork(static_cast<double>(width) * height);

    // A nested picture gets a transparent premultiplied canvas that the outer picture composites.
    // A top-level picture gets white RGB32. A canvas that cannot be allocated throws.
    QImage image(static_cast<int>(width), static_cast<int>(height),
                 nesting.depth > 0 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) Malformed(QStringLiteral("is too large to draw"));
    // A picture drawn inside another leaves what it does not paint clear.
    image.fill(nesting.depth > 0 ? Qt::transparent : Qt::white);
    return image;
}

}  // namespace tolvane::pictures::metafile
