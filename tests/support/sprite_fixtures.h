// Builders for sprite files in tests: every field of the SpriteHeader, the frame offset table,
// each FrameHeader, the pixels, frame palettes and extra records can be set to anything,
// broken values included. Build() lays the file out the way the writer does (header, table,
// frames back to back, extra records last) and reports where each part went, so a test can
// patch single bytes afterwards with PutS32.
//
//   sprite_fixtures::SpriteFixture sprite;
//   sprite.palette = sprite_fixtures::MakePalette(1);
//   sprite.frames.push_back(sprite_fixtures::MakeFrame(4, 3, -2, -3, /*seed=*/7));
//   sprite.frames.back().width = -1;                 // a broken field
//   sprite_fixtures::TempDir dir;
//   std::string path = dir.Write("broken.qrv", sprite.Build());
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"

namespace sprite_fixtures {
using namespace qrv;

using Bytes = std::vector<std::uint8_t>;

// The bytes an image's pixel buffer holds, as many as it really has.
inline Bytes PixelsOf(const Image& image) {
  if (!image.pixels) return {};
  return Bytes(image.pixels, image.pixels + image.PixelBytes());
}
using Palette = std::array<std::uint8_t, kPaletteBytes>;

// A palette of 6-bit components that differs for every seed and in most entries.
Palette MakePalette(int seed);
// width x height pixel indices in a pattern that differs for every seed and position.
Bytes MakePixels(std::int32_t width, std::int32_t height, int seed);

struct FrameFixture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  Bytes pixels;                                // written as given, whatever width x height says
  std::optional<Palette> palette;              // a palette of its own, written behind the pixels
  std::optional<std::int32_t> palette_offset;  // written instead of the computed offset
  std::array<std::uint8_t, 60> reserved{};
};

// A frame of MakePixels(width, height, seed) using the header palette.
FrameFixture MakeFrame(std::int32_t width, std::int32_t height, std::int32_t origin_x,
                       std::int32_t origin_y, int seed);
// MakeFrame with index 0 (transparent) at every (x, y) where `transparent(x, y)` holds.
template <typename Predicate>
FrameFixture MakeFrameWithHoles(std::int32_t width, std::int32_t height, std::int32_t origin_x,
                                std::int32_t origin_y, int seed, Predicate transparent) {
  FrameFixture frame = MakeFrame(width, height, origin_x, origin_y, seed);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      if (transparent(x, y)) frame.pixels[static_cast<std::size_t>(y) * width + x] = 0;
    }
  }
  return frame;
}

struct SpriteLayout {
  std::vector<std::int64_t> frame_offsets;    // where each FrameHeader was put
  std::vector<std::int64_t> palette_offsets;  // where each own palette was put, 0 for none
  std::int64_t extra_record_offset = 0;       // where the extra records were put
  std::int64_t size = 0;                      // total file size
};

struct SpriteFixture {
  std::array<std::uint8_t, 4> magic = {'Q', 'R', 'V', 0};
  std::int32_t version = 1;
  std::string description = "KOVA Sprite File";  // the first 16 bytes are written, zero padded
  Palette palette{};                             // header palette
  std::vector<FrameFixture> frames;
  std::optional<std::int32_t> frame_count;  // written instead of frames.size()
  // Written as the frame offset table instead of the real offsets; its length also sets how
  // many table entries there are (the frames follow them).
  std::optional<std::vector<std::int32_t>> frame_offsets;
  std::vector<std::array<std::uint8_t, 32>> extra_records;  // written behind the frames
  std::optional<std::int32_t> extra_record_count;           // instead of extra_records.size()
  std::optional<std::int32_t> extra_record_offset;          // instead of the real offset
  std::int32_t reserved_word = 0;                           // at offset 800
  std::array<std::uint8_t, 64> reserved_tail{};

  Bytes Build(SpriteLayout* layout = nullptr) const;
};

// A sprite of `count` frames of different sizes and origins, all on the header palette
// MakePalette(1).
SpriteFixture MakeSprite(int count);

void PutS32(Bytes& bytes, std::size_t offset, std::int32_t value);
std::int32_t GetS32(const Bytes& bytes, std::size_t offset);

// A fresh directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` as `name` in the directory and returns the full path.
  std::string Write(const std::string& name, const Bytes& bytes) const;
  // Names of the files in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

bool WriteFile(const std::string& path, const Bytes& bytes);
// The file's bytes; empty when it cannot be read.
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The regular files directly in `folder`, sorted; none when it is not a folder.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder);

// An image of MakePixels(width, height, seed) with the given origin and palette.
std::unique_ptr<Image> MakeImage(std::int32_t width, std::int32_t height, std::int32_t origin_x,
                                 std::int32_t origin_y, const Palette& palette, int seed);

}  // namespace sprite_fixtures
