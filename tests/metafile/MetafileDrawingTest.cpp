// Bitmaps, pens, brushes, paths, arcs, colours and objects in metafiles.

#include "MetafileBuilders.h"

namespace tolvane::pictures {
namespace {

using namespace metafile_test;

// --------------------------------------------------------------- bitmaps

TEST(MetafileBitmaps, StretchDibitsKeepsRowOrderAndColours) {
    // Red, green on top; blue, white below.
    const std::vector<QRgb> pixels = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                      qRgb(255, 255, 255)};
    for (const bool topDown : {false, true}) {
        Emf emf(100, 100);
        emf.raw(81, StretchDibits(Dib24(2, 2, pixels, topDown), 0, 0, 100, 100, 2, 2));
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(20, 20), qRgb(255, 0, 0)) << topDown;
        EXPECT_EQ(image.pixel(80, 20), qRgb(0, 255, 0)) << topDown;
        EXPECT_EQ(image.pixel(20, 80), qRgb(0, 0, 255)) << topDown;
        EXPECT_EQ(image.pixel(80, 80), qRgb(255, 255, 255)) << topDown;
    }
}

TEST(MetafileBitmaps, RasterOperationsCombineWithWhatIsThere) {
    const std::vector<QRgb> grey = {qRgb(0x80, 0x80, 0x80)};
    struct Case {
        const char* what;
        std::uint32_t rop;
        QRgb expected;  // over black on the left half, white on the right
        QRgb expectedOnWhite;
    };
    const Case cases[] = {
        {"SRCCOPY", 0x00CC0020, qRgb(0x80, 0x80, 0x80), qRgb(0x80, 0x80, 0x80)},
        {"SRCAND", 0x008800C6, qRgb(0, 0, 0), qRgb(0x80, 0x80, 0x80)},
        {"SRCPAINT", 0x00EE0086, qRgb(0x80, 0x80, 0x80), qRgb(255, 255, 255)},
        {"SRCINVERT", 0x00660046, qRgb(0x80, 0x80, 0x80), qRgb(0x7F, 0x7F, 0x7F)},
        {"DSTINVERT", 0x00550009, qRgb(255, 255, 255), qRgb(0, 0, 0)},
        {"NOTSRCCOPY", 0x00330008, qRgb(0x7F, 0x7F, 0x7F), qRgb(0x7F, 0x7F, 0x7F)},
        {"BLACKNESS", 0x00000042, qRgb(0, 0, 0), qRgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        Emf emf(100, 100);
        emf.solidBrush(1, 0x000000).nullPen().rectangle(0, 0, 50, 100);
        emf.raw(81, StretchDibits(Dib24(1, 1, grey, false), 0, 0, 100, 100, 1, 1, c.rop));
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(25, 50), c.expected) << c.what;
        EXPECT_EQ(image.pixel(75, 50), c.expectedOnWhite) << c.what;
    }
}

TEST(MetafileBitmaps, WmfStretchDibAndPatBlt) {
    const std::vector<QRgb> red = {qRgb(255, 0, 0)};
    const QByteArray dib = Dib24(1, 1, red, false);
    Writer stretch;
    stretch.u32(static_cast<std::uint32_t>(3 + 11 + dib.size() / 2)).u16(0x0F43);
    stretch.u32(0x00CC0020).u16(0).u16(1).u16(1).u16(0).u16(0);  // rop, usage, src h w y x
    stretch.u16(20).u16(40).u16(10).u16(10);                     // dest h w y x
    stretch.bytes(dib);
    const QByteArray wmf = Wmf()
                               .placeable(0, 0, 100, 100, 96)
                               .raw(stretch.data())
                               .rec(0x061D, {0x0009, 0x0055, 30, 30, 60, 60})  // DSTINVERT
                               .finish();
    const QImage image = Play(wmf);
    EXPECT_EQ(image.pixel(30, 20), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(75, 75), qRgb(0, 0, 0));  // white inverted
}

// ---------------------------------------------------------- pens, brushes

