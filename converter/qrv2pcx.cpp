// QRV2PCX: writes every frame of a sprite file as a 256-colour PCX file named after the first
// four characters of the argument and the frame number (WALK.QRV gives WALK0000.pcx, ...).
//
// Standard output carries only the usage line and the progress lines. A frame that cannot be
// read or written gets a line on standard error and the conversion goes on. Exit status: 0
// when every frame was written, 1 after the usage line, 2 when some frame was not written.
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/sprite_file.h"
#include "pcx/pcx_image.h"

namespace {

constexpr int kNameBufferSize = 256;
constexpr std::size_t kPrefixLength = 4;
constexpr int kExitConverted = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFrameFailed = 2;

}  // namespace

int main(int argc, char** argv) {
  char name[kNameBufferSize];
  auto sprite = std::make_unique<SpriteFile>();
  if (argc < 2 || !sprite->Open(argv[1])) {
    std::printf(" Usage : QRV2PCX <qrvfile> \n");
    return kExitUsage;
  }

  // The prefix is the argument's first four characters as they stand, directories and dots
  // included.
  char prefix[kPrefixLength + 1] = {};
  std::strncpy(prefix, argv[1], kPrefixLength);

  const std::int32_t frame_count = sprite->FrameCount();
  int failures = 0;
  for (std::int32_t i = 0; i < frame_count; ++i) {
    const bool loaded = sprite->LoadFrame(i) == FrameLoad::kLoaded;
    std::printf(" Converting : %3d/%3d  \r", i + 1, frame_count);
    std::fflush(stdout);
    std::snprintf(name, sizeof name, "%s%04d.pcx", prefix, i);
    // A frame the reader refused leaves the previous frame loaded: its picture must not be
    // written under this frame's name.
    if (!loaded) {
      std::fprintf(stderr, "QRV2PCX: frame %d cannot be read, %s not written\n", i, name);
      ++failures;
      continue;
    }
    if (!ExportPcx(sprite->pixels, sprite->palette, sprite->width, sprite->height, 256, name)) {
      std::fprintf(stderr, "QRV2PCX: cannot write %s\n", name);
      ++failures;
    }
  }
  return failures == 0 ? kExitConverted : kExitFrameFailed;
}
