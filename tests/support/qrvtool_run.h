// What the qrvtool suites share: running the program, the 6-bit to 8-bit colour expansion
// its picture outputs use (v as (v << 2) | (v >> 4), values above 63 taken as 63), and the
// fixture names they all use (`using namespace qrvtool_run;` brings in the lot).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/pcx_external.h"
#include "support/sprite_fixtures.h"

namespace qrvtool_run {
using namespace qrv;

using Bytes = std::vector<std::uint8_t>;
using pcx_external::ProcessResult;
using sprite_fixtures::FrameFixture;
using sprite_fixtures::Palette;
using sprite_fixtures::SpriteFixture;
using sprite_fixtures::TempDir;

#ifdef QRV_QRVTOOL_PATH
// Runs qrvtool with `arguments`, in `dir` when it is given.
inline pcx_external::ProcessResult Qrvtool(const std::vector<std::string>& arguments,
                                           const std::string& dir = "") {
  std::vector<std::string> argv = {QRV_QRVTOOL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return pcx_external::RunProcess(argv, dir);
}
#endif

inline std::uint8_t Expand(std::uint8_t v) {
  const int c = std::min<int>(v, 63);
  return static_cast<std::uint8_t>((c << 2) | (c >> 4));
}

// Compares RGBA pictures `width` pixels wide: pixels equal where they are seen; a transparent
// pixel only has to be transparent. Empty when they match, else the first difference.
inline std::string CompareRgba(const Bytes& expected, const Bytes& actual, int width) {
  if (expected.size() != actual.size()) {
    return "size " + std::to_string(actual.size()) + ", expected " +
           std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    const bool both_clear = expected[i + 3] == 0 && actual[i + 3] == 0;
    if (!both_clear && !std::equal(&expected[i], &expected[i] + 4, &actual[i])) {
      const std::size_t pixel = i / 4;
      char text[160];
      std::snprintf(text, sizeof text, "pixel (%zu, %zu): %d %d %d %d, expected %d %d %d %d",
                    pixel % width, pixel / width, actual[i], actual[i + 1], actual[i + 2],
                    actual[i + 3], expected[i], expected[i + 1], expected[i + 2], expected[i + 3]);
      return text;
    }
  }
  return {};
}

}  // namespace qrvtool_run
