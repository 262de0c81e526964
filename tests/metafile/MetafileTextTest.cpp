// Metafile text: character sets, shaping and where text lands.

#include "MetafileBuilders.h"

namespace tolvane::pictures {
namespace {

using namespace metafile_test;

// ------------------------------------------------------------------ text

TEST(MetafileText, AlignmentPlacesTheInkAroundTheReferencePoint) {
    // TA_LEFT 0, TA_RIGHT 2, TA_CENTER 6; TA_TOP 0, TA_BOTTOM 8, TA_BASELINE 24.
    struct Case {
        int align;
        std::function<bool(const QRect&)> placed;
        const char* what;
    };
    const Case cases[] = {
        {0, [](const QRect& r) { return r.left() >= 98 && r.top() >= 98; },
         "left top: right of and below"},
        {2 | 8, [](const QRect& r) { return r.right() <= 101 && r.bottom() <= 101; },
         "right bottom: left of and above"},
        {6 | 24,
         [](const QRect& r) {
             return r.left() < 100 && r.right() > 100 && r.top() < 100 && r.bottom() >= 97;
         },
         "centre baseline: across x, above the baseline"},
    };
    for (const Case& c : cases) {
        Emf emf(200, 200);
        emf.font(1, -40, QStringLiteral("Arial")).rec(22, {c.align}).rec(18, {1});
        emf.text(100, 100, QStringLiteral("HH"));
        const QRect ink = Ink(Play(emf.finish()));
        ASSERT_FALSE(ink.isEmpty()) << c.what;
        EXPECT_TRUE(c.placed(ink)) << c.what << ": ink at " << ink.x() << "," << ink.y() << " "
                                   << ink.width() << "x" << ink.height();
        EXPECT_GT(ink.height(), 20) << c.what;  // 40-pixel letters
    }
}

TEST(MetafileText, EscapementTurnsTheLineAndSymbolTextIsMapped) {
    Emf turned(200, 200);
    turned.font(1, -30, QStringLiteral("Arial"), 900).rec(22, {24}).rec(18, {1});
    turned.text(100, 150, QStringLiteral("HHHHH"));
    const QRect up = Ink(Play(turned.finish()));
    ASSERT_FALSE(up.isEmpty());
    // Ninety degrees counter-clockwise: the line runs upwards from the point.
    EXPECT_GT(up.height(), up.width());
    EXPECT_LE(up.bottom(), 152);

    // The Symbol font's "a" is alpha: it must draw something, with any font
    // that has the letter.
    Emf symbol(100, 100);
    symbol.font(1, -40, QStringLiteral("Symbol")).rec(18, {1}).text(10, 10, QStringLiteral("abg"));
    EXPECT_FALSE(Ink(Play(symbol.finish())).isEmpty());
}

TEST(MetafileText, WmfTextOutUsesTheFontsCharacterSet) {
    // CREATEFONTINDIRECT: height -30, Arial; TEXTOUT "Hi" at (10, 10).
    Writer font;
    font.u32(3 + 9 + 16).u16(0x02FB);
    font.u16(static_cast<unsigned>(-30) & 0xFFFF).u16(0).u16(0).u16(0).u16(400);
    font.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
    font.bytes(QByteArray("Arial").leftJustified(32, '\0'));
    const QByteArray wmf = Wmf()
                               .placeable(0, 0, 100, 60, 96)
                               .raw(font.data())
                               .rec(0x012D, {0})
                               .rec(0x0102, {1})
                               .rec(0x0521, {2, 'H' | ('i' << 8), 10, 10})
                               .finish();
    const QRect ink = Ink(Play(wmf));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 9);
    EXPECT_GE(ink.top(), 9);
    EXPECT_LT(ink.bottom(), 45);
}

TEST(MetafileText, CharacterSetsAndTheSymbolFont) {
    using metafile::DecodeText;
    struct Case {
        QByteArray bytes;
        int charset;
        QString text;
    };
    const Case cases[] = {
        {"\x80\xE9", 0, QStringLiteral("\u20AC\u00E9")},    // ANSI: Windows-1252
        {"\x80\xE9", 1, QStringLiteral("\u20AC\u00E9")},    // DEFAULT
        {"\xC0\xFF", 204, QStringLiteral("\u0410\u044F")},  // RUSSIAN: Windows-1251
        {"\xE1", 161, QStringLiteral("\u03B1")},            // GREEK: Windows-1253
        {"\xB9", 238, QStringLiteral("\u0105")},            // EASTEUROPE: Windows-1250
        {"ab", 2, QStringLiteral("ab")},                    // SYMBOL: as the bytes are
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeText(c.bytes, c.charset), c.text) << c.charset;

    // Shift-JIS: two bytes make one character, which takes both advances.
    std::vector<double> advances = {10, 10, 7};
    EXPECT_EQ(DecodeText(QByteArray("\x82\xA0"
                                    "A"),
                         128, advances),
              QStringLiteral("\u3042A"));
    EXPECT_EQ(advances, (std::vector<double>{20, 7}));

    EXPECT_EQ(metafile::SymbolToUnicode(u'a'), u'\u03B1');
    EXPECT_EQ(metafile::SymbolToUnicode(u'W'), u'\u03A9');
    EXPECT_EQ(metafile::SymbolToUnicode(0xF0B3), u'\u2265');  // private-use form of 0xB3
    EXPECT_EQ(metafile::SymbolToUnicode(u'1'), u'1');
}

// Symbol-encoded fonts that are not installed never show plain letters:
// Wingdings becomes the Unicode dingbats it stands for, drawn in a font that
// has them; the other symbol fonts stay blank (but keep their advances).
TEST(MetafileText, SymbolFontsWithoutTheFontInstalled) {
    using metafile::ShapedText;
    using metafile::ShapeText;
    using metafile::SymbolEncoding;
    const auto fontOf = [](const char* face, int charset = 1) {
        metafile::Font font;
        font.face = QString::fromLatin1(face);
        font.charset = charset;
        return font;
    };
    struct Encoding {
        const char* face;
        int charset;
        SymbolEncoding encoding;
    };
    const Encoding encodings[] = {
        {"Symbol", 2, SymbolEncoding::Symbol},       {"symbol", 0, SymbolEncoding::Symbol},
        {"Wingdings", 2, SymbolEncoding::Wingdings}, {"Webdings", 2, SymbolEncoding::Other},
        {"Wingdings 3", 2, SymbolEncoding::Other},   {"Marlett", 2, SymbolEncoding::Other},
        {"Arial", 0, SymbolEncoding::None},          {"Arial", 204, SymbolEncoding::None},
    };
    for (const Encoding& e : encodings) {
        EXPECT_EQ(metafile::SymbolEncodingOf(fontOf(e.face, e.charset)), e.encoding)
            << e.face << " " << e.charset;
    }

    struct Mapping {
        char16_t code;
        char16_t unicode;
    };
    const Mapping mappings[] = {
        {u'J', u'\u263A'},     // smiling face
        {u'L', u'\u2639'},     // frowning face
        {0xF04A, u'\u263A'},   // the private-use form
        {u'\xFC', u'\u2714'},  // check mark
        {u'\xFB', u'\u2717'},  // ballot x
        {u'\x8C', u'\u2776'},  // dingbat negative circled one
        {u'\xA8', u'\u25FB'},  // white medium square
        {u'$', 0},             // spectacles: no such character outside the emoji planes
        {0x19, 0},
        {0x141, 0},
    };
    for (const Mapping& m : mappings) {
        EXPECT_EQ(metafile::WingdingsToUnicode(m.code), m.unicode)
            << std::hex << static_cast<int>(m.code);
    }

    if (metafile::ShapeText(fontOf("Wingdings"), QStringLiteral("A"), false)
            .outlines[0]
            .isEmpty()) {
        GTEST_SKIP() << "no font with the dingbats installed";
    }
    // Unless a real Wingdings is there, "J" is drawn as the smiling face.
    const ShapedText wingdings = ShapeText(fontOf("Wingdings"), QStringLiteral("J$"), false);
    const ShapedText dejavu =
        ShapeText(fontOf(metafile::kDingbatsFace), QStringLiteral("\u263AJ"), false);
    const ShapedText latin = ShapeText(fontOf("Arial"), QStringLiteral("J"), false);
    ASSERT_EQ(wingdings.outlines.size(), 2u);
    EXPECT_FALSE(wingdings.outlines[0].isEmpty());
    EXPECT_NE(wingdings.outlines[0].boundingRect(), latin.outlines[0].boundingRect());
    EXPECT_NE(wingdings.outlines[0].boundingRect(), dejavu.outlines[1].boundingRect());
    EXPECT_EQ(wingdings.outlines[0].boundingRect(), dejavu.outlines[0].boundingRect());
    EXPECT_TRUE(wingdings.outlines[1].isEmpty());
    EXPECT_GT(wingdings.advances[1], 0);

    for (const metafile::Font& font : {fontOf("Webdings"), fontOf("Marlett", 2)}) {
        const ShapedText blank = ShapeText(font, QStringLiteral("ab"), false);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(blank.outlines[i].isEmpty()) << font.face.toStdString();
            EXPECT_GT(blank.advances[i], 0) << font.face.toStdString();
        }
    }

