#pragma once

// Text of metafiles: the fonts a metafile asks for, matched through
// fontconfig and read with FreeType as outlines (so that text needs no
// window system and can be drawn from any thread), and the character sets
// of 8-bit text. Used by the player and the readers beside it.

#include <QByteArray>
#include <QPainterPath>
#include <QString>
#include <vector>

#include "metafile/MetafilePlayer.h"

namespace tolvane::pictures::metafile {

/// A string in a font, in units of the font's em: y grows downwards and the
/// baseline is at 0.
struct ShapedText {
    std::vector<QPainterPath> outlines;  // one per character, placed at x = 0
    std::vector<double> advances;
    double ascent = 0.9;   // above the baseline
    double descent = 0.2;  // below the baseline
    double averageWidth = 0.5;
    double underlinePosition = 0.1;  // below the baseline
    double underlineThickness = 0.05;
    double strikeOutPosition = 0.25;  // above the baseline
    double strikeOutThickness = 0.05;
    /// Ascent plus descent: the cell height that a positive LOGFONT height
    /// gives.
    double cellHeight() const { return ascent + descent; }
};

/// Lays out `text` in the font the LOGFONT describes (or the nearest one
/// installed). Characters no installed font has are left empty but keep an
/// advance. `glyphIndices`: the text holds glyph numbers of the font rather
/// than characters (ETO_GLYPH_INDEX).
ShapedText ShapeText(const Font& font, const QString& text, bool glyphIndices);

/// 8-bit text in the code page of a LOGFONT character set.
QString DecodeText(const QByteArray& bytes, int charset);

/// The same for text whose advances are given per byte: `advances` becomes
/// one per UTF-16 unit of the result (a character of two bytes takes the
/// sum of both; the second half of a surrogate pair takes none).
QString DecodeText(const QByteArray& bytes, int charset, std::vector<double>& advances);

/// The face asked for in place of a Symbol font, and in place of a
/// Wingdings font that is not installed (DejaVu Sans has the dingbats).
inline constexpr char kSymbolFace[] = "Symbol";
inline constexpr char kDingbatsFace[] = "DejaVu Sans";

/// How the characters of a font are encoded: as text, or as the symbols of
/// the Symbol font, of Wingdings, or of another symbol font (Webdings,
/// Wingdings 2 and 3, and any font of the symbol character set).
enum class SymbolEncoding { None, Symbol, Wingdings, Other };
SymbolEncoding SymbolEncodingOf(const Font& font);

/// Unicode for one character of the Wingdings encoding (its private-use
/// form 0xF020 to 0xF0FF too); 0 where Unicode's plane of common characters
/// has nothing that means the same.
char16_t WingdingsToUnicode(char16_t code);

/// Unicode for one character of the Symbol font's encoding.
char16_t SymbolToUnicode(char16_t code);

}  // namespace tolvane::pictures::metafile
