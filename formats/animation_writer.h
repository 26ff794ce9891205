// One way to write an animation, whichever its format: GIF or WebP. The frames are coded on
// any number of threads at once (Encode touches nothing shared) and added in their order;
// the writer times them from the frame time it was made with, each format in its own unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "formats/gif_writer.h"
#include "formats/indexed_frame.h"
#include "formats/webp_writer.h"

namespace qrv {
class ByteSink;
}

namespace qrv::formats {

enum class AnimationFormat { kGif, kWebp };

// A frame coded for its format, waiting to be added. A frame the coder failed on carries its
// reason to Add, which fails with it.
struct CodedFrame {
  std::int64_t n = 0;  // among the frames of the animation, from 0
  std::variant<EncodedGifFrame, EncodedWebpFrame> data;
};

class AnimationWriter {
 public:
  // A writer of `format` whose bytes go to `sink` (the caller commits it after Finish), each
  // frame shown for `frame_seconds`.
  static std::unique_ptr<AnimationWriter> Make(AnimationFormat format, qrv::ByteSink& sink,
                                               double frame_seconds);
  virtual ~AnimationWriter() = default;

  // The file name extension: "gif", "webp".
  virtual const char* extension() const = 0;
  // Starts an animation on a canvas of that size; `palette` (768 bytes of 6-bit components) is
  // the file's common one, for a format that has such a thing. False when the canvas is empty
  // or too large for the format; error() says why.
  virtual bool Begin(std::int64_t canvas_width, std::int64_t canvas_height,
                     const std::uint8_t* palette) = 0;
  // Codes frame n of the animation into `coded`.
  virtual void Encode(const IndexedFrame& frame, std::int64_t n, CodedFrame* coded) const = 0;
  // Adds a coded frame: frames are added in the order of n.
  virtual bool Add(const CodedFrame& coded) = 0;
  // Ends the file. True when every byte reached the sink.
  virtual bool Finish() = 0;

  virtual const std::string& error() const = 0;
};

}  // namespace qrv::formats
