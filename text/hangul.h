// Hangul syllable composition: a two-byte Johab code is split into its initial consonant,
// medial vowel and final consonant; each present part picks the glyph set that fits the rest of
// the syllable, and the chosen glyphs are overlaid into one 16x16 glyph.
//
// The glyph sets are static and all zero until LoadFont (text/font.h) reads a Hangul font
// file, which is the three tables below back to back: 11008 bytes, used as stored.
//
// Library interface only: no program of ours calls these or loads a Hangul font: composition runs
// only when DrawText meets a byte of 0x80 or more, and our programs draw ASCII text alone.
#pragma once

#include <cstdint>

namespace qrv {

inline constexpr int kHangulGlyphBytes = 32;  // 16 rows of a 16-bit little-endian word

inline constexpr int kInitialSets = 8;
inline constexpr int kInitialGlyphsPerSet = 19;
inline constexpr int kMedialSets = 4;
inline constexpr int kMedialGlyphsPerSet = 21;
inline constexpr int kFinalSets = 4;
inline constexpr int kFinalGlyphsPerSet = 27;

inline constexpr int kInitialSetBytes = kInitialGlyphsPerSet * kHangulGlyphBytes;  // 608
inline constexpr int kMedialSetBytes = kMedialGlyphsPerSet * kHangulGlyphBytes;    // 672
inline constexpr int kFinalSetBytes = kFinalGlyphsPerSet * kHangulGlyphBytes;      // 864

inline constexpr int kInitialGlyphSetsBytes = kInitialSets * kInitialSetBytes;  // 4864
inline constexpr int kMedialGlyphSetsBytes = kMedialSets * kMedialSetBytes;     // 2688
inline constexpr int kFinalGlyphSetsBytes = kFinalSets * kFinalSetBytes;        // 3456
inline constexpr int kHangulFontBytes =
    kInitialGlyphSetsBytes + kMedialGlyphSetsBytes + kFinalGlyphSetsBytes;  // 11008

extern std::uint8_t InitialGlyphSets[kInitialGlyphSetsBytes];
extern std::uint8_t MedialGlyphSets[kMedialGlyphSetsBytes];
extern std::uint8_t FinalGlyphSets[kFinalGlyphSetsBytes];

// The three 5-bit indices of a code, first byte high: bits 14..10, 9..5 and 4..0.
struct HangulIndices {
  int initial = 0;
  int medial = 0;
  int final = 0;
};
HangulIndices SplitHangul(int first, int second);

// Ordinals in the standard's order of letters; 0 means the part is absent.
struct HangulOrdinals {
  int initial = 0;  // 1..19: ㄱ ㄲ ㄴ ㄷ ㄸ ㄹ ㅁ ㅂ ㅃ ㅅ ㅆ ㅇ ㅈ ㅉ ㅊ ㅋ ㅌ ㅍ ㅎ
  int medial = 0;  // 1..21: ㅏ ㅐ ㅑ ㅒ ㅓ ㅔ ㅕ ㅖ ㅗ ㅘ ㅙ ㅚ ㅛ ㅜ ㅝ ㅞ ㅟ ㅠ ㅡ ㅢ ㅣ
  int final =
      0;  // 1..27: ㄱ ㄲ ㄳ ㄴ ㄵ ㄶ ㄷ ㄹ ㄺ ㄻ ㄼ ㄽ ㄾ ㄿ ㅀ ㅁ ㅂ ㅄ ㅅ ㅆ ㅇ ㅈ ㅊ ㅋ ㅌ ㅍ ㅎ
};
HangulOrdinals HangulOrdinalsOf(const HangulIndices& indices);

// The set each part is drawn from, by the ordinals of its neighbours.
int InitialSet(int medial_ordinal, bool has_final);
int MedialSet(int initial_ordinal, bool has_final);
int FinalSet(int medial_ordinal);

// Glyph `ordinal` (1-based) of `set` in its table; nullptr when either is out of range.
const std::uint8_t* InitialGlyph(int set, int ordinal);
const std::uint8_t* MedialGlyph(int set, int ordinal);
const std::uint8_t* FinalGlyph(int set, int ordinal);

// Composes the code (first, second) into the 32-byte `cell`: the first present part of
// initial, medial, final is copied, the later ones ORed in. A code with no part present leaves
// the cell as it was.
void ComposeHangul(int first, int second, std::uint8_t* cell);

}  // namespace qrv
