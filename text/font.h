// Bitmap text in the screen buffer: the English 8x16 font, glyph painting, aligned and
// formatted strings. Bytes below 0x80 are English characters; a byte of 0x80 or more starts a
// two-byte Hangul code, composed into a 16x16 glyph (text/hangul.h).
//
// Glyph rows: an 8-pixel row is one byte, a 16-pixel row a little-endian word; bit k is the
// k-th pixel from the left. default.fnt stores bit 7 leftmost and is mirrored on load.
#pragma once

#include <cstdint>

#include "image/byte_source.h"

namespace qrv {

inline constexpr int kEnglishFontBytes = 4096;  // 256 glyphs of 16 one-byte rows
inline constexpr int kGlyphRows = 16;

// Alignment of DrawText at x; any other value acts like kAlignLeft.
inline constexpr int kAlignLeft = 0;    // the text starts at x
inline constexpr int kAlignRight = 1;   // the text ends at x
inline constexpr int kAlignCentre = 2;  // the text is centred on x

inline constexpr std::uint16_t kDefaultTextColour = 31710;  // (30,30,30)

// LoadFont results.
inline constexpr std::int16_t kFontLoaded = 0;
inline constexpr std::int16_t kFontCannotOpen = -1;  // cannot be opened or read
inline constexpr std::int16_t kFontNoMemory = -2;

// hangul 0: loads the English font (4096 bytes, mirrored). Otherwise: loads the three Hangul
// glyph sets (11008 bytes, unchanged). A file shorter than that leaves the glyphs it does not
// reach blank and still loads; an unreadable file (a directory, say) returns -1 and changes
// nothing. -2: no memory for the English font, which is then unloaded.
std::int16_t LoadFont(const char* path, int hangul);
// The same load from the first bytes of `source` (a file or memory), with the same results: a
// source that is not valid, or a file read that fails, returns -1 and changes nothing.
std::int16_t LoadFont(const qrv::ByteSource& source, int hangul);

// The English font in memory form (bit 0 leftmost), or nullptr before the first load.
const std::uint8_t* EnglishFont();

// Paints a 16-row glyph with its top-left corner at (x, y). row_width 1: one-byte rows of 8
// pixels; otherwise two-byte rows of 16 pixels. Set bits get colour; clear bits get background,
// or stay as they are when background is 0. Pixels outside the screen storage are skipped.
// Library interface only: no program of ours calls it; text reaches it through DrawText.
void PaintGlyph(int x, int y, const std::uint8_t* bits, int row_width, std::uint16_t colour,
                std::uint16_t background);

// Draws a NUL-terminated string with its top edge at row y, aligned at x by mode. Before the
// English font is loaded, English characters take their 8 pixels but paint nothing.
void DrawText(int x, int y, int mode, std::uint16_t colour, std::uint16_t background,
              const char* text);

// printf-style text at (x, y), mode 0, colour 31710, transparent. The result is cut to 511
// characters.
void DrawTextF(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));
void DrawTextColourF(int x, int y, std::uint16_t colour, std::uint16_t background,
                     const char* format, ...) __attribute__((format(printf, 5, 6)));

// The drawn width in pixels: 8 per byte. Library interface only: no program of ours calls it.
int TextWidth(const char* text);

// Bit k of each byte moves to bit 7 - k. source and destination may be the same block.
void ReverseBits(const std::uint8_t* source, std::uint8_t* destination, int count);

// Library interface only: no program of ours calls MirrorNibbles, CombineGlyph or the mask pair;
// nothing in the library reads the mask pair either.

// Both 4-bit halves of each byte mirrored in place (bit 0 <-> 3, 1 <-> 2, 4 <-> 7, 5 <-> 6).
void MirrorNibbles(const std::uint8_t* source, std::uint8_t* destination, int count);

// copy non-zero: copies a 32-byte 16x16 glyph; copy 0: ORs it into destination.
void CombineGlyph(int copy, const std::uint8_t* source, std::uint8_t* destination);

// With a and b in 0..8: keeps value and (a << 16) | (mask(a) << 8) | mask(b), mask(n) = 2^n - 1.
void SetMaskPair(int a, int b, int value);
std::uint32_t MaskPairValue();
std::uint32_t MaskPairMasks();

}  // namespace qrv
