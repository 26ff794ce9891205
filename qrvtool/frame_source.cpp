/*
 * Opens sprite files from a path or from memory and loads their frames, turning each refusal into
 * a text for the user. Every function returns an empty string on success, so callers test the
 * string rather than a code. Standard input takes two steps: ReadStandardInput gathers the bytes,
 * then OpenSpriteBytes opens them in place.
 */
#include "qrvtool/frame_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/files.h"

using namespace qrv;

namespace qrvtool {

std::string LoadFrame(SpriteFile& sprite, std::int32_t index) {
  const FrameLoad result = sprite.LoadFrame(index);
  if (result == FrameLoad::kLoaded) return {};
  return FrameLoadReason(result);
}

}  // namespace qrvtool

namespace qrvtool {

namespace {

// Why SpriteFile::Open refused what it was given, in qrvtool's words.
std::string OpenFailureText(const SpriteFile& sprite) {
  switch (sprite.open_failure()) {
    case OpenFailure::kCannotOpen:
      if (sprite.open_error() == EISDIR) return "cannot open: it is a folder";
      if (sprite.open_error() == host::kNotRegularFile) {
        return "cannot open: not a regular file (a sprite file must be seekable; give - to read "
               "one from standard input)";
      }
      return std::string("cannot open: ") + host::FileErrorText(sprite.open_error());
    case OpenFailure::kNotSpriteFile:
      return "not a sprite file: it does not begin with QRV";
    default:
      return "not a sprite file: shorter than a sprite header, or its frame table or extra "
             "records are negative or lie outside the file";
  }
}

}  // namespace

std::string OpenSprite(const std::string& path, SpriteFile& sprite, std::int64_t* file_size) {
  // Opened once, without blocking: a FIFO or a device at the name is refused, never waited on.
  if (!sprite.Open(path.c_str())) return OpenFailureText(sprite);
  *file_size = sprite.FileSize();
  return {};
}

std::string ReadStandardInput(std::vector<std::uint8_t>& bytes, std::int64_t limit) {
  bytes.clear();
  std::uint8_t block[1 << 16];
  for (;;) {
    // Cleared before each read, so that the message below cannot carry an error left by an earlier
    // call.
    errno = 0;
    const std::size_t got = std::fread(block, 1, sizeof block, stdin);
    // Tested before the block is appended, so `bytes` never grows past the limit; on refusal it
    // keeps the blocks read before.
    if (static_cast<std::int64_t>(bytes.size() + got) > limit) {
      return "standard input holds more than " + std::to_string(limit) + " bytes";
    }
    bytes.insert(bytes.end(), block, block + got);
    // A short block means end of input or an error, and ferror tells which. Input of exactly 65536
    // bytes takes a second pass, which reads 0 and ends here.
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
    return OpenFailureText(sprite);
  }
  *file_size = sprite.FileSize();
  return {};
}

}  // namespace qrvtool
