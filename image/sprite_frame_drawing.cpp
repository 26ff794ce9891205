// Drawing a chosen frame of an open sprite file without disturbing which frame is current: the
// frame is selected, drawn with a whole-image blitter, and the frame that was current is
// selected again, which loads it from the file again.
//
// The Image part and frame state that were current are kept aside while the chosen frame is
// drawn. They are put back when the chosen frame could not be loaded (then they are what is
// drawn) and when the frame that was current cannot be loaded again (a frame that Open could not
// load, or a file that changed meanwhile), so the call changes nothing but the screen buffer.
#include <cstring>

#include "image/sprite_file.h"

namespace {

// The current frame's Image part and frame state, taken out of a SpriteFile. While taken, the
// SpriteFile holds no pixels and no frame palette; a successful SelectFrame always sets a frame
// palette, which tells whether a selection loaded anything.
class FrameState {
 public:
  explicit FrameState(SpriteFile& sprite)
      : pixels_(sprite.pixels),
        pixel_bytes_(sprite.PixelBytes()),
        width_(sprite.width),
        height_(sprite.height),
        origin_x_(sprite.origin_x),
        origin_y_(sprite.origin_y),
        colour_mode_(sprite.colour_mode),
        current_frame_(sprite.current_frame),
        frame_palette_(sprite.frame_palette),
        header_palette_(sprite.header + SpriteHeaderLayout::kPalette) {
    std::memcpy(palette_, sprite.palette, sizeof palette_);
    std::memcpy(colour_table_, sprite.colour_table, sizeof colour_table_);
    std::memcpy(frame_header_, sprite.frame_header, sizeof frame_header_);
    sprite.pixels = nullptr;
    sprite.AdoptPixels(nullptr, 0);
    sprite.frame_palette = nullptr;
  }
  ~FrameState() {
    delete[] pixels_;
    if (frame_palette_ != header_palette_) delete[] frame_palette_;
  }
  FrameState(const FrameState&) = delete;
  FrameState& operator=(const FrameState&) = delete;

  // Replaces whatever the SpriteFile holds now with the kept state.
  void PutBack(SpriteFile& sprite) {
    if (sprite.frame_palette != header_palette_) delete[] sprite.frame_palette;
    sprite.frame_palette = frame_palette_;
    sprite.AdoptPixels(pixels_, pixel_bytes_);
    pixels_ = nullptr;
    frame_palette_ = header_palette_;  // no longer owned here
    sprite.width = width_;
    sprite.height = height_;
    sprite.origin_x = origin_x_;
    sprite.origin_y = origin_y_;
    sprite.colour_mode = colour_mode_;
    sprite.current_frame = current_frame_;
    std::memcpy(sprite.palette, palette_, sizeof palette_);
    std::memcpy(sprite.colour_table, colour_table_, sizeof colour_table_);
    std::memcpy(sprite.frame_header, frame_header_, sizeof frame_header_);
  }

 private:
  std::uint8_t* pixels_;
  std::int64_t pixel_bytes_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t origin_x_;
  std::int32_t origin_y_;
  std::int32_t colour_mode_;
  std::int32_t current_frame_;
  std::uint8_t* frame_palette_;
  std::uint8_t* header_palette_;
  std::uint8_t palette_[kPaletteBytes];
  std::uint16_t colour_table_[kPaletteEntries];
  std::uint8_t frame_header_[FrameHeaderLayout::kSize];
};

void DrawChosenFrame(SpriteFile& sprite, std::int32_t index, int x, int y,
                     void (Image::*draw)(int, int)) {
  const std::int32_t remembered = sprite.current_frame;
  FrameState before(sprite);
  sprite.SelectFrame(index);
  if (!sprite.frame_palette) {
    // Nothing was loaded (an index out of range, a frame that cannot be loaded): the frame that
    // is current is drawn, then loaded again.
    before.PutBack(sprite);
    (sprite.*draw)(x, y);
    sprite.SelectFrame(remembered);
    return;
  }
  (sprite.*draw)(x, y);
  FrameState drawn(sprite);
  sprite.SelectFrame(remembered);
  if (!sprite.frame_palette) before.PutBack(sprite);
}

}  // namespace

void SpriteFile::DrawFrame(std::int32_t index, int x, int y) {
  DrawChosenFrame(*this, index, x, y, &Image::Draw);
}

void SpriteFile::DrawFrameTransparent(std::int32_t index, int x, int y) {
  DrawChosenFrame(*this, index, x, y, &Image::DrawTransparent);
}
