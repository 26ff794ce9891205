// The page's workbench module (web/workbench_module.cpp) on a sprite file: opened, every frame
// header of the first and last 64 frames, their pictures and thumbnails, and the file saved
// with moved origins, which must read back with exactly those origins and nothing else changed.
#pragma once

#include <string>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: the module's copy of the file, its picture of a frame (4 bytes a
// pixel, a frame no larger than the file), the frames for the writer, the saved file and the
// check's own reading of it.
inline constexpr CostBound kWorkbenchModuleCost{std::int64_t{16} << 20, 96};

// Runs one input through the module; "" when every check held, else the first that failed.
std::string RunWorkbenchModule(const FileBytes& file);

}  // namespace qrv_fuzz
