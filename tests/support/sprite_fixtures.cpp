/*
 * Makes sprite files, images and temporary files for tests, with contents fixed by small seeds so
 * that a test can compute the same bytes again. SpriteFixture::Build turns a described sprite into
 * file bytes in one pass over the frames, then goes back to fill in the counts and offsets. Its
 * optional fields replace the computed values, which lets a test write a file whose header or
 * table disagrees with its contents. TempDir and the file helpers put such bytes on disk and
 * report most failures through empty or false results.
 */
#include "sprite_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "image/byte_order.h"
#include "image/sprite_file.h"

using namespace qrv;

namespace sprite_fixtures {

Palette MakePalette(int seed) {
  Palette palette;
  // The remainder keeps components in 0..63, the 6-bit range, for seeds of 0 or more: seed 1 gives
  // byte 3 the value 21 + 13 + 1 = 35.
  for (int i = 0; i < kPaletteBytes; ++i)
    palette[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + i / 3) % 64);
  return palette;
}

Bytes MakePixels(std::int32_t width, std::int32_t height, int seed) {
  Bytes pixels;
  // A zero or negative size gives no pixels, so MakeFrame can still describe a frame with a bad
  // size without a huge allocation.
  if (width <= 0 || height <= 0) return pixels;
  pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>((i * 31 + i / 7 + seed * 57 + 1) & 0xFF);
  }
  return pixels;
}

FrameFixture MakeFrame(std::int32_t width, std::int32_t height, std::int32_t origin_x,
                       std::int32_t origin_y, int seed) {
  FrameFixture frame;
  frame.width = width;
  frame.height = height;
  frame.origin_x = origin_x;
  frame.origin_y = origin_y;
  frame.pixels = MakePixels(width, height, seed);
  return frame;
}

SpriteFixture MakeSprite(int count) {
  SpriteFixture sprite;
  sprite.palette = MakePalette(1);
  for (int i = 0; i < count; ++i) {
    // Size, origin and seed vary with i so that mixed-up frames show: frame 0 is 3x2 at (0, -2),
    // frame 2 is 5x3 at (-2, -4). Heights stay within 2..6.
    sprite.frames.push_back(MakeFrame(3 + i, 2 + (i * 3) % 5, -i, -(2 + i), 10 + i));
  }
  return sprite;
}

void PutS32(Bytes& bytes, std::size_t offset, std::int32_t value) {
  // Writing past the end grows the buffer, with any gap filled with zeros.
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  qrv::StoreS32(bytes.data() + offset, value);
}

std::int32_t GetS32(const Bytes& bytes, std::size_t offset) {
  // A field that does not fit reads as 0, the same as a stored 0.
  if (bytes.size() < offset + 4) return 0;
  return qrv::LoadS32(bytes.data() + offset);
}

