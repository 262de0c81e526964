// Draws the files that ship beside Tolvane: the hand cursor, the application
// icon at every size the desktops ask for, the splash picture, the sample
// pictures and the desktop entry.
//
//   make_assets generate <assets-folder> <work-folder>
//   make_assets verify <assets-folder>
//
// "generate" writes everything except the GIF sample: Qt has no GIF writer, so
// the mandala goes to <work-folder>/mandala.png and scripts/make-assets turns
// it into Samples/mandala.gif. "verify" reads every file back the way the
// program will and fails loudly when one is not what the program expects.
//
// All drawing is deterministic: the random numbers come from a fixed-seed
// generator of our own, because the standard distributions are free to differ
// between library implementations.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// Prints to stderr and ends the process with status 1, so no caller goes on after a failed write
// or a missing font.
[[noreturn]] void Die(const QString& message) {
    std::fprintf(stderr, "make_assets: %s\n", qPrintable(message));
    std::exit(1);
}

// splitmix64: tiny, fast and the same everywhere.
class Rng {
  public:
    // The same seed gives the same sequence on every platform. Each scene seeds its own Rng, so
    // one scene's draws never shift another's.
    explicit Rng(uint64_t seed) : state_(seed) {}
    // Moves the state on by a fixed step and returns a mixed copy of it; the mixing never feeds
    // back into state_.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform(double lo, double hi) {
        // The top 53 bits divided by 2^53 give a value in [0, 1), so the result lies in [lo, hi)
        // and never reaches hi; a draw whose top bits equal 2^52 lands exactly midway.
        return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
    }
    // Uses up one draw whatever p is; p = 0 is never true and p = 1 is always true.
    bool Chance(double p) { return Uniform(0, 1) < p; }

  private:
    uint64_t state_;
};

// The colour is taken by value, so the caller's colour is left as it was.
QColor WithAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// ---------------------------------------------------------------------------
// Soft shadows

// One box pass over a run of premultiplied ARGB pixels. Premultiplied, so that
// colour never bleeds in from fully transparent pixels; rounding is the same
// for every channel, so a colour never exceeds its alpha.
void BoxBlurRun(uint32_t* px, int n, int radius, std::vector<uint32_t>& copy) {
    // px is overwritten as the window slides along, so the sums read from this untouched copy.
    copy.assign(px, px + n);
    // Window width in pixels: radius 2 averages 5 pixels.
    const int div = 2 * radius + 1;
    // Reads past either end repeat the end pixel, so an edge is not faded by a transparent border
    // that isn't there.
    auto at = [&](int i) { return copy[std::clamp(i, 0, n - 1)]; };
    // One sweep for each 8-bit channel of the packed pixel, at shifts 0, 8, 16 and 24.
    for (int shift = 0; shift < 32; shift += 8) {
        int sum = 0;
        // Fills the window centred on pixel 0; with radius 1 that is copy[0] twice (index -1
        // clamps to 0) plus copy[1].
        for (int i = -radius; i <= radius; ++i) sum += (at(i) >> shift) & 0xff;
        for (int i = 0; i < n; ++i) {
            // Rounds to nearest: a sum of 10 over 3 pixels gives (10 + 1) / 3 = 3.
            const uint32_t v = static_cast<uint32_t>((sum + div / 2) / div);
            // Replaces only this channel's byte; the other bytes wait for their own sweep.
            px[i] = (px[i] & ~(0xffu << shift)) | (v << shift);
            // Slides the window one step: the pixel entering at i + radius + 1 is added and the
            // one leaving at i - radius is dropped, so each pixel costs two reads whatever the
            // radius.
            sum += static_cast<int>((at(i + radius + 1) >> shift) & 0xff);
            sum -= static_cast<int>((at(i - radius) >> shift) & 0xff);
        }
    }
}

// Three box passes each way come close to a Gaussian of sigma ~ radius.
void Blur(QImage& image, int radius) {
    // A radius of 0 or less returns the image as it came, skipping the format change below as
    // well.
    if (radius < 1) return;
    // The caller's image is replaced, so after this call it holds premultiplied pixels even if it
    // came in another format.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    std::vector<uint32_t> copy;
    // A column is not contiguous in memory, so each one is copied out here, blurred as a run and
    // written back.
    std::vector<uint32_t> column(static_cast<size_t>(h));
    // Each pass blurs the rows, then the columns; after three passes a pixel can reach three radii
    // away.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            BoxBlurRun(reinterpret_cast<uint32_t*>(image.scanLine(y)), w, radius, copy);
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                column[static_cast<size_t>(y)] =
                    reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x];
            }
            BoxBlurRun(column.data(), h, radius, copy);
            for (int y = 0; y < h; ++y) {
                reinterpret_cast<uint32_t*>(image.scanLine(y))[x] = column[static_cast<size_t>(y)];
            }
        }
    }
}

// Paints a blurred copy of `shape` (in the painter's current coordinates).
// Offset and blur are in device pixels, so a shadow falls to the bottom-right
// of the picture whatever the shape's own rotation.
void DrawSoftShadow(QPainter& p, const QPainterPath& shape, QPointF offset, double blur,
                    const QColor& colour) {
    // The shape is moved into device pixels first and the offset is added there, so the shadow
    // layer and its direction ignore the painter's rotation and scale.
    const QPainterPath device = p.transform().map(shape).translated(offset);
    // At least 1, rounded: a blur of 0.4 still gets radius 1, and a blur of 6 gets radius 6.
    const int radius = std::max(1, static_cast<int>(std::lround(blur)));
    // Three box passes can spread paint up to 3 x radius pixels past the shape, and two more
    // pixels give slack; radius 6 gives a 20-pixel margin on each side.
    const int margin = 3 * radius + 2;
    const QRect area =
        device.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    // The layer covers only the shape's padded bounds, not the whole picture.
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter q(&layer);
        q.setRenderHint(QPainter::Antialiasing);
        // Makes layer pixel (0, 0) stand for device pixel area.topLeft().
        q.translate(-area.topLeft());
        q.fillPath(device, colour);
    }
    Blur(layer, radius);
    // The layer is drawn with an identity transform because it is already in device pixels. The
    // painter's clip still applies, and restore gives the caller back its transform.
    p.save();
    p.resetTransform();
    p.drawImage(area.topLeft(), layer);
    p.restore();
}

// ---------------------------------------------------------------------------
// Scenes. Each paints a whole picture into (0, 0, w, h) on an unscaled painter,
// using proportional coordinates, so the same scene serves as a full sample
// and as the miniature on a card.

using Scene = std::function<void(QPainter&, const QSizeF&)>;

// A ridge line from a few sines with seeded phases.
QPainterPath Ridge(double w, double h, double base, double amplitude, double roughness, Rng& rng) {
    // Each call makes six draws in a fixed order, so every ridge moves the caller's generator on
    // and changes the ridges drawn after it.
    const double f1 = rng.Uniform(1.0, 1.8), f2 = rng.Uniform(2.5, 3.8), f3 = rng.Uniform(6, 9);
    const double p1 = rng.Uniform(0, 2 * kPi), p2 = rng.Uniform(0, 2 * kPi),
                 p3 = rng.Uniform(0, 2 * kPi);
    QPainterPath path;
    // Starting and ending on the bottom edge closes the path below the ridge line, so filling it
    // paints the hill.
    path.moveTo(0, h);
    // 240 steps give 241 points across the width.
    const int steps = 240;
    for (int k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        // Subtracted because y grows downwards, so a positive sine lifts the ridge. With weights
        // 0.62, 0.28 and roughness, the line swings at most amplitude x (0.9 + roughness) either
        // side of base.
        const double y = base - amplitude * (0.62 * std::sin(2 * kPi * f1 * t + p1) +
                                             0.28 * std::sin(2 * kPi * f2 * t + p2) +
                                             roughness * std::sin(2 * kPi * f3 * t + p3));
        path.lineTo(w * t, y);
    }
    path.lineTo(w, h);
    path.closeSubpath();
    return path;
}

