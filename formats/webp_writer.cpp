#include "formats/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>

#include "formats/animation_canvas.h"
#include "formats/gif_writer.h"
#include "image/byte_sink.h"

namespace qrv::formats {
namespace {

constexpr int kMaxDurationMs = (1 << 24) - 1;  // the frame duration field is 24-bit

const char* EncodingError(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "a size WebP cannot hold";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the frame codes to more than a WebP can hold";
    default:
      return "libwebp cannot code the frame";
  }
}

const char* MuxError(WebPMuxError error) {
  switch (error) {
    case WEBP_MUX_MEMORY_ERROR:
      return "out of memory";
    case WEBP_MUX_INVALID_ARGUMENT:
      return "a frame WebP cannot place";
    default:
      return "libwebpmux refuses the frame";
  }
}

}  // namespace

int WebpTimestampMs(std::int64_t n, double frame_seconds) {
  if (!(frame_seconds > 0) || n <= 0) return 0;
  // The allowance keeps exact products (3 x 1/3 s) from rounding down below the whole.
  const double ms = std::floor(static_cast<double>(n) * frame_seconds * 1000 + 1e-7);
  return ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

bool EncodeWebpFrame(const WebpFrame& frame, const WebpEffort& effort, EncodedWebpFrame* encoded) {
  encoded->bitstream.clear();
  encoded->error.clear();
  if (frame.width <= 0 || frame.height <= 0 || !frame.pixels) {
    encoded->error = "empty frame";
    return false;
  }
  // The rectangle of the pixels that show, its top-left corner moved up and left to even
  // canvas positions.
  const PixelBox box = OpaqueBox(frame.pixels, frame.width, frame.height);
  std::int64_t left = frame.left + box.x, top = frame.top + box.y;
  const std::int64_t right = left + box.width, bottom = top + box.height;
  left &= ~std::int64_t{1};
  top &= ~std::int64_t{1};
  encoded->left = left;
  encoded->top = top;
  encoded->width = static_cast<std::int32_t>(right - left);
  encoded->height = static_cast<std::int32_t>(bottom - top);

  std::uint8_t rgba[1024];
  PaletteToRgba(frame.palette, true, rgba);
  std::uint32_t argb[256];
  for (int i = 0; i < 256; ++i) {
    argb[i] = (std::uint32_t{rgba[4 * i + 3]} << 24) | (std::uint32_t{rgba[4 * i]} << 16) |
              (std::uint32_t{rgba[4 * i + 1]} << 8) | rgba[4 * i + 2];
  }
  argb[0] = 0;  // transparent black: every transparent pixel the same value

  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    encoded->error = "libwebp does not match its headers";
    return false;
  }
  config.lossless = 1;
  config.method = effort.method;
  config.quality = effort.quality;
  config.exact = 1;  // transparent pixels stay 0, as drawn
  picture.use_argb = 1;
  picture.width = encoded->width;
  picture.height = encoded->height;
  if (!WebPPictureAlloc(&picture)) {
    encoded->error = "out of memory";
    return false;
  }
  for (std::int32_t y = 0; y < encoded->height; ++y) {
    std::uint32_t* row = picture.argb + static_cast<std::int64_t>(y) * picture.argb_stride;
    std::fill(row, row + encoded->width, 0u);
    // Canvas row top + y is frame row (top + y - frame.top); columns likewise.
    const std::int64_t frame_y = top + y - frame.top;
    if (frame_y < 0 || frame_y >= frame.height) continue;
    const std::int64_t frame_x0 = std::max<std::int64_t>(left - frame.left, 0);
    const std::int64_t frame_x1 = std::min<std::int64_t>(right - frame.left, frame.width);
    const std::uint8_t* source = frame.pixels + frame_y * frame.width;
    for (std::int64_t x = frame_x0; x < frame_x1; ++x) {
      row[frame.left + x - left] = argb[source[x]];
    }
  }

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &picture) != 0;
  if (ok) {
    encoded->bitstream.assign(writer.mem, writer.mem + writer.size);
  } else {
    encoded->error = EncodingError(picture.error_code);
  }
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return ok;
}

