// SpriteFile read from memory: Open, LoadFrame of the first and last 64 frames and of
// indices outside the table, each frame drawn as the viewer draws it, DrawFrame of others,
// and frame 0 exported as the converter does and read back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: a frame holds at most the file's bytes; the drawing checks keep a
// model write for each pixel drawn (up to 1 << 20).
inline constexpr CostBound kSpriteFileCost{std::int64_t{48} << 20, 64};

// Runs one input through the target's path; "" when every check held, else the first
// check that failed.
// The file is read from memory; frame 0 is exported to the file `export_path` (none when null).
std::string RunSpriteFile(const FileBytes& file, const char* export_path);

}  // namespace qrv_fuzz
