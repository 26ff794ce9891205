// Hangul glyph sets loaded from a file and ComposeHangul of the input's codes, against the
// tables written out a second time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"
#include "text/hangul.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: glyph sets are a few kilobytes.
inline constexpr CostBound kComposeHangulCost{std::int64_t{16} << 20, 64};

struct ReferenceHangul {
  static constexpr std::uint8_t kInitial[32] = {8,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 10,
                                                12, 12, 0,  0,  0,  0,  0,  0,  0,  0};
  static constexpr std::uint8_t kMedial[32] = {0,  0,  0, 1,  2,  3,  4,  5,  0,  0,  6,
                                               7,  8,  9, 10, 11, 0,  0,  12, 13, 14, 15,
                                               16, 17, 0, 0,  18, 19, 20, 21, 1,  2};
  static constexpr std::uint8_t kFinal[32] = {0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                              10, 11, 12, 13, 14, 15, 16, 0,  17, 18, 19,
                                              20, 21, 22, 23, 24, 25, 26, 27, 21, 21};
  int initial, medial, final;
  ReferenceHangul(int first, int second) {
    const int code = ((first & 0xFF) << 8) | (second & 0xFF);
    initial = kInitial[(code >> 10) & 31];
    medial = kMedial[(code >> 5) & 31];
    final = kFinal[code & 31];
  }
  int InitialSet() const {
    const bool f = final != 0;
    const int m = medial;
    if (m == 0) return f ? 6 : 0;
    if ((m >= 1 && m <= 8) || m == 21) return f ? 5 : 0;
    if (m == 9 || m == 13 || m == 19) return f ? 6 : 1;
    if (m == 14 || m == 18) return f ? 6 : 2;
    if (m == 10 || m == 11 || m == 12 || m == 20) return f ? 7 : 3;
    return f ? 7 : 4;  // 15, 16, 17
  }
  int FinalSet() const {
    switch (medial) {
      case 0:
      case 1:
      case 3:
      case 10:
        return 0;
      case 5:
      case 7:
      case 12:
      case 15:
      case 17:
      case 20:
      case 21:
        return 1;
      case 2:
      case 4:
      case 6:
      case 8:
      case 11:
      case 16:
        return 2;
      default:
        return 3;
    }
  }
  // The cell for a given medial set; `cell` holds what was there before.
  void Compose(int medial_set, std::uint8_t* cell) const {
    const std::uint8_t* parts[3] = {};
    if (initial) parts[0] = InitialGlyphSets + InitialSet() * 608 + (initial - 1) * 32;
    if (medial) parts[1] = MedialGlyphSets + medial_set * 672 + (medial - 1) * 32;
    if (final) parts[2] = FinalGlyphSets + FinalSet() * 864 + (final - 1) * 32;
    bool first = true;
    for (const std::uint8_t* part : parts) {
      if (!part) continue;
      for (int i = 0; i < 32; ++i) cell[i] = first ? part[i] : (cell[i] | part[i]);
      first = false;
    }
  }
};

// Hangul input layout: byte 0 is a count k of codes, the next 2k bytes (or as many as there
// are) the codes, and the rest the glyph file.
struct HangulInput {
  std::vector<std::pair<int, int>> codes;
  std::size_t font_offset = 0;
  explicit HangulInput(const FileBytes& input) {
    if (input.size() == 0) return;
    const std::int64_t k = input.At(0);
    std::int64_t at = 1;
    for (std::int64_t i = 0; i < k && at + 1 < input.size(); ++i, at += 2) {
      codes.emplace_back(input.At(at), input.At(at + 1));
    }
    font_offset = static_cast<std::size_t>(std::min(at, input.size()));
  }
};
// Runs one input through the target's path; "" when every check held, else the first
// check that failed.
std::string RunComposeHangul(const FileBytes& font, const HangulInput& input, bool every_code);

}  // namespace qrv_fuzz
