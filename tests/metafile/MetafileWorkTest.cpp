// Hostile metafiles are charged for the work their drawing costs.

#include <sys/resource.h>

#include "MetafileBuilders.h"

namespace tolvane::pictures {
namespace {

using namespace metafile_test;

// ------------------------------------------------------ work of strokes

using metafile::CostOfStroke;
using metafile::DashSpacing;
using metafile::FillCost;

// A zigzag of `count` points across the picture's width, between rows `top`
// and `bottom`.
std::vector<QPointF> Zigzag(int count, int width, int top, int bottom) {
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i) {
        points.emplace_back(static_cast<double>(i) * width / count, i % 2 ? bottom : top);
    }
    return points;
}

QPainterPath Line(const std::vector<QPointF>& points) {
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
    const FillCost huge = CostOfStroke(zigzag, 2000, picture);
    EXPECT_TRUE(huge.crowded);
    EXPECT_GE(huge.work, 399 * picture.width() * picture.height());
    // A pen of a pixel is drawn point by point: never crowded.
    EXPECT_FALSE(CostOfStroke(zigzag, 1, picture).crowded);

    // Every dash of a dashed pen is a piece of the outline, with four edges
    // more than a solid line has.
    QPen dashed(Qt::black, 3);
    EXPECT_EQ(DashSpacing(dashed, 3), 0);
    const double solid = CostOfStroke(across, 3, picture).work;
    for (const qreal gap : {8.0, 2.0, 0.5}) {
        SCOPED_TRACE(gap);
        dashed.setDashPattern({gap, gap});
        const double spacing = DashSpacing(dashed, 3);
        EXPECT_GT(spacing, 0);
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
        polyline.u32(static_cast<std::uint32_t>(4 + 2 * points.size())).u16(0x0325);
        polyline.u16(static_cast<unsigned>(points.size()));
        for (const QPointF p : points) {
            polyline.u16(static_cast<unsigned>(p.x())).u16(static_cast<unsigned>(p.y()));
        }
        return Wmf()
            .placeable(0, 0, 400, 400, 96)
            .rec(0x02FA, {0, pen, 0, 0, 0})
            .rec(0x012D, {0})
            .raw(polyline.data())
            .finish();
    };
    const auto emf = [](int pen, const std::vector<QPointF>& points) {
        Writer polyline;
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
        file.rec(95, {1, 0, 0, 0, 0, 0x10207, 3, 0, 0, 0, 2, 1, 1}).rec(37, {1});
        return file.raw(87, polyline.data()).finish();
    };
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
        EXPECT_TRUE(IsDark(image.pixel(200, 200)));
        if (c.outcome == kUnsmoothed) {
            EXPECT_EQ(halfInk(image), 0);
        }
    }

    // A line of an ordinary pen is still smoothed.
    Emf line(100, 100);
    line.rec(38, {1, 0, 5, 0, 0}).rec(37, {1}).rec(27, {10, 10}).rec(54, {90, 60});
    EXPECT_GT(halfInk(Play(line.finish())), 20);
}

// ------------------------------------------------------ unpacked bitmaps

// A few bytes of RLE stand for a bitmap of 8192 x 8192: each is charged the
// pixels it unpacks, so twenty of them drawn into one pixel are refused
// before they cost minutes.
TEST(MetafileWork, BitmapsUnpackedFromFewBytesAreCharged) {
    const auto rle = [](int side) {
        Writer dib;
        dib.u32(40).i32(side).i32(side).u16(1).u16(8).u32(1).u32(2).i32(0).i32(0).u32(1).u32(0);
        dib.u32(0x000000FF);  // one colour: red
        dib.u8(0).u8(1);      // the end of the bitmap
        Writer r;
        r.rect(0, 0, 1, 1).i32(0).i32(0).i32(0).i32(0).i32(side).i32(side);
        r.u32(80).u32(44).u32(124).u32(2);
        r.u32(0).u32(0x00CC0020).i32(1).i32(1);
        r.bytes(dib.data());
        return r.data();
    };
    Emf many(100, 100);
    for (int i = 0; i < 20; ++i) many.raw(81, rle(8192));
    const std::string failure = FailureOf([&] { Play(many.finish()); });
    EXPECT_NE(failure.find("is too complex to draw"), std::string::npos) << failure;

    Emf one(100, 100);
    one.raw(81, rle(1000));
    EXPECT_EQ(FailureOf([&] { Play(one.finish()); }), "(no failure)");
}

