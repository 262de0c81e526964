/*
 * Turns the text of metafile records into glyph outlines and advances. DecodeText maps a record's
 * bytes to UTF-16 through the code page its charset names, and its second form redistributes
 * per-byte advances over the decoded units. ShapeText maps Symbol and Wingdings codes to Unicode
 * where needed, asks fontconfig for a matching face, and reads each glyph with FreeType as a
 * QPainterPath in em units, together with the face's metrics. FontLibrary is a process-wide cache
 * of opened faces (by file and index) and of font requests (by a key built from the Font), and
 * every call into it happens under its one mutex, which ShapeText holds for its whole run.
 */
#include "metafile/MetafileText.h"

#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace tolvane::pictures::metafile {

namespace {

// One cached glyph. The advance is in ems, so 1024 font units in a 2048-unit face give 0.5, and
// the outline is already emboldened and slanted when the cache key asks for it.
struct Glyph {
    QPainterPath outline;  // em units, y down
    double advance = 0;
};

// Em-unit metrics. These defaults stay when the face has neither a usable OS/2 table nor hhea
// ascender and descender values.
struct Metrics {
    double ascent = 0.9, descent = 0.2, averageWidth = 0.5;
    double underlinePosition = 0.1, underlineThickness = 0.05;
    double strikeOutPosition = 0.25, strikeOutThickness = 0.05;
};

// One font file opened with FreeType, with the outlines read so far.
struct Face {
    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
    FT_Face face = nullptr;
    QString family;
    Metrics metrics;
    // Set in open only when no Unicode character map could be selected and the Microsoft symbol
    // map could be.
    bool symbolMap = false;  // only a Microsoft symbol character map
    // The glyphs sit at the codes of the Symbol font's own encoding (α at
    // "a"), whatever the character map calls them: a real Symbol font, or
    // a stand-in that keeps them so under Unicode codes.
    bool symbolEncoded = false;
    // Key layout: the glyph index in the low 32 bits, bit 32 for synthetic bold and bit 33 for
    // synthetic italic. Index 5 drawn bold is therefore 5 | 1 << 32, a separate entry from the
    // plain glyph 5.
    std::unordered_map<std::uint64_t, Glyph> glyphs;  // glyph | bold << 32 | italic << 33
};

// A font request and the faces that answer it, best first. The fallbacks
// are looked up only when the first face lacks a character.
struct Match {
    Match() = default;
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;
    ~Match() {
        if (pattern) FcPatternDestroy(pattern);
    }
    // Null when fontconfig finds nothing or the file fails to open. The faces are owned by
    // FontLibrary::faces_; a Match only points at them.
    Face* primary = nullptr;
    bool syntheticBold = false;
    bool syntheticItalic = false;
    // Guards the lazy FcFontSort in FontLibrary::fallbacks, so it runs at most once per Match even
    // when it finds nothing.
    bool fallbacksLoaded = false;
    std::vector<Face*> fallbacks;
    FcPattern* pattern = nullptr;  // the request, kept for the fallback search
};

// The user pointer handed to FT_Outline_Decompose; `scale` is 1 / units per em, which turns font
// units into ems.
struct OutlineSink {
    QPainterPath* path;
    double scale;
};

// FreeType's y axis points up and QPainterPath's points down, hence the negation. In a 2048-unit
// face, (1024, 1434) becomes (0.5, -0.70).
QPointF ToPoint(const FT_Vector* v, double scale) {
    return QPointF(static_cast<double>(v->x) * scale, -static_cast<double>(v->y) * scale);
}

// Each callback returns 0, which tells FT_Outline_Decompose to carry on.
int MoveTo(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path->moveTo(ToPoint(to, sink->scale));
    return 0;
}
int LineTo(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path->lineTo(ToPoint(to, sink->scale));
    return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path->quadTo(ToPoint(control, sink->scale), ToPoint(to, sink->scale));
    return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path->cubicTo(ToPoint(c1, sink->scale), ToPoint(c2, sink->scale),
                        ToPoint(to, sink->scale));
    return 0;
}

// All FreeType and fontconfig work goes through this one object under one
// lock: neither library may be used from two threads at once on the same
// objects, and the batch run loads pictures in parallel.
class FontLibrary {
  public:
    // A function-local static, so its construction is thread-safe and it lives until the program
    // exits.
    static FontLibrary& Instance() {
        static FontLibrary library;
        return library;
    }
    // Callers must hold this lock across every other member call and while they use the references
    // those calls return.
    std::mutex& mutex() { return mutex_; }

