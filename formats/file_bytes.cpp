#include "formats/file_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/files.h"

namespace qrv::formats {

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::int64_t limit) {
  // Opened without blocking: a FIFO or a device at the name is refused, never waited on.
  int open_error = 0;
  std::FILE* file = host::OpenInputFile(path.c_str(), &open_error);
  if (!file) {
    error = open_error == host::kNotRegularFile
                ? std::string("not a regular file")
                : std::string("cannot be opened: ") + host::FileErrorText(open_error);
    return false;
  }
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) {
    const int stat_error = errno;
    std::fclose(file);
    error = std::string("cannot be read: ") + std::strerror(stat_error);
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
