#include "qrvtool/export_sheet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "formats/animation_canvas.h"
#include "formats/frame_timing.h"
#include "formats/indexed_png.h"
#include "formats/sheet_writer.h"
#include "host/files.h"
#include "image/byte_sink.h"
#include "image/image.h"
#include "qrvtool/command.h"
#include "qrvtool/export_frames.h"
#include "qrvtool/frame_source.h"
#include "threads/ordered_work.h"

using namespace qrv;

namespace qrvtool {
namespace {

using qrv::formats::SheetLayout;
using qrv::formats::SheetPacker;

// zlib level of the sheets: 6 packs the benchmark's sheets within 2% of level 9 in a fraction
// of the time.
constexpr int kSheetCompression = 6;

// What the plan learns about each sheet.
struct SheetSummary {
  // Grows to the furthest right and bottom edge of the frames placed, so a sheet can be smaller
  // than the limits given to the packer.
  std::int32_t width = 0, height = 0;
  std::uint8_t palette[kPaletteBytes] = {};  // its first frame's
  bool one_palette = true;                   // every frame on it has that palette
};

// The animation's common canvas: even in width and height, its centre on the point, large
// enough to hold every frame at its origin.
struct CommonCanvas {
  std::int64_t half_width = 0, half_height = 0;

  void Hold(std::int32_t width, std::int32_t height, std::int32_t origin_x, std::int32_t origin_y) {
    half_width = std::max({half_width, -std::int64_t{origin_x}, std::int64_t{origin_x} + width});
    half_height = std::max({half_height, -std::int64_t{origin_y}, std::int64_t{origin_y} + height});
  }
  std::int64_t width() const { return 2 * half_width; }
  std::int64_t height() const { return 2 * half_height; }
};

std::string FileNameOnly(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One sheet being filled: indices, or RGBA when its frames have different palettes.
class SheetPicture {
 public:
  // Keeps a pointer to `summary`, which must stay in place until Encode is done; ExportSheet adds
  // no summaries once drawing has begun.
  bool Start(const SheetSummary& summary, bool opaque) {
    summary_ = &summary;
    opaque_ = opaque;
    const std::size_t pixels = static_cast<std::size_t>(summary.width) * summary.height;
    try {
      // Assigning zeros also wipes the sheet drawn before. A 100 x 50 sheet takes 5000 bytes as
      // indices and 20000 as RGBA, where zero is transparent black.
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

  // The frame with its top-left corner at (x, y), which the caller has checked lies inside.
  void Draw(const SpriteFile& frame, std::int32_t x, std::int32_t y) {
    const std::int64_t stride = summary_->width;
    if (summary_->one_palette) {
      for (std::int32_t row = 0; row < frame.height; ++row) {
        // On a sheet 100 wide, a frame at x 10, y 2 has its first row copied to byte 210 and its
        // next to 310.
        std::memcpy(bytes_.data() + (y + row) * stride + x,
                    frame.pixels + std::int64_t{row} * frame.width,
                    static_cast<std::size_t>(frame.width));
      }
      return;
    }
    std::uint8_t rgba[1024];
    // An index means a different colour in each palette, so pixels are resolved through the
    // frame's own: 256 entries of 4 bytes fill the table, and any index byte stays inside it.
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
  // Null until Start, which therefore has to come before Draw and Encode.
  const SheetSummary* summary_ = nullptr;
  bool opaque_ = false;
  std::vector<std::uint8_t> bytes_;
};

// A sheet drawn, on its way out: encoded and saved on a worker thread, its PNG first and then
// its JSON, which takes its name only once the PNG is saved; what failed waits for its turn.
struct SheetOut {
  SheetPicture picture;
  std::string png_name, json_name;
  std::unique_ptr<qrv::ByteSink> sink;
  std::unique_ptr<qrv::formats::SheetJsonWriter> writer;  // null: its JSON could not be started
  qrv::formats::SheetMeta meta;
  std::string failure;
};

void SaveSheet(SheetOut& out) {
  try {
    std::vector<std::uint8_t> png;
    if (!out.picture.Encode(&png)) {
      out.failure = "cannot encode " + out.png_name;
      return;
    }
    out.picture = SheetPicture();  // only the PNG is needed from here on
    out.failure = SaveBytes(out.png_name, png.data(), png.size());
    if (!out.failure.empty() || !out.writer) return;
    out.writer->Finish(out.meta);
    errno = 0;
    if (!out.sink->Commit()) out.failure = "cannot write " + out.json_name + SystemReason(errno);
  } catch (const std::bad_alloc&) {
    out.failure = "out of memory, " + out.png_name + " not written";
  }
}

// One sheet export in its stages: Check reads every chosen frame's header, Plan packs the
// frames into sheets, Write draws and saves each sheet with its JSON, and the reporter holds
// what went wrong on the way. Only one bit a frame and a summary a sheet are kept.
class SheetExport {
 public:
  SheetExport(const std::string& input_path, SpriteFile& sprite, const ExportOptions& options,
              const std::string& prefix)
      : sprite_(sprite),
        options_(options),
        prefix_(prefix),
        report_(input_path),
        range_(ChosenFrames(sprite, options)),
        max_width_(std::max(options.max_width, 1)),
        max_height_(std::max(options.max_height, 1)),
        usable_(static_cast<std::size_t>(range_.count()), false) {}

  bool Check();
  bool Plan();
  void Write();
  int status() const { return report_.status(); }

 private:
  bool aseprite() const { return options_.sheet_layout == SheetLayout::kAseprite; }
  std::vector<bool>::reference usable(std::int32_t index) {
    return usable_[static_cast<std::size_t>(index - range_.first)];
  }
  // The room a frame takes on a sheet: the frame itself, or the whole common canvas.
  std::int32_t CellWidth() const {
    return aseprite() ? static_cast<std::int32_t>(canvas_.width()) : sprite_.width;
  }
  std::int32_t CellHeight() const {
    return aseprite() ? static_cast<std::int32_t>(canvas_.height()) : sprite_.height;
  }
  // Where the frame's top-left corner lies in its cell.
  std::int64_t InCellX() const { return aseprite() ? canvas_.half_width + sprite_.origin_x : 0; }
  std::int64_t InCellY() const { return aseprite() ? canvas_.half_height + sprite_.origin_y : 0; }
  std::string SizeText(std::int64_t width, std::int64_t height) const {
    return std::to_string(width) + " x " + std::to_string(height);
  }
  std::string SheetLimitText() const {
    return "a sheet of " + SizeText(max_width_, max_height_) + " (--max-width, --max-height)";
  }
  bool StartSheet(std::int32_t sheet);
  void FinishSheet(std::int32_t sheet);
  // Sheets are encoded and saved on --jobs threads while the next is drawn. Their lines come
  // out in the order one thread gives them: every sheet still on its way is said before any
  // line of the Write stage (said()).
  void ReportSaved(const SheetOut& out) {
    if (!out.failure.empty()) report_.File(out.failure);
  }
  void Drain() {
    while (out_ && out_->in_flight() > 0) ReportSaved(*out_->PopOldest());
  }
  Reporter& said() {
    Drain();
    return report_;
  }
  void WriteFrame(std::int32_t index);

  SpriteFile& sprite_;
  const ExportOptions& options_;
  const std::string& prefix_;
  Reporter report_;
  const FrameRange range_;
  const std::int32_t max_width_, max_height_;
  std::vector<bool> usable_;  // frame range_.first + i is loaded and placed
  CommonCanvas canvas_;
  std::vector<SheetSummary> sheets_;

  // The Write stage's state: the sheet being drawn, its JSON being written.
  SheetPacker packer_{max_width_, max_height_};
  SheetPicture picture_;
  std::int32_t current_ = -1;
  std::int64_t written_ = 0;  // frames written so far, for the durations
  std::unique_ptr<qrv::ByteSink> json_sink_;
  std::unique_ptr<qrv::formats::SheetJsonWriter> json_;
  std::unique_ptr<qrv::OrderedWork<SheetOut>> out_;  // sheets being encoded and saved
  std::size_t out_limit_ = 1;                        // of them while the next is drawn
};

// Each chosen frame's header as the reader judges it, without its pixels: refused and empty
// frames are named and left out, and the others make the common canvas. False when no frame
// is left or, in the Aseprite layout, when the canvas is larger than a sheet.
bool SheetExport::Check() {
  bool any = false;
  for (std::int32_t i = range_.first; i <= range_.last; ++i) {
    if (!FrameChosen(options_, i)) continue;
    const FrameHeaderRead header = sprite_.ReadFrameHeader(i);
    if (header.verdict != FrameLoad::kLoaded) {
      report_.Frame(i, FrameLoadReason(header.verdict));
      continue;
    }
    if (header.width == 0 || header.height == 0) {
      report_.Frame(i, EmptyFrameReason(header.width, header.height));
      continue;
    }
    canvas_.Hold(header.width, header.height, header.origin_x, header.origin_y);
    usable(i) = true;
    any = true;
  }
  if (!any) {
    report_.File("no frame can be written");
    return false;
  }
  if (aseprite() && (canvas_.width() > max_width_ || canvas_.height() > max_height_)) {
    report_.File("the frames' common canvas, " + SizeText(canvas_.width(), canvas_.height()) +
                 " with every frame at its origin about the centre, is larger than " +
                 SheetLimitText() + ": nothing written");
    return false;
  }
  return true;
}

// Where every frame goes, how large each sheet is and whether its frames share one palette.
bool SheetExport::Plan() {
  SheetPacker packer(max_width_, max_height_);
  for (std::int32_t i = range_.first; i <= range_.last; ++i) {
    if (!usable(i)) continue;
    usable(i) = false;
    const std::string refused = LoadFrame(sprite_, i);
    if (!refused.empty() || sprite_.width == 0 || sprite_.height == 0) {
      report_.Frame(i, refused.empty() ? "the frame changed while being read, left out" : refused);
      continue;
    }
    SheetPacker::Place place;
    if (!packer.Add(CellWidth(), CellHeight(), &place)) {
      report_.Frame(i, "a frame of " + SizeText(sprite_.width, sprite_.height) +
                           " is larger than " + SheetLimitText() + ", left out");
      continue;
    }
    if (place.sheet >= static_cast<std::int32_t>(sheets_.size())) {
      sheets_.emplace_back();
      std::memcpy(sheets_.back().palette, sprite_.palette, kPaletteBytes);
    }
    SheetSummary& sheet = sheets_[static_cast<std::size_t>(place.sheet)];
    sheet.width = std::max(sheet.width, place.x + CellWidth());
    sheet.height = std::max(sheet.height, place.y + CellHeight());
    if (std::memcmp(sheet.palette, sprite_.palette, kPaletteBytes) != 0) sheet.one_palette = false;
    usable(i) = true;
  }
  if (sheets_.empty()) {
    report_.File("no frame can be written");
    return false;
  }
  return true;
}

// The same packing again, each sheet drawn and written as soon as it is full. The JSON goes out
// entry by entry while the sheet is drawn, into a file that takes its name only after the
// sheet's PNG has been saved.
void SheetExport::Write() {
  std::int64_t largest = 0;  // pixels of the largest sheet
  for (const SheetSummary& sheet : sheets_) {
    largest = std::max(largest, std::int64_t{sheet.width} * sheet.height);
  }
  const int threads = static_cast<int>(std::min<std::int64_t>(
      ExportThreads(options_, largest), static_cast<std::int64_t>(sheets_.size())));
  out_ = std::make_unique<qrv::OrderedWork<SheetOut>>(threads, SaveSheet);
  // On one thread a sheet is saved before the next is drawn, so one sheet is held at a time.
  out_limit_ = threads == 1 ? 0 : FramesInFlight(options_, threads, largest);
  for (std::int32_t i = range_.first; i <= range_.last; ++i) {
    if (usable(i)) WriteFrame(i);
  }
  if (current_ >= 0) FinishSheet(current_);
  Drain();
  out_.reset();
}

void SheetExport::WriteFrame(std::int32_t index) {
  const std::string refused = LoadFrame(sprite_, index);
  // A frame that loaded before is placed whatever happens now, so the rest stay where the plan
  // put them.
  if (!refused.empty() || sprite_.width == 0 || sprite_.height == 0) {
    said().Frame(index, refused.empty() ? "the frame changed while being read, left out" : refused);
    return;
  }
  SheetPacker::Place place;
  if (!packer_.Add(CellWidth(), CellHeight(), &place) ||
      place.sheet >= static_cast<std::int32_t>(sheets_.size())) {
    said().Frame(index, "the frame changed while being read, left out");
    return;
  }
  if (place.sheet != current_) {
    if (current_ >= 0) FinishSheet(current_);
    current_ = place.sheet;
    if (!StartSheet(current_)) {
      // Nothing more can be drawn: the rest of the frames are left out with this one line.
      std::fill(usable_.begin(), usable_.end(), false);
      current_ = -1;
      return;
    }
  }
  const SheetSummary& sheet = sheets_[static_cast<std::size_t>(current_)];
  const std::int64_t x = place.x + InCellX(), y = place.y + InCellY();
  const bool inside = InCellX() >= 0 && InCellY() >= 0 &&
                      InCellX() + sprite_.width <= CellWidth() &&
                      InCellY() + sprite_.height <= CellHeight() &&
                      x + sprite_.width <= sheet.width && y + sprite_.height <= sheet.height;
  if (!inside ||
      (sheet.one_palette && std::memcmp(sheet.palette, sprite_.palette, kPaletteBytes) != 0)) {
    said().Frame(index, "the frame changed while being read, left out");
    return;
  }
  picture_.Draw(sprite_, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  qrv::formats::SheetFrame entry;
  entry.filename = OutputFileName(prefix_, index, "png");
  entry.filename.resize(entry.filename.size() - 4);  // the name without ".png"
  entry.x = place.x;
  entry.y = place.y;
  entry.width = CellWidth();
  entry.height = CellHeight();
  // The offset of the cell's top-left corner from the point.
  entry.origin_x = static_cast<std::int32_t>(aseprite() ? -canvas_.half_width : sprite_.origin_x);
  entry.origin_y = static_cast<std::int32_t>(aseprite() ? -canvas_.half_height : sprite_.origin_y);
  entry.duration_ms = static_cast<int>(std::min<std::int64_t>(
      qrv::formats::FrameDuration(written_, options_.frame_seconds, qrv::formats::kMilliseconds),
      INT32_MAX));
  ++written_;
  if (json_) json_->Add(entry);
}

bool SheetExport::StartSheet(std::int32_t sheet) {
  const std::string json_name = OutputName(options_, prefix_, sheet, "json");
  json_.reset();
  json_sink_ = std::make_unique<qrv::ByteSink>();
  errno = 0;
  if (!json_sink_->OpenFile(json_name.c_str())) {
    said().File("cannot create " + json_name + SystemReason(errno));
    json_sink_.reset();
  } else {
    json_ = std::make_unique<qrv::formats::SheetJsonWriter>(*json_sink_, options_.sheet_layout);
  }
  if (!picture_.Start(sheets_[static_cast<std::size_t>(sheet)], options_.opaque)) {
    said().File("out of memory for sheet " + std::to_string(sheet) + ", " +
                OutputName(options_, prefix_, sheet, "png") + " not written");
    json_.reset();
    json_sink_.reset();
    return false;
  }
  return true;
}

void SheetExport::FinishSheet(std::int32_t sheet) {
  auto out = std::make_unique<SheetOut>();
  out->png_name = OutputName(options_, prefix_, sheet, "png");
  out->json_name = OutputName(options_, prefix_, sheet, "json");
  out->sink = std::move(json_sink_);
  out->writer = std::move(json_);
  out->picture = std::move(picture_);
  picture_ = SheetPicture();
  const SheetSummary& summary = sheets_[static_cast<std::size_t>(sheet)];
  qrv::formats::SheetMeta& meta = out->meta;
  meta.app = "qrvtool";
  meta.version = QRV_VERSION;
  meta.image = FileNameOnly(out->png_name);
  meta.indexed = summary.one_palette;
  meta.width = summary.width;
  meta.height = summary.height;
  meta.animation = prefix_;
  for (std::size_t other = 0; other < sheets_.size(); ++other) {
    if (other == static_cast<std::size_t>(sheet)) continue;
    meta.related_sheets.push_back(
        FileNameOnly(OutputName(options_, prefix_, static_cast<std::int64_t>(other), "json")));
  }
  out_->Push(std::move(out));
  while (out_->in_flight() > out_limit_) ReportSaved(*out_->PopOldest());
}

}  // namespace

int ExportSheet(const std::string& input_path, SpriteFile& sprite, const ExportOptions& options,
                const std::string& prefix) {
  SheetExport sheets(input_path, sprite, options, prefix);
  if (sheets.Check() && sheets.Plan()) sheets.Write();
  return sheets.status();
}

}  // namespace qrvtool
