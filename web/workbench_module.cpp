// The workbench's sprite module: the library's sprite reader and writer for the page, compiled
// to WebAssembly (web/CMakeLists.txt). The page hands it a file's bytes, asks for each frame's
// header and pictures, and gets the file back with the origins it was given.
//
// Every call is bounded by the file: frame headers are read at their offsets, a frame is
// loaded by SpriteFile::LoadFrame (which refuses one larger than the file), and a picture or a
// saved file is never larger than a small multiple of the file's size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"
#include "web/workbench_module.h"

using namespace qrv;

namespace {

// What the page holds at most, within the module's memory of 1024 MB: a file, its copy with
// new origins, every frame in memory for the writer and the file it writes all fit.
constexpr std::int64_t kMostFileBytes = std::int64_t{128} << 20;
// The largest frame the page draws and edits: its canvas picture takes 4 bytes a pixel.
constexpr std::int64_t kMostFramePixels = std::int64_t{16} << 20;

struct FreeBuffer {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// A buffer that may fail to be had: new (std::nothrow), so that a file too large for the
// page's memory is refused rather than ending the module.
std::unique_ptr<std::uint8_t[]> Allocate(std::int64_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                             std::uint8_t[static_cast<std::size_t>(bytes)]);
}

struct Workbench {
  std::unique_ptr<std::uint8_t, FreeBuffer> input;  // the file, taken over from the page
  std::int64_t input_bytes = 0;
  SpriteFile sprite;
  bool open = false;
  std::int32_t frames = 0;
  std::unique_ptr<std::uint8_t[]> picture;  // the last frame picture or thumbnail, RGBA
  std::vector<std::uint8_t> saved;
  int saved_how = kSaveFailed;
  const char* reason = "";
};

Workbench& State() {
  static Workbench* state = new Workbench;
  return *state;
}

// The canvas colour of an RGB555 value: each 5-bit channel v as (v << 3) | (v >> 2), the values
// the viewer's picture has (bit 15 is not shown).
void PutColour(std::uint8_t* rgba, std::uint16_t rgb555) {
  const unsigned r = (rgb555 >> 10) & 31, g = (rgb555 >> 5) & 31, b = rgb555 & 31;
  rgba[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
  rgba[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
  rgba[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
  rgba[3] = 255;
}

bool Load(Workbench& wb, std::int32_t index) {
  return wb.open && index >= 0 && index < wb.frames &&
         wb.sprite.LoadFrame(index) == FrameLoad::kLoaded;
}

}  // namespace

extern "C" {

// Opens the `size` bytes at `data`, which the module takes over (the page allocated them with
// malloc). 1 when they are a sprite file whose tables lie inside them; else 0 and
// wb_open_reason() says why. The file open before is closed either way.
EMSCRIPTEN_KEEPALIVE int wb_open(std::uint8_t* data, int size) {
  Workbench& wb = State();
  wb.open = false;
  wb.frames = 0;
  wb.saved.clear();
  wb.saved.shrink_to_fit();
  wb.picture.reset();
  wb.sprite.Open(qrv::ByteSource());  // lets go of the file before
  wb.input.reset(data);
  wb.input_bytes = size > 0 ? size : 0;
  if (wb.input_bytes > kMostFileBytes) {
    wb.reason = "larger than the 128 MB this page holds";
    wb.input.reset();
    return 0;
  }
  wb.sprite.SetMaxFramePixels(kMostFramePixels);
  if (!wb.sprite.Open(
          qrv::ByteSource::Memory(wb.input.get(), static_cast<std::size_t>(wb.input_bytes)))) {
    wb.reason = OpenFailureReason(wb.sprite.open_failure());
    wb.input.reset();
    wb.input_bytes = 0;
    return 0;
  }
  wb.open = true;
  wb.reason = "";
  wb.frames = std::max(0, std::min(wb.sprite.FrameCount(), wb.sprite.FrameTableEntries()));
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* wb_open_reason() {
  return State().reason;
}

// Frames of the open file: the header's count, as far as the table holds entries.
EMSCRIPTEN_KEEPALIVE int wb_frames() {
  return State().open ? State().frames : 0;
}

// Frame `index`'s header into out[kInfoFields] (InfoField), read without its pixels; 1 when
// the index is a frame's.
EMSCRIPTEN_KEEPALIVE int wb_frame_info(int index, std::int32_t* out) {
  Workbench& wb = State();
  if (!wb.open || index < 0 || index >= wb.frames) return 0;
  const FrameHeaderRead frame = wb.sprite.ReadFrameHeader(index);
  out[kInfoLoad] = static_cast<std::int32_t>(frame.verdict);
  out[kInfoWidth] = frame.width;
  out[kInfoHeight] = frame.height;
  out[kInfoOriginX] = frame.origin_x;
  out[kInfoOriginY] = frame.origin_y;
  out[kInfoPaletteOffset] = frame.palette_offset;
  out[kInfoOffset] = static_cast<std::int32_t>(frame.offset);
  return 1;
}

// The reader's reason for a FrameLoad value, as text.
EMSCRIPTEN_KEEPALIVE const char* wb_load_reason(int load) {
  return FrameLoadReason(static_cast<FrameLoad>(load));
}

// Frame `index` as RGBA, width x height x 4 bytes (colour 0 transparent, every other colour as
// the viewer shows it), valid until the next picture; null when the reader refuses the frame
// or it has no pixels.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* wb_frame_rgba(int index) {
  Workbench& wb = State();
  if (!Load(wb, index)) return nullptr;
  const SpriteFile& frame = wb.sprite;
  const std::int64_t count = std::int64_t{frame.width} * frame.height;
  if (count <= 0 || count > frame.PixelBytes()) return nullptr;
  wb.picture = Allocate(count * 4);
  if (!wb.picture) return nullptr;
  std::uint8_t* out = wb.picture.get();
  std::memset(out, 0, static_cast<std::size_t>(count) * 4);
  for (std::int64_t i = 0; i < count; ++i, out += 4) {
    const std::uint8_t index8 = frame.pixels[i];
    if (index8 != 0) PutColour(out, frame.colour_table[index8]);
  }
  return wb.picture.get();
}

// Frame `index` shrunk to fit a box of `box` x `box` pixels (never enlarged), nearest pixel:
// RGBA of size[0] x size[1], valid until the next picture; null as for wb_frame_rgba.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* wb_thumbnail(int index, int box, std::int32_t* size) {
  Workbench& wb = State();
  if (box < 1 || !Load(wb, index)) return nullptr;
  const SpriteFile& frame = wb.sprite;
  const std::int64_t w = frame.width, h = frame.height;
  if (w <= 0 || h <= 0 || w * h > frame.PixelBytes()) return nullptr;
  const std::int64_t longer = std::max(w, h);
  const std::int64_t tw = longer <= box ? w : std::max<std::int64_t>(1, w * box / longer);
  const std::int64_t th = longer <= box ? h : std::max<std::int64_t>(1, h * box / longer);
  wb.picture = Allocate(tw * th * 4);
  if (!wb.picture) return nullptr;
  std::uint8_t* out = wb.picture.get();
  std::memset(out, 0, static_cast<std::size_t>(tw * th * 4));
  for (std::int64_t y = 0; y < th; ++y) {
    const std::int64_t sy = y * h / th;
    for (std::int64_t x = 0; x < tw; ++x, out += 4) {
      const std::uint8_t index8 = frame.pixels[sy * w + x * w / tw];
      if (index8 != 0) PutColour(out, frame.colour_table[index8]);
    }
  }
  size[0] = static_cast<std::int32_t>(tw);
  size[1] = static_cast<std::int32_t>(th);
  return wb.picture.get();
}

// The open file with the origins `origins` (x, y for each of wb_frames() frames). Written by
// the library's writer, with the file's own header fields, header palette and extra records,
// when that gives back the input but for the origins (a file in the writer's layout: frames
// back to back in index order); otherwise the input with only its origin fields changed, so
// that nothing the writer would lay out anew (frames elsewhere or sharing a header, frames the
// reader refuses, bytes between frames) is lost. Frames whose headers overlap (one header for
// two frames) but were given different origins need a header each: then the writer writes the
// file, when it can load every frame. Returns the bytes (wb_saved_size() of them, valid until
// the next save or open) or null with wb_open_reason() telling why; wb_saved_how() says which
// way it went (SaveHow).
EMSCRIPTEN_KEEPALIVE const std::uint8_t* wb_save(const std::int32_t* origins) {
  Workbench& wb = State();
  wb.saved.clear();
  wb.saved_how = kSaveFailed;
  if (!wb.open) {
    wb.reason = "no sprite file is open";
    return nullptr;
  }
  // The input with its origin fields changed. A changed field must be no byte of anything
  // else the file holds: another frame's header fields (two frames at one offset, or a header
  // inside another), the SpriteHeader, the frame table, the extra records, or any frame's
  // pixels or palette; else the kept layout would change more than origins.
  std::vector<std::uint8_t> kept(wb.input.get(), wb.input.get() + wb.input_bytes);
  std::vector<std::pair<std::int64_t, std::int64_t>> held;  // [start, end) of what else is there
  std::vector<std::int64_t> moved;                          // origin fields that change
  const std::int32_t extra_count =
      qrv::LoadS32(wb.sprite.header + SpriteHeaderLayout::kExtraRecordCount);
  held.emplace_back(0,
                    SpriteHeaderLayout::kSize + std::int64_t{wb.frames} * kFrameOffsetEntryBytes);
  if (wb.sprite.extra_records) {
    const std::int64_t at = qrv::LoadS32(wb.sprite.header + SpriteHeaderLayout::kExtraRecordOffset);
    held.emplace_back(at, at + std::int64_t{extra_count} * kExtraRecordBytes);
  }
  for (std::int32_t i = 0; i < wb.frames; ++i) {
    const FrameHeaderRead frame = wb.sprite.ReadFrameHeader(i);
    if (!frame.header_read) continue;
    const std::int64_t fields = frame.offset + FrameHeaderLayout::kOriginX;
    held.emplace_back(frame.offset, fields);
    held.emplace_back(fields + 8, frame.offset + FrameHeaderLayout::kSize);
    if (frame.verdict == FrameLoad::kLoaded) {
      const std::int64_t pixels = frame.offset + FrameHeaderLayout::kSize;
      held.emplace_back(pixels, pixels + frame.PixelCount());
      if (frame.palette_offset != 0) {
        held.emplace_back(frame.palette_offset, std::int64_t{frame.palette_offset} + kPaletteBytes);
      }
    }
    if (origins[2 * i] != frame.origin_x || origins[2 * i + 1] != frame.origin_y) {
      moved.push_back(fields);
    }
    qrv::StoreS32(kept.data() + fields, origins[2 * i]);
    qrv::StoreS32(kept.data() + fields + 4, origins[2 * i + 1]);
  }
  // The ranges held, merged, against each moved field.
  std::sort(held.begin(), held.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& range : held) {
    if (range.second <= range.first) continue;
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  bool conflict = false;
  for (const std::int64_t field : moved) {
    auto after =
        std::upper_bound(merged.begin(), merged.end(), std::make_pair(field + 8, std::int64_t{0}));
    // The last range that starts before the field's end must end before its start.
    conflict |= after != merged.begin() && std::prev(after)->second > field;
  }
  // Two frames of one header given different origins: the header reads back with one of them.
  for (std::int32_t i = 0; i < wb.frames && !conflict; ++i) {
    FrameHeaderRead frame = wb.sprite.ReadFrameHeader(i);
    if (!frame.header_read) continue;
    qrv::StoreS32(frame.bytes + FrameHeaderLayout::kOriginX, origins[2 * i]);
    qrv::StoreS32(frame.bytes + FrameHeaderLayout::kOriginY, origins[2 * i + 1]);
    conflict = std::memcmp(frame.bytes, kept.data() + frame.offset, sizeof frame.bytes) != 0;
  }

  // The writer needs every frame in memory at once.
  std::vector<std::unique_ptr<Image>> images;
  bool all_load = true;
  for (std::int32_t i = 0; all_load && i < wb.frames; ++i) {
    if (!Load(wb, i)) {
      all_load = false;
      break;
    }
    auto image = std::make_unique<Image>();
    const SpriteFile& frame = wb.sprite;
    image->Assign(frame.pixels, frame.width, frame.height, frame.palette);
    image->origin_x = origins[2 * i];
    image->origin_y = origins[2 * i + 1];
    images.push_back(std::move(image));
  }
  std::vector<std::uint8_t> written;
  if (all_load) {
    std::vector<Image*> list;
    for (auto& image : images) list.push_back(image.get());
    // The file's own header fields, header palette and extra records.
    SpriteFileFields fields;
    fields.header = wb.sprite.header;
    fields.palette = wb.sprite.header + SpriteHeaderLayout::kPalette;
    fields.extra_records = wb.sprite.extra_records;
    fields.extra_record_count =
        wb.sprite.extra_records
            ? qrv::LoadS32(wb.sprite.header + SpriteHeaderLayout::kExtraRecordCount)
            : 0;
    qrv::ByteSink sink(&written);
    if (!WriteSpriteFile(sink, list.data(), static_cast<std::int32_t>(list.size()), fields)) {
      written.clear();
    }
  }
  images.clear();

  if (!written.empty() && written == kept) {
    wb.saved = std::move(written);
    wb.saved_how = kSaveWriter;
  } else if (!conflict) {
    wb.saved = std::move(kept);
    wb.saved_how = kSaveKept;
  } else if (!written.empty()) {
    wb.saved = std::move(written);
    wb.saved_how = kSaveRewritten;
  } else {
    wb.reason =
        "an origin to change lies where the file keeps something else (another frame's header, "
        "pixels or palette, or its tables), and the writer cannot lay the frames out anew "
        "because the reader refuses a frame of the file";
    return nullptr;
  }
  return wb.saved.data();
}

EMSCRIPTEN_KEEPALIVE int wb_saved_size() {
  return static_cast<int>(State().saved.size());
}
EMSCRIPTEN_KEEPALIVE int wb_saved_how() {
  return State().saved_how;
}

}  // extern "C"
