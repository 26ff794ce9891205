#include "fuzz/checks/compose_hangul_check.h"

#include <climits>
#include <cstring>

#include "text/font.h"
#include "text/hangul.h"

using namespace qrv;

namespace qrv_fuzz {
namespace {
// ---------------------------------------------------------------------------------------------
// Hangul composition, checked against the tables written out here a second time.

// ComposeHangul of one code into a cell that held `before`.
std::string CheckCompose(int first, int second) {
  std::uint8_t before[32];
  for (int i = 0; i < 32; ++i) before[i] = static_cast<std::uint8_t>(0xA5 ^ (first + i * 7));
  std::uint8_t cell[32];
  std::memcpy(cell, before, sizeof cell);
  ComposeHangul(first, second, cell);
  const ReferenceHangul ref(first, second);
  const std::string code = "code " + std::to_string(first) + "," + std::to_string(second);
  if (!ref.initial && !ref.medial && !ref.final) {
    // Whether such a code leaves the cell or blanks it is free.
    const std::uint8_t blank[32] = {};
    if (std::memcmp(cell, before, 32) != 0 && std::memcmp(cell, blank, 32) != 0) {
      return code + ": a code of no letters wrote something else than a blank cell";
    }
    return "";
  }
  // Under the initials ㄱ and ㅋ the medial set is free; every other initial has its own.
  const bool medial_free = ref.medial && (ref.initial == 1 || ref.initial == 16);
  const int fixed_set = ref.final ? 3 : 1;
  for (int set = 0; set < 4; ++set) {
    if (!medial_free && set != fixed_set) continue;
    std::uint8_t expected[32];
    std::memcpy(expected, before, sizeof expected);
    ref.Compose(set, expected);
    if (std::memcmp(cell, expected, 32) == 0) return "";
  }
  return code + ": the cell differs from the glyphs its letters choose";
}

}  // namespace

// Loads `font` (the glyph file part of the input) as the Hangul sets, checks them, and
// composes the input's codes, or all 65536 byte pairs when `every_code`.
std::string RunComposeHangul(const FileBytes& font, const HangulInput& input, bool every_code) {
  if (LoadFont(qrv::ByteSource::Memory(font.data(), font.size()), 1) != kFontLoaded) {
    return "the Hangul file does not load";
  }
  const std::uint8_t* const sets[3] = {InitialGlyphSets, MedialGlyphSets, FinalGlyphSets};
  const int sizes[3] = {kInitialGlyphSetsBytes, kMedialGlyphSetsBytes, kFinalGlyphSetsBytes};
  std::int64_t at = 0;
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < sizes[s]; ++k, ++at) {
      if (font.Has(at) && sets[s][k] != font.At(at)) {
        return "glyph set byte " + std::to_string(at) + " differs from the file";
      }
    }
  }
  for (const auto& [first, second] : input.codes) {
    if (std::string problem = CheckCompose(first, second); !problem.empty()) return problem;
  }
  if (every_code) {
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        if (std::string problem = CheckCompose(first, second); !problem.empty()) return problem;
      }
    }
  }
  return "";
}

}  // namespace qrv_fuzz