// Painted back to front: sky, sun, clouds, five ridges, pines along the nearest ridge, then birds.
void PaintSunsetHills(QPainter& p, const QSizeF& s) {
    const double w = s.width(), h = s.height();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The gradient ends at 0.72 h and its last colour carries on below that point, behind the
    // ridges.
    QLinearGradient sky(0, 0, 0, h * 0.72);
    sky.setColorAt(0.00, QColor(0x1d, 0x1f, 0x4f));
    sky.setColorAt(0.32, QColor(0x48, 0x2c, 0x6e));
    sky.setColorAt(0.58, QColor(0xa4, 0x47, 0x72));
    sky.setColorAt(0.80, QColor(0xea, 0x7c, 0x5c));
    sky.setColorAt(1.00, QColor(0xfb, 0xc4, 0x7e));
    p.fillRect(QRectF(0, 0, w, h), sky);

    const QPointF sun(w * 0.63, h * 0.555);
    const double r = h * 0.075;
    // The glow is six sun radii across its radius and fades to fully transparent at its rim.
    QRadialGradient glow(sun, r * 6);
    glow.setColorAt(0.0, QColor(255, 240, 200, 190));
    glow.setColorAt(0.25, QColor(255, 205, 150, 80));
    glow.setColorAt(1.0, QColor(255, 180, 130, 0));
    p.setBrush(glow);
    p.drawEllipse(sun, r * 6, r * 6);
    p.setBrush(QColor(0xff, 0xf4, 0xd6));
    p.drawEllipse(sun, r, r);

    // Every random part comes from this one generator in drawing order, so adding or removing a
    // draw anywhere changes every shape drawn after it.
    Rng rng(0x51A5E7);
    // Long thin clouds lit from below.
    for (int i = 0; i < 9; ++i) {
        const double cy = h * rng.Uniform(0.16, 0.46);
        const double cx = w * rng.Uniform(0.0, 1.0);
        const double cw = w * rng.Uniform(0.12, 0.32);
        const double ch = h * rng.Uniform(0.006, 0.016);
        // Truncated to an int, so alphas run from 40 to 89.
        const int alpha = static_cast<int>(rng.Uniform(40, 90));
        p.setBrush(QColor(255, 190, 170, alpha));
        p.drawRoundedRect(QRectF(cx - cw / 2, cy, cw, ch), ch / 2, ch / 2);
    }

    const QColor layers[] = {QColor(0xb4, 0x62, 0x7e), QColor(0x8b, 0x46, 0x6b),
                             QColor(0x62, 0x31, 0x58), QColor(0x3f, 0x20, 0x42),
                             QColor(0x22, 0x12, 0x2a)};
    QPainterPath front;
    // Ridge i sits lower and flatter as i grows: its base goes from 0.60 h to 0.94 h, and its
    // amplitude from 0.065 h down to 0.041 h at i = 4.
    for (int i = 0; i < 5; ++i) {
        const double base = h * (0.60 + 0.085 * i);
        const double amplitude = h * (0.065 - 0.006 * i);
        // After the loop, front holds the last and nearest ridge, which the pines stand on.
        front = Ridge(w, h, base, amplitude, 0.08 + 0.02 * i, rng);
        // A light haze over each ridge's foot keeps the layers apart.
        p.setBrush(layers[i]);
        p.drawPath(front);
        QLinearGradient haze(0, base - amplitude, 0, base + h * 0.12);
        haze.setColorAt(0, QColor(255, 170, 150, 0));
        // The nearest ridge (i = 4) gets a fully transparent haze, so only the four farther ridges
        // are lightened.
        haze.setColorAt(1, QColor(255, 170, 150, i < 4 ? 38 : 0));
        p.setBrush(haze);
        p.drawPath(front);
    }

    // Pines along the front ridge.
    p.setBrush(QColor(0x17, 0x0b, 0x1c));
    for (int i = 0; i < 26; ++i) {
        const double x = w * rng.Uniform(0.0, 1.0);
        double top = h;
        // Runs once, with pt.x() equal to x.
        for (const QPointF& pt : {QPointF(x, 0)}) {
            // Find the ridge height under x by scanning the path's polygon.
            const QPolygonF poly = front.toFillPolygon();
            for (int k = 1; k < poly.size(); ++k) {
                if ((poly[k - 1].x() <= pt.x() && poly[k].x() >= pt.x()) && poly[k].y() < h) {
                    top = poly[k].y();
                    break;
                }
            }
        }
        // Trees are 0.035 h to 0.075 h tall, and their width is 0.36 times their height.
        const double th = h * rng.Uniform(0.035, 0.075);
        const double tw = th * 0.36;
        QPainterPath tree;
        tree.moveTo(x, top - th);
        // The base lies 0.01 h below the ridge point, so each tree sinks into the hill instead of
        // floating above it.
        tree.lineTo(x + tw / 2, top + h * 0.01);
        tree.lineTo(x - tw / 2, top + h * 0.01);
        tree.closeSubpath();
        p.drawPath(tree);
    }

    // A few birds.
    QPen bird(QColor(0x2a, 0x16, 0x30), std::max(1.0, h * 0.0025));
    bird.setCapStyle(Qt::RoundCap);
    p.setPen(bird);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        // Five birds spaced 0.05 w apart from 0.24 w, each moved by up to 0.015 w either way.
        const double bx = w * (0.24 + 0.05 * i + rng.Uniform(-0.015, 0.015));
        const double by = h * (0.30 + rng.Uniform(-0.05, 0.05));
        const double bs = h * rng.Uniform(0.010, 0.016);
        QPainterPath v;
        v.moveTo(bx - bs, by - bs * 0.4);
        v.quadTo(bx - bs * 0.45, by - bs * 0.55, bx, by);
        v.quadTo(bx + bs * 0.45, by - bs * 0.55, bx + bs, by - bs * 0.4);
        p.drawPath(v);
    }
}

// Painted back to front: sky, sun, clouds, island, sea, waves, glitter, boat, then beach and surf.
void PaintSeascape(QPainter& p, const QSizeF& s) {
    const double w = s.width(), h = s.height();
    const double horizon = h * 0.52;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0.0, QColor(0x3f, 0x82, 0xc6));
    sky.setColorAt(0.6, QColor(0x93, 0xc3, 0xe8));
    sky.setColorAt(1.0, QColor(0xe4, 0xf1, 0xf7));
    // Runs one pixel past the horizon, so no gap shows where the sea fill begins.
    p.fillRect(QRectF(0, 0, w, horizon + 1), sky);

    const QPointF sun(w * 0.78, h * 0.15);
    QRadialGradient glow(sun, h * 0.22);
    glow.setColorAt(0, QColor(255, 255, 240, 200));
    glow.setColorAt(1, QColor(255, 255, 240, 0));
    p.setBrush(glow);
    p.drawEllipse(sun, h * 0.22, h * 0.22);
    p.setBrush(QColor(0xff, 0xfd, 0xf0));
    p.drawEllipse(sun, h * 0.04, h * 0.04);

    Rng rng(0x5EA5CA9E);
    const QPointF clouds[] = {{0.16, 0.15}, {0.45, 0.09}, {0.58, 0.30}, {0.92, 0.36}};
    for (const QPointF& c : clouds) {
        const double cx = c.x() * w, cy = c.y() * h, size = h * rng.Uniform(0.05, 0.075);
        for (int pass = 0; pass < 2; ++pass) {
            // Each pass of each cloud gets its own generator seeded from the main one, so the main
            // sequence pays one draw per pass, not the 21 the ellipses use.
            Rng shape(rng.Next());
            p.setBrush(pass == 0 ? QColor(0xd5, 0xe3, 0xef) : QColor(255, 255, 255, 235));
            // Pass 0 paints a grey-blue copy 0.18 size lower as the cloud's shaded underside; pass
            // 1 paints the white body over it, with shapes of its own.
            const double dy = pass == 0 ? size * 0.18 : 0;
            for (int k = 0; k < 7; ++k) {
                const double ex = cx + size * shape.Uniform(-2.2, 2.2);
                const double ey = cy + size * shape.Uniform(-0.45, 0.2) + dy;
                const double er = size * shape.Uniform(0.55, 1.05);
                p.drawEllipse(QPointF(ex, ey), er * 1.3, er * 0.8);
            }
        }
    }

    // A hazy island on the horizon.
    QPainterPath island;
    island.moveTo(w * 0.02, horizon);
    island.cubicTo(w * 0.07, horizon - h * 0.05, w * 0.13, horizon - h * 0.075, w * 0.19,
                   horizon - h * 0.06);
    island.cubicTo(w * 0.24, horizon - h * 0.05, w * 0.29, horizon - h * 0.02, w * 0.34, horizon);
    island.closeSubpath();
    p.setBrush(QColor(0x6b, 0x8f, 0x9c));
    p.drawPath(island);

    QLinearGradient sea(0, horizon, 0, h);
    sea.setColorAt(0.0, QColor(0x3b, 0x8d, 0xb3));
    sea.setColorAt(0.5, QColor(0x1f, 0x6b, 0x94));
    sea.setColorAt(1.0, QColor(0x14, 0x52, 0x78));
    p.fillRect(QRectF(0, horizon, w, h - horizon), sea);

    // Waves: short strokes, larger and further apart towards the viewer.
    for (int row = 0; row < 46; ++row) {
        const double t = row / 45.0;
        // pow(t, 1.7) packs the rows near the horizon: the middle row (t = 0.5) lies only about
        // 31% of the way down the sea.
        const double y = horizon + (h - horizon) * std::pow(t, 1.7) + h * 0.004;
        const double len = w * (0.008 + 0.05 * t);
        // Strokes grow more opaque and thicker towards the viewer, from alpha 60 at the horizon to
        // 130 at the bottom.
        QPen pen(QColor(255, 255, 255, static_cast<int>(60 + 70 * t)),
                 std::max(0.6, h * (0.0012 + 0.004 * t)));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // 10 strokes on the horizon row, rising to 16 on the last row.
        const int count = 10 + static_cast<int>(6 * t);
        for (int k = 0; k < count; ++k) {
            // Starting up to 0.05 w beyond either edge lets strokes run off the picture.
            const double x = w * rng.Uniform(-0.05, 1.05);
            QPainterPath wave;
            wave.moveTo(x, y);
            wave.quadTo(x + len / 2, y - len * 0.08, x + len, y);
            p.drawPath(wave);
        }
    }
    // Glitter under the sun.
    for (int k = 0; k < 70; ++k) {
        const double t = rng.Uniform(0, 1);
        const double y = horizon + (h - horizon) * t * 0.7;
        // The spread around the sun's x grows with depth, from 0.03 w either side at the horizon
        // to 0.09 w at t = 1.
        const double x = sun.x() + w * rng.Uniform(-0.03, 0.03) * (1 + 2 * t);
        QPen pen(QColor(255, 252, 230, static_cast<int>(200 - 120 * t)), std::max(0.6, h * 0.003));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(x, y), QPointF(x + w * 0.012 * (1 + t), y));
    }
    p.setPen(Qt::NoPen);

    // A sailing boat.
    const double bx = w * 0.33, by = horizon + h * 0.085, bs = h * 0.13;
    QPainterPath main;
    main.moveTo(bx, by - bs);
    main.quadTo(bx + bs * 0.42, by - bs * 0.45, bx + bs * 0.5, by - bs * 0.08);
    main.lineTo(bx, by - bs * 0.08);
    main.closeSubpath();
    QPainterPath jib;
    jib.moveTo(bx - bs * 0.03, by - bs * 0.9);
    jib.lineTo(bx - bs * 0.03, by - bs * 0.1);
    jib.lineTo(bx - bs * 0.38, by - bs * 0.1);
    jib.closeSubpath();
    QPainterPath hull;
    hull.moveTo(bx - bs * 0.48, by - bs * 0.06);
    hull.lineTo(bx + bs * 0.62, by - bs * 0.06);
    hull.lineTo(bx + bs * 0.48, by + bs * 0.05);
    hull.lineTo(bx - bs * 0.36, by + bs * 0.05);
    hull.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 70));
    // A faint light ellipse under the hull is drawn first, so the boat covers it.
    p.drawEllipse(QPointF(bx + bs * 0.06, by + bs * 0.09), bs * 0.6, bs * 0.05);
    p.setBrush(QColor(0xfb, 0xfa, 0xf4));
    p.drawPath(main);
    p.setBrush(QColor(0xee, 0xe9, 0xdc));
    p.drawPath(jib);
    p.setBrush(QColor(0x7a, 0x2e, 0x2a));
    p.drawPath(hull);
    p.setPen(QPen(QColor(0x3a, 0x2a, 0x20), std::max(0.8, bs * 0.02)));
    // The mast runs from 0.02 bs above the main sail's peak down to the hull's top.
    p.drawLine(QPointF(bx, by - bs * 1.02), QPointF(bx, by - bs * 0.06));
    p.setPen(Qt::NoPen);

    // Sand and surf in the bottom-right corner.
    QPainterPath beach;
    beach.moveTo(w * 0.40, h);
    beach.cubicTo(w * 0.62, h * 0.93, w * 0.80, h * 0.80, w, h * 0.70);
    beach.lineTo(w, h);
    beach.closeSubpath();
    QLinearGradient sand(w * 0.7, h * 0.75, w * 0.9, h);
    sand.setColorAt(0, QColor(0xf4, 0xe4, 0xbd));
    sand.setColorAt(1, QColor(0xdc, 0xbf, 0x8c));
    // A copy moved up and to the left is drawn first, leaving a band of wet-sand colour along the
    // edge of the sand.
    QPainterPath wet = beach.translated(-w * 0.02, -h * 0.012);
    p.setBrush(QColor(0x9c, 0xc9, 0xc4));
    p.drawPath(wet);
    p.setBrush(sand);
    p.drawPath(beach);
    QPainterPath foam;
    foam.moveTo(w * 0.36, h);
    // The foam line follows the beach curve a little further out.
    foam.cubicTo(w * 0.60, h * 0.915, w * 0.79, h * 0.785, w, h * 0.685);
    QPen surf(QColor(255, 255, 255, 220), h * 0.010);
    surf.setCapStyle(Qt::RoundCap);
    p.setPen(surf);
    p.setBrush(Qt::NoBrush);
    p.drawPath(foam);
}

