/*
 * Cuts palette-indexed frames to their visible part, has libwebp code each as a stand-alone
 * lossless image, and strings those images into one animated WebP by writing the RIFF chunks
 * itself. EncodeWebpFrame needs no writer and reports through its own result struct. WebpWriter
 * then takes the results in playing order: Begin lays down a fixed header, AddEncodedFrame unwraps
 * each small WebP file and appends its image chunks, and Finish seeks back to patch the header.
 * The running byte count ties these steps together, serving as size limit, final size and end
 * position.
 */
#include "formats/webp_writer.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/animation_canvas.h"
#include "formats/frame_timing.h"
#include "formats/gif_writer.h"
#include "host/files.h"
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

}  // namespace

// Times past the int range all become 2147483647, so two neighbouring frames out there differ by 0
// ms instead of by an overflowed number.
int WebpTimestampMs(std::int64_t n, double frame_seconds) {
  const std::int64_t ms = FrameStart(n, frame_seconds, kMilliseconds);
  return ms > 2147483647 ? 2147483647 : static_cast<int>(ms);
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
  // The right and bottom edges are taken before the rounding, so moving the corner widens the
  // rectangle instead of shifting it. With frame.left 3, box.x 2 and box.width 10, left is 5 and
  // right 15; left then becomes 4 and the width 11. Clearing the low bit also rounds negative
  // positions downwards, -3 to -4.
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
    // Packs the R, G, B, A bytes into the 0xAARRGGBB words that libwebp's argb plane holds.
    argb[i] = (std::uint32_t{rgba[4 * i + 3]} << 24) | (std::uint32_t{rgba[4 * i]} << 16) |
              (std::uint32_t{rgba[4 * i + 1]} << 8) | rgba[4 * i + 2];
  }
  argb[0] = 0;  // transparent black: every transparent pixel the same value

  WebPConfig config;
  WebPPicture picture;
  // Both calls return 0 when the library's ABI version differs from the one in the headers
  // compiled against.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    encoded->error = "libwebp does not match its headers";
    return false;
  }
  config.lossless = 1;
  config.method = effort.method;
  config.quality = effort.quality;
  config.exact = 1;  // transparent pixels stay 0, as drawn
  // Must be set before WebPPictureAlloc, together with the size: it decides whether the ARGB plane
  // or the YUV planes are allocated.
  picture.use_argb = 1;
  picture.width = encoded->width;
  picture.height = encoded->height;
  if (!WebPPictureAlloc(&picture)) {
    encoded->error = "out of memory";
    return false;
  }
  for (std::int32_t y = 0; y < encoded->height; ++y) {
    std::uint32_t* row = picture.argb + static_cast<std::int64_t>(y) * picture.argb_stride;
    // Rounding to even can add a column or row that the frame does not have, and this keeps it
    // transparent. With frame.left 3 and box.x 0, left is 2, so frame column 0 lands in row[1] and
    // row[0] keeps this 0.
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
    // Copied out because WebPMemoryWriterClear frees writer.mem; both cleanups below run on
    // failure too.
    encoded->bitstream.assign(writer.mem, writer.mem + writer.size);
  } else {
    encoded->error = EncodingError(picture.error_code);
  }
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return ok;
}