    // `substitute`: the face to ask for instead of the font's own (the text
    // has been turned into Unicode for it).
    Match& match(const Font& font, const QString& substitute) {
        // Any non-empty substitute means the text has been converted to Unicode for that face.
        const bool symbol = !substitute.isEmpty();
        // Zero or a negative weight means normal (400). The key keeps only the hundreds, so 700
        // and 750 share one cached Match built from whichever request came first.
        const int weight = font.weight <= 0 ? 400 : std::clamp(font.weight, 1, 1000);
        // The face name is lowercased but not trimmed, and the mask keeps the family nibble and
        // the two pitch bits of pitchAndFamily.
        const QString key = font.face.toLower() + QLatin1Char('|') + QString::number(weight / 100) +
                            QLatin1Char('|') + QString::number(font.italic ? 1 : 0) +
                            QLatin1Char('|') + QString::number(font.pitchAndFamily & 0xF3) +
                            QLatin1Char('|') + substitute;
        auto found = matches_.find(key);
        if (found != matches_.end()) return *found->second;

        auto match = std::make_unique<Match>();
        FcPattern* pattern = FcPatternCreate();
        QString face = font.face.trimmed();
        // A substitute replaces the requested face name entirely.
        if (symbol) face = substitute;
        if (!face.isEmpty()) {
            FcPatternAddString(pattern, FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(face.toUtf8().constData()));
        }
        // The pitch bits give monospace, and a family nibble, when present, overrides them. The
        // generic family is added after the named one, so fontconfig ranks it lower.
        const char* generic = nullptr;
        if ((font.pitchAndFamily & 3) == 1) generic = "monospace";
        switch (font.pitchAndFamily & 0xF0) {
            case 0x10:
                generic = "serif";
                break;
            case 0x20:
                generic = "sans-serif";
                break;
            case 0x30:
                generic = "monospace";
                break;
            default:
                break;
        }
        // For a substitute, the generic family depends only on which substitute it is; the font's
        // own pitch and family are ignored.
        if (symbol) generic = substitute == QLatin1String(kSymbolFace) ? "serif" : "sans-serif";
        if (generic) {
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
        }
        // The request uses the 1–1000 OpenType scale, and fontconfig has its own weight scale,
        // hence the conversion.
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
        FcPatternAddInteger(pattern, FC_SLANT, font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // Config and default substitution must run before FcFontMatch. The substituted pattern is
        // also kept for FcFontSort when fallbacks are needed.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        match->pattern = pattern;

        FcResult result = FcResultNoMatch;
        // No match leaves primary null, and the Match is still cached, so the same failing request
        // is not searched again.
        if (FcPattern* best = FcFontMatch(nullptr, pattern, &result)) {
            match->primary = open(best);
            int slant = FC_SLANT_ROMAN, matchedWeight = FC_WEIGHT_REGULAR;
            FcPatternGetInteger(best, FC_SLANT, 0, &slant);
            FcPatternGetInteger(best, FC_WEIGHT, 0, &matchedWeight);
            // Slanting is synthesized only when the matched face is upright. Bolding is
            // synthesized only when a weight of 600 or more met a face lighter than demibold.
            match->syntheticItalic = font.italic && slant == FC_SLANT_ROMAN;
            match->syntheticBold = weight >= 600 && matchedWeight < FC_WEIGHT_DEMIBOLD;
            FcPatternDestroy(best);
        }
        // The reference is taken before the move; the object sits behind a unique_ptr, so its
        // address stays valid inside the map.
        Match& stored = *match;
        matches_.emplace(key, std::move(match));
        return stored;
    }

    // The fallback faces, in fontconfig's order of preference.
    const std::vector<Face*>& fallbacks(Match& match) {
        if (match.fallbacksLoaded) return match.fallbacks;
        match.fallbacksLoaded = true;
        FcResult result = FcResultNoMatch;
        FcFontSet* set = FcFontSort(nullptr, match.pattern, FcTrue, nullptr, &result);
        if (!set) return match.fallbacks;
        for (int i = 0; i < set->nfont && match.fallbacks.size() < 24; ++i) {
            if (Face* face = open(set->fonts[i]); face && face != match.primary) {
                match.fallbacks.push_back(face);
            }
        }
        FcFontSetDestroy(set);
        return match.fallbacks;
    }

    // The outline of one glyph (cached), in em units.
    const Glyph& glyph(Face& face, FT_UInt index, bool bold, bool italic) {
        // See the layout described at Face::glyphs. A failed FT_Load_Glyph still caches an empty
        // glyph with zero advance, so it is not retried.
        const std::uint64_t key =
            index | (std::uint64_t{bold} << 32) | (std::uint64_t{italic} << 33);
        auto found = face.glyphs.find(key);
        if (found != face.glyphs.end()) return found->second;
        Glyph glyph;
        // Faces that report no units per em are treated as 2048-unit faces.
        const double units = face.face->units_per_EM > 0 ? face.face->units_per_EM : 2048;
        // NO_SCALE leaves coordinates in font units, so dividing by `units` gives ems. Hinting,
        // bitmaps and any face transform are kept out so that the cached outline depends only on
        // the glyph.
        if (FT_Load_Glyph(face.face, index,
                          FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING |
                              FT_LOAD_IGNORE_TRANSFORM) == 0) {
            FT_GlyphSlot slot = face.face->glyph;
            glyph.advance = static_cast<double>(slot->metrics.horiAdvance) / units;
            if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
                if (bold) {
                    // The emboldening strength is 1/24 em. In a 2048-unit face that is 85 units
                    // (integer truncation), and the advance grows by 85 / 2048 ≈ 0.0415 em.
                    const FT_Pos strength = static_cast<FT_Pos>(units / 24);
                    FT_Outline_Embolden(&slot->outline, strength);
                    glyph.advance += static_cast<double>(strength) / units;
                }
                FT_Outline_Funcs funcs{};
                funcs.move_to = MoveTo;
                funcs.line_to = LineTo;
                funcs.conic_to = ConicTo;
                funcs.cubic_to = CubicTo;
                OutlineSink sink{&glyph.outline, 1.0 / units};
                FT_Outline_Decompose(&slot->outline, &funcs, &sink);
                // Closes the last contour; the winding fill rule keeps overlapping contours and
                // emboldened outlines filled rather than showing holes.
                glyph.outline.closeSubpath();
                glyph.outline.setFillRule(Qt::WindingFill);
                if (italic) {
                    // The shear is x' = x − 0.2·y. With y pointing down, a point 0.7 em above the
                    // baseline (y = −0.7) moves 0.14 em to the right, and the baseline itself
                    // stays put.
                    glyph.outline = QTransform(1, 0, -0.2, 1, 0, 0).map(glyph.outline);
                }
            }
        }
        // References into an unordered_map stay valid across rehashing, so the returned glyph
        // remains usable while later glyphs are added.
        return face.glyphs.emplace(key, std::move(glyph)).first->second;
    }

