// Pictures inside pictures: the EMF a WMF carries in its comments, and the
// metafile images of EMF+ drawings.

#include "MetafileBuilders.h"

namespace tolvane::pictures {
namespace {

using namespace metafile_test;

// META_ESCAPE MFCOMMENT records that carry `emf` in pieces of `piece`
// bytes; `pieces` < 0: all of them, else only that many.
void EmbedEmf(Wmf& wmf, const QByteArray& emf, int piece, int pieces = -1) {
    const int count = static_cast<int>((emf.size() + piece - 1) / piece);
    for (int i = 0, at = 0; i < count && (pieces < 0 || i < pieces); ++i, at += piece) {
        const QByteArray part = emf.mid(at, piece);
        Writer w;
        w.u32(0).u16(0x0626).u16(0x000F).u16(static_cast<unsigned>(34 + part.size()));
        w.u32(0x43464D57).u32(1).u32(0x10000).u16(0).u32(0).u32(static_cast<std::uint32_t>(count));
        w.u32(static_cast<std::uint32_t>(part.size()));
        w.u32(static_cast<std::uint32_t>(emf.size() - at - part.size()));
        w.u32(static_cast<std::uint32_t>(emf.size())).bytes(part);
        if (w.size() % 2) w.u8(0);
        QByteArray record = w.data();
        const auto words = static_cast<std::uint32_t>(record.size() / 2);
        for (int k = 0; k < 4; ++k) record[k] = static_cast<char>((words >> (8 * k)) & 0xFF);
        wmf.raw(record);
    }
}

QByteArray GreenEmf(int width, int height) {
    return Emf(width, height)
        .solidBrush(1, 0x00FF00)
        .nullPen()
        .rectangle(0, 0, width + 1, height + 1)
        .finish();
}

// A placeable WMF filled red, carrying an EMF filled green (or pieces of
// it); the EMF is the picture when it is whole and sound.
TEST(MetafileNesting, AWmfCarryingAnEmfIsThatEmf) {
    const QByteArray green = GreenEmf(80, 60);
    QByteArray damaged = green;
    damaged[40] = 'X';  // no EMF signature
    struct Case {
        const char* what;
        QByteArray emf;
        int piece, pieces;
        QRgb colour;
        QSize size;
    };
    const Case cases[] = {
        {"in one piece", green, 100000, -1, qRgb(0, 255, 0), QSize(80, 60)},
        {"in pieces", green, 40, -1, qRgb(0, 255, 0), QSize(80, 60)},
        {"a piece missing", green, 40, 2, qRgb(255, 0, 0), QSize(100, 100)},
        {"an EMF that cannot be played", damaged, 64, -1, qRgb(255, 0, 0), QSize(100, 100)},
    };
    for (const Case& c : cases) {
        Wmf wmf;
        wmf.placeable(0, 0, 100, 100, 96);
        EmbedEmf(wmf, c.emf, c.piece, c.pieces);
        wmf.rec(0x02FC, {0, 0x00FF, 0, 0}).rec(0x012D, {0}).rec(0x041B, {101, 101, 0, 0});
        const QImage image = Play(wmf.finish());
        EXPECT_EQ(image.size(), c.size) << c.what;
        EXPECT_EQ(image.pixel(30, 30), c.colour) << c.what;
    }
}

// An EMF+ image object holding a metafile.
QByteArray MetafileImage(const QByteArray& metafile, int kind) {
    return Writer()
        .u32(0xDBC02002)
        .u32(2)
        .u32(static_cast<std::uint32_t>(kind))
        .u32(static_cast<std::uint32_t>(metafile.size()))
        .bytes(metafile)
        .data();
}

// DrawImage of object `slot` from `source` onto `dest` (pixels).
Plus& DrawImage(Plus& p, int slot, QRectF source, QRectF dest) {
    Writer w;
    w.u32(0xFFFFFFFF).i32(2);
    for (const QRectF r : {source, dest}) {
        w.f32(static_cast<float>(r.x())).f32(static_cast<float>(r.y()));
        w.f32(static_cast<float>(r.width())).f32(static_cast<float>(r.height()));
    }
    return p.rec(0x401A, static_cast<unsigned>(slot), w.data());
}

// An EMF+ only picture of `size` that draws `inner` (an EMF) over `dest`.
QByteArray Holding(const QByteArray& inner, QSize innerSize, QRectF dest, QSize size) {
    Emf emf(size.width(), size.height());
    Plus plus;
    plus.rec(0x4008, 0x0500 | 3, MetafileImage(inner, 3));
    DrawImage(plus, 3, QRectF(QPointF(0, 0), QSizeF(innerSize)), dest).into(emf);
    return emf.finish();
}

TEST(MetafileNesting, EmfPlusMetafileImagesAreDrawnToADepth) {
    // A green EMF drawn at twice its size in the middle of the picture.
    {
        const QImage image =
            Play(Holding(GreenEmf(20, 20), QSize(20, 20), QRectF(30, 30, 40, 40), QSize(100, 100)));
        EXPECT_EQ(image.pixel(50, 50), qRgb(0, 255, 0));
        EXPECT_EQ(image.pixel(33, 66), qRgb(0, 255, 0));
        EXPECT_TRUE(IsWhite(image.pixel(20, 50)));
        EXPECT_TRUE(IsWhite(image.pixel(80, 50)));
    }
    // A placeable WMF image, half of it (its right half) onto the left of
    // the picture.
    {
        const QByteArray wmf = Wmf()
                                   .placeable(0, 0, 40, 40, 96)
                                   .rec(0x02FC, {0, 0, 0xFF, 0})  // blue brush
                                   .rec(0x012D, {0})
                                   .rec(0x041B, {41, 41, 0, 20})  // its right half blue
                                   .finish();
        Emf emf(100, 100);
        Plus plus;
        plus.rec(0x4008, 0x0500 | 2, MetafileImage(wmf, 2));
        DrawImage(plus, 2, QRectF(20, 0, 20, 40), QRectF(0, 0, 50, 100)).into(emf);
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(25, 50), qRgb(0, 0, 255));
        EXPECT_TRUE(IsWhite(image.pixel(75, 50)));
    }
    // Pictures inside pictures inside pictures: drawn three deep, no
    // deeper; what the innermost does not paint stays clear.
    for (const int depth : {1, 3, 4, 8}) {
        QByteArray picture = GreenEmf(20, 20);
        QSize size(20, 20);
        for (int level = 0; level < depth; ++level) {
            const QSize outer = size + QSize(20, 20);
            picture = Holding(picture, size, QRectF(10, 10, size.width(), size.height()), outer);
            size = outer;
        }
        const QImage image = Play(picture);
        const QPoint middle(size.width() / 2, size.height() / 2);
        if (depth <= 3) {
            EXPECT_EQ(image.pixel(middle), qRgb(0, 255, 0)) << depth;
        } else {
            EXPECT_TRUE(IsWhite(image.pixel(middle))) << depth;
        }
        EXPECT_TRUE(IsWhite(image.pixel(2, 2))) << depth;
    }
}

}  // namespace
}  // namespace tolvane::pictures
