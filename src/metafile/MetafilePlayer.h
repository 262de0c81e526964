#pragma once

// The drawing state of a Windows device context and its drawing calls,
// played onto a QImage. The WMF and EMF readers turn their records into
// these calls; everything here is in the metafile's own terms (logical
// coordinates, COLORREF colours, GDI styles), and every value has already
// been read from bounds-checked bytes. Only the readers beside it use it.

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tolvane::pictures::metafile {

// GDI constants the readers and the player share.
namespace gdi {
enum MapMode {
    kMmText = 1,
    kMmLoMetric = 2,
    kMmHiMetric = 3,
    kMmLoEnglish = 4,
    kMmHiEnglish = 5,
    kMmTwips = 6,
    kMmIsotropic = 7,
    kMmAnisotropic = 8,
};
enum BkMode { kTransparent = 1, kOpaque = 2 };
enum PolyFill { kAlternate = 1, kWinding = 2 };
enum ArcDirection { kCounterClockwise = 1, kClockwise = 2 };
enum GraphicsMode { kCompatible = 1, kAdvanced = 2 };
enum Rop2 { kR2Black = 1, kR2Nop = 11, kR2CopyPen = 13, kR2White = 16 };
enum ClipMode { kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5 };
enum TextAlign : std::uint32_t {
    kTaUpdateCp = 1,
    kTaRight = 2,
    kTaCenter = 6,
    kTaHorizontalMask = 6,
    kTaBottom = 8,
    kTaBaseline = 24,
    kTaVerticalMask = 24,
};
enum TextOptions : std::uint32_t {
    kEtoOpaque = 0x2,
    kEtoClipped = 0x4,
    kEtoGlyphIndex = 0x10,
    kEtoPdy = 0x2000,
};
enum PenStyle : std::uint32_t {
    kPsSolid = 0,
    kPsDash = 1,
    kPsDot = 2,
    kPsDashDot = 3,
    kPsDashDotDot = 4,
    kPsNull = 5,
    kPsInsideFrame = 6,
    kPsUserStyle = 7,
    kPsAlternate = 8,
    kPsStyleMask = 0xF,
    kPsEndCapMask = 0xF00,
    kPsEndCapSquare = 0x100,
    kPsEndCapFlat = 0x200,
    kPsJoinMask = 0xF000,
    kPsJoinBevel = 0x1000,
    kPsJoinMiter = 0x2000,
    kPsGeometric = 0x10000,
};
inline constexpr int kSymbolCharset = 2;
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;
}  // namespace gdi

/// A colour as a metafile gives it: 0x00BBGGRR, or a palette index when the
/// high byte is 1.
using ColorRef = std::uint32_t;

struct Pen {
    std::uint32_t style = gdi::kPsSolid;
    double width = 0;  // logical units; 0 draws one pixel wide
    ColorRef colour = 0;
    bool cosmetic = true;            // width in device pixels rather than logical units
    std::vector<double> userDashes;  // PS_USERSTYLE
};

struct Brush {
    enum class Kind { Solid, Null, Hatched, Pattern };
    Kind kind = Kind::Solid;
    ColorRef colour = 0xFFFFFF;
    int hatch = 0;
    QImage pattern;            // Pattern: the tile
    bool monoPattern = false;  // a 1-bit tile drawn in the text and background colours
};

struct Font {
    double height = 0;  // < 0: character height; > 0: cell height; logical units
    double width = 0;
    int escapement = 0;  // tenths of a degree, counter-clockwise
    int orientation = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charset = 1;
    int pitchAndFamily = 0;
    QString face;
};

struct Palette {
    std::vector<ColorRef> entries;
};

/// A region object. `logical`: in logical units, mapped when used (WMF
/// regions, and the regions EMF paints); else in device pixels (EMF clip
/// regions).
struct Region {
    std::vector<QRectF> rects;
    bool logical = false;
};

/// An object whose creating record was damaged: it holds its slot (a WMF
/// numbers its objects by the slots they take), and selecting it changes
/// nothing.
struct Unusable {};

using GdiObject = std::variant<std::monostate, Pen, Brush, Font, Palette, Region, Unusable>;

/// The stock objects of GetStockObject (an EMF names them with the high bit).
GdiObject StockObject(std::uint32_t id);

/// What filling a shape costs beyond its area: the rows of the picture
/// (`height` rows tall) that its edges cross once `map` has placed it,
/// summed.
double EdgeRows(const QPainterPath& shape, const QTransform& map, double height);

/// Smoothing keeps the edges crossing each row in order, at the square of
/// their number: a shape whose edges crowd the `rows` it covers (they
/// overlap again and again) is drawn unsmoothed, at a cost that grows only
/// with its edges. The work a fill is charged, in pixels, and whether it is
/// too crowded to smooth.
struct FillCost {
    double work = 0;
    bool crowded = false;
};
FillCost CostOfFill(double edgeRows, double rows);

/// A line drawn with a pen `width` pixels wide is filled as its outline: two
/// edges along each segment and a join or cap about the pen's width across
/// at each point. The work a stroke is charged, in pixels: the area the
/// outline covers within `picture`, segment by segment and point by point,
/// and the rows its edges cross, as CostOfFill charges them (crowded: drawn
/// unsmoothed). A dashed pen's outline has a piece for every dash, begun
/// `dashSpacing` pixels after the one before (0: a solid pen). A pen of a
/// pixel or less costs the area alone. `line` is already placed on the
/// picture.
FillCost CostOfStroke(const QPainterPath& line, double width, const QRectF& picture,
                      double dashSpacing = 0);

/// How far apart in pixels the dashes of `pen` begin, on average, when it
/// is drawn `width` pixels wide; 0 for a pen without dashes.
double DashSpacing(const QPen& pen, double width);

struct DcState {
    int mapMode = gdi::kMmText;
    QPointF windowOrg{0, 0};
    QPointF windowExt{1, 1};
    QPointF viewportOrg{0, 0};
    QPointF viewportExt{1, 1};
    QTransform world;
    Pen pen;
    Brush brush;
    Font font;
    Palette palette;
    ColorRef textColour = 0;
    ColorRef bkColour = 0xFFFFFF;
    int bkMode = gdi::kOpaque;
    int rop2 = gdi::kR2CopyPen;
    int polyFillMode = gdi::kAlternate;
    std::uint32_t textAlign = 0;
    int stretchMode = 1;
    int graphicsMode = gdi::kCompatible;
    double charExtra = 0;
    int arcDirection = gdi::kCounterClockwise;
    double miterLimit = 10;
    QPointF position;             // current position, logical
    QPointF brushOrigin;          // device pixels
    std::optional<QRegion> clip;  // output pixels; none: the whole picture
};

/// How a 24-bit source is combined: the GDI ternary raster operation, and the
/// options of the calls that do not take one.
struct BlitOptions {
    std::uint32_t rop = gdi::kSrcCopy;
    /// AlphaBlend: constant alpha (0 to 255) and whether the source has its
    /// own premultiplied alpha.
    std::optional<int> constantAlpha;
    bool sourceAlpha = false;
    /// TransparentBlt: the colour left out.
    std::optional<QRgb> transparent;
};

/// One corner of a gradient fill (16-bit colour channels).
struct GradientVertex {
    QPointF point;
    int red = 0, green = 0, blue = 0;
};

/// Decodes the picture files that records carry, with the program's own
/// picture codecs: this library draws metafiles and links no codec.
struct EmbeddedPictures {
    /// A JPEG (`png` false) or PNG bitmap of a bitmap record; a null image
    /// when it is damaged or larger than kMaxBitmapPixels.
    std::function<QImage(const QByteArray& bytes, bool png)> bitmap;
    /// An EMF+ compressed image (a PNG, JPEG, GIF or BMP file); a null image
    /// for a kind that is not shown. Throws Failure when it is damaged.
    std::function<QImage(const QByteArray& bytes)> image;
};

class Player;

/// How deep a metafile drawn as a picture inside another may go.
inline constexpr int kMaxNesting = 3;

/// A metafile drawn inside another (an EMF+ metafile image, an EMF a WMF
/// carries): how deep it lies, whose work allowance it draws on, and the
/// size it is drawn at when that is not its natural one.
struct Nesting {
    int depth = 0;
    Player* outer = nullptr;
    QSize size;  // invalid: the natural size
};

class Player {
  public:
    /// Plays onto `image`, which must be Format_ARGB32_Premultiplied.
    /// `deviceToOutput` maps the recording device's pixels onto the image;
    /// `devicePixelsPerMm` is that device's resolution (for the fixed map
    /// modes). A nested picture's work is counted against the allowance of
    /// the outermost one.
    Player(QImage& image, const QTransform& deviceToOutput, QPointF devicePixelsPerMm,
           const EmbeddedPictures& embedded, const Nesting& nesting = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    DcState& state() { return state_; }
    const EmbeddedPictures& embedded() const { return embedded_; }
    /// 0 for the file itself, 1 for a picture inside it, and so on.
    int depth() const { return depth_; }
    /// A damaged record passed over: counted like a small drawing, so that
    /// a file of nothing else still ends within the allowance.
    void chargeSkipped(std::size_t bytes) { charge(static_cast<double>(bytes)); }

    // Object table.
    void setTableSize(std::size_t size);
    std::size_t tableSize() const { return objects_.size(); }
    /// EMF: the object is stored at an index the record names.
    void storeObject(std::size_t index, GdiObject object);
    /// WMF: the object takes the lowest free slot.
    void addObject(GdiObject object);
    void selectObject(std::size_t index);
    void selectStockObject(std::uint32_t id);
    void deleteObject(std::size_t index);
    /// The object at `index`, or nullptr for an empty slot.
    const GdiObject* object(std::size_t index) const;
    /// Resolves a palette index against the selected palette.
    QRgb colour(ColorRef ref) const;

    // Saved states. `which` < 0: relative to the newest; > 0: absolute.
    void saveDc();
    void restoreDc(int which);

    // Coordinate spaces.
    void setMapMode(int mode);
    void setWindowOrg(QPointF p);
    void setWindowExt(QPointF e);
    void setViewportOrg(QPointF p);
    void setViewportExt(QPointF e);
    void scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void setWorldTransform(const QTransform& t);
    /// MWT_IDENTITY 1, MWT_LEFTMULTIPLY 2, MWT_RIGHTMULTIPLY 3, MWT_SET 4.
    void modifyWorldTransform(const QTransform& t, std::uint32_t mode);
    /// Logical coordinates to the image's pixels.
    QTransform logicalToOutput() const;
    const QTransform& deviceToOutput() const { return deviceToOutput_; }

    // Clipping.
    void intersectClipRect(const QRectF& logical);
    void excludeClipRect(const QRectF& logical);
    void offsetClip(QPointF logical);
    /// `region` null: the whole picture (with RGN_COPY, no clip).
    void selectClipRegion(const Region* region, int mode);
    void selectClipPath(int mode);

    // Lines and shapes, in logical coordinates.
    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void polyline(const std::vector<QPointF>& points);
    void polylineTo(const std::vector<QPointF>& points);
    void polygon(const std::vector<QPointF>& points);
    void polyPolygon(const std::vector<std::vector<QPointF>>& polygons);
    void polyPolyline(const std::vector<std::vector<QPointF>>& lines);
    void polyBezier(const std::vector<QPointF>& points);
    void polyBezierTo(const std::vector<QPointF>& points);
    /// PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, | PT_CLOSEFIGURE 1.
    void polyDraw(const std::vector<QPointF>& points, const std::vector<std::uint8_t>& types);
    void rectangle(const QRectF& r);
    void roundRect(const QRectF& r, QSizeF corner);
    void ellipse(const QRectF& r);
    enum class ArcKind { Arc, ArcTo, Chord, Pie };
    void arc(const QRectF& box, QPointF start, QPointF end, ArcKind kind);
    void angleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees);
    void setPixel(QPointF p, ColorRef c);
    void fillRegion(const Region& region, const Brush& brush);
    void frameRegion(const Region& region, const Brush& brush, double width, double height);
    void invertRegion(const Region& region);
    void paintRegion(const Region& region);
    void floodFill(QPointF p, ColorRef c, bool surface);

    // Paths.
    void beginPath();
    void endPath();
    void abortPath();
    void closeFigure();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void flattenPath();
    void widenPath();

    // Text. `dx` (and `dy` with ETO_PDY) are per-character advances in
    // logical units, possibly empty; `rect` is the ETO_OPAQUE / ETO_CLIPPED
    // rectangle.
    void textOut(QPointF reference, const QString& text, const std::vector<double>& dx,
                 const std::vector<double>& dy, std::uint32_t options,
                 const std::optional<QRectF>& rect, int graphicsMode);

    // For the EMF+ records: the painter on the picture (whoever changes its
    // state saves and restores it), the picture's pixels, and the cost of a
    // painted area (output pixels) counted against the limit.
    QPainter& painter() { return painter_; }
    QRect outputRect() const { return image_.rect(); }
    void chargeOutput(const QRectF& outputArea) { chargeArea(outputArea); }
    void chargeWork(double pixels) { charge(pixels); }
    /// Bitmaps unpacked from a file's bytes: a few bytes of RLE or PNG can
    /// stand for millions of pixels, and each costs far more to make than
    /// to paint. Counted against the same limit, before the pixels are made
    /// where their number is known.
    void chargeUnpacking(std::int64_t pixels) const {
        charge(kUnpackingCost * static_cast<double>(pixels));
    }

    // Bitmaps. `source` may be null for the operations that use none.
    void blit(const QRectF& dest, const QImage* source, const QRectF& sourceRect,
              const BlitOptions& options);
    /// PlgBlt: the source rectangle onto the parallelogram with these three
    /// corners (top-left, top-right, bottom-left).
    void blitParallelogram(const QPointF corners[3], const QImage& source,
                           const QRectF& sourceRect);
    /// GRADIENT_FILL_RECT_H 0, _V 1, _TRIANGLE 2; `mesh` holds index pairs
    /// or triples.
    void gradientFill(const std::vector<GradientVertex>& vertices,
                      const std::vector<std::uint32_t>& mesh, int mode);

  private:
    QTransform pageTransform() const;
    QPainterPath toOutput(const QPainterPath& logical) const;
    QPointF toOutput(QPointF logical) const;
    double penWidthOnOutput() const;
    QPen outputPen() const;
    QBrush outputBrush(const Brush& brush) const;
    /// Draws or records one figure given in output coordinates.
    void shape(const QPainterPath& output, bool fill, bool stroke);
    void strokeOutput(const QPainterPath& output);
    void fillOutput(const QPainterPath& output, const Brush& brush);
    void addConnected(const QPainterPath& outputSegment, QPointF newPosition);
    QRegion regionOf(const QPainterPath& output) const;
    QRegion regionOf(const Region& region) const;
    void combineClip(const QRegion& region, int mode);
    void applyClip();
    QRectF insideFrame(const QRectF& r) const;
    QPainterPath arcPath(const QRectF& box, QPointF start, QPointF end, ArcKind kind,
                         bool& empty) const;
    void ropBlit(const QPolygonF& area, const std::function<void(QPainter&)>& drawSource,
                 std::uint32_t rop);
    /// Counts the pixels an operation paints; a file that would paint
    /// endlessly more than its picture holds is refused.
    void charge(double pixels) const;
    void chargeArea(const QRectF& outputArea);

    /// What one unpacked pixel counts for, in painted pixels.
    static constexpr double kUnpackingCost = 32;

    QImage& image_;
    const EmbeddedPictures& embedded_;
    QPainter painter_;
    QTransform deviceToOutput_;
    QPointF devicePixelsPerMm_;
    DcState state_;
    std::vector<DcState> saved_;
    std::vector<GdiObject> objects_;
    QPainterPath path_;  // output coordinates
    bool inPath_ = false;
    bool pathHasPoint_ = false;  // the next connected segment starts from the position
    int floodFills_ = 0;
    mutable double work_ = 0;  // pixels painted so far, roughly (a cost, counted as it is spent)
    double workLimit_ = 0;
    int depth_ = 0;
    Player* outer_ = nullptr;  // the picture this one is drawn inside
};

}  // namespace tolvane::pictures::metafile
