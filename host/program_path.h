// The program's own path, as DOS gives it in argv[0].
#pragma once

#include <string>

namespace qrv::host {

// The program's full path (from /proc/self/exe; `argv0` when that cannot be read).
std::string ProgramPath(const char* argv0);

}  // namespace qrv::host
