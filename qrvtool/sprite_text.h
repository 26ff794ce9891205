// What `info --text` and `diff` say of a sprite file, field by field and frame by frame: the
// header's fields, the header palette's entries, and each frame's size, origin, palette and a
// hash of its pixels. One frame's pixels are held at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "image/sprite_file.h"

namespace qrvtool {
using namespace qrv;

// The header's fields as name and shown value, in the file's order: magic, version,
// description, frames, extra records and each extra record ("extra record 0"). Bytes of any
// value are escaped (formats/byte_text.h), so the value is one line.
std::vector<std::pair<std::string, std::string>> HeaderFields(const SpriteFile& sprite);

// The header palette's entry `index` as its three components, as stored: "12 34 56".
std::string PaletteEntryText(const std::uint8_t* palette, int index);

// One frame as loaded. Refused frames carry only the reason.
struct FrameFacts {
  std::string refused;  // why the reader refuses the frame; empty when it loaded
  std::int32_t width = 0, height = 0, origin_x = 0, origin_y = 0;
  bool own_palette = false;  // a palette of its own, not the header's
  bool cut_short = false;    // the end of the file cut it: the missing bytes load as 0
  std::uint8_t palette[kPaletteBytes] = {};
  std::uint64_t pixel_hash = 0;
};

// Loads frame `index`: its pixels stay in `sprite`'s Image part until the next load.
FrameFacts LoadFrameFacts(SpriteFile& sprite, std::int32_t index);

// A 64-bit FNV-1a hash of bytes, as 16 hex digits: the same bytes give the same text on every
// machine.
std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t count);
std::string HashText(std::uint64_t hash);

// The text form of a whole file on stdout, one line a field, a palette entry and a frame:
//   description "KOVA Sprite File"
//   palette 7: 12 34 56
//   frame 3: size 46x87 origin -25,-88 palette header pixels 0f3c5e7a9b1d2c4e
void PrintTextForm(SpriteFile& sprite);

}  // namespace qrvtool
