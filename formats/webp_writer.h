// Animated WebP out of indexed frames, lossless. Every frame is cut to the rectangle of its
// non-transparent pixels (its left and top edges moved to even positions, which is all WebP
// can place), drawn through its palette (index 0 transparent, 6-bit components as
// (v << 2) | (v >> 4)) and coded by libwebp's lossless encoder on its own, and libwebpmux puts
// the frames together: dispose to background after each (the frame is cleared before the
// next), no blending, looping for ever.
//
// Frames are independent of each other, so they are coded on several threads (EncodeWebpFrame)
// and added in order (AddEncodedFrame); libwebp's WebPAnimEncoder codes one frame after the
// other and compares each with the one before, which sprite frames, cleared in between, gain
// nothing from. Each coded frame goes into the sink as its ANMF chunk as soon as it is added,
// so the animation is never held whole (libwebpmux keeps every frame and then assembles a
// second copy: 1.28 GB for 2048 frames of 512 x 512); Finish fills in the sizes and flags
// that only the last frame settles, at the start of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/indexed_frame.h"

namespace qrv {
class ByteSink;
}

namespace qrv::formats {

// Start of frame n in milliseconds: its FrameStart (frame_timing.h), cut to 32 bits; frame n
// lasts WebpTimestampMs(n + 1) - WebpTimestampMs(n), so the total time is right.
int WebpTimestampMs(std::int64_t n, double frame_seconds);

using WebpFrame = IndexedFrame;

struct EncodedWebpFrame {
  std::int64_t left = 0;  // the cut rectangle on the canvas; left and top even
  std::int64_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bitstream;  // a lossless WebP image of that rectangle
  std::string error;                    // why coding failed; empty when it did not
};

// Effort of the lossless coder: libwebp's method (0..6) and quality (0..100, more is smaller
// and slower in lossless mode).
struct WebpEffort {
  int method = 4;
  float quality = 75;
};

// Cuts, draws and codes one frame. Touches nothing shared: any number may run at once.
// False (with encoded->error) when libwebp fails.
bool EncodeWebpFrame(const WebpFrame& frame, const WebpEffort& effort, EncodedWebpFrame* encoded);

class WebpWriter {
 public:
  static constexpr std::int64_t kMaxSide = 16383;  // WebP's largest width and height

  // Writes into `sink`, which must be able to seek back (a file or memory); the caller commits
  // it after Finish.
  explicit WebpWriter(qrv::ByteSink& sink);
  WebpWriter(const WebpWriter&) = delete;
  WebpWriter& operator=(const WebpWriter&) = delete;

  // Starts an animation on a canvas of that size. False when it is empty or larger than a
  // WebP; error() says why.
  bool Begin(std::int64_t canvas_width, std::int64_t canvas_height);
  // Writes a coded frame that shows for `duration_ms`.
  bool AddEncodedFrame(const EncodedWebpFrame& frame, int duration_ms);
  // Encodes and adds a frame (one thread).
  bool AddFrame(const WebpFrame& frame, const WebpEffort& effort, int duration_ms);
  // Completes the file: its size and whether a frame has alpha, at its start.
  bool Finish();

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what);

  qrv::ByteSink& sink_;
  bool begun_ = false;
  std::int64_t canvas_width_ = 0, canvas_height_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t file_bytes_ = 0;  // written so far
  bool alpha_ = false;           // some frame has pixels that are not opaque
  std::string error_;
};

}  // namespace qrv::formats