    // The glyph of one character: `code` is its Unicode, `raw` the code the
    // text gives (of the Symbol font's encoding for Symbol text). A font
    // that keeps the Symbol encoding is asked for the raw code of Symbol
    // text, never for the Unicode one (× is 0xD7, which such a font has as
    // its dot operator); it is not asked for other text beyond 0xFF.
    FT_UInt glyphIndex(const Face& face, char32_t code, char32_t raw, bool symbolText) const {
        // Symbol text asks a Symbol-encoded face for its raw code, never for the Unicode character
        // it stands for.
        if (face.symbolEncoded && symbolText) code = raw;
        // A symbol-map face holds its glyphs at 0xF000 plus the code. Both 0x61 and 0xF061 become
        // c = 0x61; the lookup tries 0xF061 first and then 0x61. Anything else above 0xFF returns
        // 0.
        if (face.symbolMap) {
            const char32_t c = code >= 0xF020 && code <= 0xF0FF ? code & 0xFF : code;
            if (c > 0xFF) return 0;
            if (FT_UInt g = FT_Get_Char_Index(face.face, 0xF000 | c); g) return g;
            return FT_Get_Char_Index(face.face, c);
        }
        // A Symbol-encoded face with a Unicode map wants the plain byte, so codes in the
        // 0xF020–0xF0FF range are folded down to it.
        if (face.symbolEncoded && symbolText && code >= 0xF020 && code <= 0xF0FF) code &= 0xFF;
        return FT_Get_Char_Index(face.face, code);
    }

