/*
 * Finds the running executable's path through Linux's /proc.
 */
#include <unistd.h>

#include <climits>

#include "host/program_path.h"

namespace qrv::host {

std::string ProgramPath(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminating zero, so the returned length bounds the string.
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

}  // namespace qrv::host
