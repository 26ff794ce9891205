#include "qrvtool/frame_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/files.h"

namespace qrvtool {

std::string LoadFrame(SpriteFile& sprite, std::int32_t index) {
  const FrameLoad result = sprite.LoadFrame(index);
  if (result == FrameLoad::kLoaded) return {};
  return FrameLoadReason(result);
}

}  // namespace qrvtool

namespace qrvtool {

std::string OpenSprite(const std::string& path, SpriteFile& sprite, std::int64_t* file_size) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "cannot open: it is a folder";
  // Opened without blocking: a FIFO or a device at the name is refused, never waited on.
  int open_error = 0;
  std::FILE* probe = host::OpenInputFile(path.c_str(), &open_error);
  if (!probe) {
    if (open_error == host::kNotRegularFile) {
      return "cannot open: not a regular file (a sprite file must be seekable)";
    }
    return std::string("cannot open: ") + host::FileErrorText(open_error);
  }
  std::uint8_t magic[3] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, probe);
  std::fclose(probe);
  if (!sprite.Open(path.c_str())) {
    if (got < sizeof magic || magic[0] != 'Q' || magic[1] != 'R' || magic[2] != 'V') {
      return "not a sprite file: it does not begin with QRV";
    }
    return "not a sprite file: shorter than a sprite header, or its frame table or extra "
           "records are negative or lie outside the file";
  }
  *file_size = sprite.FileSize();
  return {};
}

}  // namespace qrvtool