  private:
    // If FreeType fails to initialize, library_ stays null. Every open call then returns null, so
    // every Match ends up with no primary face and text is shaped as gaps.
    FontLibrary() {
        FcInit();
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }
    // Matches point into faces_, and each Face calls FT_Done_Face, so both are cleared before the
    // FreeType library is released.
    ~FontLibrary() {
        matches_.clear();
        faces_.clear();
        if (library_) FT_Done_FreeType(library_);
    }

    // The cache key is the file path plus the face index. A file that fails to open is cached as
    // null, so later requests return null at once instead of retrying.
    Face* open(FcPattern* found) {
        FcChar8* file = nullptr;
        int index = 0;
        if (!library_ || FcPatternGetString(found, FC_FILE, 0, &file) != FcResultMatch) {
            return nullptr;
        }
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        const std::string key =
            reinterpret_cast<const char*>(file) + std::string("#") + std::to_string(index);
        auto existing = faces_.find(key);
        if (existing != faces_.end()) return existing->second.get();

        auto face = std::make_unique<Face>();
        if (FT_New_Face(library_, reinterpret_cast<const char*>(file), index, &face->face) != 0) {
            face->face = nullptr;
            faces_.emplace(key, nullptr);
            return nullptr;
        }
        FcChar8* family = nullptr;
        if (FcPatternGetString(found, FC_FAMILY, 0, &family) == FcResultMatch) {
            face->family = QString::fromUtf8(reinterpret_cast<const char*>(family));
        }
        FT_Face f = face->face;
        // A Unicode map is preferred; symbolMap is only tried when that fails.
        if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0) {
            face->symbolMap = FT_Select_Charmap(f, FT_ENCODING_MS_SYMBOL) == 0;
        }
        face->symbolEncoded = face->symbolMap;
        // A face with a Unicode map still counts as Symbol-encoded when its glyph at 'a' is named
        // "alpha".
        if (!face->symbolEncoded && FT_HAS_GLYPH_NAMES(f)) {
            char name[16] = {};
            const FT_UInt a = FT_Get_Char_Index(f, 'a');
            face->symbolEncoded = a != 0 && FT_Get_Glyph_Name(f, a, name, sizeof name) == 0 &&
                                  std::strcmp(name, "alpha") == 0;
        }
        const double units = f->units_per_EM > 0 ? f->units_per_EM : 2048;
        Metrics& m = face->metrics;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
        // FreeType reports a missing OS/2 table as version 0xFFFF. Without a usable table, the
        // hhea ascender and descender are used, and the average width and strike-out defaults
        // stay.
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            m.ascent = os2->usWinAscent / units;
            m.descent = os2->usWinDescent / units;
            if (os2->xAvgCharWidth > 0) m.averageWidth = os2->xAvgCharWidth / units;
            if (os2->yStrikeoutSize > 0) {
                m.strikeOutPosition = os2->yStrikeoutPosition / units;
                m.strikeOutThickness = os2->yStrikeoutSize / units;
            }
        } else if (f->ascender - f->descender > 0) {
            m.ascent = f->ascender / units;
            m.descent = -f->descender / units;
        }
        if (f->underline_thickness > 0) {
            // FreeType gives the underline position as negative below the baseline; it is negated
            // here so that, in y-down ems, a positive value lies below the baseline.
            m.underlinePosition = -f->underline_position / units;
            m.underlineThickness = f->underline_thickness / units;
        }
        Face* raw = face.get();
        faces_.emplace(key, std::move(face));
        return raw;
    }

    std::mutex mutex_;
    FT_Library library_ = nullptr;
    std::map<std::string, std::unique_ptr<Face>> faces_;
    std::map<QString, std::unique_ptr<Match>> matches_;
};

