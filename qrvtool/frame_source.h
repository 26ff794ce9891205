// Loading one frame of an open sprite file for export, with the reason when the reader
// refuses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/sprite_file.h"

namespace qrvtool {
using namespace qrv;

// Loads frame `index` into the sprite's Image part. Empty when it was loaded; else why the
// reader refused it.
std::string LoadFrame(SpriteFile& sprite, std::int32_t index);

}  // namespace qrvtool

namespace qrvtool {

// Opens `path` as a sprite file and stores its length in `*file_size`. Empty on success; else
// what stands in the way ("cannot open: No such file or directory", "not a sprite file ...").
std::string OpenSprite(const std::string& path, SpriteFile& sprite, std::int64_t* file_size);

}  // namespace qrvtool

namespace qrvtool {

// The name that stands for standard input (an input) or standard output (an output).
inline constexpr const char* kStandardStream = "-";

// Standard input read whole into `bytes`, for readers that seek: at most `limit` bytes. Empty
// on success; else why not.
std::string ReadStandardInput(std::vector<std::uint8_t>& bytes, std::int64_t limit);

// OpenSprite of bytes in memory (standard input's); `bytes` must outlive `sprite`'s use.
std::string OpenSpriteBytes(const std::vector<std::uint8_t>& bytes, SpriteFile& sprite,
                            std::int64_t* file_size);

}  // namespace qrvtool
