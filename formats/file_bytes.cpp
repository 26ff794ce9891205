#include "formats/file_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace qrv::formats {

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::int64_t limit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fclose(file);
    error = "not a regular file";
    return false;
  }
  if (status.st_size > limit) {
    std::fclose(file);
    error = "too large: " + std::to_string(status.st_size) + " bytes";
    return false;
  }
  try {
    bytes.resize(static_cast<std::size_t>(status.st_size));
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    error = "out of memory for its " + std::to_string(status.st_size) + " bytes";
    return false;
  }
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int read_errno = errno;
  std::fclose(file);
  if (got != bytes.size()) {
    error = failed ? std::string("cannot be read: ") + std::strerror(read_errno)
                   : std::string("cannot be read: it changed while being read");
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace qrv::formats