// The Symbol font's encoding from 0x20 to 0xFF (0 where it has no character).
constexpr char16_t kSymbolTable[224] = {
    // 0x20
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
    0x002C, 0x2212, 0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F,
    // 0x40
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A,
    0x039B, 0x039C, 0x039D, 0x039F,
    // 0x50
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
    0x2234, 0x005D, 0x22A5, 0x005F,
    // 0x60
    0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA,
    0x03BB, 0x03BC, 0x03BD, 0x03BF,
    // 0x70
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B,
    0x007C, 0x007D, 0x223C, 0,
    // 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
    0x2190, 0x2191, 0x2192, 0x2193,
    // 0xB0
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5,
    // 0xC0
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284,
    0x2282, 0x2286, 0x2208, 0x2209,
    // 0xD0
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4,
    0x21D0, 0x21D1, 0x21D2, 0x21D3,
    // 0xE0
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
    0x23A7, 0x23A8, 0x23A9, 0x23AA,
    // 0xF0
    0, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6,
    0x23AB, 0x23AC, 0x23AD, 0};

// The Wingdings encoding from 0x20 to 0xFF, as the nearest character of
// the Basic Multilingual Plane that common fonts (DejaVu Sans among them)
// draw; 0 where there is none that means the same (the pictograms that only
// the emoji planes hold).
constexpr char16_t kWingdingsTable[224] = {
    // 0x20
    0x0020, 0x270F, 0x2702, 0x2701, 0, 0, 0, 0, 0x260E, 0x2706, 0x2709, 0x2709, 0, 0, 0, 0,
    // 0x30
    0, 0, 0, 0, 0, 0, 0x231B, 0x2328, 0, 0, 0, 0, 0, 0, 0x2707, 0x270D,
    // 0x40
    0x270D, 0x270C, 0, 0, 0, 0x261C, 0x261E, 0x261D, 0x261F, 0x270B, 0x263A, 0, 0x2639, 0, 0x2620,
    0x2690,
    // 0x50
    0x2691, 0x2708, 0x263C, 0, 0x2744, 0x271D, 0x271E, 0x2719, 0x2720, 0x2721, 0x262A, 0x262F,
    0x0950, 0x2638, 0x2648, 0x2649,
    // 0x60
    0x264A, 0x264B, 0x264C, 0x264D, 0x264E, 0x264F, 0x2650, 0x2651, 0x2652, 0x2653, 0x0026, 0x0026,
    0x25CF, 0x274D, 0x25A0, 0x25A1,
    // 0x70
    0x25A1, 0x2751, 0x2752, 0x2B27, 0x29EB, 0x25C6, 0x2756, 0x2B25, 0x2327, 0x2353, 0x2318, 0x2740,
    0x273F, 0x275D, 0x275E, 0,
    // 0x80
    0x24EA, 0x2460, 0x2461, 0x2462, 0x2463, 0x2464, 0x2465, 0x2466, 0x2467, 0x2468, 0x2469, 0x24FF,
    0x2776, 0x2777, 0x2778, 0x2779,
    // 0x90
    0x277A, 0x277B, 0x277C, 0x277D, 0x277E, 0x277F, 0x2619, 0x2619, 0x2767, 0x2767, 0x2619, 0x2619,
    0x2767, 0x2767, 0x00B7, 0x2022,
    // 0xA0
    0x25AA, 0x25CB, 0x25CB, 0x25EF, 0x25C9, 0x25CE, 0x274D, 0x25AA, 0x25FB, 0x2726, 0x2726, 0x2605,
    0x2736, 0x2734, 0x2739, 0x2735,
    // 0xB0
    0x2316, 0x2316, 0x27E1, 0x2311, 0x2370, 0x272A, 0x2730, 0x25F7, 0x25F6, 0x25F5, 0x25F4, 0x25F7,
    0x25F6, 0x25F5, 0x25F4, 0x25F7,
    // 0xC0
    0x25F6, 0x25F5, 0x25F4, 0x21B2, 0x21B3, 0x21B0, 0x21B1, 0x21B6, 0x21B7, 0x2936, 0x2937, 0, 0, 0,
    0, 0,
    // 0xD0
    0, 0, 0, 0, 0, 0x232B, 0x2326, 0x25C4, 0x27A2, 0x25B2, 0x25BC, 0x2190, 0x2192, 0x2191, 0x2193,
    0x2190,
    // 0xE0
    0x2192, 0x2191, 0x2193, 0x2196, 0x2197, 0x2199, 0x2198, 0x2190, 0x2192, 0x2191, 0x2193, 0x2196,
    0x2197, 0x2199, 0x2198, 0x21E6,
    // 0xF0
    0x21E8, 0x21E7, 0x21E9, 0x2B04, 0x21F3, 0x2B00, 0x2B01, 0x2B03, 0x2B02, 0x25AD, 0x25AB, 0x2717,
    0x2714, 0x2612, 0x2611, 0};

