// qrvtool info: what a sprite file holds, and what is wrong with it, without failing on it.
// It reads the header, the tables and every FrameHeader (never the pixels), each read bounded
// by the file, so a damaged or hostile file costs no more than its own size to describe.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/byte_order.h"
#include "image/sprite_file.h"
#include "qrvtool/byte_text.h"
#include "qrvtool/command.h"
#include "qrvtool/frame_source.h"

namespace qrvtool {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kDescriptionBytes = 16;

// Bytes inside the file from `offset` on, at most `count`; fewer (or none) at its end.
std::size_t ReadInside(std::FILE* file, std::int64_t file_size, std::int64_t offset,
                       std::uint8_t* out, std::size_t count) {
  if (offset < 0 || offset >= file_size) return 0;
  const std::int64_t available = std::min<std::int64_t>(file_size - offset, count);
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(out, 1, static_cast<std::size_t>(available), file);
}

int ComponentsAbove63(const std::uint8_t* palette) {
  return static_cast<int>(
      std::count_if(palette, palette + kPaletteBytes, [](std::uint8_t v) { return v > 63; }));
}

struct FrameInfo {
  std::int32_t index = 0;
  std::int64_t offset = 0;
  bool header_read = false;  // the whole FrameHeader lies inside the file
  std::int32_t width = 0, height = 0, origin_x = 0, origin_y = 0;
  std::int32_t palette_offset = 0;
  std::string refused;                // why the reader refuses the frame; empty when it loads
  std::vector<std::string> problems;  // what else is wrong with it
};

struct FileInfo {
  std::string path;
  std::string failure;  // the file cannot be described at all
  std::int64_t size = 0;
  std::uint8_t magic[4] = {};
  std::int32_t version = 0;
  std::uint8_t description[kDescriptionBytes] = {};
  std::int32_t frame_count = 0;
  std::int32_t extra_record_count = 0, extra_record_offset = 0;
  std::vector<std::vector<std::uint8_t>> extra_records;
  int header_palette_above_63 = 0;
  std::vector<FrameInfo> frames;
  std::map<std::int64_t, std::vector<std::int32_t>> shared_offsets;  // offsets of 2+ frames
};

// The reader's verdict on a frame (SpriteFile::LoadFrame), worked out from its header alone.
std::string Refusal(const FrameInfo& frame, std::int64_t file_size) {
  if (!frame.header_read) return FrameLoadReason(FrameLoad::kHeaderOutsideFile);
  if (frame.width < 0 || frame.height < 0) return FrameLoadReason(FrameLoad::kNegativeSize);
  if (std::int64_t{frame.width} * frame.height > file_size) {
    return FrameLoadReason(FrameLoad::kLargerThanFile);
  }
  return {};
}

FrameInfo DescribeFrame(SpriteFile& sprite, std::int64_t size, std::int32_t index) {
  FrameInfo frame;
  frame.index = index;
  frame.offset = sprite.frame_offsets[index];
  std::uint8_t header[FrameHeaderLayout::kSize];
  frame.header_read =
      frame.offset >= 0 && frame.offset <= size - FrameHeaderLayout::kSize &&
      ReadInside(sprite.file, size, frame.offset, header, sizeof header) == sizeof header;
  if (frame.header_read) {
    frame.width = qrv::LoadS32(header + FrameHeaderLayout::kWidth);
    frame.height = qrv::LoadS32(header + FrameHeaderLayout::kHeight);
    frame.origin_x = qrv::LoadS32(header + FrameHeaderLayout::kOriginX);
    frame.origin_y = qrv::LoadS32(header + FrameHeaderLayout::kOriginY);
    frame.palette_offset = qrv::LoadS32(header + FrameHeaderLayout::kPaletteOffset);
  }
  frame.refused = Refusal(frame, size);
  if (!frame.refused.empty()) return frame;

  const std::int64_t pixels = std::int64_t{frame.width} * frame.height;
  if (pixels == 0) frame.problems.push_back("empty: no pixels to show");
  const std::int64_t pixels_start = frame.offset + FrameHeaderLayout::kSize;
  if (pixels > size - pixels_start) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "cut short by the end of the file: %lld of %lld pixel bytes present",
                  static_cast<long long>(size - pixels_start), static_cast<long long>(pixels));
    frame.problems.push_back(text);
  }
  if (frame.palette_offset != 0) {
    std::uint8_t palette[kPaletteBytes] = {};
    const std::size_t got =
        ReadInside(sprite.file, size, frame.palette_offset, palette, sizeof palette);
    if (got < sizeof palette) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "own palette at offset %d: %zu of its 768 bytes lie inside the file (the "
                    "rest reads as 0)",
                    frame.palette_offset, got);
      frame.problems.push_back(text);
    }
    if (const int above = ComponentsAbove63(palette); above > 0) {
      frame.problems.push_back("own palette: " + std::to_string(above) +
                               " components above 63 (shown as 63)");
    }
  }
  return frame;
}

