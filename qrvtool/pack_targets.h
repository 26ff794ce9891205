// What `qrvtool pack` maps frames to and takes their missing origins from: the palette of
// --palette, and the sprite file of --like with each of its frames' origin, size and palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/palette_file.h"
#include "image/sprite_file.h"

namespace qrvtool {

// What --like takes from its sprite file: its header as it stands (the writer keeps the
// fields it does not decide: version word, description, reserved words), the extra records,
// and each frame's origin, size and palette.
struct Reference {
  std::uint8_t header[qrv::SpriteHeaderLayout::kSize] = {};
  std::vector<std::uint8_t> extra_records;
  // [0] the header palette, then the frames' own palettes.
  std::vector<qrv::formats::PaletteColours> palettes;
  struct FrameFacts {
    std::int32_t origin_x = 0, origin_y = 0;
    std::int32_t width = 0, height = 0;
    std::size_t palette = 0;  // into `palettes`
  };
  std::vector<FrameFacts> frames;
};

// Reads the reference sprite file; false with the reason.
bool ReadReference(const std::string& path, Reference& reference, std::string& error);

// The palettes the frames are mapped to: --palette for every frame; else, with --like, the
// palette of the reference's frame each frame is matched to (its header palette when there
// is none); else none, and the true-colour frames get one chosen for them.
struct Targets {
  std::optional<qrv::formats::PaletteColours> given;
  std::string given_name;
  std::optional<Reference> like;
  std::string like_name;

  static constexpr std::size_t kNoFrame = SIZE_MAX;
  // The reference frame `reference` (kNoFrame, or past its last frame: none).
  const Reference::FrameFacts* LikeFrame(std::size_t reference) const {
    if (!like || reference >= like->frames.size()) return nullptr;
    return &like->frames[reference];
  }
  const qrv::formats::PaletteColours* For(std::size_t reference) const {
    if (given) return &*given;
    if (!like) return nullptr;
    const Reference::FrameFacts* frame = LikeFrame(reference);
    return &like->palettes[frame ? frame->palette : 0];
  }
  bool any() const { return given || like; }
  const std::string& Name() const { return given ? given_name : like_name; }
};

// The frame number an input's name carries, as export names its files: the digits that end
// the name before its extension (walk_0004.png: 4). Null when it has none.
std::optional<std::int64_t> FrameNumberOf(const std::string& path);

}  // namespace qrvtool
