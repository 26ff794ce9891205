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

namespace {

std::string NotASpriteFile(const std::uint8_t* head, std::size_t size) {
  if (size < 3 || head[0] != 'Q' || head[1] != 'R' || head[2] != 'V') {
    return "not a sprite file: it does not begin with QRV";
  }
  return "not a sprite file: shorter than a sprite header, or its frame table or extra "
         "records are negative or lie outside the file";
}

}  // namespace

std::string OpenSprite(const std::string& path, SpriteFile& sprite, std::int64_t* file_size) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "cannot open: it is a folder";
  // Opened without blocking: a FIFO or a device at the name is refused, never waited on.
  int open_error = 0;
  std::FILE* probe = host::OpenInputFile(path.c_str(), &open_error);
  if (!probe) {
    if (open_error == host::kNotRegularFile) {
      return "cannot open: not a regular file (a sprite file must be seekable; give - to read "
             "one from standard input)";
    }
    return std::string("cannot open: ") + host::FileErrorText(open_error);
  }
  std::uint8_t magic[3] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, probe);
  std::fclose(probe);
  if (!sprite.Open(path.c_str())) {
    return NotASpriteFile(magic, got);
  }
  *file_size = sprite.FileSize();
  return {};
}

std::string ReadStandardInput(std::vector<std::uint8_t>& bytes, std::int64_t limit) {
  bytes.clear();
  std::uint8_t block[1 << 16];
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(block, 1, sizeof block, stdin);
    if (static_cast<std::int64_t>(bytes.size() + got) > limit) {
      return "standard input holds more than " + std::to_string(limit) + " bytes";
    }
    bytes.insert(bytes.end(), block, block + got);
    if (got < sizeof block) {
      if (std::ferror(stdin)) {
        return std::string("standard input cannot be read: ") + std::strerror(errno);
      }
      return {};
    }
  }
}

std::string OpenSpriteBytes(const std::vector<std::uint8_t>& bytes, SpriteFile& sprite,
                            std::int64_t* file_size) {
  if (!sprite.Open(qrv::ByteSource::Memory(bytes.data(), bytes.size()))) {
    return NotASpriteFile(bytes.data(), bytes.size());
  }
  *file_size = sprite.FileSize();
  return {};
}

}  // namespace qrvtool