FileInfo Describe(const std::string& path) {
  FileInfo info;
  info.path = path;
  SpriteFile sprite;
  if (std::string reason = OpenSprite(path, sprite, &info.size); !reason.empty()) {
    info.failure = reason;
    return info;
  }
  const std::uint8_t* header = sprite.header;
  std::copy(header, header + 4, info.magic);
  info.version = qrv::LoadS32(header + SpriteHeaderLayout::kVersion);
  std::copy(header + SpriteHeaderLayout::kDescription,
            header + SpriteHeaderLayout::kDescription + kDescriptionBytes, info.description);
  info.frame_count = sprite.FrameCount();
  info.extra_record_count = qrv::LoadS32(header + SpriteHeaderLayout::kExtraRecordCount);
  info.extra_record_offset = qrv::LoadS32(header + SpriteHeaderLayout::kExtraRecordOffset);
  if (sprite.extra_records) {
    for (std::int32_t i = 0; i < info.extra_record_count; ++i) {
      const std::uint8_t* record = sprite.extra_records + std::int64_t{i} * kExtraRecordBytes;
      info.extra_records.emplace_back(record, record + kExtraRecordBytes);
    }
  }
  info.header_palette_above_63 = ComponentsAbove63(header + SpriteHeaderLayout::kPalette);

  std::map<std::int64_t, std::vector<std::int32_t>> by_offset;
  const std::int32_t frames = std::min(info.frame_count, sprite.FrameTableEntries());
  info.frames.reserve(static_cast<std::size_t>(std::max(frames, 0)));
  for (std::int32_t i = 0; i < frames; ++i) {
    info.frames.push_back(DescribeFrame(sprite, info.size, i));
    by_offset[info.frames.back().offset].push_back(i);
  }
  for (auto& [offset, indices] : by_offset) {
    if (indices.size() > 1) info.shared_offsets.emplace(offset, std::move(indices));
  }
  return info;
}

std::string FrameList(const std::vector<std::int32_t>& indices) {
  std::string text;
  for (std::int32_t index : indices) {
    if (!text.empty()) text += ", ";
    text += std::to_string(index);
  }
  return text;
}

void PrintText(const FileInfo& info) {
  std::printf("%s: %d frame%s, %lld bytes\n", info.path.c_str(), info.frame_count,
              info.frame_count == 1 ? "" : "s", static_cast<long long>(info.size));
  std::printf("  magic \"%s\", version %d, description \"%s\"\n",
              EscapeBytes(info.magic, 4).c_str(), info.version,
              EscapeBytes(info.description, kDescriptionBytes).c_str());
  if (info.header_palette_above_63 > 0) {
    std::printf("  header palette: %d components above 63 (shown as 63)\n",
                info.header_palette_above_63);
  }
  std::printf("  extra records: %d", info.extra_record_count);
  if (info.extra_record_count != 0) std::printf(" at offset %d", info.extra_record_offset);
  std::printf("\n");
  for (std::size_t i = 0; i < info.extra_records.size(); ++i) {
    std::printf("    %zu: \"%s\"\n", i,
                EscapeBytes(info.extra_records[i].data(), info.extra_records[i].size()).c_str());
  }
  if (!info.frames.empty()) {
    std::printf("  %6s %7s %7s %9s %9s %-14s %10s\n", "frame", "width", "height", "origin x",
                "origin y", "palette", "offset");
  }
  for (const FrameInfo& frame : info.frames) {
    if (!frame.header_read) {
      std::printf("  %6d %7s %7s %9s %9s %-14s %10lld\n", frame.index, "-", "-", "-", "-", "-",
                  static_cast<long long>(frame.offset));
      continue;
    }
    const std::string palette =
        frame.palette_offset == 0 ? "header" : "own@" + std::to_string(frame.palette_offset);
    std::printf("  %6d %7d %7d %9d %9d %-14s %10lld\n", frame.index, frame.width, frame.height,
                frame.origin_x, frame.origin_y, palette.c_str(),
                static_cast<long long>(frame.offset));
  }
  bool any = !info.shared_offsets.empty();
  for (const FrameInfo& frame : info.frames) {
    any = any || !frame.refused.empty() || !frame.problems.empty();
  }
  if (!any) return;
  std::printf("  problems:\n");
  for (const FrameInfo& frame : info.frames) {
    if (!frame.refused.empty()) {
      std::printf("    frame %d: refused by the reader: %s\n", frame.index, frame.refused.c_str());
    }
    for (const std::string& problem : frame.problems) {
      std::printf("    frame %d: %s\n", frame.index, problem.c_str());
    }
  }
  for (const auto& [offset, indices] : info.shared_offsets) {
    std::printf("    frames %s share offset %lld\n", FrameList(indices).c_str(),
                static_cast<long long>(offset));
  }
}