// Sky, stars and moon are painted straight onto p. The buildings go onto a separate layer, which
// is drawn once and then mirrored, blurred and faded into the river below the horizon.
void PaintCityNight(QPainter& p, const QSizeF& s) {
    const double w = s.width(), h = s.height();
    const double horizon = h * 0.76;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0.00, QColor(0x06, 0x0a, 0x22));
    sky.setColorAt(0.55, QColor(0x1b, 0x1a, 0x4a));
    sky.setColorAt(0.85, QColor(0x46, 0x2e, 0x64));
    sky.setColorAt(1.00, QColor(0x7c, 0x4a, 0x6e));
    p.fillRect(QRectF(0, 0, w, horizon + 1), sky);

    Rng rng(0xC17E5);
    for (int i = 0; i < 170; ++i) {
        const double x = w * rng.Uniform(0, 1);
        // pow(u, 1.4) crowds the stars towards the top, and the factor 0.8 keeps them out of the
        // lowest fifth of the sky.
        const double y = horizon * std::pow(rng.Uniform(0, 1), 1.4) * 0.8;
        const double r = h * rng.Uniform(0.0008, 0.0030);
        p.setBrush(QColor(255, 250, 235, static_cast<int>(rng.Uniform(70, 255))));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    const QPointF moon(w * 0.80, h * 0.18);
    const double mr = h * 0.06;
    QRadialGradient glow(moon, mr * 5);
    glow.setColorAt(0, QColor(255, 245, 210, 70));
    glow.setColorAt(1, QColor(255, 245, 210, 0));
    p.setBrush(glow);
    p.drawEllipse(moon, mr * 5, mr * 5);
    // The crescent is the full disc minus a slightly smaller disc moved right and up.
    QPainterPath disc;
    disc.addEllipse(moon, mr, mr);
    QPainterPath bite;
    bite.addEllipse(moon + QPointF(mr * 0.45, -mr * 0.25), mr * 0.92, mr * 0.92);
    p.setBrush(QColor(0xf6, 0xee, 0xd0));
    p.drawPath(disc.subtracted(bite));

    // Buildings go on their own layer so the river can mirror them.
    QImage city(s.toSize(), QImage::Format_ARGB32_Premultiplied);
    city.fill(Qt::transparent);
    {
        QPainter q(&city);
        q.setRenderHint(QPainter::Antialiasing);
        q.setPen(Qt::NoPen);
        const double cell = h * 0.024;
        const QColor lights[] = {QColor(0xff, 0xd3, 0x7a), QColor(0xff, 0xe8, 0xb0),
                                 QColor(0xf6, 0xb5, 0x52), QColor(0xcf, 0xe4, 0xff)};
        for (int row = 0; row < 2; ++row) {
            // Starting left of the picture keeps the first building's left edge out of view.
            double x = -w * 0.02;
            // Row 0 is the paler back row, with gaps of up to 0.02 w; row 1 is the dark front row,
            // laid edge to edge.
            while (x < w) {
                const double bw =
                    w * (row == 0 ? rng.Uniform(0.04, 0.08) : rng.Uniform(0.05, 0.11));
                const double bh =
                    h * (row == 0 ? rng.Uniform(0.16, 0.36) : rng.Uniform(0.08, 0.40));
                // One unit taller than bh, so each building overlaps the horizon line.
                const QRectF b(x, horizon - bh, bw, bh + 1);
                q.setBrush(row == 0 ? QColor(0x2c, 0x28, 0x55) : QColor(0x12, 0x12, 0x2a));
                q.drawRect(b);
                if (row == 1 && rng.Chance(0.3)) {
                    // A stepped crown.
                    q.drawRect(
                        QRectF(x + bw * 0.2, horizon - bh - cell * 1.4, bw * 0.6, cell * 1.5));
                }
                const double lit = row == 0 ? 0.10 : 0.32;
                // Windows sit on a grid one cell apart down and 0.8 cell apart across, inset from
                // the building's sides. Each is lit with probability 0.10 at the back and 0.32 at
                // the front, and every slot uses a draw whether it is lit or not.
                for (double wy = horizon - bh + cell * 0.8; wy < horizon - cell; wy += cell) {
                    for (double wx = x + cell * 0.5; wx < x + bw - cell * 0.7; wx += cell * 0.8) {
                        if (!rng.Chance(lit)) continue;
                        // Uniform(0, 4) stays below 4, so the index runs from 0 to 3.
                        QColor c = lights[static_cast<int>(rng.Uniform(0, 4))];
                        // Back-row windows are all dimmed to alpha 90; front-row windows vary from
                        // 170 to 254.
                        c.setAlpha(row == 0 ? 90 : static_cast<int>(rng.Uniform(170, 255)));
                        q.setBrush(c);
                        q.drawRect(QRectF(wx, wy, cell * 0.42, cell * 0.55));
                    }
                }
                x += bw + (row == 0 ? w * rng.Uniform(0.0, 0.02) : 0);
            }
        }
        // The tall tower with its spire and warning light.
        const double tx = w * 0.36, tw = w * 0.07, th = h * 0.52;
        QPainterPath tower;
        tower.moveTo(tx, horizon + 1);
        tower.lineTo(tx, horizon - th * 0.82);
        tower.lineTo(tx + tw / 2, horizon - th);
        tower.lineTo(tx + tw, horizon - th * 0.82);
        tower.lineTo(tx + tw, horizon + 1);
        tower.closeSubpath();
        q.setBrush(QColor(0x15, 0x15, 0x30));
        q.drawPath(tower);
        q.setPen(QPen(QColor(0x15, 0x15, 0x30), std::max(1.0, w * 0.003)));
        // The spire rises from the roof point to 1.16 th above the horizon, where the red light
        // sits.
        q.drawLine(QPointF(tx + tw / 2, horizon - th), QPointF(tx + tw / 2, horizon - th * 1.16));
        q.setPen(Qt::NoPen);
        // A band of light every 0.9 cell, bright with probability 0.6 and dim otherwise.
        for (double wy = horizon - th * 0.78; wy < horizon - cell; wy += cell * 0.9) {
            q.setBrush(QColor(0xcf, 0xe4, 0xff, rng.Chance(0.6) ? 200 : 40));
            q.drawRect(QRectF(tx + tw * 0.22, wy, tw * 0.56, cell * 0.18));
        }
        QRadialGradient red(QPointF(tx + tw / 2, horizon - th * 1.16), h * 0.015);
        red.setColorAt(0, QColor(255, 80, 70, 255));
        red.setColorAt(1, QColor(255, 80, 70, 0));
        q.setBrush(red);
        q.drawEllipse(QPointF(tx + tw / 2, horizon - th * 1.16), h * 0.015, h * 0.015);
    }
    p.drawImage(0, 0, city);

    // River: dark water, a blurred mirror of the skyline, ripples across it.
    QLinearGradient water(0, horizon, 0, h);
    water.setColorAt(0, QColor(0x16, 0x15, 0x3a));
    water.setColorAt(1, QColor(0x05, 0x06, 0x16));
    p.fillRect(QRectF(0, horizon, w, h - horizon), water);
    // Flipped top to bottom: source row y ends up as row h - 1 - y of the mirror.
    QImage mirror = city.mirrored(false, true);
    // The blur radius scales with height but is at least 1: a height of 400 gives 1, and 1250
    // gives 5.
    Blur(mirror, std::max(1, static_cast<int>(h * 0.004)));
    p.save();
    p.setClipRect(QRectF(0, horizon, w, h - horizon));
    p.setOpacity(0.45);
    // Drawn at 2 x horizon - h, source row y lands at 2 x horizon - 1 - y, which mirrors it about
    // the horizon. The clip keeps the reflection to the water, and the opacity lets the water show
    // through.
    p.drawImage(QPointF(0, 2 * horizon - h), mirror);
    p.restore();
    // Dark streaks cross the reflection every 0.011 h, eight to a line.
    for (double y = horizon + h * 0.006; y < h; y += h * 0.011) {
        for (int k = 0; k < 8; ++k) {
            const double x = w * rng.Uniform(-0.1, 1.0);
            const double len = w * rng.Uniform(0.05, 0.25);
            p.fillRect(QRectF(x, y, len, std::max(1.0, h * 0.003)), QColor(0x05, 0x06, 0x18, 150));
        }
    }
    // A band along the horizon hides the seam between the skyline and its reflection.
    p.fillRect(QRectF(0, horizon - 1, w, std::max(1.0, h * 0.004)), QColor(0x2a, 0x25, 0x50));
}

