#include "qrvtool/export_frames.h"

#include <algorithm>

#include "threads/ordered_work.h"

using namespace qrv;

namespace qrvtool {

FrameRange ChosenFrames(const SpriteFile& sprite, const ExportOptions& options) {
  const std::int32_t count = std::max<std::int32_t>(sprite.FrameCount(), 0);
  FrameRange range;
  range.first = std::max<std::int32_t>(options.first, 0);
  // A negative last means through the final frame. With 10 frames, 50 becomes 9; with none, last
  // is -1 and count() gives 0.
  range.last = (options.last < 0 || options.last >= count) ? count - 1 : options.last;
  return range;
}

std::string EmptyFrameReason(std::int32_t width, std::int32_t height) {
  return "empty frame (" + std::to_string(width) + " x " + std::to_string(height) + "), left out";
}

std::int64_t LargestFramePixels(SpriteFile& sprite, const ExportOptions& options,
                                std::int32_t first, std::int32_t last) {
  constexpr int kLookedAt = 64;
  std::int64_t largest = 0;
  int seen = 0;
  for (std::int32_t i = std::max(first, 0); i <= last && seen < kLookedAt; ++i) {
    if (!FrameChosen(options, i)) continue;
    ++seen;
    const FrameHeaderRead frame = sprite.ReadFrameHeader(i);
    if (frame.verdict != FrameLoad::kLoaded) continue;
    largest = std::max(largest, std::int64_t{frame.width} * frame.height);
  }
  return largest;
}

namespace {

// Measured on 15 cores (10,000 frames of 64 x 64 and 600 of 320 x 200): PNG
// files of 64 x 64 take 0.41 s on 4 threads, 0.47 s on 15 and 0.64 s on 2, and of 320 x 200
// 0.047 s on 8 against 0.056 s on 15, since a folder takes new files from only a few writers at
// once; a GIF of 64 x 64 frames takes about the same time on 2 to 4 threads as on 15 (its
// frames are added one by one) and of 320 x 200 frames scales to 8; WebP coding scales with the
// cores, and a frame of 2048 x 2048 noise holds about 120 MB in libwebp while it is coded (2
// threads: 273 MB in all, img2webp 223 MB; 15 threads: 1.2 GB).
struct ThreadRule {
  int fewest;                    // threads even for the smallest frames
  std::int64_t pixels_a_thread;  // one more thread for each so many pixels of a frame
  int writers;                   // at most so many threads, 0 for no such bound ...
  std::int64_t pixels_a_writer;  // ... and one more for each so many pixels of a frame
  std::int64_t bytes_a_pixel;    // memory a frame takes while it is coded
};

ThreadRule RuleFor(ExportFormat format) {
  switch (format) {
    case ExportFormat::kPng:
    case ExportFormat::kPcx:
      return {2, 2048, 8, 65536, 3};
    case ExportFormat::kGif:
      return {3, 4096, 0, 1, 4};
    case ExportFormat::kWebp:
      return {1, 2048, 0, 1, 32};
    case ExportFormat::kSheet:
      return {1, 1, 0, 1, 6};
  }
  return {1, 1, 0, 1, 4};
}

// What the frames in flight of one export may take together: about what img2webp takes for
// frames of 2048 x 2048.
constexpr std::int64_t kFramesInFlightBytes = std::int64_t{256} << 20;

}  // namespace

int ExportThreads(const ExportOptions& options, std::int64_t frame_pixels) {
  if (options.jobs > 0) return options.jobs;
  const ThreadRule rule = RuleFor(options.format);
  const std::int64_t cores = qrv::WorkerThreads(0);
  const std::int64_t pixels = std::max<std::int64_t>(frame_pixels, 0);
  std::int64_t threads = rule.fewest + pixels / rule.pixels_a_thread;
  if (rule.writers > 0) threads = std::min(threads, rule.writers + pixels / rule.pixels_a_writer);
  const std::int64_t held = std::max<std::int64_t>(
      1, kFramesInFlightBytes / std::max<std::int64_t>(pixels * rule.bytes_a_pixel, 1));
  return static_cast<int>(std::clamp<std::int64_t>(std::min(threads, held), 1, cores));
}

std::size_t FramesInFlight(const ExportOptions& options, int threads, std::int64_t frame_pixels) {
  const ThreadRule rule = RuleFor(options.format);
  const std::int64_t held =
      kFramesInFlightBytes / std::max<std::int64_t>(frame_pixels * rule.bytes_a_pixel, 1);
  const std::int64_t least = std::max(threads, 1);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(held, least, 2 * least));
}

}  // namespace qrvtool
