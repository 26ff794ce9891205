// What the animation and sheet exports share: the frames asked for and the words for a frame
// left out (frames load through LoadFrame, frame_source.h; the lines go through report.h).
#pragma once

#include <cstdint>
#include <string>

#include "image/sprite_file.h"
#include "qrvtool/export.h"
#include "qrvtool/report.h"

namespace qrvtool {
using namespace qrv;

// The frames first..last (inclusive) of a file that --frames chose, cut to the file.
struct FrameRange {
  std::int32_t first = 0;
  std::int32_t last = -1;
  std::int64_t count() const { return last < first ? 0 : std::int64_t{last} - first + 1; }
};
FrameRange ChosenFrames(const SpriteFile& sprite, const ExportOptions& options);

// Why a frame of 0 columns or rows is left out, in the same words in every format:
// "empty frame (0 x 5), left out".
std::string EmptyFrameReason(std::int32_t width, std::int32_t height);

// The pixels of the largest of the first frames chosen in first..last (their headers alone are
// read): what the frames of the file are like, for choosing the threads.
std::int64_t LargestFramePixels(SpriteFile& sprite, const ExportOptions& options,
                                std::int32_t first, std::int32_t last);

// The threads that encode frames of up to `frame_pixels` pixels in options.format: --jobs when
// given, else as many as such frames keep busy (small frames are quicker coded than handed
// round, and a folder takes new files from only a few writers at once), at most one a core.
int ExportThreads(const ExportOptions& options, std::int64_t frame_pixels);

// The frames in flight for `threads` threads coding frames of `frame_pixels` pixels in
// options.format: a few a thread, and no more than a memory budget holds of what each costs
// while it is coded (libwebp's lossless coder takes about 30 bytes a pixel of noise).
std::size_t FramesInFlight(const ExportOptions& options, int threads, std::int64_t frame_pixels);

}  // namespace qrvtool
