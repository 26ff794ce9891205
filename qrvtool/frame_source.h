// Loading one frame of an open sprite file for export, with the reason when the reader
// refuses it.
#pragma once

#include <cstdint>
#include <string>

#include "image/sprite_file.h"

namespace qrvtool {

// Loads frame `index` into the sprite's Image part. Empty when it was loaded; else why the
// reader refused it.
std::string LoadFrame(SpriteFile& sprite, std::int32_t index);

}  // namespace qrvtool

namespace qrvtool {

// Opens `path` as a sprite file and stores its length in `*file_size`. Empty on success; else
// what stands in the way ("cannot open: No such file or directory", "not a sprite file ...").
std::string OpenSprite(const std::string& path, SpriteFile& sprite, std::int64_t* file_size);

}  // namespace qrvtool
