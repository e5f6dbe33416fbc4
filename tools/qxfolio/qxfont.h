#ifndef QX_TOOLS_QXFOLIO_QXFONT_H
#define QX_TOOLS_QXFOLIO_QXFONT_H

// A small bitmap font for text in the report figure, so the figure needs no
// font files or text library.

namespace qxcli {

constexpr int kGlyphWidth = 5;    // pixels per row (bit 4 is the leftmost)
constexpr int kGlyphHeight = 9;   // rows, the baseline under row 6
constexpr int kGlyphAdvance = 6;  // glyph width plus one column of space

/// The kGlyphHeight rows of `c`; characters outside printable ASCII show as '?'.
const unsigned char* glyphRows(char c);

}  // namespace qxcli

#endif