    // And through the player.
    Emf emf(100, 100);
    emf.font(1, -40, QStringLiteral("Wingdings")).rec(18, {1}).text(10, 10, QStringLiteral("J"));
    EXPECT_FALSE(Ink(Play(emf.finish())).isEmpty());
}

// Symbol text shows the Symbol font's glyphs whatever font stands in for
// it: one that keeps its glyphs at the Symbol codes under Unicode names
// must not be asked for the Unicode of the character (× is 0xD7, where
// such a font keeps its dot operator). Each glyph is told by its shape, in
// em units: × is a cross as wide as tall, ÷ wide with a bar, ¬ a bar whose
// left end has no arrow head.
TEST(MetafileText, SymbolCharactersShowTheirOwnGlyphs) {
    metafile::Font font;
    font.face = QStringLiteral("Symbol");
    font.charset = 2;
    struct Case {
        const char* what;
        char16_t code;  // as a WMF (byte) or an EMF (private use) gives it
        std::function<bool(const QPainterPath&)> looksRight;
    };
    const auto box = [](const QPainterPath& p) { return p.boundingRect(); };
    const Case cases[] = {
        {"times", 0xB4,
         [&](const QPainterPath& p) {
             return box(p).height() > 0.3 && box(p).width() / box(p).height() > 0.7 &&
                    box(p).width() / box(p).height() < 1.4;
         }},
        {"times, private use", 0xF0B4,
         [&](const QPainterPath& p) { return box(p).height() > 0.3; }},
        {"divide", 0xB8,
         [&](const QPainterPath& p) { return box(p).width() > 0.35 && box(p).height() > 0.25; }},
        {"logical not", 0xD8,
         [&](const QPainterPath& p) {
             const QRectF b = box(p);
             QPainterPath left;
             left.addRect(QRectF(b.left(), b.top(), b.width() / 5, b.height()));
             return b.width() > 0.4 &&
                    p.intersected(left).boundingRect().height() < 0.5 * b.height();
         }},
    };
    for (const Case& c : cases) {
        const metafile::ShapedText shaped =
            metafile::ShapeText(font, QString(QChar(c.code)), false);
        ASSERT_EQ(shaped.outlines.size(), 1u);
        if (shaped.outlines[0].isEmpty()) GTEST_SKIP() << "no font with the Symbol characters";
        EXPECT_TRUE(c.looksRight(shaped.outlines[0]))
            << c.what << ": ink " << box(shaped.outlines[0]).width() << " x "
            << box(shaped.outlines[0]).height();
    }
}

}  // namespace
}  // namespace tolvane::pictures
