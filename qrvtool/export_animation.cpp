#include "qrvtool/export_animation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/animation_canvas.h"
#include "formats/animation_writer.h"
#include "host/files.h"
#include "image/byte_sink.h"
#include "image/image.h"
#include "qrvtool/export_frames.h"
#include "qrvtool/frame_source.h"
#include "threads/ordered_work.h"

using namespace qrv;

namespace qrvtool {
namespace {

using qrv::formats::AnimationCanvas;
using qrv::formats::FrameBox;

FrameBox BoxOf(const SpriteFile& sprite) {
  return FrameBox{sprite.width, sprite.height, sprite.origin_x, sprite.origin_y};
}

// One frame on its way: a copy of what the sprite file loaded, and what it coded to.
struct FrameWork {
  std::int32_t index = 0;  // in the sprite file
  std::int64_t n = 0;      // among the frames written
  std::vector<std::uint8_t> pixels;
  std::int32_t width = 0, height = 0;
  std::int64_t left = 0, top = 0;  // on the canvas
  std::uint8_t palette[kPaletteBytes] = {};
  qrv::formats::CodedFrame coded;
};

}  // namespace

std::string AnimationName(const ExportOptions& options, const std::string& prefix,
                          const char* ext) {
  const std::string name = prefix + "." + ext;
  if (options.output_dir.empty()) return name;
  if (options.output_dir.back() == '/') return options.output_dir + name;
  return options.output_dir + "/" + name;
}

int ExportAnimation(const std::string& input_path, SpriteFile& sprite, const ExportOptions& options,
                    const std::string& prefix) {
  qrv::ByteSink sink;
  const std::unique_ptr<qrv::formats::AnimationWriter> writer = qrv::formats::AnimationWriter::Make(
      options.format == ExportFormat::kGif ? qrv::formats::AnimationFormat::kGif
                                           : qrv::formats::AnimationFormat::kWebp,
      sink, options.frame_seconds);
  const std::string output = AnimationName(options, prefix, writer->extension());
  Reporter report(input_path);
  const FrameRange range = ChosenFrames(sprite, options);

  // First pass: which frames load and where they stand, from their headers alone (no pixels
  // are read). Only one bit a frame is kept.
  AnimationCanvas canvas;
  std::vector<bool> usable(static_cast<std::size_t>(range.count()), false);
  std::int64_t largest = 0;  // pixels of the largest frame
  for (std::int32_t i = range.first; i <= range.last; ++i) {
    if (!FrameChosen(options, i)) continue;
    const FrameHeaderRead frame = sprite.ReadFrameHeader(i);
    if (frame.verdict != FrameLoad::kLoaded) {
      report.Frame(i, FrameLoadReason(frame.verdict));
    } else if (frame.width == 0 || frame.height == 0) {
      report.Frame(i, EmptyFrameReason(frame.width, frame.height));
    } else {
      canvas.Include(FrameBox{frame.width, frame.height, frame.origin_x, frame.origin_y});
      largest = std::max(largest, std::int64_t{frame.width} * frame.height);
      usable[static_cast<std::size_t>(i - range.first)] = true;
    }
  }
  if (canvas.empty()) {
    report.File(range.count() == 0 ? "no frames to write" : "no frame can be written");
    return report.status();
  }

  if (!sink.OpenFile(output.c_str())) {
    report.File("cannot create " + output + ": " + host::FileErrorText(sink.error()));
    return report.status();
  }
  if (!writer->Begin(canvas.width(), canvas.height(),
                     sprite.header + SpriteHeaderLayout::kPalette)) {
    report.File(writer->error() + "; " + output + " not written");
    return report.status();
  }

  // Second pass: each frame again, coded on the worker threads, written in order.
  const qrv::formats::AnimationWriter& coder = *writer;
  // Threads and frames in flight as many as frames of this size keep busy and the memory
  // budget holds (a WebP frame of 2048 x 2048 takes over 100 MB while it is coded).
  qrv::OrderedWork<FrameWork> work(ExportThreads(options, largest), [&coder](FrameWork& f) {
    qrv::formats::IndexedFrame frame;
    frame.pixels = f.pixels.data();
    frame.width = f.width;
    frame.height = f.height;
    frame.left = f.left;
    frame.top = f.top;
    frame.palette = f.palette;
    coder.Encode(frame, f.n, &f.coded);
    f.pixels = {};  // only the coded frame is needed from here on
  });
  std::string failure;  // what made the whole file fail, if anything did
  auto write = [&](const FrameWork& f) {
    if (failure.empty() && !writer->Add(f.coded)) {
      failure = writer->error() + " (frame " + std::to_string(f.index) + ")";
    }
  };

  const std::size_t in_flight_limit =
      FramesInFlight(options, static_cast<int>(work.threads()), largest);
  std::int64_t n = 0;
  for (std::int32_t i = range.first; i <= range.last && failure.empty(); ++i) {
    if (!usable[static_cast<std::size_t>(i - range.first)]) continue;
    const std::string refused = LoadFrame(sprite, i);
    if (!refused.empty()) {
      report.Frame(i, refused);
      continue;
    }
    if (work.in_flight() >= in_flight_limit) write(*work.PopOldest());
    auto item = std::make_unique<FrameWork>();
    item->index = i;
    item->n = n++;
    item->width = sprite.width;
    item->height = sprite.height;
    item->pixels.assign(sprite.pixels, sprite.pixels + std::int64_t{sprite.width} * sprite.height);
    const FrameBox box = BoxOf(sprite);
    item->left = canvas.Left(box);
    item->top = canvas.Top(box);
    std::memcpy(item->palette, sprite.palette, sizeof item->palette);
    work.Push(std::move(item));
  }
  while (std::unique_ptr<FrameWork> item = work.PopOldest()) write(*item);

  // Every frame refused on its second reading (out of memory, or the file changed): an
  // animation of no frames is no file to keep.
  if (failure.empty() && n == 0) failure = "no frame can be written";
  if (failure.empty() && !writer->Finish()) failure = writer->error();
  if (failure.empty() && !sink.Commit()) {
    failure = "cannot write " + output + ": " + host::FileErrorText(sink.error());
  }
  if (!failure.empty()) {
    report.File(failure + "; " + output + " not written");
  }
  return report.status();
}

}  // namespace qrvtool
