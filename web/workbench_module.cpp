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
#include <tuple>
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

// ----- the stages of wb_save -----

using Range = std::pair<std::int64_t, std::int64_t>;  // [start, end) of the file

// The input with every frame's origin fields set to `origins`.
std::vector<std::uint8_t> WithOrigins(const Workbench& wb, const std::int32_t* origins) {
  std::vector<std::uint8_t> kept(wb.input.get(), wb.input.get() + wb.input_bytes);
  for (std::int32_t i = 0; i < wb.frames; ++i) {
    const FrameHeaderRead frame = wb.sprite.ReadFrameHeader(i);
    if (!frame.header_read) continue;
    const std::int64_t fields = frame.offset + FrameHeaderLayout::kOriginX;
    qrv::StoreS32(kept.data() + fields, origins[2 * i]);
    qrv::StoreS32(kept.data() + fields + 4, origins[2 * i + 1]);
  }
  return kept;
}

// What the file keeps besides the origin fields, merged into ascending ranges: the
// SpriteHeader and the frame table, the extra records, and each frame's other header fields,
// pixels and palette.
std::vector<Range> HeldRanges(const Workbench& wb) {
  std::vector<Range> held;
  held.emplace_back(0,
                    SpriteHeaderLayout::kSize + std::int64_t{wb.frames} * kFrameOffsetEntryBytes);
  if (wb.sprite.extra_records) {
    const std::int32_t count =
        qrv::LoadS32(wb.sprite.header + SpriteHeaderLayout::kExtraRecordCount);
    const std::int64_t at = qrv::LoadS32(wb.sprite.header + SpriteHeaderLayout::kExtraRecordOffset);
    held.emplace_back(at, at + std::int64_t{count} * kExtraRecordBytes);
  }
  for (std::int32_t i = 0; i < wb.frames; ++i) {
    const FrameHeaderRead frame = wb.sprite.ReadFrameHeader(i);
    if (!frame.header_read) continue;
    const std::int64_t fields = frame.offset + FrameHeaderLayout::kOriginX;
    held.emplace_back(frame.offset, fields);
    held.emplace_back(fields + 8, frame.offset + FrameHeaderLayout::kSize);
    // Every frame the file describes holds its pixels and palette, whether the page loads it
    // or not: qrvtool and the module of Python read frames this page refuses. (A frame larger
    // than the file is no reader's.)
    if (frame.width >= 0 && frame.height >= 0 && frame.PixelCount() <= wb.input_bytes) {
      const std::int64_t pixels = frame.offset + FrameHeaderLayout::kSize;
      held.emplace_back(pixels, std::min(wb.input_bytes, pixels + frame.PixelCount()));
      if (frame.palette_offset != 0) {
        held.emplace_back(frame.palette_offset, std::int64_t{frame.palette_offset} + kPaletteBytes);
      }
    }
  }
  std::sort(held.begin(), held.end());
  std::vector<Range> merged;
  for (const Range& range : held) {
    if (range.second <= range.first) continue;
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// Whether an origin field that `origins` changes is a byte of anything else the file holds
// (HeldRanges): the kept layout would then change more than origins.
bool MovesHeldBytes(const Workbench& wb, const std::int32_t* origins) {
  const std::vector<Range> held = HeldRanges(wb);
  for (std::int32_t i = 0; i < wb.frames; ++i) {
    const FrameHeaderRead frame = wb.sprite.ReadFrameHeader(i);
    if (!frame.header_read) continue;
    if (origins[2 * i] == frame.origin_x && origins[2 * i + 1] == frame.origin_y) continue;
    const std::int64_t field = frame.offset + FrameHeaderLayout::kOriginX;
    auto after = std::upper_bound(held.begin(), held.end(), Range{field + 8, 0});
    // The last range that starts before the field's end must end before its start.
    if (after != held.begin() && std::prev(after)->second > field) return true;
  }
  return false;
}

// Whether two frames of one header were given different origins: in `kept` the header reads
// back with one of them.
bool SharedHeaderSplits(const Workbench& wb, const std::int32_t* origins,
                        const std::vector<std::uint8_t>& kept) {
  for (std::int32_t i = 0; i < wb.frames; ++i) {
    FrameHeaderRead frame = wb.sprite.ReadFrameHeader(i);
    if (!frame.header_read) continue;
    qrv::StoreS32(frame.bytes + FrameHeaderLayout::kOriginX, origins[2 * i]);
    qrv::StoreS32(frame.bytes + FrameHeaderLayout::kOriginY, origins[2 * i + 1]);
    if (std::memcmp(frame.bytes, kept.data() + frame.offset, sizeof frame.bytes) != 0) return true;
  }
  return false;
}

// The file as the library's writer lays it out, with the file's own header fields, header
// palette and extra records; empty when the reader refuses a frame or the writer fails. The
// writer needs every frame in memory at once.
std::vector<std::uint8_t> Rewritten(Workbench& wb, const std::int32_t* origins) {
  // Entries of one offset given one origin are one image, held once however many entries
  // name it (a file of a million entries of one frame holds one frame, not a million).
  const std::int32_t* offsets = wb.sprite.frame_offsets;
  auto key = [&](std::int32_t i) {
    return std::make_tuple(offsets[i], origins[2 * i], origins[2 * i + 1], i);
  };
  auto same = [&](std::int32_t a, std::int32_t b) {
    return offsets[a] == offsets[b] && origins[2 * a] == origins[2 * b] &&
           origins[2 * a + 1] == origins[2 * b + 1];
  };
  std::vector<std::int32_t> by_offset(static_cast<std::size_t>(wb.frames));
  for (std::int32_t i = 0; i < wb.frames; ++i) by_offset[static_cast<std::size_t>(i)] = i;
  std::sort(by_offset.begin(), by_offset.end(),
            [&](std::int32_t a, std::int32_t b) { return key(a) < key(b); });
  std::vector<std::unique_ptr<Image>> images;
  std::vector<Image*> list(static_cast<std::size_t>(wb.frames), nullptr);
  for (std::size_t k = 0; k < by_offset.size(); ++k) {
    const std::int32_t i = by_offset[k];
    if (k > 0 && same(i, by_offset[k - 1])) {
      list[static_cast<std::size_t>(i)] = images.back().get();
      continue;
    }
    if (!Load(wb, i)) return {};
    std::unique_ptr<Image> image(new (std::nothrow) Image);
    if (!image) return {};
    const SpriteFile& frame = wb.sprite;
    image->Assign(frame.pixels, frame.width, frame.height, frame.palette);
    if (frame.PixelBytes() > 0 && !image->pixels) return {};  // out of memory
    image->origin_x = origins[2 * i];
    image->origin_y = origins[2 * i + 1];
    list[static_cast<std::size_t>(i)] = image.get();
    images.push_back(std::move(image));
  }
  by_offset = {};
  SpriteFileFields fields;
  fields.header = wb.sprite.header;
  fields.palette = wb.sprite.header + SpriteHeaderLayout::kPalette;
  fields.extra_records = wb.sprite.extra_records;
  fields.extra_record_count =
      wb.sprite.extra_records
          ? qrv::LoadS32(wb.sprite.header + SpriteHeaderLayout::kExtraRecordCount)
          : 0;
  std::vector<std::uint8_t> written;
  qrv::ByteSink sink(&written);
  if (!WriteSpriteFile(sink, list.data(), static_cast<std::int32_t>(list.size()), fields)) {
    written.clear();
  }
  return written;
}

}  // namespace

extern "C" {

// The table is small and fixed: its text is made once, without the standard library's number
// formatting (which would weigh more than the module).
EMSCRIPTEN_KEEPALIVE const char* wb_names() {
  struct Name {
    const char* name;
    int value;
  };
#define QRV_WB_NAME(name) {#name, name},
#define QRV_WB_LOAD(name) {#name, static_cast<int>(FrameLoad::name)},
  static const Name table[] = {
      QRV_WB_INFO_FIELDS(QRV_WB_NAME) QRV_WB_NAME(kInfoFields) QRV_WB_SAVE_HOWS(QRV_WB_NAME)
          QRV_WB_LOAD(kLoaded) QRV_WB_LOAD(kNoFile) QRV_WB_LOAD(kOutOfRange)
              QRV_WB_LOAD(kHeaderOutsideFile) QRV_WB_LOAD(kNegativeSize)
                  QRV_WB_LOAD(kLargerThanFile) QRV_WB_LOAD(kOutOfMemory) QRV_WB_LOAD(kTooManyPixels)
                      QRV_WB_LOAD(kOverBudget)};
#undef QRV_WB_NAME
#undef QRV_WB_LOAD
  static char text[1024];
  if (text[0] == 0) {
    std::size_t at = 0;
    for (const Name& entry : table) {
      for (const char* c = entry.name; *c && at < sizeof text - 16; ++c) text[at++] = *c;
      text[at++] = ' ';
      char digits[12];
      int count = 0;
      for (unsigned v = static_cast<unsigned>(entry.value); count == 0 || v != 0; v /= 10) {
        digits[count++] = static_cast<char>('0' + v % 10);
      }
      while (count > 0) text[at++] = digits[--count];
      text[at++] = '\n';
    }
    text[at] = 0;
  }
  return text;
}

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
  out[kInfoPixelBytes] = 0;
  out[kInfoPaletteBytes] = 0;
  if (frame.verdict == FrameLoad::kLoaded) {
    // A frame the reader loads has width x height no larger than the file.
    const std::int64_t pixels_at = frame.offset + FrameHeaderLayout::kSize;
    out[kInfoPixelBytes] = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(wb.input_bytes - pixels_at, 0, frame.PixelCount()));
    out[kInfoPaletteBytes] =
        frame.palette_offset == 0
            ? kPaletteBytes
            : static_cast<std::int32_t>(std::clamp<std::int64_t>(
                  frame.palette_offset < 0 ? 0 : wb.input_bytes - frame.palette_offset, 0,
                  kPaletteBytes));
  }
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
  std::vector<std::uint8_t> kept = WithOrigins(wb, origins);
  const bool conflict = MovesHeldBytes(wb, origins) || SharedHeaderSplits(wb, origins, kept);
  std::vector<std::uint8_t> written = Rewritten(wb, origins);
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
