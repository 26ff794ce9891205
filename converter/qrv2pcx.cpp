// QRV2PCX: writes every frame of a sprite file as a 256-colour PCX file named after the first
// four characters of the argument and the frame number (WALK.QRV gives WALK0000.pcx, ...).
//
// Standard output carries only the usage line and the progress lines. Standard error gets one
// line with the reason beside the usage line, and one for every frame that cannot be read or
// written (the system's reason for a failed save), after which the conversion goes on with the
// next frame. Exit status: 0 when every frame was written, 1 after the usage line, 2 when some
// frame was not written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "platform/files.h"

namespace {

constexpr int kNameBufferSize = 256;
constexpr std::size_t kPrefixLength = 4;
constexpr int kExitConverted = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFrameFailed = 2;
constexpr std::int32_t kPcxMaxDimension = 65535;  // the header's 16-bit words

// Why the sprite file was not opened, on standard error beside the usage line.
void ReportOpenFailure(const char* file_name, const SpriteFile& sprite) {
  if (sprite.open_failure() == OpenFailure::kCannotOpen) {
    const int error = sprite.open_error();
    std::fprintf(stderr, "QRV2PCX: cannot open %s: %s%s\n", file_name,
                 platform::FileErrorText(error),
                 error == platform::kNotRegularFile ? " (a sprite file must be seekable)" : "");
  } else {
    std::fprintf(stderr, "QRV2PCX: cannot load %s: %s\n", file_name,
                 OpenFailureReason(sprite.open_failure()));
  }
}

// Writes the loaded frame as `name`; false after a line on standard error saying why not.
bool WriteFrame(const SpriteFile& sprite, std::int32_t index, const char* name) {
  if (sprite.width == 0 || sprite.height == 0) {
    std::fprintf(stderr,
                 "QRV2PCX: frame %d is empty (%d x %d), %s not written: a PCX file cannot hold "
                 "an image of no pixels\n",
                 index, sprite.width, sprite.height, name);
    return false;
  }
  if (sprite.width > kPcxMaxDimension || sprite.height > kPcxMaxDimension) {
    std::fprintf(stderr,
                 "QRV2PCX: frame %d is %d x %d, %s not written: a PCX file holds at most %d x %d "
                 "pixels\n",
                 index, sprite.width, sprite.height, name, kPcxMaxDimension, kPcxMaxDimension);
    return false;
  }
  if (!ExportPcx(sprite.pixels, sprite.palette, sprite.width, sprite.height, 256, name)) {
    std::fprintf(stderr, "QRV2PCX: cannot write %s: %s\n", name, platform::FileErrorText(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails a write like a full disk, instead of ending the program.
  platform::IgnoreFileSizeSignal();
  char name[kNameBufferSize];
  auto sprite = std::make_unique<SpriteFile>();
  if (argc < 2 || !sprite->Open(argv[1])) {
    std::printf(" Usage : QRV2PCX <qrvfile> \n");
    std::fflush(stdout);
    if (argc < 2) {
      std::fprintf(stderr, "QRV2PCX: no sprite file given\n");
    } else {
      ReportOpenFailure(argv[1], *sprite);
    }
    return kExitUsage;
  }
  // No frame may replace the sprite file itself, whatever name reaches it (QRV2PCX WALK0002.pcx
  // on a sprite file of that name, or a link to it).
  platform::ProtectFromSaves(platform::IdentityOf(sprite->file));

  // The prefix is the argument's first four characters as they stand, directories and dots
  // included.
  char prefix[kPrefixLength + 1] = {};
  std::strncpy(prefix, argv[1], kPrefixLength);

  const std::int32_t frame_count = sprite->FrameCount();
  int failures = 0;
  for (std::int32_t i = 0; i < frame_count; ++i) {
    const FrameLoad load = sprite->LoadFrame(i);
    std::printf(" Converting : %3d/%3d  \r", i + 1, frame_count);
    std::fflush(stdout);
    std::snprintf(name, sizeof name, "%s%04d.pcx", prefix, i);
    // A frame the reader refused leaves the previous frame loaded: its picture must not be
    // written under this frame's name.
    if (load != FrameLoad::kLoaded) {
      std::fprintf(stderr, "QRV2PCX: frame %d cannot be read (%s), %s not written\n", i,
                   FrameLoadReason(load), name);
      ++failures;
      continue;
    }
    if (!WriteFrame(*sprite, i, name)) ++failures;
  }
  return failures == 0 ? kExitConverted : kExitFrameFailed;
}
