// Loading one frame of an open sprite file for export, with the reason when the reader
// refuses it.
#pragma once

#include <cstdint>
#include <string>

#include "image/sprite_file.h"

namespace qrvtool {

// Loads frame `index` into the sprite's Image part. Empty when it was loaded; else why the
// reader refused it (the Image part then holds no frame of this index). `file_size` is the
// length of the open file.
std::string LoadFrame(SpriteFile& sprite, std::int32_t index, std::int64_t file_size);

// Why the reader refuses a frame with this FrameHeader offset, width and height in a file of
// `file_size` bytes; empty when it accepts it. `header_inside` tells whether all 80 bytes of
// the FrameHeader lie inside the file (width and height are only known then).
std::string RefusalReason(std::int64_t offset, bool header_inside, std::int32_t width,
                          std::int32_t height, std::int64_t file_size);

}  // namespace qrvtool

namespace qrvtool {

// Opens `path` as a sprite file and stores its length in `*file_size`. Empty on success; else
// what stands in the way ("cannot open: No such file or directory", "not a sprite file ...").
std::string OpenSprite(const std::string& path, SpriteFile& sprite, std::int64_t* file_size);

}  // namespace qrvtool
