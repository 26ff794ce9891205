/*
 * Turns indexed frames into an animated GIF sent through giflib to a byte sink. A frame is first
 * trimmed and LZW-coded into an EncodedGifFrame, which needs no writer, and then written with its
 * control block, image descriptor and ready-made sub-blocks. The writer holds one giflib handle:
 * Begin must succeed before frames are added, frames land in the order they are added, and Finish
 * closes the handle. A failing step goes through Fail, which leaves the reason in error().
 */
#include "formats/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/animation_canvas.h"
#include "formats/frame_timing.h"
#include "formats/gif_lzw.h"
#include "host/files.h"
#include "image/byte_sink.h"

namespace qrv::formats {
namespace {

// giflib hands back the sink as UserData, the pointer Begin gave to EGifOpen. A count of 0 after a
// sink error differs from the count asked for, which giflib treats as a failed write.
int WriteToSink(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* sink = static_cast<qrv::ByteSink*>(gif->UserData);
  sink->Write(bytes, static_cast<std::size_t>(count));
  return sink->ok() ? count : 0;
}

// A 256-entry colour map of 8-bit colours; freed with GifFreeMapObject.
ColorMapObject* MakeColourMap(const std::uint8_t* palette8) {
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i].Red = palette8[3 * i];
    colours[i].Green = palette8[3 * i + 1];
    colours[i].Blue = palette8[3 * i + 2];
  }
  // giflib copies the colours into the new map, so the local array may go out of scope.
  return GifMakeMapObject(256, colours);
}

}  // namespace

// The box starts inverted (top at height, bottom at -1), so the first row with a visible pixel
// sets all four edges. A row 0 0 7 0 3 gives first 2 and last 4, hence a width of 3 if no other
// row reaches further.
PixelBox OpaqueBox(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
  std::int32_t top = height, bottom = -1, left = width, right = -1;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::int64_t>(y) * width;
    std::int32_t first = 0;
    while (first < width && row[first] == 0) ++first;
    if (first == width) continue;
    // This scan needs no lower bound: the row is known to hold a nonzero pixel at first, where it
    // stops at the latest.
    std::int32_t last = width - 1;
    while (row[last] == 0) --last;
    top = std::min(top, y);
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  // The minimum with 1 keeps a side of 0 at 0 instead of inventing a pixel.
  if (bottom < 0) return PixelBox{0, 0, std::min(width, 1), std::min(height, 1)};
  return PixelBox{left, top, right - left + 1, bottom - top + 1};
}

void EncodeGifFrame(const GifFrame& frame, EncodedGifFrame* encoded) {
  const PixelBox box = OpaqueBox(frame.pixels, frame.width, frame.height);
  // The box is relative to the frame, so a frame at left 10 whose first visible column is 3 lands
  // at 13.
  encoded->left = frame.left + box.x;
  encoded->top = frame.top + box.y;
  encoded->width = box.width;
  encoded->height = box.height;
  ExpandPalette(frame.palette, encoded->palette8);
  encoded->delay_hundredths = frame.delay_hundredths;
  // The encoder appends, so blocks left from an earlier use of the same object would end up in
  // front of this frame.
  encoded->blocks.clear();
  GifLzwEncoder encoder(&encoded->blocks);
  for (std::int32_t y = 0; y < box.height; ++y) {
    // Rows are stepped by the full frame width but only the box's columns are coded. The encoder
    // carries its current string over from one call to the next, so the rows form one continuous
    // pixel stream.
    encoder.Add(frame.pixels + static_cast<std::int64_t>(box.y + y) * frame.width + box.x,
                static_cast<std::size_t>(box.width));
  }
  encoder.Finish();
}

int GifDelayHundredths(std::int64_t n, double frame_seconds) {
  const std::int64_t delay = FrameDuration(n, frame_seconds, kHundredths);
  // The limit is applied in 64 bits before narrowing: 70000 hundredths becomes 65535.
  return delay > 65535 ? 65535 : static_cast<int>(delay);
}

GifWriter::GifWriter(qrv::ByteSink& sink) : sink_(sink) {}

// Closes a GIF that Finish did not. Closing can still write to the sink, so the sink must outlive
// the writer.
GifWriter::~GifWriter() {
  if (gif_) {
    int ignored = 0;
    EGifCloseFile(gif_, &ignored);
  }
}

// Always returns false, so callers can return its result directly. A sink error takes precedence
// over the giflib code, and 0 means there is no giflib code to explain.
bool GifWriter::Fail(const std::string& what, int gif_error) {
  error_ = what;
  if (!sink_.ok()) {
    // giflib only knows that a write failed; the sink knows why.
    error_ += std::string(": ") + host::FileErrorText(sink_.error());
  } else if (gif_error != 0) {
    const char* reason = GifErrorString(gif_error);
    if (reason) error_ += std::string(": ") + reason;
  }
  return false;
}

