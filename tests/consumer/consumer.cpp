// A program of someone else's on the installed sprite and PCX library: it lists the frames of a
// sprite file and writes frame 0 as a PCX file, then reads that back.
//   consumer FILE.qrv OUT.pcx
#include <cstdio>

#include <qrv/image/sprite_file.h>
#include <qrv/pcx/pcx_image.h>

using namespace qrv;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer FILE.qrv OUT.pcx\n");
    return 1;
  }
  SpriteFile sprite;
  if (!sprite.Open(argv[1])) {
    std::fprintf(stderr, "consumer: %s: %s\n", argv[1], OpenFailureReason(sprite.open_failure()));
    return 1;
  }
  std::printf("%d frames\n", static_cast<int>(sprite.FrameCount()));
  for (std::int32_t i = 0; i < sprite.FrameCount(); ++i) {
    if (sprite.LoadFrame(i) != FrameLoad::kLoaded) continue;
    std::printf("frame %d: %dx%d\n", static_cast<int>(i), static_cast<int>(sprite.width),
                static_cast<int>(sprite.height));
  }
  if (sprite.LoadFrame(0) != FrameLoad::kLoaded ||
      !ExportPcx(sprite.pixels, sprite.frame_palette, sprite.width, sprite.height, 256, argv[2])) {
    std::fprintf(stderr, "consumer: cannot write %s\n", argv[2]);
    return 1;
  }
  PcxImage back;
  if (back.Load(argv[2]) != 1 || back.width != sprite.width || back.height != sprite.height) {
    std::fprintf(stderr, "consumer: %s does not read back\n", argv[2]);
    return 1;
  }
  std::printf("wrote %s\n", argv[2]);
  return 0;
}
