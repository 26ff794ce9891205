// PcxImage::Load of a PCX file of any kind from memory, ReadHeader, the blitters after each, and
// a second load into the same image, against a reference decoder written from the format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks/common.h"

namespace qrv_fuzz {

// Runs one input through the target's path; "" when every check held, else the first
// check that failed.
// The file is loaded from memory; when `path` names a file of the same bytes, ReadHeader and
// the constructor that loads are run on it too.
std::string RunPcxImage(const FileBytes& file, const char* path);

}  // namespace qrv_fuzz