// A petal between radii r0 and r1 around `centre`, pointing along `angle`.
QPainterPath Petal(QPointF centre, double r0, double r1, double angle, double halfWidth) {
    // Turns a radius and an angle around centre into a point. Angles are in radians, and since y
    // grows downwards, a growing angle turns clockwise on screen.
    auto polar = [&](double r, double a) {
        return centre + QPointF(r * std::cos(a), r * std::sin(a));
    };
    const double span = r1 - r0;
    QPainterPath path;
    path.moveTo(polar(r0, angle));
    // Goes out along one side bowed by -halfWidth and back along the other bowed by +halfWidth,
    // giving a pointed lens from r0 to r1. halfWidth is an angle, so the bow widens in pixels as
    // the radius grows.
    path.cubicTo(polar(r0 + span * 0.25, angle - halfWidth),
                 polar(r0 + span * 0.75, angle - halfWidth), polar(r1, angle));
    path.cubicTo(polar(r0 + span * 0.75, angle + halfWidth),
                 polar(r0 + span * 0.25, angle + halfWidth), polar(r0, angle));
    path.closeSubpath();
    return path;
}

void PaintMandala(QPainter& p, const QSizeF& s) {
    const double w = s.width(), h = s.height();
    const QPointF c(w / 2, h / 2);
    // 0.47 of the shorter side leaves a small border around the outermost tips.
    const double R = std::min(w, h) * 0.47;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QRadialGradient bg(c, std::max(w, h) * 0.75);
    bg.setColorAt(0, QColor(0x25, 0x4e, 0x5e));
    bg.setColorAt(1, QColor(0x0f, 0x24, 0x30));
    p.fillRect(QRectF(0, 0, w, h), bg);

    const QColor cream(0xf4, 0xdd, 0xab);
    const QPen outline(cream, std::max(0.8, R * 0.008));
    struct Ring {
        int count;
        double r0, r1, width, turn;
        QColor fill;
    };
    // Each ring gives a petal count, inner and outer radius as fractions of R, petal half-width as
    // a fraction of the angle between petals, and a turn in petal steps. Rings are drawn outermost
    // first, so each one covers the inner part of the ring before it.
    const Ring rings[] = {
        {32, 0.66, 1.00, 0.55, 0.0, QColor(0xb8, 0x3b, 0x62)},
        {24, 0.54, 0.86, 0.62, 0.5, QColor(0xe3, 0x9b, 0x34)},
        {16, 0.40, 0.70, 0.70, 0.0, QColor(0xe2, 0x5f, 0x4a)},
        {12, 0.17, 0.44, 0.80, 0.5, QColor(0x3a, 0xa1, 0x9a)},
        {8, 0.05, 0.26, 0.90, 0.0, cream},
    };
    for (const Ring& ring : rings) {
        const double step = 2 * kPi / ring.count;
        p.setPen(outline);
        p.setBrush(ring.fill);
        for (int k = 0; k < ring.count; ++k) {
            // The -pi/2 points petal 0 straight up. A turn of 0.5 moves a ring's petals half a
            // step round, between those of the ring drawn before.
            const double a = step * (k + ring.turn) - kPi / 2;
            // For the 32-petal ring, step is 2 pi / 32 = 0.196 rad and the half-width is 0.55 x
            // 0.196 = 0.108 rad.
            p.drawPath(Petal(c, R * ring.r0, R * ring.r1, a, step * ring.width));
        }
        // Runs after the 16-petal ring and before the 12-petal ring, which is drawn over it.
        if (ring.count == 16) {
            // A bead ring between the coral petals and the teal ones.
            p.setPen(Qt::NoPen);
            p.setBrush(cream);
            for (int k = 0; k < 32; ++k) {
                // 32 beads at 0.45 R, each half a bead-step off the axes.
                const double a = 2 * kPi * (k + 0.5) / 32;
                p.drawEllipse(c + QPointF(R * 0.45 * std::cos(a), R * 0.45 * std::sin(a)),
                              R * 0.016, R * 0.016);
            }
        }
    }
    // Two discs cover the centre, over the roots of the innermost petals.
    p.setPen(outline);
    p.setBrush(QColor(0xe3, 0x9b, 0x34));
    p.drawEllipse(c, R * 0.085, R * 0.085);
    p.setBrush(QColor(0xb8, 0x3b, 0x62));
    p.drawEllipse(c, R * 0.04, R * 0.04);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(WithAlpha(cream, 110), std::max(0.8, R * 0.006)));
    // A faint circle 3% beyond the petal tips.
    p.drawEllipse(c, R * 1.03, R * 1.03);
}

void PaintGeometricPoster(QPainter& p, const QSizeF& s) {
    const double w = s.width(), h = s.height();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(0, 0, w, h), QColor(0xf2, 0xea, 0xda));

    const QColor red(0xd6, 0x45, 0x2c), blue(0x1f, 0x4c, 0x94), yellow(0xef, 0xb2, 0x2a),
        ink(0x1c, 0x1c, 0x1e);
    p.setBrush(blue);
    // Qt pie angles are in sixteenths of a degree, counter-clockwise from three o'clock. Here 0 to
    // 90 degrees of a circle centred on the bottom-left corner (0, h) gives a blue quarter disc
    // rising from that corner.
    p.drawPie(QRectF(-w * 0.55, h - w * 0.55, w * 1.1, w * 1.1), 0, 90 * 16);
    p.setBrush(red);
    p.drawEllipse(QPointF(w * 0.40, h * 0.35), w * 0.27, w * 0.27);
    p.setBrush(ink);
    p.drawRect(QRectF(w * 0.66, h * 0.09, w * 0.085, h * 0.60));
    QPainterPath tri;
    tri.moveTo(w * 0.46, h * 0.86);
    tri.lineTo(w * 0.93, h * 0.86);
    tri.lineTo(w * 0.93, h * 0.56);
    tri.closeSubpath();
    p.setBrush(yellow);
    p.drawPath(tri);
    // A cream half disc bites into the red one.
    p.setBrush(QColor(0xf2, 0xea, 0xda));
    // Starting at -90 (six o'clock) and sweeping 180 counter-clockwise covers the right half of a
    // disc of radius 0.12 w, centred on the red disc's centre.
    p.drawPie(QRectF(w * 0.40 - w * 0.12, h * 0.35 - w * 0.12, w * 0.24, w * 0.24), -90 * 16,
              180 * 16);
    p.setPen(QPen(ink, w * 0.008, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(w * 0.07, h * 0.72), QPointF(w * 0.93, h * 0.72));
    p.drawLine(QPointF(w * 0.14, h * 0.07), QPointF(w * 0.14, h * 0.20));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(w * 0.84, h * 0.17), w * 0.055, w * 0.055);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // A 4 x 4 grid of dots in the lower left.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            p.drawEllipse(QPointF(w * (0.10 + 0.05 * col), h * (0.78 + 0.036 * row)), w * 0.009,
                          w * 0.009);
        }
    }
}