namespace {

// The RIFF container (the WebP container format): little-endian sizes, chunks padded to
// an even length.
constexpr std::int64_t kRiffHeaderBytes = 12;  // "RIFF", size, "WEBP"
constexpr std::int64_t kVp8xOffset = kRiffHeaderBytes;
// Chunk sizes here are the 8-byte name and size plus the payload. For ANMF the payload part counts
// only the 16 fixed bytes, with the image chunks following.
constexpr std::int64_t kVp8xBytes = 8 + 10;
constexpr std::int64_t kAnimBytes = 8 + 6;
constexpr std::int64_t kAnmfHeaderBytes = 8 + 16;
constexpr std::uint8_t kAnimationFlag = 0x02;
constexpr std::uint8_t kAlphaFlag = 0x10;
constexpr std::uint8_t kDisposeToBackground = 0x01;
constexpr std::uint8_t kDoNotBlend = 0x02;
// A RIFF size is 32 bits.
constexpr std::int64_t kMaxFileBytes = 0xFFFFFFFFll - 8;

// Bits above the 24th are dropped, so callers must pass values already in range.
void Put24(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
}
void Put32(std::uint8_t* out, std::uint32_t value) {
  Put24(out, value);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}
std::uint32_t Get32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

// `name` must have four characters; `size` counts the payload alone, without these 8 bytes.
void ChunkHeader(std::uint8_t* out, const char* name, std::uint32_t size) {
  std::memcpy(out, name, 4);
  Put32(out + 4, size);
}

std::uint8_t Vp8xFlags(bool alpha) {
  return static_cast<std::uint8_t>(kAnimationFlag | (alpha ? kAlphaFlag : 0));
}

// The chunks of a single-image WebP that make an animation frame's data (VP8L, or ALPH and
// VP8), and whether its image has alpha. False when the bytes are no such file.
bool FrameData(const std::vector<std::uint8_t>& file, std::size_t* begin, std::size_t* end,
               bool* alpha) {
  if (file.size() < kRiffHeaderBytes || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
    return false;
  }
  *begin = *end = 0;
  *alpha = false;
  std::size_t at = kRiffHeaderBytes;
  // `at` never passes the end of the file, because the padded size is checked before each step;
  // otherwise this unsigned subtraction would wrap. A chunk of size 5 takes 8 + 6 bytes, so the
  // next starts at `at` + 14.
  while (file.size() - at >= 8) {
    const std::uint32_t size = Get32(file.data() + at + 4);
    const std::size_t padded = std::size_t{size} + (size & 1);
    if (padded > file.size() - at - 8) return false;
    const std::uint8_t* name = file.data() + at;
    const bool image = std::memcmp(name, "VP8L", 4) == 0 || std::memcmp(name, "VP8 ", 4) == 0 ||
                       std::memcmp(name, "ALPH", 4) == 0;
    if (image) {
      // An `end` of 0 means no image chunk so far, as real ones start at byte 12 or later.
      if (*end == 0) *begin = at;
      *end = at + 8 + padded;
    }
    at += 8 + padded;
  }
  if (*end <= *begin) return false;
  // Whether the image has alpha, as its own header says (the VP8L alpha bit, or an ALPH chunk).
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) return false;
  *alpha = features.has_alpha != 0;
  return true;
}

}  // namespace

WebpWriter::WebpWriter(qrv::ByteSink& sink) : sink_(sink) {}

// Returns false so that callers can report and leave in one statement. A sink failure is appended
// to whatever reason was given.
bool WebpWriter::Fail(const std::string& what) {
  error_ = what;
  if (!sink_.ok()) error_ += std::string(": ") + host::FileErrorText(sink_.error());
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
  // The header, with the file's size and the alpha flag filled in by Finish.
  std::uint8_t head[kRiffHeaderBytes + kVp8xBytes + kAnimBytes] = {};
  // The header is 12 + 18 + 14 = 44 bytes and has to land at offset 0 of the sink, since Finish
  // seeks to absolute positions.
  ChunkHeader(head, "RIFF", 0);
  std::memcpy(head + 8, "WEBP", 4);
  std::uint8_t* vp8x = head + kVp8xOffset;
  ChunkHeader(vp8x, "VP8X", 10);
  vp8x[8] = Vp8xFlags(false);
  // VP8X stores each side less one: 640 is written as 639. The three bytes between flags and width
  // are reserved and stay 0 from the initializer.
  Put24(vp8x + 12, static_cast<std::uint32_t>(canvas_width - 1));
  Put24(vp8x + 15, static_cast<std::uint32_t>(canvas_height - 1));
  std::uint8_t* anim = vp8x + kVp8xBytes;
  ChunkHeader(anim, "ANIM", 6);
  Put32(anim + 8, 0x00000000);  // background: transparent
  anim[12] = anim[13] = 0;      // loop count: for ever
  sink_.Write(head, sizeof head);
  file_bytes_ = sizeof head;
  begun_ = true;
  if (!sink_.ok()) return Fail("cannot write the WebP");
  return true;
}