TEST(MetafilePens, StylesAndWidths) {
    const auto line = [](std::uint32_t style, int width) {
        Emf emf(200, 40);
        emf.rec(38, {1, static_cast<std::int32_t>(style), width, 0, 0}).rec(37, {1});
        emf.rec(27, {10, 20}).rec(54, {190, 20});
        return Play(emf.finish());
    };
    const auto darkRuns = [](const QImage& image, int y) {
        int runs = 0;
        bool inRun = false;
        for (int x = 0; x < image.width(); ++x) {
            const bool dark = IsDark(image.pixel(x, y));
            if (dark && !inRun) ++runs;
            inRun = dark;
        }
        return runs;
    };
    EXPECT_EQ(darkRuns(line(0, 0), 20), 1);           // solid
    EXPECT_GT(darkRuns(line(1, 0), 20), 3);           // dashed
    EXPECT_GT(darkRuns(line(2, 0), 20), 10);          // dotted
    EXPECT_TRUE(IsWhite(line(5, 0).pixel(100, 20)));  // PS_NULL
    const QImage wide = line(0, 10);
    EXPECT_TRUE(IsDark(wide.pixel(100, 16)));
    EXPECT_TRUE(IsDark(wide.pixel(100, 24)));
    EXPECT_TRUE(IsWhite(line(0, 0).pixel(100, 16)));
}

TEST(MetafileBrushes, HatchesShowTheBackgroundBetweenLines) {
    Emf emf(64, 64);
    // BS_HATCHED, black, HS_HORIZONTAL; opaque red background.
    emf.rec(25, {0x0000FF}).rec(18, {2});
    emf.rec(39, {1, 2, 0, 0}).rec(37, {1}).nullPen().rectangle(0, 0, 64, 64);
    const QImage image = Play(emf.finish());
    int black = 0, red = 0;
    for (int y = 8; y < 56; ++y) {
        const QRgb p = image.pixel(32, y);
        if (IsDark(p)) ++black;
        if (qRed(p) > 200 && qGreen(p) < 60) ++red;
    }
    EXPECT_GT(black, 3);
    EXPECT_GT(red, 30);
}

// ------------------------------------------------------------- paths, arcs

TEST(MetafilePaths, FiguresStaySeparateAndFillRulesHold) {
    // Two closed squares in one path, stroked: nothing may join the end of
    // the first to the start of the second.
    Emf stroked(200, 100);
    stroked.rec(38, {1, 0, 3, 0, 0}).rec(37, {1});
    stroked.rec(59, {}).rec(27, {10, 10}).rec(54, {50, 10}).rec(54, {50, 50}).rec(54, {10, 50});
    stroked.rec(61, {}).rec(27, {150, 60}).rec(54, {190, 60}).rec(54, {190, 90});
    stroked.rec(54, {150, 90}).rec(61, {}).rec(60, {}).rec(64, {0, 0, 200, 100});
    const QImage lines = Play(stroked.finish());
    EXPECT_TRUE(IsDark(lines.pixel(30, 10)));
    EXPECT_TRUE(IsDark(lines.pixel(170, 90)));
    EXPECT_TRUE(IsWhite(lines.pixel(80, 35)));  // on the line (10,10)-(150,60)
    EXPECT_TRUE(IsWhite(lines.pixel(30, 30)));  // stroked, not filled

    // Nested squares turning the same way: a hole with ALTERNATE, none with
    // WINDING.
    for (const int mode : {1, 2}) {
        Emf nested(200, 200);
        nested.rec(19, {mode}).solidBrush(1, 0).nullPen();
        Writer w;
        w.rect(0, 0, 200, 200).u32(2).u32(8).u32(4).u32(4);
        for (const int v :
             {20, 20, 180, 20, 180, 180, 20, 180, 60, 60, 140, 60, 140, 140, 60, 140}) {
            w.u16(static_cast<unsigned>(v));
        }
        nested.raw(91, w.data());
        const QImage image = Play(nested.finish());
        EXPECT_TRUE(IsDark(image.pixel(40, 100))) << mode;
        EXPECT_EQ(IsDark(image.pixel(100, 100)), mode == 2) << mode;
    }
}

