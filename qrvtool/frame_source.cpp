#include "qrvtool/frame_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "image/byte_order.h"

namespace qrvtool {

std::string RefusalReason(std::int64_t offset, bool header_inside, std::int32_t width,
                          std::int32_t height, std::int64_t file_size) {
  char text[160];
  if (!header_inside) {
    std::snprintf(text, sizeof text,
                  "frame header at offset %lld lies outside the file (%lld bytes)",
                  static_cast<long long>(offset), static_cast<long long>(file_size));
    return text;
  }
  if (width < 0 || height < 0) {
    std::snprintf(text, sizeof text, "negative size %dx%d", width, height);
    return text;
  }
  const std::int64_t pixels = std::int64_t{width} * height;
  if (pixels > file_size) {
    std::snprintf(text, sizeof text, "%dx%d pixels is more than the file's %lld bytes", width,
                  height, static_cast<long long>(file_size));
    return text;
  }
  return {};
}

std::string LoadFrame(SpriteFile& sprite, std::int32_t index, std::int64_t file_size) {
  if (index < 0 || index >= sprite.FrameCount()) return "no such frame";
  // The reader leaves everything as it was when it refuses a frame: mark the Image part as
  // holding no frame, so that a refusal shows.
  sprite.current_frame = -1;
  sprite.SelectFrame(index);
  if (sprite.current_frame == index) return {};
  const std::int64_t offset = sprite.frame_offsets[index];
  const bool header_inside = offset >= 0 && offset <= file_size - FrameHeaderLayout::kSize;
  std::int32_t width = 0, height = 0;
  if (header_inside && sprite.file) {
    std::uint8_t header[FrameHeaderLayout::kSize];
    if (std::fseek(sprite.file, static_cast<long>(offset), SEEK_SET) == 0 &&
        std::fread(header, 1, sizeof header, sprite.file) == sizeof header) {
      width = qrv::LoadS32(header + FrameHeaderLayout::kWidth);
      height = qrv::LoadS32(header + FrameHeaderLayout::kHeight);
    }
  }
  std::string reason = RefusalReason(offset, header_inside, width, height, file_size);
  return reason.empty() ? "out of memory" : reason;
}

}  // namespace qrvtool

namespace qrvtool {

std::string OpenSprite(const std::string& path, SpriteFile& sprite, std::int64_t* file_size) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "cannot open: it is a folder";
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) return std::string("cannot open: ") + std::strerror(errno);
  std::fclose(probe);
  const auto size = std::filesystem::file_size(path, error);
  if (error) return "cannot open: " + error.message();
  if (!sprite.Open(path.c_str())) {
    return size < SpriteHeaderLayout::kSize
               ? "not a sprite file: shorter than a sprite header"
               : "not a sprite file: no QRV magic, or its frame table or extra records are "
                 "negative or lie outside the file";
  }
  *file_size = static_cast<std::int64_t>(size);
  return {};
}

}  // namespace qrvtool
