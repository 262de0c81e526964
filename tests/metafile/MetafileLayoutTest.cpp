// Sizes, map modes, transforms and clips of metafiles built record by record.

#include "MetafileBuilders.h"

namespace tolvane::pictures {
namespace {

using namespace metafile_test;

// ----------------------------------------------------------------- sizes

TEST(MetafileSize, FollowsTheHeaderOrTheDrawing) {
    struct Case {
        const char* what;
        QByteArray file;
        QSize size;
    };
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
    for (int i = 24; i < 40; ++i) noFrame.header()[i] = 0;
    EXPECT_EQ(Play(noFrame.finish()).size(), QSize(64, 32));
}

TEST(MetafileSize, RefusesAHugeDeclaredSizeBeforeDrawing) {
    // 100000 x 100000 pixels: 10 000 megapixels.
    Emf huge(100000, 100000);
    EXPECT_EQ(FailureOf([&] { LoadMetafile(huge.finish(), PictureFormat::Emf, 14, "big.emf"); }),
              "Invalid picture (big.emf is too large: 100000 x 100000 pixels)");
    const QByteArray wmf = Wmf().placeable(0, 0, 30000, 30000, 10).finish();
    EXPECT_EQ(FailureOf([&] { LoadMetafile(wmf, PictureFormat::Wmf, 0, "big.wmf"); }),
              "Invalid picture (big.wmf is too large: 288000 x 288000 pixels)");
}

TEST(MetafileLoad, PlacesThePictureOnTheCanvasWithItsMargin) {
    Emf emf(40, 30);
    emf.solidBrush(1, 0x000000).nullPen().rectangle(0, 0, 40, 30);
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
        emf.rec(17, {c.mode});
        for (const auto& s : c.setup) emf.rec(static_cast<std::uint32_t>(s[0]), {s[1], s[2]});
        emf.solidBrush(1, 0x000000).nullPen();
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
             w.f32(0.5f).f32(0).f32(0).f32(0.5f).f32(0).f32(0).u32(2);
             e.raw(36, w.data());
         },
         QPoint(120, 105), QPoint(40, 10)},
    };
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
             e.rec(33, {}).rec(30, {50, 50, 100, 100}).rec(34, {-1});
         },
         {{25, 25}, {75, 75}},
         {}},
        {"offset",
         [](Emf& e) {
             e.rec(30, {0, 0, 50, 50}).rec(26, {100, 100});
         },
         {{125, 125}},
         {{25, 25}}},
        // A path clip: the triangle (0,0) (200,0) (0,200).
        {"path",
         [](Emf& e) {
             Writer w;
             w.rect(0, 0, 200, 200).u32(3).i32(0).i32(0).i32(200).i32(0).i32(0).i32(200);
             e.rec(59, {}).raw(3, w.data()).rec(60, {}).rec(67, {5});
         },
         {{40, 40}},
         {{160, 160}}},
        // EXTSELECTCLIPRGN with region data in device pixels, then reset.
        {"region, then none",
         [](Emf& e) {
             Writer w;
             w.u32(48).u32(5);
             w.u32(32).u32(1).u32(1).u32(16).rect(0, 0, 10, 10).rect(0, 0, 10, 10);
             e.raw(75, w.data()).rec(75, {0, 5});
         },
         {{75, 75}},
         {}},
    };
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

}  // namespace
}  // namespace tolvane::pictures
