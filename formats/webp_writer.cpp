#include "formats/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>
#include <new>

#include "formats/animation_canvas.h"
#include "image/byte_sink.h"

namespace qrv::formats {

int WebpTimestampMs(std::int64_t n, double frame_seconds) {
  if (!(frame_seconds > 0) || n <= 0) return 0;
  const double ms = std::llround(static_cast<double>(n) * frame_seconds * 1000);
  return ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

WebpWriter::WebpWriter() = default;

WebpWriter::~WebpWriter() {
  if (encoder_) WebPAnimEncoderDelete(encoder_);
}

bool WebpWriter::Fail(const std::string& what) {
  error_ = what;
  if (encoder_) {
    const char* reason = WebPAnimEncoderGetError(encoder_);
    if (reason && *reason) error_ += std::string(": ") + reason;
  }
  return false;
}

bool WebpWriter::Begin(std::int64_t canvas_width, std::int64_t canvas_height,
                       std::int64_t max_canvas_pixels) {
  if (canvas_width <= 0 || canvas_height <= 0) return Fail("nothing to draw");
  const std::string size = std::to_string(canvas_width) + " x " + std::to_string(canvas_height);
  if (canvas_width > kMaxSide || canvas_height > kMaxSide) {
    return Fail("the frames with their origin offsets span " + size +
                " pixels, more than a WebP's 16383");
  }
  if (canvas_width * canvas_height > max_canvas_pixels) {
    return Fail("the frames with their origin offsets span " + size +
                " pixels, far more than the file could fill");
  }
  canvas_width_ = canvas_width;
  canvas_height_ = canvas_height;
  try {
    canvas_.assign(static_cast<std::size_t>(canvas_width * canvas_height), 0);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory for a canvas of " + size);
  }

  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return Fail("libwebp does not match its headers");
  options.anim_params.loop_count = 0;        // for ever
  options.anim_params.bgcolor = 0x00000000;  // transparent
  // Every frame a key frame: the encoder then codes each frame once instead of trying it both
  // as a key frame and as a difference to the one before (about twice the time, for files of
  // the same size on sprite animations, whose frames have little in common pixel for pixel).
  options.kmin = 0;
  options.kmax = 1;
  options.allow_mixed = 0;
  encoder_ = WebPAnimEncoderNew(static_cast<int>(canvas_width), static_cast<int>(canvas_height),
                                &options);
  if (!encoder_) return Fail("cannot start the WebP encoder");
  return true;
}

bool WebpWriter::AddFrame(const WebpFrame& frame) {
  if (!encoder_) return Fail("the WebP was not started");
  if (frame.width <= 0 || frame.height <= 0 || !frame.pixels) return Fail("empty frame");
  if (frame.left < 0 || frame.top < 0 || frame.left + frame.width > canvas_width_ ||
      frame.top + frame.height > canvas_height_) {
    return Fail("frame lies outside the canvas");
  }

  // Clear what the last frame drew, then draw this one.
  for (std::int32_t y = 0; y < last_height_; ++y) {
    std::uint32_t* row = canvas_.data() + (last_top_ + y) * canvas_width_ + last_left_;
    std::fill(row, row + last_width_, 0u);
  }
  std::uint8_t rgba[1024];
  PaletteToRgba(frame.palette, true, rgba);
  std::uint32_t argb[256];
  for (int i = 0; i < 256; ++i) {
    argb[i] = (std::uint32_t{rgba[4 * i + 3]} << 24) | (std::uint32_t{rgba[4 * i]} << 16) |
              (std::uint32_t{rgba[4 * i + 1]} << 8) | rgba[4 * i + 2];
  }
  argb[0] = 0;  // transparent black, so that every transparent pixel is the same value
  const std::uint8_t* source = frame.pixels;
  for (std::int32_t y = 0; y < frame.height; ++y, source += frame.width) {
    std::uint32_t* row = canvas_.data() + (frame.top + y) * canvas_width_ + frame.left;
    for (std::int32_t x = 0; x < frame.width; ++x) row[x] = argb[source[x]];
  }
  last_left_ = frame.left, last_top_ = frame.top;
  last_width_ = frame.width, last_height_ = frame.height;

  WebPConfig config;
  if (!WebPConfigInit(&config)) return Fail("libwebp does not match its headers");
  config.lossless = 1;
  // Effort: quality 0..100 and method 0..6 trade time for size in lossless mode. Method 1 at
  // quality 20 came out both faster and smaller than the defaults on the sprite benchmark.
  config.method = 1;
  config.quality = 20;
  config.exact = 1;  // keep the colour of transparent pixels as given (all 0)

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Fail("libwebp does not match its headers");
  picture.use_argb = 1;
  picture.width = static_cast<int>(canvas_width_);
  picture.height = static_cast<int>(canvas_height_);
  picture.argb = canvas_.data();  // borrowed: the encoder copies what it keeps
  picture.argb_stride = static_cast<int>(canvas_width_);
  const int added = WebPAnimEncoderAdd(encoder_, &picture, frame.timestamp_ms, &config);
  if (!added) return Fail("cannot encode the frame");
  return true;
}

bool WebpWriter::Finish(int end_ms, qrv::ByteSink& sink) {
  if (!encoder_) return Fail("the WebP was not started");
  if (!WebPAnimEncoderAdd(encoder_, nullptr, end_ms, nullptr)) return Fail("cannot end the last frame");
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(encoder_, &data)) {
    WebPDataClear(&data);
    return Fail("cannot assemble the WebP");
  }
  sink.Write(data.bytes, data.size);
  WebPDataClear(&data);
  if (!sink.ok()) return Fail("cannot write the WebP");
  return true;
}

}  // namespace qrv::formats