// The bytes of a PNG of `width` x `height` grey pixels, all black, at one
// bit a pixel: a few kilobytes for any size.
QByteArray BlackPng(int width, int height) {
    const auto crc = [](const QByteArray& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            c ^= static_cast<std::uint8_t>(byte);
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    const auto chunk = [&crc](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type) + data;
        QByteArray out;
        for (const std::uint32_t v : {static_cast<std::uint32_t>(data.size())})
            for (const int shift : {24, 16, 8, 0}) out += static_cast<char>(v >> shift);
        out += body;
        const std::uint32_t sum = crc(body);
        for (const int shift : {24, 16, 8, 0}) out += static_cast<char>(sum >> shift);
        return out;
    };
    QByteArray header;
    for (const int v : {width, height})
        for (const int shift : {24, 16, 8, 0}) header += static_cast<char>(v >> shift);
    header += QByteArray("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, no interlace
    const QByteArray rows(static_cast<qsizetype>(height) * (1 + (width + 7) / 8), '\0');
    const QByteArray zlib = qCompress(rows, 9).mid(4);  // without Qt's length in front
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) +
           chunk("IEND", {});
}

// An EMF+ image compressed as PNG is held to the largest bitmap a record
// may unpack, as a DIB's is: one of 8200 x 8200 (a few kilobytes) is passed
// over as a damaged record, unread, and takes no memory of its size.
TEST(MetafileWork, CompressedImagesAreHeldToTheLargestBitmap) {
    const auto withImage = [](const QByteArray& png) {
        Writer image;
        image.u32(0xDBC02002).u32(1).i32(0).i32(0).i32(0).u32(0).u32(1).bytes(png);
        Emf file(100, 100);
        Plus plus;
        plus.rec(0x4008, 0x0500 | 1, image.data()).into(file);
        return file.finish();
    };
    EXPECT_EQ(FailureOf([&] { Play(withImage(BlackPng(64, 64))); }), "(no failure)");
    const QByteArray huge = withImage(BlackPng(8200, 8200));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(FailureOf([&] { Play(huge); }), "(no failure)");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
}

// Widening a path makes its outline, some ten points for each of its own:
// widened again and again it is refused before it fills the memory.
TEST(MetafileWork, APathWidenedAgainAndAgainIsRefused) {
    const auto widened = [](int times) {
        Emf emf(200, 200);
        emf.rec(38, {1, 0, 4, 0, 0}).rec(37, {1}).solidBrush(2, 0);
        emf.rec(59, {}).rec(27, {10, 10}).rec(54, {190, 150}).rec(54, {30, 190}).rec(60, {});
        for (int i = 0; i < times; ++i) emf.rec(66, {});
        emf.rec(62, {0, 0, 200, 200});
        return emf.finish();
    };
    const QImage once = Play(widened(1));
    EXPECT_TRUE(IsDark(once.pixel(100, 80)));   // on the line, widened and filled
    EXPECT_TRUE(IsWhite(once.pixel(60, 150)));  // inside the triangle it outlines
    for (const int times : {12, 30}) {
        EXPECT_NE(FailureOf([&] { Play(widened(times)); }).find("widens a path of"),
                  std::string::npos)
            << times;
    }
}

TEST(MetafileLoad, TheBytesEntryRefusesWhatIsNoMetafile) {
    EXPECT_EQ(FailureOf([] { LoadMetafile(QByteArray("GIF89a and more bytes than that"), 0); }),
              "Invalid picture (picture is not a WMF or EMF file)");
    EXPECT_EQ(FailureOf([] { LoadMetafile(QByteArray(), 0); }),
              "Invalid picture (picture is not a WMF or EMF file)");
}

}  // namespace
}  // namespace tolvane::pictures