TEST(MetafileArcs, PiesAndChordsFollowTheArcDirection) {
    struct Case {
        const char* what;
        std::uint32_t type;  // PIE 47, CHORD 46
        int direction;       // AD_COUNTERCLOCKWISE 1, AD_CLOCKWISE 2
        QPoint end;
        std::vector<QPoint> dark, white;
    };
    const Case cases[] = {
        {"pie, counter-clockwise from 3 to 12 o'clock",
         47,
         1,
         {100, 0},
         {{150, 50}},
         {{50, 50}, {50, 150}, {150, 150}}},
        {"pie, clockwise from 3 to 12 o'clock",
         47,
         2,
         {100, 0},
         {{50, 50}, {50, 150}, {150, 150}},
         {{150, 50}}},
        {"chord, counter-clockwise from 3 to 9 o'clock",
         46,
         1,
         {0, 100},
         {{100, 40}},
         {{100, 160}}},
    };
    for (const Case& c : cases) {
        Emf emf(200, 200);
        emf.rec(57, {c.direction}).solidBrush(1, 0).nullPen();
        emf.rec(c.type, {0, 0, 200, 200, 200, 100, c.end.x(), c.end.y()});
        const QImage image = Play(emf.finish());
        for (const QPoint p : c.dark) EXPECT_TRUE(IsDark(image.pixel(p))) << c.what;
        for (const QPoint p : c.white) EXPECT_TRUE(IsWhite(image.pixel(p))) << c.what;
    }
}

// --------------------------------------------------- colours and objects

TEST(MetafileColours, MixModesPalettesAndObjects) {
    // R2_NOT and R2_XORPEN over a picture half black, half white.
    for (const int rop2 : {6, 7}) {
        Emf emf(100, 50);
        emf.solidBrush(1, 0).nullPen().rectangle(0, 0, 50, 50);
        emf.rec(20, {rop2}).solidBrush(2, 0xFFFFFF).rectangle(0, 0, 100, 50);
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(25, 25), qRgb(255, 255, 255)) << rop2;
        EXPECT_EQ(image.pixel(75, 25), qRgb(0, 0, 0)) << rop2;
    }

    // PALETTEINDEX(1) of a selected palette of red and green.
    Emf palette(50, 50);
    palette.rec(49, {1, 0x00020300, 0x000000FF, 0x0000FF00}).rec(48, {1});
    palette.solidBrush(2, 0x01000001).nullPen().rectangle(0, 0, 50, 50);
    EXPECT_EQ(Play(palette.finish()).pixel(25, 25), qRgb(0, 255, 0));

    // A selected object stays in use when deleted; a stock null brush
    // fills nothing; selecting an emptied slot changes nothing.
    Emf objects(100, 50);
    objects.solidBrush(1, 0).nullPen().rec(40, {1}).rectangle(0, 0, 30, 50);
    objects.rec(37, {static_cast<std::int32_t>(0x80000005)}).rectangle(35, 0, 65, 50);
    objects.rec(37, {1}).rectangle(70, 0, 100, 50);
    const QImage used = Play(objects.finish());
    EXPECT_TRUE(IsDark(used.pixel(15, 25)));
    EXPECT_TRUE(IsWhite(used.pixel(50, 25)));
    EXPECT_TRUE(IsWhite(used.pixel(85, 25)));
}

TEST(MetafileBrushes, PatternBrushesTileFromTheOrigin) {
    // CREATEDIBPATTERNBRUSHPT with a 2 x 2 tile: red, green over blue, white.
    const std::vector<QRgb> tile = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                    qRgb(255, 255, 255)};
    const QByteArray dib = Dib24(2, 2, tile, false);
    Writer colourBrush;
    colourBrush.u32(1).u32(0).u32(32).u32(40).u32(72).u32(
        static_cast<std::uint32_t>(dib.size() - 40));
    colourBrush.bytes(dib);
    Emf colour(20, 20);
    colour.raw(94, colourBrush.data()).rec(37, {1}).nullPen().rectangle(0, 0, 20, 20);
    const QImage tiled = Play(colour.finish());
    EXPECT_EQ(tiled.pixel(4, 6), qRgb(255, 0, 0));
    EXPECT_EQ(tiled.pixel(5, 6), qRgb(0, 255, 0));
    EXPECT_EQ(tiled.pixel(4, 7), qRgb(0, 0, 255));
    EXPECT_EQ(tiled.pixel(5, 7), qRgb(255, 255, 255));

    // CREATEMONOBRUSH: 0 bits in the text colour, 1 bits in the background
    // colour, whatever the bitmap's own colours. Rows of 1010 1010.
    Writer mono;
    mono.u32(1).u32(0).u32(32).u32(48).u32(80).u32(32);
    mono.u32(40).i32(8).i32(8).u16(1).u16(1).u32(0).u32(32).i32(0).i32(0).u32(2).u32(0);
    mono.u32(0x00FFFFFF).u32(0x00000000);  // a table that is the wrong way round
    for (int row = 0; row < 8; ++row) mono.u32(0xAA);
    Emf monoBrush(16, 16);
    monoBrush.rec(24, {0x0000FF}).rec(25, {0xFF0000});
    monoBrush.raw(93, mono.data()).rec(37, {1}).nullPen().rectangle(0, 0, 16, 16);
    const QImage twoColours = Play(monoBrush.finish());
    // The table's first colour (white here) marks the 0 bits: the first
    // pixel of a row is a 1 bit, in the background colour.
    EXPECT_EQ(twoColours.pixel(0, 3), qRgb(0, 0, 255));
    EXPECT_EQ(twoColours.pixel(1, 3), qRgb(255, 0, 0));

    // A WMF BS_PATTERN brush of a 1-bit DIB is monochrome too: a table of
    // two blacks makes every bit a 0 bit, in the text colour (not black).
    Writer pattern;
    pattern.u32(45).u16(0x0142).u16(3).u16(0);
    pattern.u32(40).i32(8).i32(8).u16(1).u16(1).u32(0).u32(32).i32(0).i32(0).u32(2).u32(0);
    pattern.u32(0).u32(0);
    for (int row = 0; row < 8; ++row) pattern.u32(0xAA);
    Wmf wmf;
    wmf.placeable(0, 0, 16, 16, 96).raw(pattern.data()).rec(0x012D, {0});
    wmf.rec(0x0209, {0x00FF, 0}).rec(0x0201, {0xFF00, 0}).rec(0x041B, {16, 16, 0, 0});
    EXPECT_EQ(Play(wmf.finish()).pixel(5, 5), qRgb(255, 0, 0));
}

