// What the qrvtool suites share: running the program, the 6-bit to 8-bit colour expansion
// its picture outputs use (v as (v << 2) | (v >> 4), values above 63 taken as 63), and the
// fixture names they all use (`using namespace qrvtool_run;` brings in the lot).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/pcx_external.h"
#include "support/sprite_fixtures.h"

namespace qrvtool_run {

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

}  // namespace qrvtool_run
