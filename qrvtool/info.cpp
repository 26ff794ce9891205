// qrvtool info: what sprite files hold, and what is wrong with them, without failing on it;
// as text, or as one JSON document (formats/sprite_report.h does the reading).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/byte_text.h"
#include "formats/sprite_report.h"
#include "image/sprite_file.h"
#include "qrvtool/command.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/report.h"
#include "qrvtool/sprite_text.h"

using namespace qrv;

namespace qrvtool {
namespace {

using Json = nlohmann::ordered_json;
using qrv::formats::EscapeBytes;
using qrv::formats::FrameReport;
using qrv::formats::ShownName;
using qrv::formats::SpriteReport;

int Digits(long long value) {
  return static_cast<int>(std::to_string(value).size());
}

std::string PaletteColumn(const FrameReport& frame) {
  return frame.palette_offset == 0 ? "header" : "own@" + std::to_string(frame.palette_offset);
}

// The widths of the frame table's columns: those of the headings and of short values at least.
struct TableWidths {
  int frame = 6, width = 7, height = 7, origin_x = 9, origin_y = 9, palette = 14, offset = 10;
  void Fit(const FrameReport& frame_report) {
    frame = std::max(frame, Digits(frame_report.index));
    offset = std::max(offset, Digits(frame_report.offset));
    if (!frame_report.header_read) return;
    width = std::max(width, Digits(frame_report.width));
    height = std::max(height, Digits(frame_report.height));
    origin_x = std::max(origin_x, Digits(frame_report.origin_x));
    origin_y = std::max(origin_y, Digits(frame_report.origin_y));
    palette = std::max(palette, static_cast<int>(PaletteColumn(frame_report).size()));
  }
};

// The text form: the header, then the frame table, then what is wrong, each frame described
// again for that last part rather than kept, so memory stays bounded by the table's size.
void PrintText(const std::string& path, const SpriteFile& sprite, const qrv::ByteSource& source,
               const SpriteReport& report) {
  std::printf("%s: %d frame%s, %lld bytes\n", ShownName(path).c_str(), report.frame_count,
              report.frame_count == 1 ? "" : "s", static_cast<long long>(report.size));
  std::printf("  magic \"%s\", version %d, description \"%s\"\n",
              EscapeBytes(report.magic, 4).c_str(), report.version,
              EscapeBytes(report.description, qrv::formats::kDescriptionBytes).c_str());
  if (report.header_palette_above_63 > 0) {
    std::printf("  header palette: %d components above 63 (shown as 63)\n",
                report.header_palette_above_63);
  }
  std::printf("  extra records: %d", report.extra_record_count);
  if (report.extra_record_count != 0) std::printf(" at offset %d", report.extra_record_offset);
  std::printf("\n");
  for (std::size_t i = 0; i < report.extra_records.size(); ++i) {
    const auto& record = report.extra_records[i];
    std::printf("    %zu: \"%s\"\n", i, EscapeBytes(record.data(), record.size()).c_str());
  }
  // The columns are as wide as their widest value in this file (one pass over the frames
  // first), so that the table stays aligned for origins of ten digits and a sign.
  TableWidths widths;
  for (std::int32_t i = 0; i < report.frames; ++i) {
    widths.Fit(qrv::formats::DescribeFrame(sprite, source, i));
  }
  if (report.frames > 0) {
    std::printf("  %*s %*s %*s %*s %*s %-*s %*s\n", widths.frame, "frame", widths.width, "width",
                widths.height, "height", widths.origin_x, "origin x", widths.origin_y, "origin y",
                widths.palette, "palette", widths.offset, "offset");
  }
  bool any = !report.sharing.empty();
  for (std::int32_t i = 0; i < report.frames; ++i) {
    const FrameReport frame = qrv::formats::DescribeFrame(sprite, source, i);
    any = any || !frame.refused.empty() || !frame.problems.empty();
    if (!frame.header_read) {
      std::printf("  %*d %*s %*s %*s %*s %-*s %*lld\n", widths.frame, frame.index, widths.width,
                  "-", widths.height, "-", widths.origin_x, "-", widths.origin_y, "-",
                  widths.palette, "-", widths.offset, static_cast<long long>(frame.offset));
      continue;
    }
    std::printf("  %*d %*d %*d %*d %*d %-*s %*lld\n", widths.frame, frame.index, widths.width,
                frame.width, widths.height, frame.height, widths.origin_x, frame.origin_x,
                widths.origin_y, frame.origin_y, widths.palette, PaletteColumn(frame).c_str(),
                widths.offset, static_cast<long long>(frame.offset));
  }
  if (!any) return;
  std::printf("  problems:\n");
  for (std::int32_t i = 0; i < report.frames; ++i) {
    const FrameReport frame = qrv::formats::DescribeFrame(sprite, source, i);
    if (!frame.refused.empty()) {
      std::printf("    frame %d: refused by the reader: %s\n", frame.index, frame.refused.c_str());
    }
    for (const std::string& problem : frame.problems) {
      std::printf("    frame %d: %s\n", frame.index, problem.c_str());
    }
  }
  qrv::formats::SharedGroups(
      sprite, report, [](std::int64_t offset, const std::int32_t* indices, std::size_t count) {
        std::printf("    frames ");
        for (std::size_t i = 0; i < count; ++i) std::printf("%s%d", i ? ", " : "", indices[i]);
        std::printf(" share offset %lld\n", static_cast<long long>(offset));
      });
}

// Every byte of the files is escaped already; a path that is not UTF-8 gets U+FFFD rather
// than an exception (PathJson keeps its bytes beside it).
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A file's "path": the name as given, and, when it is not UTF-8 (which JSON cannot hold, so that
// its other bytes become U+FFFD and two names could read the same), "path_hex" with its bytes.
Json PathJson(const std::string& path) {
  Json json = {{"path", path}};
  if (!qrv::formats::IsUtf8(path)) {
    json["path_hex"] =
        qrv::formats::HexBytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  }
  return json;
}

// One file's object of the JSON form, written a frame a line as the frames are described.
void PrintJson(const std::string& path, const SpriteFile& sprite, const qrv::ByteSource& source,
               const SpriteReport& report) {
  Json file = PathJson(path);
  file.update(qrv::formats::SpriteReportJson(report));
  std::string head = Dump(file);
  head.pop_back();  // the closing brace: the frames follow
  std::printf("%s, \"frames\": [", head.c_str());
  for (std::int32_t i = 0; i < report.frames; ++i) {
    const std::string frame =
        Dump(qrv::formats::FrameReportJson(qrv::formats::DescribeFrame(sprite, source, i)));
    std::printf("%s\n    %s", i == 0 ? "" : ",", frame.c_str());
  }
  std::printf("%s], \"shared_offsets\": [", report.frames > 0 ? "\n  " : "");
  bool first = true;
  qrv::formats::SharedGroups(
      sprite, report,
      [&first](std::int64_t offset, const std::int32_t* indices, std::size_t count) {
        std::printf("%s{\"offset\":%lld,\"frames\":[", first ? "" : ",",
                    static_cast<long long>(offset));
        for (std::size_t i = 0; i < count; ++i) std::printf("%s%d", i ? "," : "", indices[i]);
        std::printf("]}");
        first = false;
      });
  std::printf("]}");
}

struct InfoRequest {
  std::vector<std::string> inputs;
  bool json = false;
  bool text = false;  // the text form, for git's textconv (sprite_text.h)
};

// A sprite file's offsets are 32-bit: no sprite file is larger.
constexpr std::int64_t kMaxStdin = std::int64_t{1} << 31;

int RunInfo(const InfoRequest& request) {
  int status = kExitOk;
  if (request.json) std::printf("{\"files\": [");
  bool first = true;
  bool read_stdin = false;
  for (const std::string& input : request.inputs) {
    if (request.json) std::printf("%s\n  ", first ? "" : ",");
    first = false;
    SpriteFile sprite;
    // The report reads the frames' headers, never their pixels: frame 0 is not loaded either.
    sprite.SetOpenLoadsFrame(false);
    std::int64_t size = 0;
    // "-" is standard input, read whole (a sprite file is read at its offsets); once a call.
    std::vector<std::uint8_t> bytes;
    std::string failure;
    if (input == kStandardStream) {
      failure =
          read_stdin ? "standard input was read already" : ReadStandardInput(bytes, kMaxStdin);
      read_stdin = true;
      if (failure.empty()) failure = OpenSpriteBytes(bytes, sprite, &size);
    } else {
      failure = OpenSprite(input, sprite, &size);
    }
    if (!failure.empty()) {
      Say(input, failure);
      status = kExitFailed;
      if (request.json) {
        Json error = PathJson(input);
        error["error"] = failure;
        std::printf("%s", Dump(error).c_str());
      }
      continue;
    }
    if (request.text) {
      // One file alone is what git's textconv gives: no name, which would be a temporary's.
      if (request.inputs.size() > 1) std::printf("file %s\n", ShownName(input).c_str());
      PrintTextForm(sprite);
      continue;
    }
    const qrv::ByteSource source = input == kStandardStream
                                       ? qrv::ByteSource::Memory(bytes.data(), bytes.size())
                                       : qrv::ByteSource::File(sprite.file);
    const SpriteReport report = qrv::formats::DescribeSprite(sprite, source);
    if (request.json) {
      PrintJson(input, sprite, source, report);
    } else {
      PrintText(input, sprite, source, report);
    }
  }
  if (request.json) std::printf("\n]}\n");
  return status;
}

void SetUpInfo(CLI::App& app) {
  auto request = std::make_shared<InfoRequest>();
  CLI::App* command = app.add_subcommand(
      "info", "Show what sprite files hold: header, extra records, frames, and what is wrong");
  command->add_option("files", request->inputs, "Sprite files (- for standard input)")->required();
  CLI::Option* json =
      command->add_flag("--json", request->json, "One JSON document for all files (keys: README)");
  command
      ->add_flag("--text", request->text,
                 "One line a field, a palette entry and a frame, with a hash of each frame's "
                 "pixels: for git's textconv (README)")
      ->excludes(json);
  command->callback([request] { SetExitStatus(RunInfo(*request)); });
}

CommandRegistrar registrar("info", SetUpInfo);

}  // namespace
}  // namespace qrvtool
