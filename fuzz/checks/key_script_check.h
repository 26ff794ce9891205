// The key script of QRV_KEYS, parsed by the stand-in and split here a second time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: a key a token.
inline constexpr CostBound kKeyScriptCost{std::int64_t{16} << 20, 64};

// Runs one input through the target's path; "" when every check held, else the first
// check that failed.
std::string RunKeyScript(std::string_view text);

}  // namespace qrv_fuzz