bool WebpWriter::AddEncodedFrame(const EncodedWebpFrame& frame, int duration_ms) {
  if (!begun_) return Fail("the WebP was not started");
  // A frame whose coding failed arrives with no bitstream, so its own error surfaces here, when
  // its turn comes.
  if (frame.bitstream.empty()) return Fail(frame.error.empty() ? "empty frame" : frame.error);
  // ANMF stores half of left and top, so an odd position would lose a pixel. All checks come
  // before the first write, so a refused frame leaves the file as it was.
  if (frame.left < 0 || frame.top < 0 || (frame.left & 1) || (frame.top & 1) || frame.width <= 0 ||
      frame.height <= 0 || frame.left + frame.width > canvas_width_ ||
      frame.top + frame.height > canvas_height_) {
    return Fail("frame lies outside the canvas");
  }
  std::size_t begin = 0, end = 0;
  bool alpha = false;
  if (!FrameData(frame.bitstream, &begin, &end, &alpha)) {
    return Fail("libwebp gave a frame that is no WebP image");
  }
  const std::int64_t data_bytes = static_cast<std::int64_t>(end - begin);
  // Also keeps the 32-bit casts of the chunk size below and of the file size in Finish from
  // truncating.
  if (file_bytes_ + kAnmfHeaderBytes + data_bytes > kMaxFileBytes) {
    return Fail("the frames code to more than a WebP file can hold");
  }
  std::uint8_t anmf[kAnmfHeaderBytes];
  // The data range includes pad bytes and is therefore even, so the ANMF chunk needs no padding of
  // its own.
  ChunkHeader(anmf, "ANMF", static_cast<std::uint32_t>(16 + data_bytes));
  Put24(anmf + 8, static_cast<std::uint32_t>(frame.left / 2));
  Put24(anmf + 11, static_cast<std::uint32_t>(frame.top / 2));
  Put24(anmf + 14, static_cast<std::uint32_t>(frame.width - 1));
  Put24(anmf + 17, static_cast<std::uint32_t>(frame.height - 1));
  Put24(anmf + 20, static_cast<std::uint32_t>(std::clamp(duration_ms, 0, kMaxDurationMs)));
  anmf[23] = kDoNotBlend | kDisposeToBackground;
  sink_.Write(anmf, sizeof anmf);
  sink_.Write(frame.bitstream.data() + begin, end - begin);
  if (!sink_.ok()) return Fail("cannot write the WebP");
  file_bytes_ += kAnmfHeaderBytes + data_bytes;
  alpha_ = alpha_ || alpha;
  ++frames_;
  return true;
}

bool WebpWriter::AddFrame(const WebpFrame& frame, const WebpEffort& effort, int duration_ms) {
  EncodedWebpFrame encoded;
  if (!EncodeWebpFrame(frame, effort, &encoded)) return Fail(encoded.error);
  return AddEncodedFrame(encoded, duration_ms);
}

bool WebpWriter::Finish() {
  if (!begun_) return Fail("the WebP was not started");
  if (frames_ == 0) return Fail("no frames");
  std::uint8_t size[4];
  // The RIFF size leaves out its own name and size field. One frame with 100 bytes of data makes
  // 44 + 24 + 100 = 168 bytes, and 160 is stored.
  Put32(size, static_cast<std::uint32_t>(file_bytes_ - 8));
  sink_.Seek(4);
  sink_.Write(size, sizeof size);
  const std::uint8_t flags = Vp8xFlags(alpha_);
  sink_.Seek(kVp8xOffset + 8);
  sink_.Write(&flags, 1);
  // Puts the position back at the end of the file, as the patching left it just after the flags
  // byte.
  sink_.Seek(file_bytes_);
  if (!sink_.ok()) return Fail("cannot write the WebP");
  return true;
}

}  // namespace qrv::formats