// A fruit: a radial gradient lit from the upper left.
void Fruit(QPainter& p, const QPainterPath& body, QPointF light, double radius, const QColor& high,
           const QColor& mid, const QColor& low) {
    // The gradient is centred on the light point, not on the body, so the highlight sits
    // off-centre and the side away from the light reaches the low colour at radius.
    QRadialGradient g(light, radius);
    g.setColorAt(0.0, high);
    g.setColorAt(0.45, mid);
    g.setColorAt(1.0, low);
    p.setBrush(g);
    p.drawPath(body);
}

void PaintStillLife(QPainter& p, const QSizeF& s) {
    const double w = s.width(), h = s.height();
    // The table top runs from 0.64 h to 0.90 h; below it is the table's front face.
    const double tableTop = h * 0.64, tableFront = h * 0.90;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QLinearGradient wall(0, 0, 0, tableTop);
    wall.setColorAt(0, QColor(0xb9, 0xac, 0x9a));
    wall.setColorAt(1, QColor(0xdd, 0xd3, 0xc2));
    p.fillRect(QRectF(0, 0, w, tableTop + 1), wall);
    // Soft light from the upper left, over the wall only.
    QRadialGradient window(QPointF(w * 0.15, h * 0.2), h * 0.8);
    window.setColorAt(0, QColor(255, 248, 232, 120));
    window.setColorAt(1, QColor(255, 248, 232, 0));
    p.fillRect(QRectF(0, 0, w, tableTop + 1), window);

    QLinearGradient top(0, tableTop, 0, tableFront);
    top.setColorAt(0, QColor(0x8c, 0x5f, 0x3e));
    top.setColorAt(1, QColor(0x6a, 0x42, 0x28));
    p.fillRect(QRectF(0, tableTop, w, tableFront - tableTop), top);
    // Used only for the wood grain.
    Rng rng(0x57177);
    for (int i = 0; i < 14; ++i) {
        const double y = tableTop + (tableFront - tableTop) * rng.Uniform(0.05, 0.95);
        QPainterPath grain;
        grain.moveTo(0, y);
        grain.cubicTo(w * 0.3, y + h * rng.Uniform(-0.006, 0.006), w * 0.7,
                      y + h * rng.Uniform(-0.006, 0.006), w, y + h * rng.Uniform(-0.004, 0.004));
        p.setPen(QPen(QColor(0x4a, 0x2c, 0x18, 60), std::max(0.8, h * 0.0015)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(grain);
    }
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(0, tableFront, w, h - tableFront), QColor(0x4a, 0x2d, 0x1a));
    // A thin lighter strip along the top of the front face.
    p.fillRect(QRectF(0, tableFront, w, h * 0.006), QColor(0xa8, 0x77, 0x50));

    // The vase.
    const double vx = w * 0.33, vBase = h * 0.80, vTop = h * 0.40;
    // Maps t = 0 to the vase's mouth and t = 1 to its foot; the stems use t = -0.2, which lies
    // above the mouth.
    auto vy = [&](double t) { return vTop + (vBase - vTop) * t; };
    // Left side from mouth to foot, then the mirrored right side from foot back up, so the outline
    // is symmetric about vx.
    QPainterPath vase;
    vase.moveTo(vx - w * 0.060, vy(0.0));
    vase.cubicTo(vx - w * 0.045, vy(0.06), vx - w * 0.040, vy(0.16), vx - w * 0.050, vy(0.26));
    vase.cubicTo(vx - w * 0.090, vy(0.36), vx - w * 0.150, vy(0.50), vx - w * 0.140, vy(0.72));
    vase.cubicTo(vx - w * 0.130, vy(0.88), vx - w * 0.090, vy(0.98), vx - w * 0.070, vy(1.0));
    vase.lineTo(vx + w * 0.070, vy(1.0));
    vase.cubicTo(vx + w * 0.090, vy(0.98), vx + w * 0.130, vy(0.88), vx + w * 0.140, vy(0.72));
    vase.cubicTo(vx + w * 0.150, vy(0.50), vx + w * 0.090, vy(0.36), vx + w * 0.050, vy(0.26));
    vase.cubicTo(vx + w * 0.040, vy(0.16), vx + w * 0.045, vy(0.06), vx + w * 0.060, vy(0.0));
    vase.closeSubpath();

    // Shadows first: the vase's on the wall, then everything's on the table.
    p.save();
    // Clipped to the wall, so the vase's cast shadow stops at the table's back edge.
    p.setClipRect(QRectF(0, 0, w, tableTop));
    DrawSoftShadow(p, vase, QPointF(w * 0.07, -h * 0.01), h * 0.02, QColor(60, 40, 20, 70));
    p.restore();
    struct Contact {
        double x, r;
    };
    // Contact shadows for the vase, apple, pear and orange, each given by x and half-width. The
    // orange (i = 3) sits further forward at 0.865 h; the others sit on vBase.
    const Contact contacts[] = {
        {vx, w * 0.14}, {w * 0.63, w * 0.085}, {w * 0.81, w * 0.075}, {w * 0.52, w * 0.075}};
    for (int i = 0; i < 4; ++i) {
        const double base = i == 3 ? h * 0.865 : vBase;
        QPainterPath contact;
        // Moved right by 0.45 r and flattened to 0.22 r high, so each shadow trails away from the
        // light.
        contact.addEllipse(QPointF(contacts[i].x + contacts[i].r * 0.45, base - h * 0.004),
                           contacts[i].r * 1.15, contacts[i].r * 0.22);
        DrawSoftShadow(p, contact, QPointF(0, 0), h * 0.010, QColor(30, 15, 5, 150));
    }

    // A horizontal gradient across the vase's widest part, 0.15 w either side, brightest left of
    // centre.
    QLinearGradient glaze(vx - w * 0.15, 0, vx + w * 0.15, 0);
    glaze.setColorAt(0.00, QColor(0x1b, 0x3a, 0x66));
    glaze.setColorAt(0.28, QColor(0x5a, 0x91, 0xcf));
    glaze.setColorAt(0.45, QColor(0x2f, 0x62, 0xa0));
    glaze.setColorAt(1.00, QColor(0x10, 0x22, 0x44));
    p.setBrush(glaze);
    p.drawPath(vase);
    p.setBrush(QColor(0x12, 0x26, 0x48));
    p.drawEllipse(QPointF(vx, vy(0.0)), w * 0.060, h * 0.008);
    QPainterPath shine;
    shine.moveTo(vx - w * 0.095, vy(0.45));
    shine.cubicTo(vx - w * 0.12, vy(0.55), vx - w * 0.12, vy(0.72), vx - w * 0.10, vy(0.85));
    p.setPen(QPen(QColor(255, 255, 255, 90), w * 0.012, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shine);

    // Three flowers on curving stems.
    struct Flower {
        double x, y, size;
        QColor petal;
    };
    const Flower flowers[] = {{w * 0.20, h * 0.17, w * 0.060, QColor(0xf2, 0xe6, 0xd8)},
                              {w * 0.40, h * 0.12, w * 0.070, QColor(0xe8, 0x8f, 0x9a)},
                              {w * 0.51, h * 0.25, w * 0.055, QColor(0xf3, 0xc4, 0x4e)}};
    // Every stem is drawn before any flower head, so no stem crosses a blossom.
    for (const Flower& f : flowers) {
        QPainterPath stem;
        // Each stem starts inside the mouth, a tenth of the way towards its flower, and bends up
        // through a control point above the vase.
        stem.moveTo(vx + (f.x - vx) * 0.1, vy(0.05));
        stem.cubicTo(vx + (f.x - vx) * 0.2, vy(-0.2), f.x, f.y + h * 0.12, f.x, f.y);
        p.setPen(QPen(QColor(0x4f, 0x6e, 0x32), w * 0.008, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(stem);
    }
    p.setPen(Qt::NoPen);
    for (const Flower& f : flowers) {
        const QPointF c(f.x, f.y);
        // Six petals 60 degrees apart; the darker inner petal is turned 0.1 rad off its petal's
        // axis.
        for (int k = 0; k < 6; ++k) {
            const double a = 2 * kPi * k / 6 + f.size;
            QPainterPath petal = Petal(c, 0, f.size, a, 0.55);
            p.setBrush(f.petal);
            p.drawPath(petal);
            p.setBrush(QColor(0, 0, 0, 25));
            p.drawPath(Petal(c, f.size * 0.15, f.size * 0.7, a + 0.1, 0.15));
        }
        p.setBrush(QColor(0x8a, 0x5a, 0x1e));
        p.drawEllipse(c, f.size * 0.22, f.size * 0.22);
    }

    // Apple, pear and orange.
    {
        const double r = w * 0.085;
        // The centre is r x 0.95 above vBase and the vertical radius is r x 0.95, so the apple's
        // bottom touches vBase.
        const QPointF c(w * 0.63, vBase - r * 0.95);
        QPainterPath apple;
        apple.addEllipse(c, r * 1.05, r * 0.95);
        Fruit(p, apple, c + QPointF(-r * 0.45, -r * 0.45), r * 1.7, QColor(0xf5, 0x7a, 0x5e),
              QColor(0xc8, 0x2b, 0x20), QColor(0x6e, 0x12, 0x0e));
        p.setPen(QPen(QColor(0x4a, 0x30, 0x1a), w * 0.008, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(0, -r * 0.8), c + QPointF(r * 0.12, -r * 1.15));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x5c, 0x8a, 0x36));
        p.drawPath(Petal(c + QPointF(r * 0.08, -r * 1.0), 0, r * 0.5, -0.4, 0.5));
    }
    {
        const double r = w * 0.075;
        const QPointF c(w * 0.81, vBase - r * 0.95);
        QPainterPath pear;
        pear.addEllipse(c, r, r * 0.95);
        QPainterPath neck;
        neck.addEllipse(c + QPointF(-r * 0.15, -r * 1.05), r * 0.55, r * 0.65);
        QPainterPath waist;
        waist.moveTo(c + QPointF(-r * 0.95, -r * 0.2));
        waist.quadTo(c + QPointF(-r * 0.7, -r * 1.0), c + QPointF(-r * 0.65, -r * 1.2));
        waist.lineTo(c + QPointF(r * 0.35, -r * 1.2));
        waist.quadTo(c + QPointF(r * 0.5, -r * 0.8), c + QPointF(r * 0.95, -r * 0.25));
        waist.closeSubpath();
        // Joined into one path, so a single gradient lights the whole pear.
        const QPainterPath body = pear.united(neck).united(waist);
        Fruit(p, body, c + QPointF(-r * 0.5, -r * 0.8), r * 2.0, QColor(0xe6, 0xe2, 0x86),
              QColor(0xb7, 0xb4, 0x3e), QColor(0x6a, 0x6a, 0x1c));
        p.setPen(QPen(QColor(0x4a, 0x30, 0x1a), w * 0.007, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-r * 0.15, -r * 1.65), c + QPointF(-r * 0.05, -r * 1.95));
        p.setPen(Qt::NoPen);
    }
    {
        const double r = w * 0.075;
        // The centre is 0.97 r above the front contact line at 0.865 h with radius r, so the
        // orange dips 0.03 r into its shadow.
        const QPointF c(w * 0.52, h * 0.865 - r * 0.97);
        QPainterPath orange;
        orange.addEllipse(c, r, r);
        Fruit(p, orange, c + QPointF(-r * 0.4, -r * 0.45), r * 1.7, QColor(0xff, 0xc0, 0x62),
              QColor(0xf0, 0x86, 0x18), QColor(0x9a, 0x4a, 0x08));
        p.setBrush(QColor(0x5a, 0x6a, 0x20));
        p.drawEllipse(c + QPointF(r * 0.05, -r * 0.9), r * 0.07, r * 0.05);
    }
}

// The icon's own tiny landscape: few shapes, so it still reads at 16 px.
void PaintIconScene(QPainter& p, const QSizeF& s) {
    // No random draws, so the scene comes out the same at every icon size.
    const double w = s.width(), h = s.height();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x3e, 0x8e, 0xc8));
    sky.setColorAt(0.7, QColor(0xb8, 0xde, 0xf0));
    p.fillRect(QRectF(0, 0, w, h), sky);
    p.setBrush(QColor(0xff, 0xc8, 0x4a));
    p.drawEllipse(QPointF(w * 0.72, h * 0.30), h * 0.14, h * 0.14);
    QPainterPath back;
    back.moveTo(0, h);
    back.lineTo(0, h * 0.62);
    back.cubicTo(w * 0.25, h * 0.42, w * 0.45, h * 0.48, w * 0.62, h * 0.64);
    back.cubicTo(w * 0.78, h * 0.56, w * 0.9, h * 0.55, w, h * 0.6);
    back.lineTo(w, h);
    p.setBrush(QColor(0x6f, 0xae, 0x74));
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(0, h);
    front.lineTo(0, h * 0.86);
    front.cubicTo(w * 0.3, h * 0.70, w * 0.65, h * 0.68, w, h * 0.80);
    front.lineTo(w, h);
    p.setBrush(QColor(0x2f, 0x7d, 0x4f));
    p.drawPath(front);
}

// ---------------------------------------------------------------------------
// Picture cards: a scene in a white margin, turned and shadowed.

QImage RenderScene(const Scene& scene, QSize size) {
    // White goes down first, so any area a scene leaves unpainted shows white; the scene gets the
    // full image size as its area.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    scene(p, QSizeF(size));
    return image;
}

// The card's face at `scale` device pixels per unit, square-cornered so the
// turned image gets clean edges from the painter's antialiasing.
QImage CardFace(QSizeF size, double margin, const Scene& scene, double scale) {
    // Face pixels are the card size times scale, rounded: a 150 x 104 card at scale 2 gives 300 x
    // 208.
    const QSize px(static_cast<int>(std::lround(size.width() * scale)),
                   static_cast<int>(std::lround(size.height() * scale)));
    QImage face(px, QImage::Format_ARGB32_Premultiplied);
    face.fill(QColor(0xfd, 0xfd, 0xfb));
    QPainter p(&face);
    // The margin is rounded once and used on all four sides, and the scene gets what is left:
    // margin 7 at scale 2 leaves 300 - 2 x 14 = 272 pixels across.
    const int m = static_cast<int>(std::lround(margin * scale));
    const QSize inner(px.width() - 2 * m, px.height() - 2 * m);
    p.drawImage(m, m, RenderScene(scene, inner));
    p.setPen(QPen(QColor(0, 0, 0, 28), 1));
    p.setBrush(Qt::NoBrush);
    // Half-pixel coordinates put the faint one-pixel frame on the ring of pixels just outside the
    // scene.
    p.drawRect(QRectF(m - 0.5, m - 0.5, inner.width() + 1, inner.height() + 1));
    return face;
}

struct CardStyle {
    double margin;   // white margin, in the painter's units
    QPointF offset;  // shadow offset, device pixels
    double blur;     // shadow blur, device pixels
    QColor shadow;
};

void DrawCard(QPainter& p, QPointF centre, QSizeF size, double angle, const Scene& scene,
              const CardStyle& style) {
    // The device scale of the current transform. For a uniform scale k, turned or not, the
    // determinant is k^2, so MakeIcon(64) gets 0.25.
    const double scale = std::sqrt(std::abs(p.transform().determinant()));
    // Render at twice the device size: the turn then resamples downwards.
    const QImage face = CardFace(size, style.margin, scene, scale * 2);
    p.save();
    // After translating and turning, the card is drawn centred on the origin, so `centre` is where
    // its middle lands.
    p.translate(centre);
    p.rotate(angle);
    const QRectF rect(-size.width() / 2, -size.height() / 2, size.width(), size.height());
    QPainterPath outline;
    outline.addRect(rect);
    // The shadow is made from the turned outline, but its offset stays in device pixels, so every
    // card's shadow falls the same way.
    DrawSoftShadow(p, outline, style.offset, style.blur, style.shadow);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The oversized face is scaled down into the card's rectangle, with antialiasing and smooth
    // transforms softening the turned edges.
    p.drawImage(rect, face);
    p.restore();
}

// ---------------------------------------------------------------------------
// Application icon, splash picture

QImage MakeIcon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon is laid out on a 256-unit grid and scaled down: size 16 gives k = 0.0625.
    const double k = size / 256.0;
    p.scale(k, k);
    // Shadow offset and blur are in device pixels, so they are scaled by k here by hand, and the
    // blur stays at least 1 pixel at small sizes.
    CardStyle back{12, QPointF(5 * k, 7 * k), std::max(1.0, 6 * k), QColor(20, 20, 30, 70)};
    // The back card is drawn first, so the front card overlaps it.
    DrawCard(p, QPointF(142, 110), QSizeF(168, 132), 9, PaintSunsetHills, back);
    CardStyle front{13, QPointF(9 * k, 12 * k), std::max(1.0, 9 * k), QColor(20, 20, 30, 120)};
    DrawCard(p, QPointF(118, 140), QSizeF(184, 142), -8, PaintIconScene, front);
    return icon;
}

