// What `qrvtool info` reads, from memory: the report of a sprite file checked against the
// reader's own answers, and its JSON form dumped strictly (it must be ASCII) and parsed back.
#pragma once

#include <string>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: a report line and a JSON value a table entry, and one frame's pixels
// at most the file's bytes.
inline constexpr CostBound kSpriteReportCost{std::int64_t{16} << 20, 256};

// "" when every check held, else the first check that failed.
std::string RunSpriteReport(const FileBytes& file);

}  // namespace qrv_fuzz