Json BytesJson(const std::uint8_t* bytes, std::size_t count) {
  return Json{{"text", EscapeBytes(bytes, count)}, {"hex", HexBytes(bytes, count)}};
}

Json ToJson(const FileInfo& info) {
  Json file;
  file["path"] = info.path;
  if (!info.failure.empty()) {
    file["error"] = info.failure;
    return file;
  }
  file["size"] = info.size;
  file["magic"] = BytesJson(info.magic, 4);
  file["version"] = info.version;
  file["description"] = BytesJson(info.description, kDescriptionBytes);
  file["frame_count"] = info.frame_count;
  file["header_palette_components_above_63"] = info.header_palette_above_63;
  file["extra_record_count"] = info.extra_record_count;
  file["extra_record_offset"] = info.extra_record_offset;
  Json records = Json::array();
  for (const auto& record : info.extra_records) {
    records.push_back(BytesJson(record.data(), record.size()));
  }
  file["extra_records"] = std::move(records);
  Json frames = Json::array();
  for (const FrameInfo& frame : info.frames) {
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
      for (const char* key :
           {"width", "height", "origin_x", "origin_y", "palette", "palette_offset"}) {
        entry[key] = nullptr;
      }
    }
    entry["loads"] = frame.refused.empty();
    entry["refused"] = frame.refused.empty() ? Json(nullptr) : Json(frame.refused);
    entry["problems"] = frame.problems;
    frames.push_back(std::move(entry));
  }
  file["frames"] = std::move(frames);
  Json shared = Json::array();
  for (const auto& [offset, indices] : info.shared_offsets) {
    shared.push_back(Json{{"offset", offset}, {"frames", indices}});
  }
  file["shared_offsets"] = std::move(shared);
  return file;
}

struct InfoRequest {
  std::vector<std::string> inputs;
  bool json = false;
};

int RunInfo(const InfoRequest& request) {
  int status = kExitOk;
  Json files = Json::array();
  for (const std::string& input : request.inputs) {
    const FileInfo info = Describe(input);
    if (!info.failure.empty()) {
      std::fprintf(stderr, "qrvtool: %s: %s\n", input.c_str(), info.failure.c_str());
      status = kExitFailed;
    }
    if (request.json) {
      files.push_back(ToJson(info));
    } else if (info.failure.empty()) {
      PrintText(info);
    }
  }
  if (request.json) {
    // Every byte of the files is escaped already; a path that is not UTF-8 gets U+FFFD rather
    // than an exception.
    const std::string text =
        Json{{"files", std::move(files)}}.dump(2, ' ', false, Json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
  }
  return status;
}

void SetUpInfo(CLI::App& app) {
  auto request = std::make_shared<InfoRequest>();
  CLI::App* command = app.add_subcommand(
      "info", "Show what sprite files hold: header, extra records, frames, and what is wrong");
  command->add_option("files", request->inputs, "Sprite files")->required();
  command->add_flag("--json", request->json, "One JSON document for all files (keys: README)");
  command->callback([request] { SetExitStatus(RunInfo(*request)); });
}

CommandRegistrar registrar("info", SetUpInfo);

}  // namespace
}  // namespace qrvtool
