// qrvtool export --format gif|webp: the frames of one sprite file as one animation on a canvas
// that holds every frame at its origin offset around a common origin.
#pragma once

#include <string>

#include "image/sprite_file.h"
#include "qrvtool/export.h"

namespace qrvtool {
using namespace qrv;

// The file an animation of `prefix` goes to: <output_dir>/<prefix>.<ext>.
std::string AnimationName(const ExportOptions& options, const std::string& prefix, const char* ext);

// Writes the frames options.first..options.last of the open `sprite` as one GIF or WebP
// (options.format) named by AnimationName. Frames the reader refuses and empty frames get one
// stderr line each ("qrvtool: <input>: frame N: <reason>") and are left out. Returns 0 when
// every frame was written, 2 when some frame or the whole file failed.
int ExportAnimation(const std::string& input_path, SpriteFile& sprite, const ExportOptions& options,
                    const std::string& prefix);

}  // namespace qrvtool