Bytes SpriteFixture::Build(SpriteLayout* layout) const {
  SpriteLayout where;
  Bytes bytes(SpriteHeaderLayout::kSize, 0);
  std::copy(magic.begin(), magic.end(), bytes.begin() + SpriteHeaderLayout::kMagic);
  PutS32(bytes, SpriteHeaderLayout::kVersion, version);
  // At most 16 bytes are copied. A shorter description leaves zeros behind it; one of 16 or more
  // has no terminator.
  std::memcpy(bytes.data() + SpriteHeaderLayout::kDescription, description.data(),
              std::min<std::size_t>(description.size(), 16));
  PutS32(bytes, SpriteHeaderLayout::kFrameCount,
         frame_count.value_or(static_cast<std::int32_t>(frames.size())));
  std::copy(palette.begin(), palette.end(), bytes.begin() + SpriteHeaderLayout::kPalette);
  PutS32(bytes, SpriteHeaderLayout::kReserved, reserved_word);
  std::copy(reserved_tail.begin(), reserved_tail.end(),
            bytes.begin() + SpriteHeaderLayout::kReservedTail);

  // Table length follows the override list when there is one, and the header's frame count can be
  // overridden apart from both, so all three numbers may differ.
  const std::size_t entries = frame_offsets ? frame_offsets->size() : frames.size();
  // Space for the table is reserved before any frame is appended, because each frame's offset is
  // taken from the buffer's size at that moment.
  bytes.resize(bytes.size() + entries * kFrameOffsetEntryBytes, 0);

  for (const FrameFixture& frame : frames) {
    const std::int64_t offset = static_cast<std::int64_t>(bytes.size());
    where.frame_offsets.push_back(offset);
    // A frame's own palette follows its pixels directly: with a 3x2 frame and six pixel bytes, it
    // starts six bytes after the frame header.
    const std::int64_t behind_pixels =
        offset + FrameHeaderLayout::kSize + static_cast<std::int64_t>(frame.pixels.size());
    where.palette_offsets.push_back(frame.palette ? behind_pixels : 0);
    Bytes header(FrameHeaderLayout::kSize, 0);
    PutS32(header, FrameHeaderLayout::kWidth, frame.width);
    PutS32(header, FrameHeaderLayout::kHeight, frame.height);
    PutS32(header, FrameHeaderLayout::kOriginX, frame.origin_x);
    PutS32(header, FrameHeaderLayout::kOriginY, frame.origin_y);
    PutS32(header, FrameHeaderLayout::kPaletteOffset,
           frame.palette_offset.value_or(
               static_cast<std::int32_t>(frame.palette ? behind_pixels : 0)));
    std::copy(frame.reserved.begin(), frame.reserved.end(),
              header.begin() + FrameHeaderLayout::kReserved);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), frame.pixels.begin(), frame.pixels.end());
    if (frame.palette) bytes.insert(bytes.end(), frame.palette->begin(), frame.palette->end());
  }

  where.extra_record_offset = extra_records.empty() ? 0 : static_cast<std::int64_t>(bytes.size());
  for (const auto& record : extra_records) bytes.insert(bytes.end(), record.begin(), record.end());
  // Written only now because the records' position is known once every frame has been appended.
  PutS32(bytes, SpriteHeaderLayout::kExtraRecordCount,
         extra_record_count.value_or(static_cast<std::int32_t>(extra_records.size())));
  PutS32(bytes, SpriteHeaderLayout::kExtraRecordOffset,
         extra_record_offset.value_or(static_cast<std::int32_t>(where.extra_record_offset)));

  // The table receives the override values if given, while the returned layout keeps the frames'
  // true positions. Without overrides, entries equals the number of frames, so the index stays in
  // range.
  for (std::size_t i = 0; i < entries; ++i) {
    const std::int32_t value =
        frame_offsets ? (*frame_offsets)[i] : static_cast<std::int32_t>(where.frame_offsets[i]);
    PutS32(bytes, SpriteHeaderLayout::kSize + i * kFrameOffsetEntryBytes, value);
  }
  where.size = static_cast<std::int64_t>(bytes.size());
  if (layout) *layout = where;
  return bytes;
}

TempDir::TempDir() {
  std::error_code error;
  std::string base = std::filesystem::temp_directory_path(error).string();
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/qrv-sprite-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // On failure path_ stays empty, which tells the destructor that there is nothing to remove.
  if (mkdtemp(name.data())) path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code form reports a failed removal without throwing a filesystem error out of the
  // destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string full = Path(name);
  // The result of the write is dropped, so the path comes back even when the file could not be
  // written.
  WriteFile(full, bytes);
  return full;
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A file that failed to open leaves the stream in a failed state, so that case returns false
  // here as well.
  return static_cast<bool>(out);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives the same empty result as an empty file; FileExists can tell
  // a missing one apart.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  // Checking first makes a missing folder give an empty list, where the iterator would throw.
  // Subfolders are neither listed nor entered.
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<Image> MakeImage(std::int32_t width, std::int32_t height, std::int32_t origin_x,
                                 std::int32_t origin_y, const Palette& palette, int seed) {
  auto image = std::make_unique<Image>();
  // Uses the same generator as MakeFrame, so equal sizes and seeds give an image and a file frame
  // with equal pixels.
  const Bytes pixels = MakePixels(width, height, seed);
  image->Assign(pixels.data(), width, height, palette.data());
  image->origin_x = origin_x;
  image->origin_y = origin_y;
  return image;
}

}  // namespace sprite_fixtures
