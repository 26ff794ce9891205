// Animated GIF out of indexed frames, with giflib: a logical screen the size of the animation
// canvas with the header palette as its global colour table, a NETSCAPE2.0 block that loops
// for ever, and per frame a graphic control block (disposal 2: the frame's rectangle goes back
// to the transparent background before the next one, transparent index 0, the delay) and the
// frame's image at its place on the canvas, with a local colour table when its palette is not
// the global one. Each frame is cut to the rectangle of its non-transparent pixels (the rest
// shows the background anyway) and coded on its own, so frames can be coded on several threads
// (EncodeGifFrame) and written in order (AddEncodedFrame); only the frames at hand are in
// memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/indexed_frame.h"
#include "image/image.h"

struct GifFileType;

namespace qrv {
class ByteSink;
}

namespace qrv::formats {

// GIF counts delays in hundredths of a second. The delay of frame n (from 0) is its
// FrameDuration in hundredths (frame_timing.h): 7.5 frames a second gives 13, 13, 14, 13, 13,
// 14, ... Cut to the field's 0..65535.
int GifDelayHundredths(std::int64_t n, double frame_seconds);

struct GifFrame : IndexedFrame {
  int delay_hundredths = 0;
};

// A frame cut and coded, ready to be written.
struct EncodedGifFrame {
  std::int64_t left = 0;  // the cut rectangle on the canvas
  std::int64_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t palette8[kPaletteBytes] = {};  // the frame's colours, 8-bit
  int delay_hundredths = 0;
  std::vector<std::uint8_t> blocks;  // LZW data sub-blocks, without the terminator
};

// The rectangle of a frame's pixels that are not 0, relative to the frame; 1 x 1 at its
// top-left corner when every pixel is 0 (a GIF image holds at least one pixel).
struct PixelBox {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
PixelBox OpaqueBox(const std::uint8_t* pixels, std::int32_t width, std::int32_t height);

// Cuts and codes one frame. Touches nothing shared: any number may run at once.
void EncodeGifFrame(const GifFrame& frame, EncodedGifFrame* encoded);

class GifWriter {
 public:
  static constexpr std::int64_t kMaxSide = 65535;  // screen and image sizes are 16-bit

  // The bytes go to `sink`, which the caller commits after Finish.
  explicit GifWriter(qrv::ByteSink& sink);
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Writes the header, the logical screen and the loop block. `palette` (768 bytes of 6-bit
  // components) becomes the global colour table. False when the canvas is empty or larger
  // than a GIF can describe, or the encoder fails; error() says why.
  bool Begin(std::int64_t canvas_width, std::int64_t canvas_height, const std::uint8_t* palette);
  // Writes one frame. It must lie inside the canvas and hold at least one pixel.
  bool AddFrame(const GifFrame& frame);
  // Writes a frame EncodeGifFrame made.
  bool AddEncodedFrame(const EncodedGifFrame& frame);
  // Writes the trailer. True when every byte reached the sink.
  bool Finish();

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what, int gif_error);

  qrv::ByteSink& sink_;
  GifFileType* gif_ = nullptr;
  std::int64_t canvas_width_ = 0, canvas_height_ = 0;
  std::uint8_t global_[kPaletteBytes] = {};  // the global colour table, 8-bit
  std::string error_;
};

}  // namespace qrv::formats
