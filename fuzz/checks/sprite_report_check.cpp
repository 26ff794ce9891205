/*
 * Builds the report of a sprite file and holds it against the reader that the report describes.
 * Each frame's entry is compared with the offset table and, for the first 64, with an actual load;
 * then the groups of shared offsets are checked for order and completeness, and finally the JSON
 * text is written and parsed again. The frame entries gathered in the first loop feed both later
 * stages. A file the reader refuses ends the run at once with nothing to compare.
 */
#include "fuzz/checks/sprite_report_check.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/sprite_report.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"

using namespace qrv;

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
  // The smaller of the count in the header and the entries the table really has: a count of 1000
  // over 10 entries gives 10, and a negative count gives 0.
  const std::int64_t entries =
      std::max(0, std::min(sprite.FrameCount(), sprite.FrameTableEntries()));
  if (report.frames != entries) return Describe("frames reported", entries, report.frames);
  std::vector<qrv::formats::FrameReport> frames;
  for (std::int32_t i = 0; i < report.frames; ++i) {
    frames.push_back(qrv::formats::DescribeFrame(sprite, source, i));
    const qrv::formats::FrameReport& frame = frames.back();
    const std::string where = "frame " + std::to_string(i) + ": ";
    if (frame.index != i) return where + "wrong index";
    if (frame.offset != sprite.frame_offsets[i]) return where + "wrong offset";
    if (!frame.refused.empty() && !frame.problems.empty()) return where + "refused and more";
    if (i >= kLoadedFrames) continue;
    const FrameLoad loaded = sprite.LoadFrame(i);
    // Depends on the machine's memory, so it says nothing about the report.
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
  // The shared offsets: exactly the frames of offsets that two or more frames have, grouped.
  std::int64_t listed = 0;
  // The lowest value lets any ordinary first offset pass; after that the test also catches one
  // offset handed out as two groups.
  std::int64_t previous = INT64_MIN;
  std::string problem;
  // The callback returns nothing, so a failure is kept in problem, which makes the remaining
  // groups return at once.
  qrv::formats::SharedGroups(
      sprite, report, [&](std::int64_t offset, const std::int32_t* indices, std::size_t count) {
        if (!problem.empty()) return;
        if (count < 2) problem = "a shared offset of one frame";
        if (offset <= previous) problem = "shared offsets out of order";
        previous = offset;
        for (std::size_t k = 0; k < count; ++k) {
          if (k > 0 && indices[k] <= indices[k - 1]) problem = "frames of an offset out of order";
        }
        listed += static_cast<std::int64_t>(count);
      });
  if (!problem.empty()) return problem;
  if (frames.size() <= 512) {  // quadratic: only small tables are counted
    // Counts frames, not groups: offsets 100, 200, 100, 300, 200 give 4, which matches the groups
    // of frames 0 and 2 and of frames 1 and 4.
    std::int64_t sharing = 0;
    for (const auto& frame : frames) {
      const auto same = std::count_if(frames.begin(), frames.end(), [&](const auto& other) {
        return other.offset == frame.offset;
      });
      if (same > 1) ++sharing;
    }
    if (sharing != listed) return Describe("frames listed under shared offsets", sharing, listed);
  }

  // Strict: a byte that is not ASCII-escaped would make the dump throw.
  nlohmann::ordered_json json = qrv::formats::SpriteReportJson(report);
  json["frames"] = nlohmann::ordered_json::array();
  for (const auto& frame : frames) json["frames"].push_back(qrv::formats::FrameReportJson(frame));
  std::string text;
  try {
    // The -1 keeps the text on one line and true escapes characters beyond ASCII; a string that is
    // not valid UTF-8 throws.
    text = json.dump(-1, ' ', true);
  } catch (const nlohmann::json::exception& e) {
    return std::string("JSON dump: ") + e.what();
  }
  // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return "JSON does not parse back";
  if (parsed["frames"].size() != frames.size()) return "JSON frames differ";
  return {};
}

}  // namespace qrv_fuzz
