/*
 * Writes a sprite file front to back as frames arrive, keeping their offsets in memory but not
 * their pixels. The constructor reserves room for the header and offset table, Add appends one
 * frame, and Finish appends the extra records and then goes back to fill the reserved room. The
 * frame count is fixed at construction, and Finish fails unless exactly that many were added.
 */
#include "qrvtool/pack_writer.h"

#include <cstring>
#include <limits>

#include "image/byte_order.h"

namespace qrvtool {
namespace {

constexpr char kDescription[] = "KOVA Sprite File";  // written without its terminating zero
constexpr std::int32_t kVersion = 1;
// Offsets are stored as signed 32-bit numbers, so the file may not grow past this.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

}  // namespace

StreamingSpriteWriter::StreamingSpriteWriter(qrv::ByteSink& sink, std::int32_t count,
                                             const qrv::SpriteFileFields& fields)
    : sink_(sink), count_(count), fields_(fields) {
  position_ = qrv::SpriteHeaderLayout::kSize + std::int64_t{count} * qrv::kFrameOffsetEntryBytes;
  offsets_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  // The header and the table are written once the frames' places are known; their place is
  // reserved first.
  const std::uint8_t zeros[4096] = {};
  // A reserve of 10000 bytes goes out as 4096, 4096 and 1808; left then drops below zero and the
  // loop ends.
  for (std::int64_t left = position_; left > 0; left -= sizeof zeros) {
    sink_.Write(zeros,
                static_cast<std::size_t>(left < std::int64_t{sizeof zeros} ? left : sizeof zeros));
  }
}

// Belongs before the first Add: frames already written without their own palette depend on the
// header's, and a later change would recolour them.
void StreamingSpriteWriter::SetHeaderPalette(const std::uint8_t* palette) {
  std::memcpy(palette_, palette, sizeof palette_);
  has_palette_ = true;
}

bool StreamingSpriteWriter::Add(const qrv::Image& frame) {
  if (!has_palette_) SetHeaderPalette(frame.palette);
  // Every refusal comes before the first write, so a refused frame leaves the sink and position_
  // as they were.
  if (written() >= count_ || frame.width < 0 || frame.height < 0) return false;
  const std::int64_t pixel_count = std::int64_t{frame.width} * frame.height;
  if (pixel_count > frame.PixelBytesToWrite()) return false;
  const bool own_palette = std::memcmp(frame.palette, palette_, sizeof palette_) != 0;
  const std::int64_t bytes =
      qrv::FrameHeaderLayout::kSize + pixel_count + (own_palette ? qrv::kPaletteBytes : 0);
  if (position_ + bytes > kMaxOffset) return false;

  std::uint8_t header[qrv::FrameHeaderLayout::kSize] = {};
  qrv::StoreS32(header + qrv::FrameHeaderLayout::kWidth, frame.width);
  qrv::StoreS32(header + qrv::FrameHeaderLayout::kHeight, frame.height);
  qrv::StoreS32(header + qrv::FrameHeaderLayout::kOriginX, frame.origin_x);
  qrv::StoreS32(header + qrv::FrameHeaderLayout::kOriginY, frame.origin_y);
  if (own_palette) {
    // The palette follows the pixels: for a 100 x 50 frame it starts 5000 bytes after the frame
    // header's end. Without one the field stays zero.
    qrv::StoreS32(
        header + qrv::FrameHeaderLayout::kPaletteOffset,
        static_cast<std::int32_t>(position_ + qrv::FrameHeaderLayout::kSize + pixel_count));
  }
  sink_.Write(header, sizeof header);
  if (pixel_count > 0) sink_.Write(frame.pixels, static_cast<std::size_t>(pixel_count));
  if (own_palette) sink_.Write(frame.palette, qrv::kPaletteBytes);
  // Must come before position_ advances, while it is still this frame's start.
  offsets_.push_back(static_cast<std::int32_t>(position_));
  position_ += bytes;
  last_own_palette_ = own_palette;
  return true;
}

bool StreamingSpriteWriter::Finish() {
  // A file of no frames still needs SetHeaderPalette, since no Add has set one.
  if (written() != count_ || !has_palette_) return false;
  if (fields_.extra_record_count < 0 ||
      (fields_.extra_record_count > 0 && !fields_.extra_records)) {
    return false;
  }
  const std::int64_t records = std::int64_t{fields_.extra_record_count} * qrv::kExtraRecordBytes;
  if (position_ + records > kMaxOffset) return false;
  if (records > 0) sink_.Write(fields_.extra_records, static_cast<std::size_t>(records));

  std::uint8_t header[qrv::SpriteHeaderLayout::kSize] = {};
  // A given header supplies the fields not overwritten below.
  if (fields_.header) {
    std::memcpy(header, fields_.header, sizeof header);
  } else {
    qrv::StoreS32(header + qrv::SpriteHeaderLayout::kVersion, kVersion);
    std::memcpy(header + qrv::SpriteHeaderLayout::kDescription, kDescription,
                sizeof kDescription - 1);
  }
  std::memcpy(header + qrv::SpriteHeaderLayout::kMagic, "QRV", 3);
  qrv::StoreS32(header + qrv::SpriteHeaderLayout::kFrameCount, count_);
  std::memcpy(header + qrv::SpriteHeaderLayout::kPalette, palette_, sizeof palette_);
  qrv::StoreS32(header + qrv::SpriteHeaderLayout::kExtraRecordCount, fields_.extra_record_count);
  if (fields_.extra_record_count > 0) {
    // position_ was not moved past the records, so it still marks their start.
    qrv::StoreS32(header + qrv::SpriteHeaderLayout::kExtraRecordOffset,
                  static_cast<std::int32_t>(position_));
  }
  // The table follows the header with no second seek, and fills its room exactly because the count
  // was checked above.
  sink_.Seek(0);
  sink_.Write(header, sizeof header);
  std::vector<std::uint8_t> table(offsets_.size() * qrv::kFrameOffsetEntryBytes);
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    qrv::StoreS32(table.data() + i * qrv::kFrameOffsetEntryBytes, offsets_[i]);
  }
  if (!table.empty()) sink_.Write(table.data(), table.size());
  // Add does not check the sink, so failed writes surface here.
  return sink_.ok();
}

}  // namespace qrvtool