TEST(MetafileBitmaps, AlphaBlendAndGradients) {
    // A 2 x 1 premultiplied bitmap: transparent, then opaque red.
    Writer bits;
    bits.u32(40).i32(2).i32(1).u16(1).u16(32).u32(0).u32(8).i32(0).i32(0).u32(0).u32(0);
    bits.u32(0x00000000).u32(0xFFFF0000);
    for (const int constant : {255, 128}) {
        Writer w;
        w.rect(0, 0, 100, 50).i32(0).i32(0).i32(100).i32(50);
        w.u32(0x01000000u | (static_cast<std::uint32_t>(constant) << 16));  // AC_SRC_ALPHA
        w.i32(0).i32(0).f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
        w.u32(108).u32(40).u32(148).u32(8).i32(2).i32(1);
        w.bytes(bits.data());
        Emf emf(100, 50);
        emf.raw(114, w.data());
        const QImage image = Play(emf.finish());
        EXPECT_EQ(image.pixel(10, 25), qRgb(255, 255, 255)) << constant;
        const QRgb right = image.pixel(90, 25);
        EXPECT_EQ(qRed(right), 255) << constant;
        EXPECT_NEAR(qGreen(right), constant == 255 ? 0 : 127, 2) << constant;
    }

    // GRADIENT_FILL_RECT_H from red to blue.
    Writer g;
    g.rect(0, 0, 100, 50).u32(2).u32(1).u32(0);
    g.i32(0).i32(0).u16(0xFF00).u16(0).u16(0).u16(0);
    g.i32(100).i32(50).u16(0).u16(0).u16(0xFF00).u16(0);
    g.u32(0).u32(1);
    Emf gradient(100, 50);
    gradient.raw(118, g.data());
    const QImage shaded = Play(gradient.finish());
    EXPECT_GT(qRed(shaded.pixel(3, 25)), 230);
    EXPECT_GT(qBlue(shaded.pixel(96, 25)), 230);
    EXPECT_NEAR(qRed(shaded.pixel(50, 25)), 128, 12);
}

TEST(MetafileRegions, WmfRegionsFillAndClip) {
    // CREATEREGION of one rectangle (10,10)-(50,50), scans and all.
    const QByteArray wmf =
        Wmf()
            .placeable(0, 0, 100, 100, 96)
            .rec(0x06FF, {0, 6, 0, 32, 1, 4, 10, 10, 50, 50, 2, 10, 50, 10, 50, 2})
            .rec(0x02FC, {0, 0, 0, 0})       // black brush: object 1
            .rec(0x0228, {0, 1})             // FILLREGION
            .rec(0x012C, {0})                // SELECTCLIPREGION
            .rec(0x02FC, {0, 0x00FF, 0, 0})  // red brush: object 2
            .rec(0x012D, {2})
            .rec(0x012D, {1})  // and the black one again, then red
            .rec(0x012D, {2})
            .rec(0x041B, {100, 100, 0, 0})
            .finish();
    const QImage image = Play(wmf);
    EXPECT_EQ(image.pixel(30, 30), qRgb(255, 0, 0));  // clipped fill over the region
    EXPECT_TRUE(IsWhite(image.pixel(75, 75)));
}