// Hinting is turned off, so glyphs come from their outlines and do not snap to the pixel grid.
QFont SplashFont(int pixels, bool bold) {
    QFont font("Liberation Sans");
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    // QFontInfo reports the family actually matched; any substitute stops the run instead of
    // drawing with another font.
    if (QFontInfo(font).family() != "Liberation Sans") {
        Die("the font Liberation Sans is missing (apt-get install fonts-liberation)");
    }
    return font;
}

// 480 x 300 and opaque RGB32, so the shipped picture has no alpha channel.
QImage MakeSplash() {
    const int w = 480, h = 300;
    QImage splash(w, h, QImage::Format_RGB32);
    QPainter p(&splash);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // White at the bottom, where the check box sits on its white background.
    QLinearGradient bg(0, 0, 0, h * 0.8);
    bg.setColorAt(0, QColor(0xef, 0xf2, 0xf6));
    bg.setColorAt(1, QColor(0xff, 0xff, 0xff));
    p.fillRect(QRect(0, 0, w, h), bg);

    // The three cards share one style; each call draws over the one before, so the sunset card
    // ends up on top.
    CardStyle style{7, QPointF(6, 8), 6, QColor(20, 24, 36, 95)};
    DrawCard(p, QPointF(372, 102), QSizeF(150, 104), 11, PaintSeascape, style);
    DrawCard(p, QPointF(352, 134), QSizeF(150, 104), -3, PaintCityNight, style);
    DrawCard(p, QPointF(378, 170), QSizeF(156, 108), -13, PaintSunsetHills, style);

    const double left = 34;
    p.setPen(QColor(0x1f, 0x2a, 0x3a));
    p.setFont(SplashFont(58, true));
    // The title's baseline is at y = 112, set 3 pixels left of the other text.
    p.drawText(QPointF(left - 3, 112), "Tolvane");
    // A 46 x 4 accent bar under the title.
    p.fillRect(QRectF(left, 128, 46, 4), QColor(0xe0, 0x7a, 0x4f));

    p.setPen(QColor(0x4e, 0x5a, 0x6a));
    p.setFont(SplashFont(16, false));
    // Wraps within 230 pixels, which keeps the text clear of the cards on the right.
    p.drawText(QRectF(left, 146, 230, 60), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               "Soft drop shadows for whole batches of pictures");

    p.setPen(QColor(0x8a, 0x94, 0xa3));
    p.setFont(SplashFont(12, false));
    p.drawText(QPointF(left, 228), "Version 1.0");
    return splash;
}

