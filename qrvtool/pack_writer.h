// Writing a sprite file one frame at a time, as the frames are read: the header and the frame
// offset table are reserved first and written last, when every frame's place is known. The
// bytes are those WriteSpriteFile makes of the same frames and fields.
#pragma once

#include <cstdint>
#include <vector>

#include "image/byte_sink.h"
#include "image/image.h"
#include "image/sprite_file.h"

namespace qrvtool {

class StreamingSpriteWriter {
 public:
  // Starts the file of `count` frames in `sink` (the caller's, committed by the caller). The
  // fields are as WriteSpriteFile takes them, except the palette: SetHeaderPalette gives it.
  StreamingSpriteWriter(qrv::ByteSink& sink, std::int32_t count,
                        const qrv::SpriteFileFields& fields);

  // The header palette (768 bytes, copied); before the first frame. A frame whose palette
  // differs from it stores a palette of its own.
  void SetHeaderPalette(const std::uint8_t* palette);
  bool has_header_palette() const { return has_palette_; }

  // Writes the next frame. False when it cannot be saved (a negative size, fewer pixels than
  // its size, more frames than planned) or the file would pass the format's 32-bit offsets.
  bool Add(const qrv::Image& frame);
  // Whether the last frame added stores a palette of its own.
  bool last_has_own_palette() const { return last_own_palette_; }
  std::int32_t written() const { return static_cast<std::int32_t>(offsets_.size()); }

  // Writes the extra records, the header and the table. False when fewer frames were added
  // than planned, or the file would be too large.
  bool Finish();

 private:
  qrv::ByteSink& sink_;
  const std::int32_t count_;
  qrv::SpriteFileFields fields_;
  std::uint8_t palette_[qrv::kPaletteBytes] = {};
  bool has_palette_ = false;
  bool last_own_palette_ = false;
  std::int64_t position_ = 0;  // where the next frame goes
  std::vector<std::int32_t> offsets_;
};

}  // namespace qrvtool
