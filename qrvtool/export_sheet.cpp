#include "qrvtool/export_sheet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "formats/animation_canvas.h"
#include "formats/indexed_png.h"
#include "formats/sheet_writer.h"
#include "formats/webp_writer.h"
#include "host/files.h"
#include "image/byte_sink.h"
#include "image/image.h"
#include "qrvtool/command.h"
#include "qrvtool/export_frames.h"
#include "qrvtool/frame_source.h"

#ifndef QRV_VERSION
#define QRV_VERSION "unknown"
#endif

using namespace qrv;

namespace qrvtool {
namespace {

using qrv::formats::SheetPacker;

// zlib level of the sheets: 6 packs the benchmark's sheets within 2% of level 9 in a fraction
// of the time.
constexpr int kSheetCompression = 6;

// What the first pass learns about each sheet.
struct SheetSummary {
  std::int32_t width = 0, height = 0;
  std::uint8_t palette[kPaletteBytes] = {};  // its first frame's
  bool one_palette = true;                   // every frame on it has that palette
};

std::string FileNameOnly(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One sheet being filled: indices, or RGBA when its frames have different palettes.
class SheetPicture {
 public:
  bool Start(const SheetSummary& summary, bool opaque) {
    summary_ = &summary;
    opaque_ = opaque;
    const std::size_t pixels = static_cast<std::size_t>(summary.width) * summary.height;
    try {
      bytes_.assign(summary.one_palette ? pixels : 4 * pixels, 0);
    } catch (const std::bad_alloc&) {
      bytes_.clear();
      return false;
    }
    if (!summary.one_palette && opaque) {
      // The space between frames shows colour 0 of no particular palette: opaque black.
      for (std::size_t i = 3; i < bytes_.size(); i += 4) bytes_[i] = 255;
    }
    return true;
  }

  void Draw(const SpriteFile& frame, std::int32_t x, std::int32_t y) {
    const std::int64_t stride = summary_->width;
    if (summary_->one_palette) {
      for (std::int32_t row = 0; row < frame.height; ++row) {
        std::memcpy(bytes_.data() + (y + row) * stride + x,
                    frame.pixels + std::int64_t{row} * frame.width,
                    static_cast<std::size_t>(frame.width));
      }
      return;
    }
    std::uint8_t rgba[1024];
    qrv::formats::PaletteToRgba(frame.palette, !opaque_, rgba);
    for (std::int32_t row = 0; row < frame.height; ++row) {
      const std::uint8_t* source = frame.pixels + std::int64_t{row} * frame.width;
      std::uint8_t* target = bytes_.data() + 4 * ((y + row) * stride + x);
      for (std::int32_t column = 0; column < frame.width; ++column, target += 4) {
        std::memcpy(target, rgba + 4 * source[column], 4);
      }
    }
  }

  bool Encode(std::vector<std::uint8_t>* png) const {
    if (summary_->one_palette) {
      qrv::formats::IndexedPngOptions options;
      options.transparent_zero = !opaque_;
      options.compression_level = kSheetCompression;
      return qrv::formats::EncodeIndexedPng(bytes_.data(), summary_->width, summary_->height,
                                            summary_->palette, options, png);
    }
    return qrv::formats::EncodeRgbaPng(bytes_.data(), summary_->width, summary_->height,
                                       kSheetCompression, png);
  }

 private:
  const SheetSummary* summary_ = nullptr;
  bool opaque_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

int ExportSheet(const std::string& input_path, SpriteFile& sprite, const ExportOptions& options,
                const std::string& prefix) {
  FrameReporter report(input_path);
  const FrameRange range = ChosenFrames(sprite, options);
  const std::int32_t max_width = std::max(options.max_width, 1);
  const std::int32_t max_height = std::max(options.max_height, 1);

  // First pass: where every frame goes, how large each sheet is and whether its frames share
  // one palette. One bit a frame and a summary a sheet are kept.
  std::vector<bool> usable(static_cast<std::size_t>(range.count()), false);
  std::vector<SheetSummary> sheets;
  {
    SheetPacker packer(max_width, max_height);
    for (std::int32_t i = range.first; i <= range.last; ++i) {
      if (!FrameChosen(options, i)) continue;
      const std::string refused = LoadFrame(sprite, i);
      if (!refused.empty()) {
        report.Frame(i, refused);
        continue;
      }
      const std::string size = std::to_string(sprite.width) + " x " + std::to_string(sprite.height);
      if (sprite.width == 0 || sprite.height == 0) {
        report.Frame(i, EmptyFrameReason(sprite.width, sprite.height));
        continue;
      }
      SheetPacker::Place place;
      if (!packer.Add(sprite.width, sprite.height, &place)) {
        report.Frame(i, "a frame of " + size + " is larger than a sheet of " +
                            std::to_string(max_width) + " x " + std::to_string(max_height) +
                            " (--max-width, --max-height), left out");
        continue;
      }
      if (place.sheet >= static_cast<std::int32_t>(sheets.size())) {
        sheets.emplace_back();
        std::memcpy(sheets.back().palette, sprite.palette, kPaletteBytes);
      }
      SheetSummary& sheet = sheets[static_cast<std::size_t>(place.sheet)];
      sheet.width = std::max(sheet.width, place.x + sprite.width);
      sheet.height = std::max(sheet.height, place.y + sprite.height);
      if (std::memcmp(sheet.palette, sprite.palette, kPaletteBytes) != 0) sheet.one_palette = false;
      usable[static_cast<std::size_t>(i - range.first)] = true;
    }
  }
  if (sheets.empty()) {
    report.File("no frame can be written");
    return report.status();
  }

  // Second pass: the same packing again, each sheet drawn and written as soon as it is full.
  // The JSON goes out entry by entry while the sheet is drawn, into a file that takes its
  // name only after the sheet's PNG has been saved.
  const qrv::formats::SheetLayout layout = options.sheet_array_layout
                                               ? qrv::formats::SheetLayout::kArray
                                               : qrv::formats::SheetLayout::kHash;
  SheetPacker packer(max_width, max_height);
  SheetPicture picture;
  std::int32_t current = -1;
  std::int64_t n = 0;  // frames written so far, for the durations
  std::unique_ptr<qrv::ByteSink> json_sink;
  std::unique_ptr<qrv::formats::SheetJsonWriter> json;
  auto start = [&](std::int32_t sheet) {
    const std::string json_name = OutputName(options, prefix, sheet, "json");
    json.reset();
    json_sink = std::make_unique<qrv::ByteSink>();
    errno = 0;
    if (!json_sink->OpenFile(json_name.c_str())) {
      report.File("cannot create " + json_name + SystemReason(errno));
      json_sink.reset();
      return;
    }
    json = std::make_unique<qrv::formats::SheetJsonWriter>(*json_sink, layout);
  };
  auto finish = [&](std::int32_t sheet) {
    const std::string png_name = OutputName(options, prefix, sheet, "png");
    const std::string json_name = OutputName(options, prefix, sheet, "json");
    std::unique_ptr<qrv::ByteSink> sink = std::move(json_sink);
    std::unique_ptr<qrv::formats::SheetJsonWriter> writer = std::move(json);
    std::vector<std::uint8_t> png;
    if (!picture.Encode(&png)) {
      report.File("cannot encode " + png_name);
      return;
    }
    if (const std::string failure = SaveBytes(png_name, png.data(), png.size()); !failure.empty()) {
      report.File(failure);
      return;
    }
    if (!writer) return;  // its JSON could not be started: said when it was
    qrv::formats::SheetMeta meta;
    meta.app = "qrvtool";
    meta.version = QRV_VERSION;
    meta.image = FileNameOnly(png_name);
    meta.indexed = sheets[static_cast<std::size_t>(sheet)].one_palette;
    meta.width = sheets[static_cast<std::size_t>(sheet)].width;
    meta.height = sheets[static_cast<std::size_t>(sheet)].height;
    meta.animation = prefix;
    for (std::size_t other = 0; other < sheets.size(); ++other) {
      if (other == static_cast<std::size_t>(sheet)) continue;
      meta.related_sheets.push_back(
          FileNameOnly(OutputName(options, prefix, static_cast<std::int64_t>(other), "json")));
    }
    writer->Finish(meta);
    errno = 0;
    if (!sink->Commit()) report.File("cannot write " + json_name + SystemReason(errno));
  };

  for (std::int32_t i = range.first; i <= range.last; ++i) {
    if (!usable[static_cast<std::size_t>(i - range.first)]) continue;
    const std::string refused = LoadFrame(sprite, i);
    SheetPacker::Place place;
    // A frame that loaded before is placed whatever happens now, so the rest stay where the
    // first pass put them.
    const bool loaded = refused.empty() && sprite.width > 0 && sprite.height > 0;
    if (!loaded) {
      report.Frame(i, refused.empty() ? "the frame changed while being read, left out" : refused);
      continue;
    }
    if (!packer.Add(sprite.width, sprite.height, &place) ||
        place.sheet >= static_cast<std::int32_t>(sheets.size())) {
      report.Frame(i, "the frame changed while being read, left out");
      continue;
    }
    if (place.sheet != current) {
      if (current >= 0) finish(current);
      current = place.sheet;
      start(current);
      if (!picture.Start(sheets[static_cast<std::size_t>(current)], options.opaque)) {
        report.File("out of memory for sheet " + std::to_string(current) + ", " +
                    OutputName(options, prefix, current, "png") + " not written");
        return report.status();
      }
    }
    const SheetSummary& sheet = sheets[static_cast<std::size_t>(current)];
    if (place.x + sprite.width > sheet.width || place.y + sprite.height > sheet.height ||
        (sheet.one_palette && std::memcmp(sheet.palette, sprite.palette, kPaletteBytes) != 0)) {
      report.Frame(i, "the frame changed while being read, left out");
      continue;
    }
    picture.Draw(sprite, place.x, place.y);
    qrv::formats::SheetFrame entry;
    entry.filename = OutputFileName(prefix, i, "png");
    entry.filename.resize(entry.filename.size() - 4);  // the name without ".png"
    entry.x = place.x;
    entry.y = place.y;
    entry.width = sprite.width;
    entry.height = sprite.height;
    entry.origin_x = sprite.origin_x;
    entry.origin_y = sprite.origin_y;
    entry.duration_ms = qrv::formats::WebpTimestampMs(n + 1, options.frame_seconds) -
                        qrv::formats::WebpTimestampMs(n, options.frame_seconds);
    ++n;
    if (json) json->Add(entry);
  }
  if (current >= 0) finish(current);
  return report.status();
}

}  // namespace qrvtool
