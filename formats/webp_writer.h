// Animated WebP out of indexed frames, lossless, through libwebp's animation encoder: every
// frame is drawn on a transparent picture of the whole canvas (index 0 transparent, the other
// indices through the frame's palette, 6-bit components as (v << 2) | (v >> 4)), and the
// encoder works out the rectangles that change, their blending and disposal. It loops for
// ever. Only one canvas picture is held; the encoded frames collect in the encoder until
// Finish assembles the file.
//
// The encoder folds a frame identical to the one before into that frame's duration, so a file
// can have fewer frames than were added; the total time is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WebPAnimEncoder;

namespace qrv {
class ByteSink;
}

namespace qrv::formats {

// Start of frame n in milliseconds, rounded to the nearest.
int WebpTimestampMs(std::int64_t n, double frame_seconds);

struct WebpFrame {
  const std::uint8_t* pixels = nullptr;  // width x height palette indices, rows top down
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t left = 0;  // top-left corner on the canvas
  std::int64_t top = 0;
  const std::uint8_t* palette = nullptr;  // 768 bytes of 6-bit components
  int timestamp_ms = 0;                   // when the frame appears
};

class WebpWriter {
 public:
  static constexpr std::int64_t kMaxSide = 16383;  // WebP's largest width and height

  WebpWriter();
  ~WebpWriter();
  WebpWriter(const WebpWriter&) = delete;
  WebpWriter& operator=(const WebpWriter&) = delete;

  // Starts an animation on a canvas of that size. False when it is empty, larger than a WebP
  // or than `max_canvas_pixels`, or memory runs out; error() says why.
  bool Begin(std::int64_t canvas_width, std::int64_t canvas_height,
             std::int64_t max_canvas_pixels);
  // Encodes one frame; frames come in order of their timestamps.
  bool AddFrame(const WebpFrame& frame);
  // Ends the last frame at `end_ms`, assembles the file and writes it into `sink` (the caller
  // commits it).
  bool Finish(int end_ms, qrv::ByteSink& sink);

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what);

  WebPAnimEncoder* encoder_ = nullptr;
  std::int64_t canvas_width_ = 0, canvas_height_ = 0;
  std::vector<std::uint32_t> canvas_;  // ARGB, cleared where the last frame was
  std::int64_t last_left_ = 0, last_top_ = 0;
  std::int32_t last_width_ = 0, last_height_ = 0;
  std::string error_;
};

}  // namespace qrv::formats
