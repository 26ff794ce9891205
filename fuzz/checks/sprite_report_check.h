// What `qrvtool info` reads, from memory: the report of a sprite file checked against the
// reader's own answers, and its JSON form dumped strictly (it must be ASCII) and parsed back.
#pragma once

#include <string>

#include "fuzz/checks/common.h"

namespace qrv_fuzz {

// "" when every check held, else the first check that failed.
std::string RunSpriteReport(const FileBytes& file);

}  // namespace qrv_fuzz
