/*
 * Loads a reference sprite file into memory and takes frame numbers from file names. The reference
 * keeps the raw header, the extra records and, for every frame, its origin, size and an index into
 * a shared palette list. Packing then matches its own frames to these by position or by the number
 * in the input's name.
 */
#include "qrvtool/pack_targets.h"

#include <cstring>

#include "host/files.h"
#include "image/byte_order.h"

namespace qrvtool {

bool ReadReference(const std::string& path, Reference& reference, std::string& error) {
  qrv::SpriteFile sprite;
  if (!sprite.Open(path.c_str())) {
    error = qrv::OpenFailureReason(sprite.open_failure());
    if (sprite.open_failure() == qrv::OpenFailure::kCannotOpen) {
      error += std::string(": ") + qrv::host::FileErrorText(sprite.open_error());
    }
    return false;
  }
  std::memcpy(reference.header, sprite.header, sizeof reference.header);
  const std::int32_t records =
      qrv::LoadS32(sprite.header + qrv::SpriteHeaderLayout::kExtraRecordCount);
  // The sign is tested before the cast to size_t, which would turn a negative count into a huge
  // one.
  if (records > 0 && sprite.extra_records) {
    reference.extra_records.assign(
        sprite.extra_records, sprite.extra_records + std::size_t(records) * qrv::kExtraRecordBytes);
  }
  qrv::formats::PaletteColours header;
  std::memcpy(header.palette.data(), sprite.header + qrv::SpriteHeaderLayout::kPalette,
              qrv::kPaletteBytes);
  header.count = qrv::kPaletteEntries;
  reference.palettes.push_back(header);
  for (std::int32_t i = 0; i < sprite.FrameCount(); ++i) {
    const qrv::FrameLoad result = sprite.LoadFrame(i);
    if (result != qrv::FrameLoad::kLoaded) {
      // Frames loaded so far stay in the reference, so a caller must not use it after false.
      error = "frame " + std::to_string(i) + ": " + qrv::FrameLoadReason(result);
      return false;
    }
    Reference::FrameFacts facts;
    facts.origin_x = sprite.origin_x;
    facts.origin_y = sprite.origin_y;
    facts.width = sprite.width;
    facts.height = sprite.height;
    // A frame whose palette equals the header's keeps index 0. Two frames sharing another palette
    // get an entry each.
    if (std::memcmp(sprite.palette, header.palette.data(), qrv::kPaletteBytes) != 0) {
      qrv::formats::PaletteColours own;
      std::memcpy(own.palette.data(), sprite.palette, qrv::kPaletteBytes);
      own.count = qrv::kPaletteEntries;
      facts.palette = reference.palettes.size();
      reference.palettes.push_back(own);
    }
    reference.frames.push_back(facts);
  }
  return true;
}

std::optional<std::int64_t> FrameNumberOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // A leading dot starts no extension: ".0012" stays whole and gives 12.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
         name[name.size() - 1 - digits] <= '9') {
    ++digits;
  }
  // Up to nine digits: any frame number a sprite file can hold.
  if (digits == 0 || digits > 9) return std::nullopt;
  // Nine digits at most cannot overflow, and leading zeros count towards the nine.
  return std::stoll(name.substr(name.size() - digits));
}

}  // namespace qrvtool