WebpWriter::WebpWriter() = default;

WebpWriter::~WebpWriter() {
  if (mux_) WebPMuxDelete(mux_);
}

bool WebpWriter::Fail(const std::string& what) {
  error_ = what;
  return false;
}

bool WebpWriter::Begin(std::int64_t canvas_width, std::int64_t canvas_height) {
  if (canvas_width <= 0 || canvas_height <= 0) return Fail("nothing to draw");
  if (canvas_width > kMaxSide || canvas_height > kMaxSide) {
    return Fail("the frames with their origin offsets span " + std::to_string(canvas_width) +
                " x " + std::to_string(canvas_height) + " pixels, more than a WebP's 16383");
  }
  canvas_width_ = canvas_width;
  canvas_height_ = canvas_height;
  mux_ = WebPMuxNew();
  if (!mux_) return Fail("out of memory");
  WebPMuxAnimParams params;
  params.bgcolor = 0x00000000;  // transparent
  params.loop_count = 0;        // for ever
  if (WebPMuxSetAnimationParams(mux_, &params) != WEBP_MUX_OK) {
    return Fail("cannot set the animation's parameters");
  }
  return true;
}

bool WebpWriter::AddEncodedFrame(const EncodedWebpFrame& frame, int duration_ms) {
  if (!mux_) return Fail("the WebP was not started");
  if (frame.bitstream.empty()) return Fail(frame.error.empty() ? "empty frame" : frame.error);
  if (frame.left < 0 || frame.top < 0 || (frame.left & 1) || (frame.top & 1) ||
      frame.left + frame.width > canvas_width_ || frame.top + frame.height > canvas_height_) {
    return Fail("frame lies outside the canvas");
  }
  WebPMuxFrameInfo info;
  info.bitstream.bytes = frame.bitstream.data();
  info.bitstream.size = frame.bitstream.size();
  info.x_offset = static_cast<int>(frame.left);
  info.y_offset = static_cast<int>(frame.top);
  info.duration = std::clamp(duration_ms, 0, kMaxDurationMs);
  info.id = WEBP_CHUNK_ANMF;
  info.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
  info.blend_method = WEBP_MUX_NO_BLEND;
  const WebPMuxError pushed = WebPMuxPushFrame(mux_, &info, 1);
  if (pushed != WEBP_MUX_OK) return Fail(MuxError(pushed));
  ++frames_;
  return true;
}

bool WebpWriter::AddFrame(const WebpFrame& frame, const WebpEffort& effort, int duration_ms) {
  EncodedWebpFrame encoded;
  if (!EncodeWebpFrame(frame, effort, &encoded)) return Fail(encoded.error);
  return AddEncodedFrame(encoded, duration_ms);
}

bool WebpWriter::Finish(qrv::ByteSink& sink) {
  if (!mux_) return Fail("the WebP was not started");
  if (frames_ == 0) return Fail("no frames");
  // The canvas is set last: the mux checks it against the frames it holds.
  if (WebPMuxSetCanvasSize(mux_, static_cast<int>(canvas_width_),
                           static_cast<int>(canvas_height_)) != WEBP_MUX_OK) {
    return Fail("cannot set the canvas size");
  }
  WebPData data;
  WebPDataInit(&data);
  const WebPMuxError assembled = WebPMuxAssemble(mux_, &data);
  if (assembled != WEBP_MUX_OK) {
    WebPDataClear(&data);
    return Fail(std::string("cannot assemble the WebP: ") + MuxError(assembled));
  }
  sink.Write(data.bytes, data.size);
  WebPDataClear(&data);
  if (!sink.ok()) return Fail("cannot write the WebP");
  return true;
}

}  // namespace qrv::formats
