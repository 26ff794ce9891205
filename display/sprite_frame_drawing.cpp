// Drawing a chosen frame of an open sprite file without disturbing which frame is current: the
// frame is loaded, drawn with a whole-image blitter, and the frame that was current is loaded
// again from the file.
//
// A chosen frame that does not load changes nothing, so the frame that is current is drawn. A
// current frame that does not load again (one that Open could not load, which left no frame,
// or a file that changed meanwhile) leaves no frame, as Open does, under the same frame number.
#include "display/blitters.h"
#include "image/sprite_file.h"

namespace qrv {

class SpriteFrameDrawing {
 public:
  static void Draw(SpriteFile& file, std::int32_t index, int x, int y,
                   void (*draw)(const Image&, int, int)) {
    const std::int32_t remembered = file.current_frame;
    if (file.LoadFrame(index) != FrameLoad::kLoaded) {
      draw(file, x, y);
      return;
    }
    draw(file, x, y);
    if (file.LoadFrame(remembered) != FrameLoad::kLoaded) {
      file.ClearFrame();
      file.current_frame = remembered;
    }
  }
};

void DrawFrame(SpriteFile& file, std::int32_t index, int x, int y) {
  SpriteFrameDrawing::Draw(file, index, x, y, &Draw);
}

void DrawFrameTransparent(SpriteFile& file, std::int32_t index, int x, int y) {
  SpriteFrameDrawing::Draw(file, index, x, y, &DrawTransparent);
}

}  // namespace qrv
