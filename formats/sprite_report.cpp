/*
 * Turns an opened sprite into plain report structs, then into ordered JSON objects. DescribeSprite
 * copies header fields, sets how many frames may be asked for and groups the frames that share an
 * offset; its `frames` bounds the index passed to DescribeFrame, which describes one frame per
 * call. Whether a frame loads is the sprite reader's own verdict, and `source` is read here just
 * for a frame's own palette bytes. The two JSON functions work from the structs alone, so they
 * need neither the sprite nor the source.
 */
#include "formats/sprite_report.h"

#include <algorithm>
#include <cstdio>

#include "formats/byte_text.h"
#include "image/byte_order.h"

namespace qrv::formats {
namespace {

using Json = nlohmann::ordered_json;

// Reads exactly kPaletteBytes, so the caller must supply a whole palette. A component of 63 is
// still in range and is not counted.
int ComponentsAbove63(const std::uint8_t* palette) {
  return static_cast<int>(
      std::count_if(palette, palette + kPaletteBytes, [](std::uint8_t v) { return v > 63; }));
}

Json BytesJson(const std::uint8_t* bytes, std::size_t count) {
  return Json{{"text", EscapeBytes(bytes, count)}, {"hex", HexBytes(bytes, count)}};
}

}  // namespace

FrameReport DescribeFrame(const SpriteFile& sprite, const qrv::ByteSource& source,
                          std::int32_t index) {
  // The header and the reader's verdict from the reader itself, which reads no pixels for it.
  const FrameHeaderRead read = sprite.ReadFrameHeader(index);
  FrameReport frame;
  frame.index = index;
  frame.offset = read.offset;
  frame.header_read = read.header_read;
  frame.width = read.width;
  frame.height = read.height;
  frame.origin_x = read.origin_x;
  frame.origin_y = read.origin_y;
  frame.palette_offset = read.palette_offset;
  // The header fields are copied before this exit, so a refused frame still reports them, but its
  // `problems` stay empty.
  if (read.verdict != FrameLoad::kLoaded) frame.refused = FrameLoadReason(read.verdict);
  if (!frame.refused.empty()) return frame;

  // What the end of the file cuts off, as the reader counts the bytes it loads as 0.
  const std::int64_t pixels = read.PixelCount();
  if (pixels == 0) frame.problems.push_back("empty: no pixels to show");
  // A 32 x 48 frame has 1536 pixel bytes; with 536 of them missing the text says 1000 of 1536. The
  // frame still counts as loading.
  if (read.pixel_bytes_missing > 0) {
    char text[160];
    std::snprintf(
        text, sizeof text, "cut short by the end of the file: %lld of %lld pixel bytes present",
        static_cast<long long>(pixels - read.pixel_bytes_missing), static_cast<long long>(pixels));
    frame.problems.push_back(text);
  }
  if (frame.palette_offset != 0) {
    if (read.palette_bytes_missing > 0) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "own palette at offset %d: %d of its 768 bytes lie inside the file (the "
                    "rest reads as 0)",
                    frame.palette_offset, kPaletteBytes - read.palette_bytes_missing);
      frame.problems.push_back(text);
    }
    // Zeroed first, so bytes the read does not fill cannot count as above 63.
    std::uint8_t palette[kPaletteBytes] = {};
    if (frame.palette_offset > 0) source.Read(frame.palette_offset, palette, sizeof palette);
    if (const int above = ComponentsAbove63(palette); above > 0) {
      frame.problems.push_back("own palette: " + std::to_string(above) +
                               " components above 63 (shown as 63)");
    }
  }
  return frame;
}

