/*
 * Turns a sprite file into comparable text: the header becomes escaped name and value pairs, and
 * each frame becomes a FrameFacts whose pixels are reduced to one hash. PrintTextForm asks for the
 * header fields, then walks the palette and the frame table, loading one frame at a time. Loads go
 * through the sprite's own Image part, so a frame's facts must be copied out before the next load
 * replaces them.
 */
#include "qrvtool/sprite_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/byte_text.h"
#include "qrvtool/frame_source.h"

namespace qrvtool {

std::vector<std::pair<std::string, std::string>> HeaderFields(const SpriteFile& sprite) {
  using qrv::formats::EscapeBytes;
  auto quoted = [](const std::uint8_t* bytes, std::size_t count) {
    return "\"" + EscapeBytes(bytes, count) + "\"";
  };
  std::vector<std::pair<std::string, std::string>> fields = {
      {"magic", quoted(sprite.header + SpriteHeaderLayout::kMagic, 4)},
      {"version", std::to_string(sprite.Version())},
      {"description", quoted(reinterpret_cast<const std::uint8_t*>(sprite.Description().data()),
                             sprite.Description().size())},
      {"frames", std::to_string(sprite.FrameCount())},
      {"extra records", std::to_string(sprite.ExtraRecordCount())},
  };
  for (std::int32_t i = 0; i < sprite.ExtraRecordCount(); ++i) {
    // Record i starts i * kExtraRecordBytes bytes in; the product is taken in std::size_t, not in
    // 32 bits.
    fields.emplace_back(
        "extra record " + std::to_string(i),
        quoted(sprite.ExtraRecords() + std::size_t{kExtraRecordBytes} * i, kExtraRecordBytes));
  }
  return fields;
}

std::string PaletteEntryText(const std::uint8_t* palette, int index) {
  // Components lie side by side: entry 7 is bytes 21, 22 and 23. The index is not checked here.
  return std::to_string(palette[3 * index]) + " " + std::to_string(palette[3 * index + 1]) + " " +
         std::to_string(palette[3 * index + 2]);
}

std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < count; ++i) {
    // The xor comes before the multiply, as FNV-1a requires, and the unsigned product wraps modulo
    // 2^64. No bytes at all give the starting value.
    hash ^= bytes[i];
    hash *= 0x100000001b3u;
  }
  return hash;
}

std::string HashText(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

FrameFacts LoadFrameFacts(SpriteFile& sprite, std::int32_t index) {
  FrameFacts facts;
  const FrameHeaderRead header = sprite.ReadFrameHeader(index);
  facts.refused = LoadFrame(sprite, index);
  // A refused frame keeps the defaults, so its zero size and hash mean nothing.
  if (!facts.refused.empty()) return facts;
  facts.width = sprite.width;
  facts.height = sprite.height;
  facts.origin_x = sprite.origin_x;
  facts.origin_y = sprite.origin_y;
  facts.own_palette = header.palette_offset != 0;
  facts.cut_short = sprite.cut_short();
  std::memcpy(facts.palette, sprite.palette, kPaletteBytes);
  // Widened before multiplying: 50000 x 50000 is past the 32-bit range.
  facts.pixel_hash = HashBytes(
      sprite.pixels, static_cast<std::size_t>(std::int64_t{sprite.width} * sprite.height));
  return facts;
}

void PrintTextForm(SpriteFile& sprite) {
  for (const auto& [name, value] : HeaderFields(sprite)) {
    std::printf("%s %s\n", name.c_str(), value.c_str());
  }
  const std::uint8_t* palette = sprite.header + SpriteHeaderLayout::kPalette;
  for (int i = 0; i < kPaletteEntries; ++i) {
    std::printf("palette %d: %s\n", i, PaletteEntryText(palette, i).c_str());
  }
  // The bound is the table's entries, not the header's frame count printed above.
  for (std::int32_t i = 0; i < sprite.FrameTableEntries(); ++i) {
    const FrameFacts frame = LoadFrameFacts(sprite, i);
    if (!frame.refused.empty()) {
      std::printf("frame %d: refused: %s\n", i, frame.refused.c_str());
      continue;
    }
    std::printf("frame %d: size %dx%d origin %d,%d palette %s pixels %s%s\n", i, frame.width,
                frame.height, frame.origin_x, frame.origin_y,
                frame.own_palette
                    ? ("own " + HashText(HashBytes(frame.palette, kPaletteBytes))).c_str()
                    : "header",
                HashText(frame.pixel_hash).c_str(), frame.cut_short ? " cut short" : "");
  }
}

}  // namespace qrvtool
