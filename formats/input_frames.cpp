#include "formats/input_frames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/file_bytes.h"
#include "formats/png_reader.h"
#include "formats/sheet_reader.h"
#include "host/files.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"

namespace qrv::formats {
namespace {

// PNG files are decoded from memory: no larger one is read in.
constexpr std::int64_t kMaxPngBytes = std::int64_t{1} << 31;

bool HasExtension(const std::string& path, const char* extension) {
  const std::size_t n = std::strlen(extension);
  if (path.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// The reason for a file whose first bytes are no kind we read: what its name promised, if
// anything.
std::string UnknownKindReason(const std::string& path) {
  if (HasExtension(path, ".png")) return "not a PNG file";
  if (HasExtension(path, ".pcx")) return "not a PCX file";
  if (HasExtension(path, ".json")) return "not a sheet: not JSON";
  if (HasExtension(path, ".qrv")) return "not a sprite file";
  return "not a PNG, PCX, sprite file or sheet JSON";
}

std::string OpenReason(int open_error) {
  if (open_error == EISDIR) return "is a directory";
  if (open_error == host::kNotRegularFile) return "not a regular file";
  return std::string("cannot be opened") +
         (open_error != 0 ? std::string(": ") + std::strerror(open_error) : std::string());
}

bool ReadPngFrame(const ByteSource& source, std::vector<Picture>& frames, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadSourceBytes(source, bytes, error, kMaxPngBytes)) return false;
  Picture picture;
  if (!ReadPng(bytes.data(), bytes.size(), picture, error)) return false;
  frames.push_back(std::move(picture));
  return true;
}

}  // namespace

InputKind InputKindOf(const std::uint8_t* head, std::size_t size) {
  if (LooksLikePng(head, size)) return InputKind::kPng;
  if (size >= 3 && std::memcmp(head, "QRV", 3) == 0) return InputKind::kSpriteFile;
  if (size >= 1 && head[0] == 0x0A) return InputKind::kPcx;
  std::size_t first = 0;
  while (first < size && std::strchr(" \t\r\n", head[first])) ++first;
  if (first < size && head[first] == '{') return InputKind::kSheet;
  return InputKind::kUnknown;
}

bool ReadSpriteFrames(const ByteSource& source, std::vector<Picture>& frames, std::string& error) {
  SpriteFile sprite;
  if (!sprite.Open(source)) {
    error = "not a readable sprite file (its tables lie outside it)";
    return false;
  }
  const std::int32_t count = sprite.FrameCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const FrameLoad result = sprite.LoadFrame(i);
    if (result != FrameLoad::kLoaded) {
      error = "frame " + std::to_string(i) + ": " + FrameLoadReason(result);
      return false;
    }
    Picture frame;
    frame.width = sprite.width;
    frame.height = sprite.height;
    frame.indexed = true;
    if (sprite.pixels) frame.pixels.assign(sprite.pixels, sprite.pixels + sprite.PixelBytes());
    std::copy(sprite.palette, sprite.palette + kPaletteBytes, frame.palette.begin());
    frame.palette_entries = kPaletteEntries;
    frame.has_origin = true;
    frame.origin_x = sprite.origin_x;
    frame.origin_y = sprite.origin_y;
    frames.push_back(std::move(frame));
  }
  return true;
}

bool ReadPcxFrame(const ByteSource& source, std::vector<Picture>& frames, std::string& error) {
  PcxImage pcx;
  if (!pcx.Load(source)) {
    error = "not a readable PCX file";
    return false;
  }
  if (pcx.width > kMaxPictureSide || pcx.height > kMaxPictureSide) {
    error = "the image is " + std::to_string(pcx.width) + " x " + std::to_string(pcx.height) +
            " pixels: wider or taller than " + std::to_string(kMaxPictureSide);
    return false;
  }
  Picture frame;
  frame.width = pcx.width;
  frame.height = pcx.height;
  const std::size_t area = std::size_t(pcx.width) * std::size_t(pcx.height);
  if (pcx.colour_mode == kColourModeRgb24) {
    // A red, a green and a blue line for every row.
    if (static_cast<std::int64_t>(3 * area) > pcx.PixelBytes()) {
      error = "broken PCX file: fewer pixels than its size";
      return false;
    }
    frame.pixels.resize(area * 4);
    const std::size_t w = std::size_t(pcx.width);
    for (std::size_t y = 0; y < std::size_t(pcx.height); ++y) {
      const std::uint8_t* line = pcx.pixels + 3 * w * y;
      std::uint8_t* out = frame.pixels.data() + 4 * w * y;
      for (std::size_t x = 0; x < w; ++x) {
        out[4 * x] = line[x];
        out[4 * x + 1] = line[w + x];
        out[4 * x + 2] = line[2 * w + x];
        out[4 * x + 3] = 0xFF;
      }
    }
  } else {
    if (static_cast<std::int64_t>(area) > pcx.PixelBytes()) {
      error = "broken PCX file: fewer pixels than its size";
      return false;
    }
    frame.indexed = true;
    frame.pixels.assign(pcx.pixels, pcx.pixels + area);
    std::copy(pcx.palette, pcx.palette + kPaletteBytes, frame.palette.begin());
    frame.palette_entries = pcx.colour_mode == kColourModeIndex4 ? 16 : kPaletteEntries;
  }
  frames.push_back(std::move(frame));
  return true;
}

bool ReadInputFrames(const std::string& path, const ByteSource& source,
                     std::vector<Picture>& frames, std::string& error) {
  std::uint8_t head[kInputHeadBytes] = {};
  const std::int64_t got = source.Read(0, head, sizeof head);
  switch (InputKindOf(head, static_cast<std::size_t>(got))) {
    case InputKind::kPng:
      return ReadPngFrame(source, frames, error);
    case InputKind::kSpriteFile:
      return ReadSpriteFrames(source, frames, error);
    case InputKind::kPcx:
      return ReadPcxFrame(source, frames, error);
    case InputKind::kSheet:
      return ReadSheet(path, source, frames, error);
    case InputKind::kUnknown:
      break;
  }
  error = UnknownKindReason(path);
  return false;
}

bool ReadInputFrames(const std::string& path, std::vector<Picture>& frames, std::string& error) {
  int open_error = 0;
  std::FILE* file = host::OpenInputFile(path.c_str(), &open_error);
  if (!file) {
    error = OpenReason(open_error);
    return false;
  }
  errno = 0;
  const ByteSource source = ByteSource::File(file);
  bool read = false;
  if (!source.valid()) {
    error = std::string("cannot be read: ") + std::strerror(errno);
  } else {
    read = ReadInputFrames(path, source, frames, error);
  }
  std::fclose(file);
  return read;
}

}  // namespace qrv::formats