// A region of no scans is the rectangle of its bounding box (or nothing,
// when that box is empty), as other players take it.
TEST(MetafileRegions, AWmfRegionOfNoScansIsItsBoundingBox) {
    struct Case {
        const char* what;
        std::vector<int> box;  // left, top, right, bottom
        bool filled;
    };
    const Case cases[] = {
        {"a box", {10, 10, 50, 50}, true},
        {"an empty box", {10, 10, 10, 50}, false},
    };
    for (const Case& c : cases) {
        const QByteArray wmf =
            Wmf()
                .placeable(0, 0, 100, 100, 96)
                .rec(0x06FF, {0, 6, 0, 22, 0, 0, c.box[0], c.box[1], c.box[2], c.box[3]})
                .rec(0x02FC, {0, 0, 0, 0})  // black brush: object 1
                .rec(0x0228, {0, 1})        // FILLREGION
                .rec(0x02FC, {0, 0x00FF, 0, 0})
                .rec(0x012D, {2})
                .rec(0x041B, {100, 100, 80, 80})  // drawn after it: the file goes on
                .finish();
        const QImage image = Play(wmf);
        EXPECT_EQ(image.pixel(30, 30), c.filled ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << c.what;
        EXPECT_EQ(image.pixel(90, 90), qRgb(255, 0, 0)) << c.what;
    }
}

TEST(MetafileStates, RestoreByNumberAndText) {
    // SaveDC twice with clips between; RestoreDC(1) goes back to the first.
    Emf emf(100, 100);
    emf.rec(33, {}).rec(30, {0, 0, 50, 50}).rec(33, {}).rec(30, {0, 0, 10, 10}).rec(34, {1});
    emf.solidBrush(1, 0).nullPen().rectangle(0, 0, 100, 100);
    EXPECT_TRUE(IsDark(Play(emf.finish()).pixel(80, 80)));

    // Opaque text fills its cell with the background colour; ETO_CLIPPED
    // keeps the ink inside its rectangle.
    Emf opaque(200, 80);
    opaque.font(1, -40, QStringLiteral("Arial")).rec(18, {2}).rec(25, {0x0000FF});
    opaque.text(10, 10, QStringLiteral("H"));
    const QImage cell = Play(opaque.finish());
    int red = 0;
    for (int x = 10; x < 40; ++x)
        red += qRed(cell.pixel(x, 12)) > 200 && qGreen(cell.pixel(x, 12)) < 60;
    EXPECT_GT(red, 5);

    Emf clipped(200, 80);
    clipped.font(1, -40, QStringLiteral("Arial")).rec(18, {1});
    clipped.text(10, 10, QStringLiteral("HHHHHHHH"), 0x4, 1, QRect(0, 0, 60, 80));
    const QRect ink = Ink(Play(clipped.finish()));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LE(ink.right(), 60);
}

TEST(MetafileText, AdvancedModeTurnsTextWithTheWorld) {
    // GM_ADVANCED: a quarter turn of the world turns the text with it.
    Emf emf(200, 200);
    emf.world(0, 1, -1, 0, 150, 20);
    emf.font(1, -30, QStringLiteral("Arial")).rec(18, {1});
    emf.text(0, 0, QStringLiteral("HHHHH"), 0, 2);
    const QRect ink = Ink(Play(emf.finish()));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(ink.height(), 2 * ink.width());
}

TEST(MetafileText, DrawsTheSameFromManyThreads) {
    // The batch run loads pictures in parallel; text shares one font cache.
    Emf emf(300, 60);
    emf.font(1, -24, QStringLiteral("Arial")).rec(18, {1});
    emf.text(5, 5, QStringLiteral("Quick brown fox \u00E9\u00E8 \u03B1\u03B2"));
    const QByteArray file = emf.finish();
    const QImage alone = Play(file);
    std::vector<QImage> results(4);
    {
        std::vector<std::jthread> threads;
        for (QImage& r : results) threads.emplace_back([&r, &file] { r = Play(file); });
    }
    for (const QImage& r : results) EXPECT_EQ(r, alone);
}

}  // namespace
}  // namespace tolvane::pictures