bool GifWriter::Begin(std::int64_t canvas_width, std::int64_t canvas_height,
                      const std::uint8_t* palette) {
  if (canvas_width <= 0 || canvas_height <= 0) return Fail("nothing to draw", 0);
  if (canvas_width > kMaxSide || canvas_height > kMaxSide) {
    return Fail("the frames with their origin offsets span " + std::to_string(canvas_width) +
                    " x " + std::to_string(canvas_height) + " pixels, more than a GIF's 65535",
                0);
  }
  canvas_width_ = canvas_width;
  canvas_height_ = canvas_height;
  int error = 0;
  gif_ = EGifOpen(&sink_, WriteToSink, &error);
  if (!gif_) return Fail("cannot start the GIF", error);
  // Selects GIF89a, the version that defines the extension blocks written here and for each frame.
  EGifSetGifVersion(gif_, true);

  // The expanded palette is kept so that AddEncodedFrame can compare each frame's colours with it.
  ExpandPalette(palette, global_);
  ColorMapObject* map = MakeColourMap(global_);
  if (!map) return Fail("out of memory", 0);
  // Background index 0: the transparent colour every frame's rectangle returns to.
  const int put = EGifPutScreenDesc(gif_, static_cast<int>(canvas_width),
                                    static_cast<int>(canvas_height), 8, 0, map);
  // The screen descriptor holds its own copy of the map, so this one is freed whether or not the
  // write succeeded.
  GifFreeMapObject(map);
  if (put == GIF_ERROR) return Fail("cannot write the logical screen", gif_->Error);

  static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoopForEver[] = {1, 0, 0};  // sub-block 1, loop count 0
  if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, sizeof kNetscape, kNetscape) == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, sizeof kLoopForEver, kLoopForEver) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
    return Fail("cannot write the loop block", gif_->Error);
  }
  return true;
}

bool GifWriter::AddFrame(const GifFrame& frame) {
  // Checked before coding, because EncodeGifFrame reads the pixels without testing the pointer.
  if (frame.width <= 0 || frame.height <= 0 || !frame.pixels) return Fail("empty frame", 0);
  EncodedGifFrame encoded;
  EncodeGifFrame(frame, &encoded);
  return AddEncodedFrame(encoded);
}

bool GifWriter::AddEncodedFrame(const EncodedGifFrame& frame) {
  if (!gif_) return Fail("the GIF was not started", 0);
  if (frame.width <= 0 || frame.height <= 0 || frame.blocks.empty()) return Fail("empty frame", 0);
  // The sums are 64-bit because left and top are. On a canvas 100 wide, left 90 with width 10 fits
  // and width 11 is refused.
  if (frame.left < 0 || frame.top < 0 || frame.left + frame.width > canvas_width_ ||
      frame.top + frame.height > canvas_height_) {
    return Fail("frame lies outside the canvas", 0);
  }

  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_BACKGROUND;
  control.UserInputFlag = false;
  control.DelayTime = frame.delay_hundredths;
  control.TransparentColor = 0;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR) {
    return Fail("cannot write the frame's control block", gif_->Error);
  }

  ColorMapObject* local = nullptr;
  // Both palettes went through ExpandPalette, so equal bytes mean the global table serves and the
  // frame needs no 768-byte table of its own.
  if (std::memcmp(frame.palette8, global_, sizeof global_) != 0) {
    local = MakeColourMap(frame.palette8);
    if (!local) return Fail("out of memory", 0);
  }
  // giflib keeps a copy of the last local colour table and drops the pointer without freeing
  // it when the next image has none: free it first.
  if (!local && gif_->Image.ColorMap) {
    GifFreeMapObject(gif_->Image.ColorMap);
    gif_->Image.ColorMap = nullptr;
  }
  // The image descriptor; giflib then writes the code size (8, from the 256-entry table), and
  // the coded data goes out as it is.
  const int put = EGifPutImageDesc(gif_, static_cast<int>(frame.left), static_cast<int>(frame.top),
                                   frame.width, frame.height, false, local);
  if (local) GifFreeMapObject(local);
  if (put == GIF_ERROR) return Fail("cannot write the frame's image descriptor", gif_->Error);

  const GifByteType* block = frame.blocks.data();
  const GifByteType* const end = block + frame.blocks.size();
  bool first = true;
  while (block < end) {
    // A sub-block takes its length byte plus that many data bytes: a length of 19 needs 20 bytes
    // left. The check comes before the write so that giflib does not read past the vector.
    if (block + block[0] + 1 > end) return Fail("broken frame data", 0);
    const int result = first ? EGifPutCode(gif_, 8, block) : EGifPutCodeNext(gif_, block);
    if (result == GIF_ERROR) return Fail("cannot write the frame's pixels", gif_->Error);
    first = false;
    block += block[0] + 1;
  }
  // A null block makes giflib write the zero-length sub-block that ends the image data, which the
  // coded blocks leave out.
  if (EGifPutCodeNext(gif_, nullptr) == GIF_ERROR) {
    return Fail("cannot write the frame's pixels", gif_->Error);
  }
  return true;
}

bool GifWriter::Finish() {
  if (!gif_) return Fail("the GIF was not started", 0);
  int error = 0;
  const int closed = EGifCloseFile(gif_, &error);
  // Closing frees the handle, so it is cleared to keep the destructor from closing it again; the
  // error code comes from the local variable for the same reason.
  gif_ = nullptr;
  if (closed == GIF_ERROR) return Fail("cannot finish the GIF", error);
  if (!sink_.ok()) return Fail("cannot write the GIF", 0);
  return true;
}

}  // namespace qrv::formats
