// What a sprite file holds and what is wrong with it, for `qrvtool info`: the header, the extra
// records and every FrameHeader (never the pixels), each read bounded by the file, so that a
// damaged or hostile file costs no more than its own size to describe.
#pragma once

#include <cstdint>
#include <map>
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
  std::vector<FrameReport> frames;  // one per entry of the frame table
  std::map<std::int64_t, std::vector<std::int32_t>> shared_offsets;  // offsets of 2+ frames
};

// Describes `sprite`, opened with SpriteFile::Open on `source` (for a file opened by name:
// ByteSource::File(sprite.file)).
SpriteReport DescribeSprite(const SpriteFile& sprite, const qrv::ByteSource& source);

// The report as the JSON object of one file (the README lists its keys). Every byte of the
// file is escaped, so the object dumps as ASCII.
nlohmann::ordered_json SpriteReportJson(const SpriteReport& report);

}  // namespace qrv::formats
