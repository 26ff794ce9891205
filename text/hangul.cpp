#include "text/hangul.h"

#include <cstring>

namespace qrv {

std::uint8_t InitialGlyphSets[kInitialGlyphSetsBytes];
std::uint8_t MedialGlyphSets[kMedialGlyphSetsBytes];
std::uint8_t FinalGlyphSets[kFinalGlyphSetsBytes];

namespace {

// 5-bit index of the code -> ordinal of the letter, 0 for the fill code and unused indices.
// The indices that the code leaves unused map as the table always has (kept for the same
// picture of such codes).
constexpr std::uint8_t kInitialOrdinal[32] = {
    8,   // 0  (unused) ㅂ
    0,   // 1  fill
    1,   // 2  ㄱ
    2,   // 3  ㄲ
    3,   // 4  ㄴ
    4,   // 5  ㄷ
    5,   // 6  ㄸ
    6,   // 7  ㄹ
    7,   // 8  ㅁ
    8,   // 9  ㅂ
    9,   // 10 ㅃ
    10,  // 11 ㅅ
    11,  // 12 ㅆ
    12,  // 13 ㅇ
    13,  // 14 ㅈ
    14,  // 15 ㅉ
    15,  // 16 ㅊ
    16,  // 17 ㅋ
    17,  // 18 ㅌ
    18,  // 19 ㅍ
    19,  // 20 ㅎ
    10,  // 21 (unused) ㅅ
    12,  // 22 (unused) ㅇ
    12,  // 23 (unused) ㅇ
    0,   // 24 (unused)
    0,   // 25 (unused)
    0,   // 26 (unused)
    0,   // 27 (unused)
    0,   // 28 (unused)
    0,   // 29 (unused)
    0,   // 30 (unused)
    0,   // 31 (unused)
};

constexpr std::uint8_t kMedialOrdinal[32] = {
    0,   // 0  (unused)
    0,   // 1  (unused)
    0,   // 2  fill
    1,   // 3  ㅏ
    2,   // 4  ㅐ
    3,   // 5  ㅑ
    4,   // 6  ㅒ
    5,   // 7  ㅓ
    0,   // 8  (unused)
    0,   // 9  (unused)
    6,   // 10 ㅔ
    7,   // 11 ㅕ
    8,   // 12 ㅖ
    9,   // 13 ㅗ
    10,  // 14 ㅘ
    11,  // 15 ㅙ
    0,   // 16 (unused)
    0,   // 17 (unused)
    12,  // 18 ㅚ
    13,  // 19 ㅛ
    14,  // 20 ㅜ
    15,  // 21 ㅝ
    16,  // 22 ㅞ
    17,  // 23 ㅟ
    0,   // 24 (unused)
    0,   // 25 (unused)
    18,  // 26 ㅠ
    19,  // 27 ㅡ
    20,  // 28 ㅢ
    21,  // 29 ㅣ
    1,   // 30 (unused) ㅏ
    2,   // 31 (unused) ㅐ
};

constexpr std::uint8_t kFinalOrdinal[32] = {
    0,   // 0  (unused)
    0,   // 1  fill
    1,   // 2  ㄱ
    2,   // 3  ㄲ
    3,   // 4  ㄳ
    4,   // 5  ㄴ
    5,   // 6  ㄵ
    6,   // 7  ㄶ
    7,   // 8  ㄷ
    8,   // 9  ㄹ
    9,   // 10 ㄺ
    10,  // 11 ㄻ
    11,  // 12 ㄼ
    12,  // 13 ㄽ
    13,  // 14 ㄾ
    14,  // 15 ㄿ
    15,  // 16 ㅀ
    16,  // 17 ㅁ
    0,   // 18 (unused)
    17,  // 19 ㅂ
    18,  // 20 ㅄ
    19,  // 21 ㅅ
    20,  // 22 ㅆ
    21,  // 23 ㅇ
    22,  // 24 ㅈ
    23,  // 25 ㅊ
    24,  // 26 ㅋ
    25,  // 27 ㅌ
    26,  // 28 ㅍ
    27,  // 29 ㅎ
    21,  // 30 (unused) ㅇ
    21,  // 31 (unused) ㅇ
};

constexpr int kMedialOrdinals = 22;  // 0 (no vowel) and 1..21

// Initial set by medial ordinal: {no final, with final}. The initial leans towards the shape of
// its vowel: beside a vertical one, above a horizontal one, in the corner of a combined one.
constexpr std::uint8_t kInitialSetByMedial[kMedialOrdinals][2] = {
    {0, 6},  // 0  no vowel
    {0, 5},  // 1  ㅏ
    {0, 5},  // 2  ㅐ
    {0, 5},  // 3  ㅑ
    {0, 5},  // 4  ㅒ
    {0, 5},  // 5  ㅓ
    {0, 5},  // 6  ㅔ
    {0, 5},  // 7  ㅕ
    {0, 5},  // 8  ㅖ
    {1, 6},  // 9  ㅗ
    {3, 7},  // 10 ㅘ
    {3, 7},  // 11 ㅙ
    {3, 7},  // 12 ㅚ
    {1, 6},  // 13 ㅛ
    {2, 6},  // 14 ㅜ
    {4, 7},  // 15 ㅝ
    {4, 7},  // 16 ㅞ
    {4, 7},  // 17 ㅟ
    {2, 6},  // 18 ㅠ
    {1, 6},  // 19 ㅡ
    {3, 7},  // 20 ㅢ
    {0, 5},  // 21 ㅣ
};

// Final set by medial ordinal: the final sits under a vowel of this width and shape.
constexpr std::uint8_t kFinalSetByMedial[kMedialOrdinals] = {
    0,  // 0  no vowel
    0,  // 1  ㅏ
    2,  // 2  ㅐ
    0,  // 3  ㅑ
    2,  // 4  ㅒ
    1,  // 5  ㅓ
    2,  // 6  ㅔ
    1,  // 7  ㅕ
    2,  // 8  ㅖ
    3,  // 9  ㅗ
    0,  // 10 ㅘ
    2,  // 11 ㅙ
    1,  // 12 ㅚ
    3,  // 13 ㅛ
    3,  // 14 ㅜ
    1,  // 15 ㅝ
    2,  // 16 ㅞ
    1,  // 17 ㅟ
    3,  // 18 ㅠ
    3,  // 19 ㅡ
    1,  // 20 ㅢ
    1,  // 21 ㅣ
};

constexpr int kInitialGiyeok = 1;    // ㄱ
constexpr int kInitialKhieukh = 16;  // ㅋ

const std::uint8_t* GlyphIn(const std::uint8_t* table, int sets, int glyphs_per_set, int set,
                            int ordinal) {
  if (set < 0 || set >= sets || ordinal < 1 || ordinal > glyphs_per_set) return nullptr;
  return table + (set * glyphs_per_set + (ordinal - 1)) * kHangulGlyphBytes;
}

}  // namespace

HangulIndices SplitHangul(int first, int second) {
  HangulIndices indices;
  indices.initial = (first >> 2) & 0x1F;
  indices.medial = ((first & 0x03) << 3) | ((second >> 5) & 0x07);
  indices.final = second & 0x1F;
  return indices;
}

HangulOrdinals HangulOrdinalsOf(const HangulIndices& indices) {
  HangulOrdinals ordinals;
  ordinals.initial = kInitialOrdinal[indices.initial & 0x1F];
  ordinals.medial = kMedialOrdinal[indices.medial & 0x1F];
  ordinals.final = kFinalOrdinal[indices.final & 0x1F];
  return ordinals;
}

int InitialSet(int medial_ordinal, bool has_final) {
  if (medial_ordinal < 0 || medial_ordinal >= kMedialOrdinals) medial_ordinal = 0;
  return kInitialSetByMedial[medial_ordinal][has_final ? 1 : 0];
}

// The file holds four medial sets: the vowel under ㄱ and ㅋ, whose stroke sweeps down into the
// vowel's side, is drawn from sets 0 (no final) and 2 (with final); under every other initial,
// and with no initial, from sets 1 and 3.
int MedialSet(int initial_ordinal, bool has_final) {
  bool beside_long_stroke = initial_ordinal == kInitialGiyeok || initial_ordinal == kInitialKhieukh;
  if (beside_long_stroke) return has_final ? 2 : 0;
  return has_final ? 3 : 1;
}

int FinalSet(int medial_ordinal) {
  if (medial_ordinal < 0 || medial_ordinal >= kMedialOrdinals) medial_ordinal = 0;
  return kFinalSetByMedial[medial_ordinal];
}

const std::uint8_t* InitialGlyph(int set, int ordinal) {
  return GlyphIn(InitialGlyphSets, kInitialSets, kInitialGlyphsPerSet, set, ordinal);
}
const std::uint8_t* MedialGlyph(int set, int ordinal) {
  return GlyphIn(MedialGlyphSets, kMedialSets, kMedialGlyphsPerSet, set, ordinal);
}
const std::uint8_t* FinalGlyph(int set, int ordinal) {
  return GlyphIn(FinalGlyphSets, kFinalSets, kFinalGlyphsPerSet, set, ordinal);
}

void ComposeHangul(int first, int second, std::uint8_t* cell) {
  if (cell == nullptr) return;
  HangulOrdinals ordinals = HangulOrdinalsOf(SplitHangul(first, second));
  bool has_final = ordinals.final != 0;

  const std::uint8_t* parts[3] = {nullptr, nullptr, nullptr};
  if (ordinals.initial != 0) {
    parts[0] = InitialGlyph(InitialSet(ordinals.medial, has_final), ordinals.initial);
  }
  if (ordinals.medial != 0) {
    parts[1] = MedialGlyph(MedialSet(ordinals.initial, has_final), ordinals.medial);
  }
  if (has_final) parts[2] = FinalGlyph(FinalSet(ordinals.medial), ordinals.final);

  // The first present part replaces the cell; the others are overlaid on it.
  bool first_part = true;
  for (const std::uint8_t* glyph : parts) {
    if (glyph == nullptr) continue;
    if (first_part) {
      std::memcpy(cell, glyph, kHangulGlyphBytes);
      first_part = false;
    } else {
      for (int i = 0; i < kHangulGlyphBytes; ++i) cell[i] |= glyph[i];
    }
  }
}

}  // namespace qrv
