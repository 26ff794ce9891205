// qrvtool export --format sheet: the frames of one sprite file packed into PNG sprite sheets,
// each with a JSON file beside it (formats/sheet_writer.h has the layouts).
#pragma once

#include <string>

#include "image/sprite_file.h"
#include "qrvtool/export.h"

namespace qrvtool {
using namespace qrv;

// Writes the frames options.first..options.last of the open `sprite` into sheets of at most
// options.max_width x options.max_height pixels, <prefix>_<NNNN>.png with <prefix>_<NNNN>.json
// beside each. A sheet is an indexed PNG when all its frames have the same palette, else RGBA.
// In the Aseprite layout each frame takes a whole cell of the frames' common canvas. Frames the
// reader refuses, empty frames and frames larger than a sheet get one stderr line each and are
// left out. Returns 0 when every frame was written, 2 when some frame or file failed.
int ExportSheet(const std::string& input_path, SpriteFile& sprite, const ExportOptions& options,
                const std::string& prefix);

}  // namespace qrvtool