// Windows-1252 from 0x80 to 0x9F, for builds without the system's code pages.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Maps a GDI charset number to a codec name QStringDecoder may know. Charsets not listed, the
// symbol charset among them, return null and get the built-in Windows-1252 decoding.
const char* CodePageOf(int charset) {
    switch (charset) {
        case 77:
            return "macintosh";
        case 128:
            return "Shift_JIS";
        case 129:
            return "windows-949";
        case 130:
            return "johab";
        case 134:
            return "GBK";
        case 136:
            return "Big5";
        case 161:
            return "windows-1253";
        case 162:
            return "windows-1254";
        case 163:
            return "windows-1258";
        case 177:
            return "windows-1255";
        case 178:
            return "windows-1256";
        case 186:
            return "windows-1257";
        case 204:
            return "windows-1251";
        case 222:
            return "windows-874";
        case 238:
            return "windows-1250";
        case 255:
            return "IBM437";
        default:
            return nullptr;  // ANSI, DEFAULT and the rest: Windows-1252
    }
}

}  // namespace

// The face name is compared after trimming and without regard to case. A symbol charset on any
// face not named here counts as Other.
SymbolEncoding SymbolEncodingOf(const Font& font) {
    const QString face = font.face.trimmed();
    const auto is = [&face](const char* name) {
        return face.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is(kSymbolFace)) return SymbolEncoding::Symbol;
    if (is("Wingdings")) return SymbolEncoding::Wingdings;
    if (is("Webdings") || is("Wingdings 2") || is("Wingdings 3") ||
        font.charset == gdi::kSymbolCharset) {
        return SymbolEncoding::Other;
    }
    return SymbolEncoding::None;
}

// Accepts both the private-use form 0xF020–0xF0FF and the plain 0x20–0xFF. For example, 0xF041
// becomes 0x41, which reads entry 0x21 of the table. Codes outside both ranges, and table entries
// with no equivalent, give 0, which ShapeText treats as a blank.
char16_t WingdingsToUnicode(char16_t code) {
    if (code >= 0xF020 && code <= 0xF0FF) code = static_cast<char16_t>(code - 0xF000);
    if (code < 0x20 || code > 0xFF) return 0;
    return kWingdingsTable[code - 0x20];
}

