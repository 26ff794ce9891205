// PcxImage::Load of a PCX file of any kind from memory, ReadHeader, the blitters after each, and
// a second load into the same image, against a reference decoder written from the format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: n bytes decode to 31.5 n, and a 16-colour file to 63 n pixels beside
// its planes, or 16 Mi pixels more for one of fewer planes; the reference decoder and the drawing
// model copy them.
inline constexpr CostBound kPcxImageCost{std::int64_t{96} << 20, 256};

// Runs one input through the target's path; "" when every check held, else the first
// check that failed.
// The file is loaded from memory; when `path` names a file of the same bytes, ReadHeader and
// the constructor that loads are run on it too.
std::string RunPcxImage(const FileBytes& file, const char* path);

}  // namespace qrv_fuzz
