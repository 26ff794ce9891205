// What a sprite file holds and what is wrong with it, for `qrvtool info`: the header, the extra
// records and every FrameHeader (never the pixels), each read bounded by the file, so that a
// damaged or hostile file costs no more than its own size to describe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/byte_source.h"
#include "image/sprite_file.h"

namespace qrv::formats {

inline constexpr int kDescriptionBytes = 16;

struct FrameReport {
  std::int32_t index = 0;
  std::int64_t offset = 0;
  bool header_read = false;  // the whole FrameHeader lies inside the file; else no fields below
  std::int32_t width = 0, height = 0, origin_x = 0, origin_y = 0;
  std::int32_t palette_offset = 0;
  std::string refused;                // why the reader refuses the frame; empty when it loads
  std::vector<std::string> problems;  // what else is wrong with it
};

struct SpriteReport {
  std::int64_t size = 0;
  std::uint8_t magic[4] = {};
  std::int32_t version = 0;
  std::uint8_t description[kDescriptionBytes] = {};
  std::int32_t frame_count = 0;
  std::int32_t extra_record_count = 0, extra_record_offset = 0;
  std::vector<std::vector<std::uint8_t>> extra_records;
  int header_palette_above_63 = 0;
  std::int32_t frames = 0;  // entries of the frame table: DescribeFrame takes 0..frames - 1
  // Every frame that shares its offset with another, ordered by offset, then index: a run of
  // entries of one offset is one group (SharedGroups walks them). Four bytes a frame at most.
  std::vector<std::int32_t> sharing;
};

// Calls `group(offset, first, count)` for each run of `report.sharing` that shares one offset,
// in increasing offset order; `first` points at its `count` frame indices.
template <typename Group>
void SharedGroups(const SpriteFile& sprite, const SpriteReport& report, Group group) {
  const std::vector<std::int32_t>& sharing = report.sharing;
  for (std::size_t i = 0; i < sharing.size();) {
    const std::int64_t offset = sprite.frame_offsets[sharing[i]];
    std::size_t end = i + 1;
    while (end < sharing.size() && sprite.frame_offsets[sharing[end]] == offset) ++end;
    group(offset, sharing.data() + i, end - i);
    i = end;
  }
}

// The header and tables of `sprite`, opened with SpriteFile::Open on `source` (for a file
// opened by name: ByteSource::File(sprite.file)). The frames are described one at a time by
// DescribeFrame, so that the memory a report takes stays a small multiple of the frame table's
// size however many frames the file claims.
SpriteReport DescribeSprite(const SpriteFile& sprite, const qrv::ByteSource& source);
// Frame `index` (0..report.frames - 1) of the same sprite and source.
FrameReport DescribeFrame(const SpriteFile& sprite, const qrv::ByteSource& source,
                          std::int32_t index);

// The JSON object of one file without its "frames" and "shared_offsets" (the README lists the
// keys), and the object of one frame. Every byte of the file is escaped, so they dump as ASCII.
nlohmann::ordered_json SpriteReportJson(const SpriteReport& report);
nlohmann::ordered_json FrameReportJson(const FrameReport& frame);

}  // namespace qrv::formats