// Unlike the Wingdings mapping, a code without an entry comes back unchanged rather than as 0.
char16_t SymbolToUnicode(char16_t code) {
    if (code >= 0xF020 && code <= 0xF0FF) code = static_cast<char16_t>(code - 0xF000);
    if (code < 0x20 || code > 0xFF) return code;
    const char16_t mapped = kSymbolTable[code - 0x20];
    return mapped ? mapped : code;
}

// Symbol-charset bytes become Latin-1 characters, so each raw code survives for SymbolToUnicode. A
// codec that is missing or reports an error falls through to the byte-by-byte Windows-1252
// decoding of the whole buffer.
QString DecodeText(const QByteArray& bytes, int charset) {
    if (charset == gdi::kSymbolCharset) return QString::fromLatin1(bytes);
    if (const char* name = CodePageOf(charset)) {
        QStringDecoder decoder(name);
        if (decoder.isValid()) {
            QString text = decoder.decode(bytes);
            if (!decoder.hasError()) return text;
        }
    }
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Only 0x80–0x9F need the table; every other byte is taken as the Latin-1 code point of
        // the same value.
        text.append(QChar(byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80]
                                                      : static_cast<char16_t>(byte)));
    }
    return text;
}

// `advances` comes in with one entry per byte and leaves with one per UTF-16 unit, or empty. Each
// decoded character takes the advances of all bytes consumed since the previous one. For a
// Shift_JIS pair with advances 5 and 5, the lead byte yields nothing (pending 5), and the trail
// byte yields one character with advance 10.
QString DecodeText(const QByteArray& bytes, int charset, std::vector<double>& advances) {
    const char* name = charset == gdi::kSymbolCharset ? nullptr : CodePageOf(charset);
    QStringDecoder decoder;
    if (name) decoder = QStringDecoder(name);
    // Advances are kept on this path only if the text still has one character per byte; otherwise
    // they no longer line up with the text and are cleared.
    if (advances.empty() || !name || !decoder.isValid()) {
        // Single-byte code pages: one character a byte.
        QString text = DecodeText(bytes, charset);
        if (text.size() == bytes.size()) return text;
        advances.clear();
        return text;
    }
    QString text;
    std::vector<double> perUnit;
    double pending = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        pending += static_cast<std::size_t>(i) < advances.size()
                       ? advances[static_cast<std::size_t>(i)]
                       : 0.0;
        const QString part = decoder.decode(QByteArrayView(bytes.constData() + i, 1));
        for (qsizetype k = 0; k < part.size(); ++k) {
            // A character that decodes to a surrogate pair puts its whole advance on the first
            // unit and 0 on the second.
            perUnit.push_back(k == 0 ? pending : 0.0);
        }
        if (!part.isEmpty()) pending = 0;
        text += part;
    }
    // Advances of trailing bytes that never completed a character are added to the last unit.
    if (!perUnit.empty()) perUnit.back() += pending;
    advances = std::move(perUnit);
    return text;
}

