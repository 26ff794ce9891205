#include "fuzz/checks/sprite_report_check.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "formats/sprite_report.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"

namespace qrv_fuzz {
namespace {

// Frames whose pixels are also loaded, to compare the report's verdict with the reader's.
constexpr std::int32_t kLoadedFrames = 64;

}  // namespace

std::string RunSpriteReport(const FileBytes& file) {
  const qrv::ByteSource source =
      qrv::ByteSource::Memory(file.data(), static_cast<std::size_t>(file.size()));
  SpriteFile sprite;
  if (!sprite.Open(source)) return {};
  const qrv::formats::SpriteReport report = qrv::formats::DescribeSprite(sprite, source);

  if (report.size != file.size()) return Describe("report size", file.size(), report.size);
  const std::int64_t entries =
      std::max(0, std::min(sprite.FrameCount(), sprite.FrameTableEntries()));
  if (static_cast<std::int64_t>(report.frames.size()) != entries) {
    return Describe("frames reported", entries, static_cast<std::int64_t>(report.frames.size()));
  }
  for (std::size_t i = 0; i < report.frames.size(); ++i) {
    const qrv::formats::FrameReport& frame = report.frames[i];
    const std::string where = "frame " + std::to_string(i) + ": ";
    if (frame.index != static_cast<std::int32_t>(i)) return where + "wrong index";
    if (frame.offset != sprite.frame_offsets[i]) return where + "wrong offset";
    if (!frame.refused.empty() && !frame.problems.empty()) return where + "refused and more";
    if (static_cast<std::int32_t>(i) >= kLoadedFrames) continue;
    const FrameLoad loaded = sprite.LoadFrame(static_cast<std::int32_t>(i));
    if (loaded == FrameLoad::kOutOfMemory) continue;
    const std::string reader = loaded == FrameLoad::kLoaded ? "" : FrameLoadReason(loaded);
    if (reader != frame.refused) {
      return where + "the report says \"" + frame.refused + "\", the reader \"" + reader + "\"";
    }
    if (loaded == FrameLoad::kLoaded &&
        (sprite.width != frame.width || sprite.height != frame.height ||
         sprite.origin_x != frame.origin_x || sprite.origin_y != frame.origin_y)) {
      return where + "size or origin differ from the loaded frame's";
    }
  }
  for (const auto& [offset, indices] : report.shared_offsets) {
    if (indices.size() < 2) return "a shared offset of one frame";
    for (std::int32_t index : indices) {
      if (report.frames[static_cast<std::size_t>(index)].offset != offset) {
        return "frame " + std::to_string(index) + " listed under another frame's offset";
      }
    }
  }

  // Strict: a byte that is not ASCII-escaped would make the dump throw.
  std::string text;
  try {
    text = qrv::formats::SpriteReportJson(report).dump(-1, ' ', true);
  } catch (const nlohmann::json::exception& e) {
    return std::string("JSON dump: ") + e.what();
  }
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return "JSON does not parse back";
  if (parsed["frames"].size() != report.frames.size()) return "JSON frames differ";
  return {};
}

}  // namespace qrv_fuzz