// ---------------------------------------------------------------------------
// Hand cursor

// A finger: straight sides, a round tip.
QPainterPath Finger(double left, double right, double top, double bottom) {
    // r is half the finger's width. The arc starts at 180 degrees and sweeps -180 over the top, so
    // Finger(5.5, 9.5, 0.5, 17) has its tip at y = 0.5 and straight sides from y = 2.5 down.
    const double r = (right - left) / 2;
    QPainterPath path;
    path.moveTo(left, bottom);
    path.lineTo(left, top + r);
    path.arcTo(QRectF(left, top, 2 * r, 2 * r), 180, -180);
    path.lineTo(right, bottom);
    path.closeSubpath();
    return path;
}

// Pixel coordinates sit on .5 so that one-pixel outlines land on whole pixels.
constexpr QPoint kHotSpot(7, 0);

QImage MakeHand() {
    // The first finger, with its tip at 0.5, is the tallest; the others start lower, and the last
    // reaches down to 18.
    QPainterPath hand = Finger(5.5, 9.5, 0.5, 17);
    hand = hand.united(Finger(9.5, 13.5, 7.5, 17));
    hand = hand.united(Finger(13.5, 17.5, 8.5, 17));
    hand = hand.united(Finger(17.5, 21.5, 10.5, 18));
    QPainterPath palm;
    palm.moveTo(5.5, 14);
    palm.lineTo(21.5, 14);
    palm.lineTo(21.5, 21);
    palm.cubicTo(21.5, 24, 20, 26, 18.5, 27.5);
    palm.lineTo(18.5, 30.5);
    palm.lineTo(8.5, 30.5);
    palm.lineTo(8.5, 28);
    palm.cubicTo(7, 26.5, 5.5, 25, 4.5, 23.5);
    palm.closeSubpath();
    hand = hand.united(palm);
    QPainterPath thumb;
    thumb.moveTo(5.5, 17);
    thumb.lineTo(3.2, 14.6);
    thumb.cubicTo(1.6, 13.2, -0.2, 15.0, 1.2, 16.6);
    thumb.lineTo(5, 23.5);
    thumb.lineTo(7, 23.5);
    thumb.closeSubpath();
    // simplified merges the overlapping pieces into one outline, so the pen draws only the hand's
    // outer edge and none of the seams between pieces.
    hand = hand.united(thumb).simplified();

    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 1.0);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::white);
    p.drawPath(hand);
    // The creases between the fingers and the cuff's seam.
    p.drawLine(QPointF(9.5, 10), QPointF(9.5, 15));
    p.drawLine(QPointF(13.5, 11), QPointF(13.5, 15));
    p.drawLine(QPointF(17.5, 13), QPointF(17.5, 16));
    p.drawLine(QPointF(8.5, 27.5), QPointF(18.5, 27.5));
    p.end();
    // The encoder writes straight alpha, so the premultiplied drawing is converted back.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Little-endian: the low byte is written first.
void PutU16(QByteArray& out, unsigned v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>((v >> 8) & 0xff));
}
// The low half is written first, so the whole value stays little-endian.
void PutU32(QByteArray& out, uint32_t v) {
    PutU16(out, v & 0xffff);
    PutU16(out, v >> 16);
}

