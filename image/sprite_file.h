// QRV sprite files: SpriteFile keeps a file open, holds its header and tables and loads one
// frame at a time into its Image part. WriteSpriteFile saves a list of images as a file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/image.h"

namespace qrv {
class ByteSink;
}

// SpriteHeader layout (872 bytes); all numbers 32-bit little-endian signed.
struct SpriteHeaderLayout {
  static constexpr int kSize = 872;
  static constexpr int kMagic = 0;        // "QRV" and a byte that is not examined
  static constexpr int kVersion = 4;      // 1
  static constexpr int kDescription = 8;  // "KOVA Sprite File", 16 bytes, no NUL
  static constexpr int kFrameCount = 24;
  static constexpr int kPalette = 28;  // 768 bytes
  static constexpr int kExtraRecordCount = 796;
  static constexpr int kReserved = 800;
  static constexpr int kExtraRecordOffset = 804;
  static constexpr int kReservedTail = 808;  // 64 bytes
};

// FrameHeader layout (80 bytes).
struct FrameHeaderLayout {
  static constexpr int kSize = 80;
  static constexpr int kWidth = 0;
  static constexpr int kHeight = 4;
  static constexpr int kOriginX = 8;
  static constexpr int kOriginY = 12;
  static constexpr int kPaletteOffset = 16;
  static constexpr int kReserved = 20;  // 60 bytes
};

inline constexpr int kFrameOffsetEntryBytes = 4;
inline constexpr int kExtraRecordBytes = 32;

class SpriteFile : public Image {
 public:
  SpriteFile();
  ~SpriteFile();

  int Open(const char* file_name);
  void SelectFrame(std::int32_t index);
  void DrawFrame(std::int32_t index, int x, int y);
  void DrawFrameTransparent(std::int32_t index, int x, int y);

  // The frame count as the header holds it.
  std::int32_t FrameCount() const;

  std::FILE* file;
  std::int32_t current_frame;
  std::uint8_t header[SpriteHeaderLayout::kSize];
  std::uint8_t* extra_records;  // owned; extra-record count x 32 bytes
  std::uint8_t frame_header[FrameHeaderLayout::kSize];
  std::uint8_t* frame_palette;  // the header palette inside `header`, or an owned 768 bytes
  std::int32_t* frame_offsets;  // owned; frame count entries

 private:
  void ReleaseFramePalette();
  std::int64_t file_size_ = 0;             // length of the open file, bounding every read
  std::int32_t frame_offset_entries_ = 0;  // entries in frame_offsets, whatever `header` says
};

// Saves `count` (at least 1) images as a sprite file. 1 when the whole file was written.
int WriteSpriteFile(const char* file_name, Image* const* images, std::int32_t count);
// The same into an open sink (a file or memory); the caller commits a file sink. 1 when every
// byte was accepted.
int WriteSpriteFile(qrv::ByteSink& sink, Image* const* images, std::int32_t count);