// `glyphIndices` means each UTF-16 unit is a glyph number of the requested font rather than a
// character. The library lock is held for the whole call, including the glyph cache lookups.
ShapedText ShapeText(const Font& font, const QString& text, bool glyphIndices) {
    FontLibrary& library = FontLibrary::Instance();
    const std::lock_guard lock(library.mutex());
    const SymbolEncoding encoding = SymbolEncodingOf(font);
    // The Symbol font's text always goes through Unicode (fontconfig offers
    // metric-compatible stand-ins under its name). Other symbol fonts are
    // used as they are when installed; if not, Wingdings text is turned
    // into Unicode for a font with the dingbats, and text of the rest is
    // left blank: any substitute would show plain letters instead.
    const bool symbol = encoding == SymbolEncoding::Symbol;
    bool wingdings = false;  // Wingdings text turned into Unicode
    bool blank = false;
    // Symbol text always asks for the Symbol face name as a substitute. Every other font first
    // asks for its own face.
    Match* chosen = &library.match(font, symbol ? QString::fromLatin1(kSymbolFace) : QString());
    if (encoding == SymbolEncoding::Wingdings || encoding == SymbolEncoding::Other) {
        // A symbol font counts as installed only when fontconfig's best face carries exactly the
        // requested family name.
        const bool installed =
            chosen->primary &&
            chosen->primary->family.compare(font.face.trimmed(), Qt::CaseInsensitive) == 0;
        if (!installed && encoding == SymbolEncoding::Wingdings) {
            chosen = &library.match(font, QString::fromLatin1(kDingbatsFace));
            wingdings = true;
        }
        blank = !installed && encoding == SymbolEncoding::Other;
    }
    Match& match = *chosen;

    ShapedText shaped;
    if (Face* primary = match.primary) {
        const Metrics& m = primary->metrics;
        shaped.ascent = m.ascent;
        shaped.descent = m.descent;
        shaped.averageWidth = m.averageWidth;
        shaped.underlinePosition = m.underlinePosition;
        shaped.underlineThickness = m.underlineThickness;
        shaped.strikeOutPosition = m.strikeOutPosition;
        shaped.strikeOutThickness = m.strikeOutThickness;
    }
    // Glyph numbers only mean something in the very font they were taken
    // from; a substitute would show other letters, so they stay blank.
    const bool sameFont =
        match.primary && match.primary->family.compare(font.face, Qt::CaseInsensitive) == 0;

    const qsizetype n = text.size();
    // One slot per UTF-16 unit. The second half of a surrogate pair keeps an empty outline and a
    // zero advance.
    shaped.outlines.resize(static_cast<std::size_t>(n));
    shaped.advances.resize(static_cast<std::size_t>(n), 0.0);
    for (qsizetype i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(i);
        char32_t code = text.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
        } else if (QChar::isLowSurrogate(code) && i > 0 && text.at(i - 1).isHighSurrogate()) {
            continue;  // the second half of a pair drawn with the first
        }
        const char32_t raw = code;
        if (symbol) code = SymbolToUnicode(static_cast<char16_t>(code));
        if (wingdings) code = WingdingsToUnicode(static_cast<char16_t>(code));
        // Blanked characters still take the average width, so the characters after them keep their
        // places.
        if (blank || (wingdings && code == 0)) {
            shaped.advances[index] = shaped.averageWidth;
            continue;
        }
        if (glyphIndices) {
            if (sameFont) {
                const Glyph& g =
                    library.glyph(*match.primary, code, match.syntheticBold, match.syntheticItalic);
                shaped.outlines[index] = g.outline;
                shaped.advances[index] = g.advance;
            } else {
                shaped.advances[index] = shaped.averageWidth;
            }
            continue;
        }
        // Control characters take no space and draw nothing.
        if (code < 0x20) {
            shaped.advances[index] = 0;
            continue;
        }
        Face* face = match.primary;
        FT_UInt glyph = face ? library.glyphIndex(*face, code, raw, symbol) : 0;
        // The fallback faces are loaded only at the first character the primary face lacks.
        if (glyph == 0 && face) {
            for (Face* fallback : library.fallbacks(match)) {
                // A font of the Symbol encoding stands in for Symbol text
                // only: it would show other text as Greek.
                if (fallback->symbolEncoded && !symbol) continue;
                if (FT_UInt g = library.glyphIndex(*fallback, code, raw, symbol); g != 0) {
                    face = fallback;
                    glyph = g;
                    break;
                }
            }
        }
        // A character no face has becomes an empty gap of the average width.
        if (glyph == 0 || !face) {
            shaped.advances[index] = shaped.averageWidth;
            continue;
        }
        // The synthetic bold and italic decided for the primary face are applied to a fallback
        // face too.
        const Glyph& g = library.glyph(*face, glyph, match.syntheticBold, match.syntheticItalic);
        shaped.outlines[index] = g.outline;
        shaped.advances[index] = g.advance;
    }
    return shaped;
}

}  // namespace tolvane::pictures::metafile