// A Windows cursor file holding one image: the icon directory (type 2, with
// the hot spot where an icon keeps planes and bit count), then a DIB whose
// header height counts the colour bitmap and the mask together. Rows run
// bottom-up. The 32-bit colour bitmap carries straight alpha; the 1-bit AND
// mask marks the fully transparent pixels for readers that ignore alpha.
QByteArray EncodeCursor(const QImage& source, QPoint hot) {
    // Straight ARGB32, so each channel can be written out directly without un-premultiplying.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    // Four bytes per pixel: 32 x 32 gives 4096.
    const uint32_t colourBytes = static_cast<uint32_t>(w * h * 4);
    // Mask rows are padded to whole 4-byte units: width 32 needs 4 bytes, width 33 needs 8.
    const int maskStride = ((w + 31) / 32) * 4;
    const uint32_t maskBytes = static_cast<uint32_t>(maskStride * h);
    // The 40-byte header plus both bitmaps: 40 + 4096 + 128 = 4264 for a 32 x 32 cursor.
    const uint32_t dibBytes = 40 + colourBytes + maskBytes;
    QByteArray out;
    PutU16(out, 0);  // reserved
    PutU16(out, 2);  // cursor
    PutU16(out, 1);  // one image
    // Width and height get one byte each here.
    out.append(static_cast<char>(w));
    out.append(static_cast<char>(h));
    out.append('\0');  // no palette
    out.append('\0');  // reserved
    PutU16(out, static_cast<unsigned>(hot.x()));
    PutU16(out, static_cast<unsigned>(hot.y()));
    PutU32(out, dibBytes);
    // The image follows the 6-byte directory header and its single 16-byte entry, so it starts at
    // offset 22.
    PutU32(out, 6 + 16);  // image offset
    PutU32(out, 40);      // BITMAPINFOHEADER
    PutU32(out, static_cast<uint32_t>(w));
    PutU32(out, static_cast<uint32_t>(h * 2));
    PutU16(out, 1);   // planes
    PutU16(out, 32);  // bits per pixel
    PutU32(out, 0);   // BI_RGB
    PutU32(out, colourBytes + maskBytes);
    for (int i = 0; i < 4; ++i) PutU32(out, 0);  // resolution, palette
    // Each pixel is written as blue, green, red, then alpha.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(static_cast<char>(qBlue(line[x])));
            out.append(static_cast<char>(qGreen(line[x])));
            out.append(static_cast<char>(qRed(line[x])));
            out.append(static_cast<char>(qAlpha(line[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            // The leftmost pixel is the high bit: x = 0 sets 0x80 in byte 0, and x = 9 sets 0x40
            // in byte 1.
            if (qAlpha(line[x]) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Output

void WriteBytes(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed run
    // leaves any old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Die("cannot write " + path);
    }
}

// quality -1 keeps the writer's default.
void WriteImage(const QString& path, const QImage& image, const char* format, int quality = -1) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) Die("cannot write " + path);
    QImageWriter writer(&file, format);
    if (quality >= 0) writer.setQuality(quality);
    // A failed write reports the writer's reason, and the target is replaced only if commit
    // succeeds.
    if (!writer.write(image) || !file.commit()) {
        Die("cannot write " + path + ": " + writer.errorString());
    }
}

// RGB32 drops the alpha channel, so the samples come out opaque on RenderScene's white.
QImage Picture(const Scene& scene, int w, int h) {
    return RenderScene(scene, QSize(w, h)).convertToFormat(QImage::Format_RGB32);
}

// The id the desktop entry, the icons and the AppStream metainfo share.
constexpr char kAppId[] = "example.kestrelwick.Tolvane";

// The sizes of the hicolor icon theme the icon is drawn at, each on its own
// so that the small ones stay sharp.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Every kind of picture the program reads, by each name the desktops use.
constexpr char kDesktopEntry[] =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Version=1.0\n"
    "Name=Tolvane\n"
    "GenericName=Drop Shadow Maker\n"
    "Comment=Give a whole batch of pictures a soft grey drop shadow\n"
    "Exec=tolvane %F\n"
    "Icon=example.kestrelwick.Tolvane\n"
    "Terminal=false\n"
    "StartupWMClass=Tolvane\n"
    "Categories=Graphics;Photography;\n"
    "Keywords=shadow;drop shadow;batch;picture;photo;\n"
    "MimeType=image/jpeg;image/png;image/bmp;image/x-bmp;image/x-ms-bmp;image/gif;"
    "image/vnd.microsoft.icon;image/x-icon;image/x-win-bitmap;"
    "image/wmf;image/x-wmf;image/emf;image/x-emf;"
    "image/tiff;image/webp;image/heic;image/heif;image/avif;\n";

// %1 fills both places: size 48 gives icons/hicolor/48x48/apps/<id>.png.
QString IconPath(int size) {
    return QStringLiteral("icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId);
}

QString DesktopEntryName() {
    return QStringLiteral("%1.desktop").arg(kAppId);
}

// Every failure ends the run through Die, so reaching the end means every file was written; the
// return is always 0.
int Generate(const QString& assets, const QString& work) {
    const QDir dir(assets);
    // Only Splash, Samples and the work folder are made here; the icon folders are made size by
    // size below.
    if (!dir.mkpath("Splash") || !dir.mkpath("Samples") || !QDir().mkpath(work)) {
        Die("cannot make the output folders under " + assets);
    }
    WriteBytes(dir.filePath("HAND-M.CUR"), EncodeCursor(MakeHand(), kHotSpot));
    // A 64-pixel copy of the icon also goes at the top level of the assets folder.
    WriteImage(dir.filePath("tolvane.png"), MakeIcon(64).convertToFormat(QImage::Format_ARGB32),
               "png");
    for (const int size : kIconSizes) {
        if (!dir.mkpath(QFileInfo(IconPath(size)).path())) Die("cannot make the icon folders");
        WriteImage(dir.filePath(IconPath(size)),
                   MakeIcon(size).convertToFormat(QImage::Format_ARGB32), "png");
    }
    WriteImage(dir.filePath("Splash/splash.png"), MakeSplash(), "png");
    WriteBytes(dir.filePath(DesktopEntryName()), QByteArray(kDesktopEntry));

    // JPEG samples are written at quality 88; the BMP ones take no quality setting.
    WriteImage(dir.filePath("Samples/sunset-hills.jpg"), Picture(PaintSunsetHills, 2000, 1250),
               "jpeg", 88);
    WriteImage(dir.filePath("Samples/seascape.jpg"), Picture(PaintSeascape, 1280, 800), "jpeg", 88);
    WriteImage(dir.filePath("Samples/still-life.jpg"), Picture(PaintStillLife, 900, 1200), "jpeg",
               88);
    WriteImage(dir.filePath("Samples/city-night.bmp"), Picture(PaintCityNight, 600, 400), "bmp");
    WriteImage(dir.filePath("Samples/poster.bmp"), Picture(PaintGeometricPoster, 360, 480), "bmp");
    // The mandala goes to the work folder as a PNG, not into Samples.
    WriteImage(QDir(work).filePath("mandala.png"), Picture(PaintMandala, 360, 360), "png");
    return 0;
}

// ---------------------------------------------------------------------------
// Verification: read everything back as the program will.

bool Check(bool ok, const QString& what) {
    // Returns ok unchanged, so callers can combine results with &= and keep going after a failure,
    // reporting every problem in one run.
    if (!ok) std::fprintf(stderr, "make_assets: FAILED: %s\n", qPrintable(what));
    return ok;
}

bool VerifyCursor(const QString& path) {
    QFile file(path);
    if (!Check(file.open(QIODevice::ReadOnly), "open " + path)) return false;
    const QByteArray bytes = file.readAll();
    // 22 bytes cover the directory header and its single entry, which is all this function reads
    // by hand.
    bool ok = Check(bytes.size() >= 22, "cursor header");
    if (!ok) return false;
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    // Bytes 2 and 3 hold the file type; 2 marks a cursor.
    ok &= Check(qFromLittleEndian<quint16>(d + 2) == 2, "cursor type 2");
    const QPoint hot(qFromLittleEndian<quint16>(d + 10), qFromLittleEndian<quint16>(d + 12));
    ok &= Check(hot == kHotSpot, "hot spot read back from bytes 10..13");
    // The format is named rather than guessed, so the file is read as a cursor.
    QImageReader reader(path, "cur");
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    ok &= Check(!image.isNull(), "Qt reads the cursor: " + reader.errorString());
    // Stops here, since the pixel checks below need an image.
    if (image.isNull()) return false;
    ok &= Check(image.size() == QSize(32, 32), "cursor is 32x32");
    // The hot spot must land on a pixel that is more than half opaque.
    ok &= Check(qAlpha(image.pixel(hot)) > 128, "hot spot is on the fingertip");
    // Both right-hand corners must be fully transparent.
    ok &= Check(qAlpha(image.pixel(31, 31)) == 0 && qAlpha(image.pixel(31, 0)) == 0,
                "cursor corners are transparent");
    std::printf("%-28s %7lld bytes  %dx%d  hot spot (%d,%d)\n", "HAND-M.CUR",
                static_cast<long long>(bytes.size()), image.width(), image.height(), hot.x(),
                hot.y());
    return ok;
}

bool VerifyPicture(const QString& path, const QString& label, QSize* size = nullptr) {
    QImageReader reader(path);
    // The format is chosen from the bytes, so a file is read, and reported below, as what its
    // content is, whatever its extension says.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (!Check(!image.isNull(), "Qt reads " + path + ": " + reader.errorString())) return false;
    // size is filled only when the read succeeds.
    if (size) *size = image.size();
    bool ok = true;
    // In a BMP the bits-per-pixel field sits at offset 28, so reading 30 bytes takes the whole
    // field.
    if (reader.format() == "bmp") {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray head = file.read(30);
        ok &= Check(head.size() == 30 && qFromLittleEndian<quint16>(head.constData() + 28) == 24,
                    path + " is a 24-bit BMP");
    }
    // One summary line per file: label, bytes on disk, pixel size and the format detected.
    std::printf("%-28s %7lld bytes  %dx%d  %s\n", qPrintable(label),
                static_cast<long long>(QFileInfo(path).size()), image.width(), image.height(),
                reader.format().constData());
    return ok;
}

int Verify(const QString& assets) {
    const QDir dir(assets);
    bool ok = VerifyCursor(dir.filePath("HAND-M.CUR"));
    QSize size;
    // && skips the size check when the read fails, which has already counted as a failure.
    ok &= VerifyPicture(dir.filePath("tolvane.png"), "tolvane.png", &size) &&
          Check(size == QSize(64, 64), "icon is 64x64");
    for (const int side : kIconSizes) {
        ok &= VerifyPicture(dir.filePath(IconPath(side)), IconPath(side), &size) &&
              Check(size == QSize(side, side), IconPath(side) + " is its size");
    }
    // Only files, sorted by name; any extra file fails the check.
    const QStringList splash = QDir(dir.filePath("Splash")).entryList(QDir::Files, QDir::Name);
    ok &= Check(splash == QStringList{"splash.png"}, "Splash holds exactly splash.png");
    for (const QString& name : splash)
        ok &= VerifyPicture(dir.filePath("Splash/" + name), "Splash/" + name);

    // Listed in name order to match the sorted listing below.
    const QStringList expected{"city-night.bmp", "mandala.gif",    "poster.bmp",
                               "seascape.jpg",   "still-life.jpg", "sunset-hills.jpg"};
    const QFileInfoList samples =
        QDir(dir.filePath("Samples")).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    QStringList names;
    qint64 total = 0;
    for (const QFileInfo& info : samples) {
        names << info.fileName();
        total += info.size();
        ok &= VerifyPicture(info.filePath(), "Samples/" + info.fileName());
    }
    ok &= Check(names == expected, "Samples holds exactly the six samples");
    // 3 x 1024 x 1024 = 3145728 bytes, summed over every listed file.
    ok &= Check(total < 3 * 1024 * 1024, "Samples stays under 3 MB");
    std::printf("%-28s %7lld bytes\n", "Samples total", static_cast<long long>(total));

    QFile desktop(dir.filePath(DesktopEntryName()));
    // The file on disk must match the built-in entry byte for byte.
    ok &= Check(desktop.open(QIODevice::ReadOnly) && desktop.readAll() == kDesktopEntry,
                DesktopEntryName() + " is current");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing text needs a GUI application, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The argument list includes the program's name, so generate takes four entries and verify
    // three.
    if (args.size() == 4 && args[1] == "generate") return Generate(args[2], args[3]);
    if (args.size() == 3 && args[1] == "verify") return Verify(args[2]);
    std::fprintf(stderr,
                 "usage: make_assets generate <assets-folder> <work-folder>\n"
                 "       make_assets verify <assets-folder>\n");
    // Status 2 means bad usage, set apart from the 1 of a failed verify or a Die.
    return 2;
}
