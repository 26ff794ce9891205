// Drawing a chosen frame of an open sprite file without disturbing which frame is current: the
// frame is loaded, drawn with a whole-image blitter, and the frame that was current is loaded
// again from the file.
//
// A chosen frame that does not load changes nothing, so the frame that is current is drawn. A
// current frame that does not load again (one that Open could not load, which left no frame,
// or a file that changed meanwhile) leaves no frame, as Open does, under the same frame number.
#include "image/sprite_file.h"

void SpriteFile::DrawChosenFrame(std::int32_t index, int x, int y, void (Image::*draw)(int, int)) {
  const std::int32_t remembered = current_frame;
  if (LoadFrame(index) != FrameLoad::kLoaded) {
    (this->*draw)(x, y);
    return;
  }
  (this->*draw)(x, y);
  if (LoadFrame(remembered) != FrameLoad::kLoaded) {
    ClearFrame();
    current_frame = remembered;
  }
}

void SpriteFile::DrawFrame(std::int32_t index, int x, int y) {
  DrawChosenFrame(index, x, y, &Image::Draw);
}

void SpriteFile::DrawFrameTransparent(std::int32_t index, int x, int y) {
  DrawChosenFrame(index, x, y, &Image::DrawTransparent);
}
