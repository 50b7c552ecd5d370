// A TrueType font whose glyphs draw nothing (not installed).
#ifndef ARDUX_GLYPHLESS_FONT_H
#define ARDUX_GLYPHLESS_FONT_H

#include <string>

namespace ardux_format {

// Units per em of the font, and the advance, ascent and descent of its one
// drawing glyph (glyph 1; glyph 0 is .notdef), in those units.
constexpr int kGlyphlessUnitsPerEm = 1000;
constexpr int kGlyphlessAdvance = 500;
constexpr int kGlyphlessAscent = 800;
constexpr int kGlyphlessDescent = -200;

// The font file: two empty glyphs and the tables a TrueType reader needs.
const std::string& glyphlessFont();

}  // namespace ardux_format

#endif  // ARDUX_GLYPHLESS_FONT_H