SpriteReport DescribeSprite(const SpriteFile& sprite, const qrv::ByteSource& source) {
  SpriteReport report;
  report.size = source.size();
  const std::uint8_t* header = sprite.header;
  std::copy(header, header + 4, report.magic);
  report.version = qrv::LoadS32(header + SpriteHeaderLayout::kVersion);
  std::copy(header + SpriteHeaderLayout::kDescription,
            header + SpriteHeaderLayout::kDescription + kDescriptionBytes, report.description);
  report.frame_count = sprite.FrameCount();
  report.extra_record_count = qrv::LoadS32(header + SpriteHeaderLayout::kExtraRecordCount);
  report.extra_record_offset = qrv::LoadS32(header + SpriteHeaderLayout::kExtraRecordOffset);
  // Without a record table the list stays empty, though the header's count and offset are still
  // reported as stored.
  if (sprite.extra_records) {
    for (std::int32_t i = 0; i < report.extra_record_count; ++i) {
      const std::uint8_t* record = sprite.extra_records + std::int64_t{i} * kExtraRecordBytes;
      report.extra_records.emplace_back(record, record + kExtraRecordBytes);
    }
  }
  report.header_palette_above_63 = ComponentsAbove63(header + SpriteHeaderLayout::kPalette);

  // The header's count is held to the entries the table has: a claim of 1000 with 12 entries gives
  // 12, and a negative claim gives 0. Without a table it is 0, so the null `offsets` below is
  // never indexed.
  report.frames = sprite.frame_offsets
                      ? std::max(0, std::min(report.frame_count, sprite.FrameTableEntries()))
                      : 0;
  // The frames ordered by offset, then index; those alone at their offset are dropped.
  std::vector<std::int32_t>& order = report.sharing;
  order.resize(static_cast<std::size_t>(report.frames));
  for (std::int32_t i = 0; i < report.frames; ++i) order[static_cast<std::size_t>(i)] = i;
  const std::int32_t* offsets = sprite.frame_offsets;
  // The index breaks ties because std::sort is not stable; equal offsets end up adjacent, which
  // the grouping below relies on.
  std::sort(order.begin(), order.end(), [offsets](std::int32_t a, std::int32_t b) {
    return offsets[a] != offsets[b] ? offsets[a] < offsets[b] : a < b;
  });
  // Compacts in place: `kept` never passes `k`, so no unread entry is overwritten. Offsets {80,
  // 40, 80, 96} sort to indices 1, 0, 2, 3, and just 0, 2 remain.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t end = i + 1;
    while (end < order.size() && offsets[order[end]] == offsets[order[i]]) ++end;
    if (end - i > 1) {
      for (std::size_t k = i; k < end; ++k) order[kept++] = order[k];
    }
    i = end;
  }
  order.resize(kept);
  order.shrink_to_fit();
  return report;
}

Json SpriteReportJson(const SpriteReport& report) {
  Json file;
  file["size"] = report.size;
  file["magic"] = BytesJson(report.magic, 4);
  file["version"] = report.version;
  file["description"] = BytesJson(report.description, kDescriptionBytes);
  file["frame_count"] = report.frame_count;
  file["header_palette_components_above_63"] = report.header_palette_above_63;
  file["extra_record_count"] = report.extra_record_count;
  file["extra_record_offset"] = report.extra_record_offset;
  // Made an array explicitly, so that no records dump as [] and not as null.
  Json records = Json::array();
  for (const auto& record : report.extra_records) {
    records.push_back(BytesJson(record.data(), record.size()));
  }
  file["extra_records"] = std::move(records);
  return file;
}

Json FrameReportJson(const FrameReport& frame) {
  Json entry;
  entry["index"] = frame.index;
  entry["offset"] = frame.offset;
  if (frame.header_read) {
    entry["width"] = frame.width;
    entry["height"] = frame.height;
    entry["origin_x"] = frame.origin_x;
    entry["origin_y"] = frame.origin_y;
    entry["palette"] = frame.palette_offset == 0 ? "header" : "own";
    entry["palette_offset"] = frame.palette_offset;
  } else {
    // The same keys in the same order as above, so a consumer finds them in every entry; null sets
    // an unread header apart from real zeros.
    for (const char* key :
         {"width", "height", "origin_x", "origin_y", "palette", "palette_offset"}) {
      entry[key] = nullptr;
    }
  }
  entry["loads"] = frame.refused.empty();
  entry["refused"] = frame.refused.empty() ? Json(nullptr) : Json(frame.refused);
  entry["problems"] = frame.problems;
  return entry;
}

}  // namespace qrv::formats
