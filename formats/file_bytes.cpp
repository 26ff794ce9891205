/*
 * Opens an input file, lends it to a callback as a byte source and closes it afterwards.
 * ReadFileBytes is one such use: its callback hands the source to ReadSourceBytes, which fills the
 * vector. Failures come back as false with a reason in the error string.
 */
#include "formats/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/files.h"

namespace qrv::formats {

bool ReadFileSource(const std::string& path, std::string& error,
                    const std::function<bool(const qrv::ByteSource& source)>& read,
                    std::string (*open_reason)(int open_error)) {
  int open_error = 0;
  std::FILE* file = host::OpenInputFile(path.c_str(), &open_error);
  if (!file) {
    if (open_reason) {
      error = open_reason(open_error);
    } else {
      error = open_error == host::kNotRegularFile
                  ? std::string("not a regular file")
                  : std::string("cannot be opened: ") + host::FileErrorText(open_error);
    }
    return false;
  }
  // Cleared so that the message below does not report an error left by an earlier call.
  errno = 0;
  const qrv::ByteSource source = qrv::ByteSource::File(file);
  bool answer = false;
  if (source.valid()) {
    answer = read(source);
  } else {
    error = std::string("cannot be read: ") + std::strerror(errno);
  }
  // The file closes as soon as the callback returns, so the callback must not keep the source for
  // later reads.
  std::fclose(file);
  return answer;
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::int64_t limit) {
  return ReadFileSource(path, error, [&](const qrv::ByteSource& source) {
    return ReadSourceBytes(source, bytes, error, limit);
  });
}

bool ReadSourceBytes(const qrv::ByteSource& source, std::vector<std::uint8_t>& bytes,
                     std::string& error, std::int64_t limit) {
  const std::int64_t size = source.size();
  // Checked before the resize, so an oversized file costs no memory.
  if (size > limit) {
    error = "too large: " + std::to_string(size) + " bytes";
    return false;
  }
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    error = "out of memory for its " + std::to_string(size) + " bytes";
    return false;
  }
  errno = 0;
  const std::int64_t got = source.Read(0, bytes.data(), size);
  if (got != size) {
    // Saved before the strings are built, as that work may change errno. A short read with errno
    // still 0 means the file ended early, so it is reported as changed.
    const int read_errno = errno;
    error = read_errno != 0 ? std::string("cannot be read: ") + std::strerror(read_errno)
                            : std::string("cannot be read: it changed while being read");
    // The vector keeps its full size here, so its contents count only when the result is true.
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "/c.json" gives "/", and "c.json" gives an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace qrv::formats
