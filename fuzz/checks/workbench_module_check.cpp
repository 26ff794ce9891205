/*
 * Drives the wb_ functions in the order open, look at frames, save, and compares them with a
 * SpriteFile reading the same bytes. The module keeps the opened file between calls, so the frame
 * and save calls depend on the wb_open in RunWorkbenchModule having succeeded. CheckFrame compares
 * headers, pictures and thumbnails; CheckSaved then asks for moved origins and examines the bytes
 * that come back, strictly when the layout was kept and through a second reader in every case
 * where a save is given.
 */
#include "fuzz/checks/workbench_module_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/byte_source.h"
#include "image/sprite_file.h"
#include "web/workbench_module.h"

using namespace qrv;

namespace qrv_fuzz {
namespace {

// The largest frame the page loads (web/workbench_module.cpp): larger ones are refused there.
constexpr std::int64_t kPageFramePixels = std::int64_t{16} << 20;

constexpr std::int32_t kFramesVisitedAtEachEnd = 64;
constexpr int kThumbBox = 17;

// Gives each index once, in rising order. Up to 128 frames all are visited; with 130, frames 64
// and 65 are left out. A count of zero gives an empty list.
std::vector<std::int32_t> Visited(std::int32_t frames) {
  std::vector<std::int32_t> visited;
  for (std::int32_t i = 0; i < frames; ++i) {
    if (i < kFramesVisitedAtEachEnd || i >= frames - kFramesVisitedAtEachEnd) visited.push_back(i);
  }
  return visited;
}

// The header, picture and thumbnail of frame i against the library's own reading.
std::string CheckFrame(SpriteFile& sprite, std::int32_t i) {
  const std::string where = "frame " + std::to_string(i);
  std::int32_t info[kInfoFields] = {};
  if (!wb_frame_info(i, info)) return where + ": no header information";
  const FrameHeaderRead header = sprite.ReadFrameHeader(i);
  if (info[kInfoLoad] != static_cast<std::int32_t>(header.verdict)) {
    return Describe(where + " verdict", static_cast<int>(header.verdict), info[kInfoLoad]);
  }
  if (info[kInfoOriginX] != header.origin_x || info[kInfoOriginY] != header.origin_y) {
    return where + ": origin differs from the reader's";
  }
  const std::uint8_t* rgba = wb_frame_rgba(i);
  const bool loads = sprite.LoadFrame(i) == FrameLoad::kLoaded;
  // After a refused load the sizes need not belong to frame i, so the test below looks at loads
  // first. A frame that loads with no pixels must have no picture either.
  const std::int64_t pixels = std::int64_t{sprite.width} * sprite.height;
  if (!loads || pixels == 0) {
    if (rgba) return where + ": a picture of a frame that has none";
    return "";
  }
  if (!rgba) return where + ": no picture of a frame the reader loads";
  for (std::int64_t p = 0; p < pixels; ++p) {
    // Pixel value 0 is transparent and the rest are fully opaque; the colour is compared for
    // opaque pixels only.
    const bool opaque = sprite.pixels[p] != 0;
    if (rgba[4 * p + 3] != (opaque ? 255 : 0)) return where + ": wrong transparency";
    if (opaque) {
      const std::uint16_t colour = sprite.colour_table[sprite.pixels[p]];
      // Red sits in bits 10 to 14. Repeating its top bits fills the low ones, so 31 becomes 248 |
      // 7 = 255 and 20 becomes 160 | 5 = 165.
      const unsigned red = (colour >> 10) & 31;
      if (rgba[4 * p] != ((red << 3) | (red >> 2))) return where + ": wrong red";
    }
  }
  std::int32_t size[2] = {};
  if (!wb_thumbnail(i, kThumbBox, size)) return where + ": no thumbnail";
  // Neither side may shrink to 0, exceed the box or grow beyond the frame itself.
  if (size[0] < 1 || size[1] < 1 || size[0] > kThumbBox || size[1] > kThumbBox ||
      size[0] > sprite.width || size[1] > sprite.height) {
    return where + ": thumbnail of " + std::to_string(size[0]) + "x" + std::to_string(size[1]);
  }
  return "";
}

// The origins saved: each frame's moved by a step of its own.
std::int32_t Moved(std::int32_t origin, std::int32_t i, int axis) {
  // Frames 0, 1 and 2 move by -1, 0 and 1 in x, and so on in turn, while y moves by 1 each time.
  // An origin already at the limit stays put, since stepping past it would overflow.
  const std::int32_t step = axis == 0 ? i % 3 - 1 : 1;
  if ((step > 0 && origin == INT32_MAX) || (step < 0 && origin == INT32_MIN)) return origin;
  return origin + step;
}

// The saved file against the input: it opens, holds the same frames with the origins asked
// for, and when the input's layout was kept it differs from the input in origin fields only.
std::string CheckSaved(const FileBytes& file, SpriteFile& input, std::int32_t frames) {
  // Laid out in pairs: x of frame i at 2i and y at 2i + 1.
  std::vector<std::int32_t> origins(2 * static_cast<std::size_t>(frames));
  for (std::int32_t i = 0; i < frames; ++i) {
    const FrameHeaderRead header = input.ReadFrameHeader(i);
    origins[2 * i] = Moved(header.origin_x, i, 0);
    origins[2 * i + 1] = Moved(header.origin_y, i, 1);
  }
  const std::uint8_t* bytes = wb_save(origins.data());
  if (!bytes) return "";  // refused with its reason: headers shared with clashing origins
  const std::int64_t size = wb_saved_size();
  const int how = wb_saved_how();
  if (how == kSaveKept) {
    if (size != file.size()) return "the kept layout changed the file's size";
    // Marks the bytes a kept layout may change: eight for each readable header, x and y side by
    // side. The unchecked indexing relies on header_read meaning that the header lies inside the
    // file.
    std::vector<bool> origin_field(static_cast<std::size_t>(size), false);
    for (std::int32_t i = 0; i < frames; ++i) {
      const FrameHeaderRead header = input.ReadFrameHeader(i);
      if (!header.header_read) continue;
      for (int k = 0; k < 8; ++k) {
        origin_field[static_cast<std::size_t>(header.offset + FrameHeaderLayout::kOriginX + k)] =
            true;
      }
    }
    // What else the file holds, as counts of covering ranges: the tables, every frame's other
    // header fields, and the pixels and palette of every frame the file describes (no larger
    // than the file), whether the module loads it or not (qrvtool and Python read frames
    // larger than the page's).
    std::vector<std::int32_t> held(static_cast<std::size_t>(size) + 1, 0);
    // Adds one at the start of a range and takes one off at its end, so a running sum tells how
    // many ranges cover a byte. Ranges 0 to 10 and 4 to 6 give 1 at byte 3, 2 at byte 5 and 0 at
    // byte 10. The extra slot in held takes the ends that fall on size. Clamping turns a range
    // wholly outside the file into an empty one.
    auto hold = [&](std::int64_t from, std::int64_t to) {
      from = std::clamp<std::int64_t>(from, 0, size);
      to = std::clamp<std::int64_t>(to, 0, size);
      if (from >= to) return;
      ++held[static_cast<std::size_t>(from)];
      --held[static_cast<std::size_t>(to)];
    };
    hold(0, SpriteHeaderLayout::kSize + std::int64_t{frames} * kFrameOffsetEntryBytes);
    if (input.extra_records) {
      const std::int64_t at = file.S32(SpriteHeaderLayout::kExtraRecordOffset);
      hold(at,
           at + std::int64_t{file.S32(SpriteHeaderLayout::kExtraRecordCount)} * kExtraRecordBytes);
    }
    for (std::int32_t i = 0; i < frames; ++i) {
      const FrameHeaderRead header = input.ReadFrameHeader(i);
      if (!header.header_read) continue;
      // Held in two pieces around the origin, so a frame's own origin bytes do not count as
      // something else. They do count when another frame's data covers them.
      hold(header.offset, header.offset + FrameHeaderLayout::kOriginX);
      hold(header.offset + FrameHeaderLayout::kOriginY + 4,
           header.offset + FrameHeaderLayout::kSize);
      // Negative sides are ruled out first, since two of them would give a positive product.
      if (header.width < 0 || header.height < 0 || header.PixelCount() > size) continue;
      const std::int64_t pixels = header.offset + FrameHeaderLayout::kSize;
      hold(pixels, pixels + header.PixelCount());
      // An offset of 0 means the palette in the file header, which the first range held already
      // covers.
      if (header.palette_offset != 0) {
        hold(header.palette_offset, std::int64_t{header.palette_offset} + kPaletteBytes);
      }
    }
    std::int32_t covering = 0;
    for (std::int64_t k = 0; k < size; ++k) {
      // The sum has to be updated before unchanged bytes are skipped, or the ranges that start or
      // end on them would be lost.
      covering += held[static_cast<std::size_t>(k)];
      if (bytes[k] == file.At(k)) continue;
      if (!origin_field[static_cast<std::size_t>(k)]) {
        return "the kept layout changed byte " + std::to_string(k) + ", no origin";
      }
      // An origin byte may change only if nothing else lies on it, such as the pixels of an
      // overlapping frame.
      if (covering > 0) {
        return "the kept layout changed byte " + std::to_string(k) +
               ", which the file also holds as something else";
      }
    }
  } else if (how != kSaveWriter && how != kSaveRewritten) {
    return "a save that says neither how";
  }
  // The second reader works on its own copy of exactly size bytes, apart from the module's buffer.
  std::vector<std::uint8_t> copy(bytes, bytes + size);
  SpriteFile saved;
  if (!saved.Open(qrv::ByteSource::Memory(copy.data(), copy.size()))) {
    return "the saved file does not open";
  }
  if (saved.FrameCount() != frames) return Describe("saved frames", frames, saved.FrameCount());
  for (const std::int32_t i : Visited(frames)) {
    const FrameHeaderRead before = input.ReadFrameHeader(i);
    const FrameHeaderRead after = saved.ReadFrameHeader(i);
    if (!before.header_read) continue;
    const std::string where = "saved frame " + std::to_string(i);
    if (!after.header_read) return where + ": its header is gone";
    if (after.origin_x != origins[2 * i] || after.origin_y != origins[2 * i + 1]) {
      return where + ": not the origin asked for";
    }
    if (after.width != before.width || after.height != before.height) {
      return where + ": its size changed";
    }
    // A kept layout has already been compared byte by byte, so pixels and palettes are loaded only
    // when the file was laid out anew. The memcmp of pixels is skipped for an empty frame, whose
    // vector may have a null data pointer.
    if (how != kSaveKept && input.LoadFrame(i) == FrameLoad::kLoaded) {
      std::vector<std::uint8_t> pixels(input.pixels, input.pixels + input.PixelBytes());
      if (saved.LoadFrame(i) != FrameLoad::kLoaded ||
          saved.PixelBytes() != static_cast<std::int64_t>(pixels.size()) ||
          (!pixels.empty() && std::memcmp(saved.pixels, pixels.data(), pixels.size()) != 0) ||
          std::memcmp(saved.palette, input.palette, kPaletteBytes) != 0) {
        return where + ": its pixels or palette changed";
      }
    }
  }
  return "";
}

}  // namespace

std::string RunWorkbenchModule(const FileBytes& file) {
  // The module takes over a buffer of malloc's, as from the page.
  auto* data = static_cast<std::uint8_t*>(std::malloc(file.size() > 0 ? file.size() : 1));
  if (file.size() > 0) std::memcpy(data, file.data(), static_cast<std::size_t>(file.size()));
  const int opened = wb_open(data, static_cast<int>(file.size()));
  SpriteFile input;
  // Set before any frame is read, so that this reader refuses frames at the same size as the
  // module and the verdicts can be compared.
  input.SetMaxFramePixels(kPageFramePixels);
  const int expected = input.Open(qrv::ByteSource::Memory(file.data(), file.size()));
  if (opened != expected) return Describe("wb_open", expected, opened);
  if (!opened) {
    if (std::strlen(wb_open_reason()) == 0) return "a refused file without a reason";
    return "";
  }
  const std::int32_t frames = wb_frames();
  for (const std::int32_t i : Visited(frames)) {
    if (std::string problem = CheckFrame(input, i); !problem.empty()) return problem;
  }
  std::int32_t info[kInfoFields];
  // The index just past the last frame and -1 must both be refused.
  if (wb_frame_info(frames, info) || wb_frame_info(-1, info)) return "a frame past the table";
  return CheckSaved(file, input, frames);
}

}  // namespace qrv_fuzz
