// What each fuzz target does with one input file, shared with the regression test that replays
// every kept input (tests/fuzz_regression_test.cpp). Besides running the library under the
// sanitizers, every path checks the results against the file's own bytes, so a reader that
// loads the wrong bytes, or leaves an image whose size and buffer disagree, is a finding too.
//
// Each Run* function returns "" when every check held, else a description of the first one
// that failed.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/screen.h"
#include "image/byte_order.h"
#include "image/image.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "platform/keys.h"
#include "text/font.h"
#include "text/hangul.h"

namespace qrv_fuzz {

// The bytes of an input file; reads outside it give 0 and say so.
class FileBytes {
 public:
  FileBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::int64_t size() const { return static_cast<std::int64_t>(size_); }
  bool Has(std::int64_t offset) const { return offset >= 0 && offset < size(); }
  std::uint8_t At(std::int64_t offset) const { return Has(offset) ? data_[offset] : 0; }
  std::int32_t S32(std::int64_t offset) const {
    const std::uint8_t b[4] = {At(offset), At(offset + 1), At(offset + 2), At(offset + 3)};
    return qrv::LoadS32(b);
  }
  std::int64_t U16(std::int64_t offset) const { return At(offset) | (At(offset + 1) << 8); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

inline std::string Describe(const std::string& what, std::int64_t expected, std::int64_t actual) {
  return what + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual);
}

// Bytes an image of this size and colour mode needs; 0 when it has no area.
inline std::int64_t NeededBytes(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return 0;
  const std::int64_t area = std::int64_t{image.width} * image.height;
  return image.colour_mode == kColourModeRgb24 ? 3 * area : area;
}

// An image whose size promises more than its buffer holds would make every reader of it (the
// blitters, the writers) go past the buffer.
inline std::string CheckImage(const Image& image, const char* where) {
  const std::int64_t needed = NeededBytes(image);
  if (!image.pixels && image.PixelBytes() != 0) return std::string(where) + ": no pixels, size";
  if (needed > 0 && (!image.pixels || image.PixelBytes() < needed)) {
    return std::string(where) + ": " +
           Describe("pixel bytes for the image's size", needed, image.PixelBytes());
  }
  if (image.colour_mode != kColourModeRgb24) {
    for (int i = 0; i < kPaletteEntries; ++i) {
      if (image.colour_table[i] != PaletteEntryToRgb555(&image.palette[3 * i])) {
        return std::string(where) + ": colour table entry " + std::to_string(i) +
               " not derived from the palette";
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Drawing: the screen writes a blitter must make, worked out pixel by pixel in its walk order
// (the last write to an element wins), cut only at the screen storage.

struct ScreenWrite {
  std::int64_t index;  // element relative to Screen
  std::uint16_t value;
};

inline bool InStorage(std::int64_t index) {
  return ScreenIndexInStorage(index);
}

// Image::DrawAtOrigin(x, y): column by column, index 0 skipped, screen rows from 480 on left out.
inline std::vector<ScreenWrite> AtOriginWrites(const Image& image, std::int64_t x, std::int64_t y) {
  std::vector<ScreenWrite> writes;
  const std::int64_t left = x + image.origin_x;
  const std::int64_t top = y + image.origin_y;
  for (std::int64_t k = 0; k < image.width; ++k) {
    for (std::int64_t r = 0; r < image.height && top + r < kScreenHeight; ++r) {
      const std::uint8_t v = image.pixels[r * image.width + k];
      const std::int64_t index = ScreenIndex(left + k, top + r);
      if (v != 0 && InStorage(index)) writes.push_back({index, image.colour_table[v]});
    }
  }
  return writes;
}

// Image::Draw(x, y): row by row, every index drawn; a 24-bit image at (0, 0), rows < 480.
inline std::vector<ScreenWrite> DrawWrites(const Image& image, std::int64_t x, std::int64_t y) {
  std::vector<ScreenWrite> writes;
  const std::int64_t w = image.width;
  if (image.colour_mode == kColourModeRgb24) {
    for (std::int64_t r = 0; r < image.height && r < kScreenHeight; ++r) {
      const std::uint8_t* red = image.pixels + 3 * r * w;
      for (std::int64_t k = 0; k < w; ++k) {
        const auto value = static_cast<std::uint16_t>(
            ((red[k] >> 3) << 10) | ((red[w + k] >> 3) << 5) | (red[2 * w + k] >> 3));
        if (InStorage(ScreenIndex(k, r))) writes.push_back({ScreenIndex(k, r), value});
      }
    }
    return writes;
  }
  for (std::int64_t r = 0; r < image.height; ++r) {
    for (std::int64_t k = 0; k < w; ++k) {
      const std::int64_t index = ScreenIndex(x + k, y + r);
      if (InStorage(index)) writes.push_back({index, image.colour_table[image.pixels[r * w + k]]});
    }
  }
  return writes;
}

inline std::size_t ScreenStorageElements() {
  return static_cast<std::size_t>(kScreenStorageEnd - kScreenStorageFirst);
}
inline std::int64_t FloorRow(std::int64_t index) {
  return index >= 0 ? index / kScreenPitch : -((-index + kScreenPitch - 1) / kScreenPitch);
}

// Runs `draw` and compares the whole storage with what it held before, overlaid by `writes`.
// The storage is filled with a pattern once, so that most writes change what they cover.
template <typename DrawCall>
std::string CheckDrawing(const std::vector<ScreenWrite>& writes, DrawCall draw, const char* what) {
  static std::vector<std::uint16_t> expected(ScreenStorageElements());
  static bool patterned = false;
  std::uint16_t* const storage = Screen + kScreenStorageFirst;
  if (!patterned) {
    patterned = true;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      storage[i] = static_cast<std::uint16_t>(0x5A5A ^ ((i * 2654435761u) >> 13));
    }
  }
  std::copy(storage, storage + expected.size(), expected.begin());
  for (const ScreenWrite& write : writes) expected[write.index - kScreenStorageFirst] = write.value;
  draw();
  if (std::equal(expected.begin(), expected.end(), storage)) return "";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (storage[i] != expected[i]) {
      const std::int64_t index = static_cast<std::int64_t>(i) + kScreenStorageFirst;
      return std::string(what) + ": screen element of row " + std::to_string(FloorRow(index)) +
             ", column " + std::to_string(index - FloorRow(index) * kScreenPitch) + " is " +
             std::to_string(storage[i]) + ", expected " + std::to_string(expected[i]);
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Sprite files: Open, SelectFrame of the first and last 64 frames, DrawAtOrigin at the screen
// centre as the viewer draws, and the converter's export of frame 0 read back.

inline constexpr std::int32_t kFramesVisitedAtEachEnd = 64;
inline constexpr std::int64_t kMaxExportedPixels = 1 << 20;
inline constexpr std::int64_t kMaxCheckedDrawingPixels = 1 << 20;

// What SelectFrame must leave alone when it is given an index outside the table.
struct FrameSnapshot {
  const std::uint8_t* pixels;
  std::int32_t width, height, origin_x, origin_y, current_frame;
  std::vector<std::uint8_t> palette;
  explicit FrameSnapshot(const SpriteFile& s)
      : pixels(s.pixels),
        width(s.width),
        height(s.height),
        origin_x(s.origin_x),
        origin_y(s.origin_y),
        current_frame(s.current_frame),
        palette(s.palette, s.palette + kPaletteBytes) {}
  bool operator==(const FrameSnapshot&) const = default;
};

// Frame `index` as the file holds it, compared with what SelectFrame loaded. Bytes past the end
// of the file are not compared: what stands there is the reader's choice.
inline std::string CheckFrame(const SpriteFile& sprite, const FileBytes& file, std::int32_t index) {
  const std::string where = "frame " + std::to_string(index);
  const std::int64_t offset =
      file.S32(SpriteHeaderLayout::kSize + std::int64_t{index} * kFrameOffsetEntryBytes);
  for (int k = 0; k < FrameHeaderLayout::kSize; ++k) {
    if (file.Has(offset + k) && sprite.frame_header[k] != file.At(offset + k)) {
      return where + ": frame header byte " + std::to_string(k) + " differs from the file";
    }
  }
  const std::int32_t width = file.S32(offset + FrameHeaderLayout::kWidth);
  const std::int32_t height = file.S32(offset + FrameHeaderLayout::kHeight);
  if (sprite.width != width) return Describe(where + " width", width, sprite.width);
  if (sprite.height != height) return Describe(where + " height", height, sprite.height);
  const std::int32_t origin_x = file.S32(offset + FrameHeaderLayout::kOriginX);
  const std::int32_t origin_y = file.S32(offset + FrameHeaderLayout::kOriginY);
  if (sprite.origin_x != origin_x) return Describe(where + " origin x", origin_x, sprite.origin_x);
  if (sprite.origin_y != origin_y) return Describe(where + " origin y", origin_y, sprite.origin_y);
  if (std::string problem = CheckImage(sprite, where.c_str()); !problem.empty()) return problem;
  const std::int64_t area = NeededBytes(sprite);
  for (std::int64_t j = 0; j < area; ++j) {
    const std::int64_t at = offset + FrameHeaderLayout::kSize + j;
    if (file.Has(at) && sprite.pixels[j] != file.At(at)) {
      return where + ": pixel " + std::to_string(j) + " differs from the file";
    }
  }
  const std::int32_t palette_offset = file.S32(offset + FrameHeaderLayout::kPaletteOffset);
  const std::int64_t palette_at =
      palette_offset == 0 ? SpriteHeaderLayout::kPalette : palette_offset;
  for (int k = 0; k < kPaletteBytes; ++k) {
    if (file.Has(palette_at + k) && sprite.palette[k] != file.At(palette_at + k)) {
      return where + ": palette byte " + std::to_string(k) + " differs from the file";
    }
  }
  return "";
}

// The converter's step: ExportPcx of the frame as 256 and as 16 colours, read back with the
// PCX reader, which must give the frame's pixels and its palette in 6 bits.
inline std::string CheckExport(const SpriteFile& sprite, const char* export_path) {
  const std::int64_t area = NeededBytes(sprite);
  if (area > kMaxExportedPixels) return "";
  if (area <= 0 || sprite.width > 65535 || sprite.height > 65535) {
    // Sizes a PCX header cannot hold: the converter still asks, and the writer must refuse
    // without touching the pixels.
    ExportPcx(sprite.pixels, sprite.palette, sprite.width, sprite.height, 256, export_path);
    return "";
  }
  for (const int colours : {256, 16}) {
    const std::string where = "export as " + std::to_string(colours) + " colours";
    if (ExportPcx(sprite.pixels, sprite.palette, sprite.width, sprite.height, colours,
                  export_path) != 1) {
      return where + ": ExportPcx failed";
    }
    PcxImage back;
    if (back.Load(export_path) != 1) return where + ": the written file does not load";
    if (back.width != sprite.width) return Describe(where + " width", sprite.width, back.width);
    if (back.height != sprite.height)
      return Describe(where + " height", sprite.height, back.height);
    if (std::string problem = CheckImage(back, where.c_str()); !problem.empty()) return problem;
    const std::uint8_t mask = colours == 16 ? 0x0F : 0xFF;
    for (std::int64_t j = 0; j < area; ++j) {
      if (back.pixels[j] != (sprite.pixels[j] & mask)) {
        return where + ": pixel " + std::to_string(j) + " differs";
      }
    }
    const int palette_bytes = colours == 16 ? 48 : kPaletteBytes;
    for (int k = 0; k < palette_bytes; ++k) {
      if (back.palette[k] != (sprite.palette[k] & 63)) {
        return where + ": palette byte " + std::to_string(k) + " differs";
      }
    }
  }
  return "";
}

inline std::string RunSpriteFile(const char* path, const FileBytes& file, const char* export_path) {
  auto sprite = std::make_unique<SpriteFile>();
  if (sprite->Open(path) != 1) {
    if (sprite->file) return "a refused file is left open";
    return "";
  }
  if (file.size() < 3 || std::memcmp(sprite->header, "QRV", 3) != 0) {
    return "a file without the magic letters was accepted";
  }
  const std::int32_t count = sprite->FrameCount();
  if (count != file.S32(SpriteHeaderLayout::kFrameCount)) {
    return Describe("frame count", file.S32(SpriteHeaderLayout::kFrameCount), count);
  }

  for (const std::int32_t outside : {-1, count, INT_MIN, INT_MAX}) {
    if (outside >= 0 && outside < count) continue;
    const FrameSnapshot before(*sprite);
    sprite->SelectFrame(outside);
    if (!(FrameSnapshot(*sprite) == before)) {
      return "SelectFrame(" + std::to_string(outside) + ") changed the image";
    }
  }

  const std::int32_t head_end = std::min(count, kFramesVisitedAtEachEnd);
  const std::int32_t tail_start = std::max(head_end, count - kFramesVisitedAtEachEnd);
  bool exported = false;
  bool drawing_checked = false;  // the whole storage is compared for one frame an input
  auto visit = [&](std::int32_t index) -> std::string {
    const std::int32_t previous = sprite->current_frame;
    const FrameLoad load = sprite->LoadFrame(index);
    if (load != FrameLoad::kLoaded) {
      if (sprite->current_frame != previous) {
        return Describe("current frame after a refusal", previous, sprite->current_frame);
      }
      if (std::string problem = CheckImage(*sprite, "refused frame"); !problem.empty()) {
        return problem;
      }
    } else if (sprite->current_frame != index) {
      return Describe("current frame", index, sprite->current_frame);
    } else {
      if (std::string problem = CheckFrame(*sprite, file, index); !problem.empty()) return problem;
      if (!exported && export_path) {
        exported = true;
        if (std::string problem = CheckExport(*sprite, export_path); !problem.empty()) {
          return problem;
        }
      }
    }
    if (!drawing_checked && NeededBytes(*sprite) > 0 &&
        NeededBytes(*sprite) <= kMaxCheckedDrawingPixels) {
      drawing_checked = true;
      return CheckDrawing(
          AtOriginWrites(*sprite, kScreenWidth / 2, kScreenHeight / 2),
          [&] { sprite->DrawAtOrigin(kScreenWidth / 2, kScreenHeight / 2); }, "DrawAtOrigin");
    }
    sprite->DrawAtOrigin(kScreenWidth / 2, kScreenHeight / 2);
    return "";
  };
  for (std::int32_t i = 0; i < head_end; ++i) {
    if (std::string problem = visit(i); !problem.empty()) return problem;
  }
  for (std::int32_t i = tail_start; i < count; ++i) {
    if (std::string problem = visit(i); !problem.empty()) return problem;
  }
  // Drawing another frame leaves the current one as it was.
  if (count > 0) {
    const FrameSnapshot before(*sprite);
    const std::vector<std::uint8_t> pixels(sprite->pixels, sprite->pixels + sprite->PixelBytes());
    sprite->DrawFrame(count - 1, 5, 7);
    sprite->DrawFrameTransparent(0, -3, 470);
    sprite->DrawFrame(count, 0, 0);
    const FrameSnapshot after(*sprite);
    if (after.width != before.width || after.height != before.height ||
        after.origin_x != before.origin_x || after.origin_y != before.origin_y ||
        after.current_frame != before.current_frame || after.palette != before.palette ||
        !std::equal(pixels.begin(), pixels.end(), sprite->pixels,
                    sprite->pixels + sprite->PixelBytes())) {
      return "DrawFrame changed the current frame";
    }
  }
  // Reopening the same object releases the old tables and loads afresh.
  if (sprite->Open(path) != 1) return "a file that opened once does not open again";
  sprite->DrawAtOrigin(kScreenWidth / 2, kScreenHeight / 2);
  return "";
}

// ---------------------------------------------------------------------------------------------
// PCX files: Load of every kind, ReadHeader, Image::Draw after each, and a second load into the
// same image. A reference decoder written from the format gives the pixels the reader must
// produce wherever the file's data reaches them.

struct ReferencePcx {
  enum Kind { kNone, kIndex4, kIndex8, kRgb24 } kind = kNone;
  std::int64_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<bool> reached;  // which pixels the encoded data decided
};

inline ReferencePcx DecodeReference(const FileBytes& file) {
  ReferencePcx ref;
  const int bpp = file.At(PcxHeader::kBitsPerPixel);
  const int planes = file.At(PcxHeader::kPlanes);
  const std::int64_t bpl = file.U16(PcxHeader::kBytesPerLine);
  ref.height = file.U16(PcxHeader::kYMax) - file.U16(PcxHeader::kYMin) + 1;
  if (bpp == 1) {
    ref.kind = ReferencePcx::kIndex4;
    ref.width = file.U16(PcxHeader::kXMax) - file.U16(PcxHeader::kXMin) + 1;
  } else if (bpp == 8 && planes == 1) {
    ref.kind = ReferencePcx::kIndex8;
    ref.width = bpl;
  } else if (bpp == 8 && planes == 3) {
    ref.kind = ReferencePcx::kRgb24;
    ref.width = bpl;
  } else {
    return ref;
  }
  if (ref.width <= 0 || ref.height <= 0 || bpl <= 0) return ref;
  // Plane lines that cannot hold the window: nothing to model (and the window's area need not
  // be bounded by the data at all).
  if (ref.kind == ReferencePcx::kIndex4 && bpl < (ref.width + 7) / 8) return ref;
  const std::int64_t end =
      ref.kind == ReferencePcx::kIndex8 ? file.size() - kPaletteBytes : file.size();
  const std::int64_t capacity = ref.kind == ReferencePcx::kIndex4  ? 4 * bpl * ref.height
                                : ref.kind == ReferencePcx::kRgb24 ? 3 * ref.width * ref.height
                                                                   : ref.width * ref.height;
  if (capacity > 64 * (file.size() + 1)) return ref;  // more than any run could fill
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(capacity));
  for (std::int64_t in = PcxHeader::kSize;
       in < end && static_cast<std::int64_t>(out.size()) < capacity;) {
    const std::uint8_t b = file.At(in);
    if (b >= 0xC0) {
      if (in + 1 >= end) break;
      for (int n = 0; n < (b & 0x3F) && static_cast<std::int64_t>(out.size()) < capacity; ++n) {
        out.push_back(file.At(in + 1));
      }
      in += 2;
    } else {
      out.push_back(b);
      in += 1;
    }
  }
  const std::int64_t decoded = static_cast<std::int64_t>(out.size());
  if (ref.kind != ReferencePcx::kIndex4) {
    ref.pixels = out;
    ref.pixels.resize(static_cast<std::size_t>(capacity));
    ref.reached.assign(static_cast<std::size_t>(capacity), false);
    std::fill(ref.reached.begin(), ref.reached.begin() + decoded, true);
    return ref;
  }
  const std::int64_t area = ref.width * ref.height;
  ref.pixels.assign(static_cast<std::size_t>(area), 0);
  ref.reached.assign(static_cast<std::size_t>(area), false);
  for (std::int64_t y = 0; y < ref.height; ++y) {
    for (std::int64_t x = 0; x < ref.width; ++x) {
      std::uint8_t value = 0;
      bool reached = true;
      for (int plane = 0; plane < 4; ++plane) {
        const std::int64_t at = (y * 4 + plane) * bpl + x / 8;
        if (at >= decoded) {
          reached = false;
          break;
        }
        if (out[static_cast<std::size_t>(at)] & (0x80 >> (x % 8))) value |= 1 << plane;
      }
      ref.pixels[static_cast<std::size_t>(y * ref.width + x)] = value;
      ref.reached[static_cast<std::size_t>(y * ref.width + x)] = reached;
    }
  }
  return ref;
}

inline std::string CheckPcxLoad(const PcxImage& image, const FileBytes& file,
                                const ReferencePcx& ref, const char* where) {
  if (std::string problem = CheckImage(image, where); !problem.empty()) return problem;
  if (!image.pixels) return "";  // nothing decoded: the reader refused the file
  const std::string at = where;
  static constexpr int kModes[] = {0, kColourModeIndex4, kColourModeIndex8, kColourModeRgb24};
  if (ref.kind == ReferencePcx::kNone) return at + ": a kind the reader does not read has pixels";
  if (image.colour_mode != kModes[ref.kind]) {
    return Describe(at + " colour mode", kModes[ref.kind], image.colour_mode);
  }
  if (image.width != ref.width) return Describe(at + " width", ref.width, image.width);
  if (image.height != ref.height) return Describe(at + " height", ref.height, image.height);
  for (std::size_t j = 0; j < ref.pixels.size(); ++j) {
    if (ref.reached[j] && image.pixels[j] != ref.pixels[j]) {
      return at + ": pixel byte " + std::to_string(j) + " differs from the reference decoder";
    }
    if (ref.kind == ReferencePcx::kIndex4 && image.pixels[j] > 15) {
      return at + ": a 16-colour pixel above 15";
    }
  }
  if (ref.kind == ReferencePcx::kIndex8) {
    for (int k = 0; k < kPaletteBytes; ++k) {
      if (image.palette[k] != file.At(file.size() - kPaletteBytes + k) >> 2) {
        return at + ": palette byte " + std::to_string(k) + " is not the file's last 768 bytes";
      }
    }
  } else if (ref.kind == ReferencePcx::kIndex4) {
    for (int k = 0; k < 48; ++k) {
      if (image.palette[k] != file.At(PcxHeader::kColourMap + k) >> 2) {
        return at + ": palette byte " + std::to_string(k) + " is not the colour map";
      }
    }
  }
  return "";
}

inline std::string RunPcxImage(const char* path, const FileBytes& file) {
  const ReferencePcx ref = DecodeReference(file);
  PcxImage image;
  const int loaded = image.Load(path);
  if (loaded == 1 && file.size() >= PcxHeader::kSize) {
    for (int k = 0; k < PcxHeader::kSize; ++k) {
      if (image.header.bytes[k] != file.At(k)) return "header copy differs from the file";
    }
  }
  if (std::string problem = CheckPcxLoad(image, file, ref, "load"); !problem.empty()) {
    return problem;
  }
  if (NeededBytes(image) > 0 && NeededBytes(image) <= kMaxCheckedDrawingPixels) {
    const std::string problem = CheckDrawing(
        DrawWrites(image, 0, 0), [&] { image.Draw(0, 0); }, "Draw");
    if (!problem.empty()) return problem;
  }
  image.DrawAtOrigin(kScreenWidth / 2, kScreenHeight / 2);
  const std::vector<std::uint8_t> first(image.pixels, image.pixels + image.PixelBytes());

  // ReadHeader gives the window's size while the pixels stay those of the load.
  const std::uint8_t* const pixels_before = image.pixels;
  if (image.ReadHeader(path) == 1) {
    const std::int64_t width = file.U16(PcxHeader::kXMax) - file.U16(PcxHeader::kXMin) + 1;
    const std::int64_t height = file.U16(PcxHeader::kYMax) - file.U16(PcxHeader::kYMin) + 1;
    if (image.width != width) return Describe("header width", width, image.width);
    if (image.height != height) return Describe("header height", height, image.height);
    if (image.pixels != pixels_before) return "ReadHeader replaced the pixels";
  }
  image.Draw(0, 0);
  image.DrawTransparent(-3, 7);

  // A second load into the used image gives the same picture.
  PcxImage again;
  again.Load(path);
  image.Load(path);
  if (!first.empty()) {
    // (A file the reader refused leaves the size ReadHeader gave, which is no fault.)
    if (std::string problem = CheckPcxLoad(image, file, ref, "second load"); !problem.empty()) {
      return problem;
    }
    const std::vector<std::uint8_t> second(image.pixels, image.pixels + image.PixelBytes());
    const std::vector<std::uint8_t> fresh(again.pixels, again.pixels + again.PixelBytes());
    if (second != first || fresh != first) return "loading the same file again gives other pixels";
  }
  image.Draw(0, 0);
  PcxImage constructed(path);
  constructed.Draw(0, 0);
  return "";
}

// ---------------------------------------------------------------------------------------------
// Hangul composition, checked against the tables written out here a second time.

struct ReferenceHangul {
  static constexpr std::uint8_t kInitial[32] = {8,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 10,
                                                12, 12, 0,  0,  0,  0,  0,  0,  0,  0};
  static constexpr std::uint8_t kMedial[32] = {0,  0,  0, 1,  2,  3,  4,  5,  0,  0,  6,
                                               7,  8,  9, 10, 11, 0,  0,  12, 13, 14, 15,
                                               16, 17, 0, 0,  18, 19, 20, 21, 1,  2};
  static constexpr std::uint8_t kFinal[32] = {0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                              10, 11, 12, 13, 14, 15, 16, 0,  17, 18, 19,
                                              20, 21, 22, 23, 24, 25, 26, 27, 21, 21};
  int initial, medial, final;
  ReferenceHangul(int first, int second) {
    const int code = ((first & 0xFF) << 8) | (second & 0xFF);
    initial = kInitial[(code >> 10) & 31];
    medial = kMedial[(code >> 5) & 31];
    final = kFinal[code & 31];
  }
  int InitialSet() const {
    const bool f = final != 0;
    const int m = medial;
    if (m == 0) return f ? 6 : 0;
    if ((m >= 1 && m <= 8) || m == 21) return f ? 5 : 0;
    if (m == 9 || m == 13 || m == 19) return f ? 6 : 1;
    if (m == 14 || m == 18) return f ? 6 : 2;
    if (m == 10 || m == 11 || m == 12 || m == 20) return f ? 7 : 3;
    return f ? 7 : 4;  // 15, 16, 17
  }
  int FinalSet() const {
    switch (medial) {
      case 0:
      case 1:
      case 3:
      case 10:
        return 0;
      case 5:
      case 7:
      case 12:
      case 15:
      case 17:
      case 20:
      case 21:
        return 1;
      case 2:
      case 4:
      case 6:
      case 8:
      case 11:
      case 16:
        return 2;
      default:
        return 3;
    }
  }
  // The cell for a given medial set; `cell` holds what was there before.
  void Compose(int medial_set, std::uint8_t* cell) const {
    const std::uint8_t* parts[3] = {};
    if (initial) parts[0] = InitialGlyphSets + InitialSet() * 608 + (initial - 1) * 32;
    if (medial) parts[1] = MedialGlyphSets + medial_set * 672 + (medial - 1) * 32;
    if (final) parts[2] = FinalGlyphSets + FinalSet() * 864 + (final - 1) * 32;
    bool first = true;
    for (const std::uint8_t* part : parts) {
      if (!part) continue;
      for (int i = 0; i < 32; ++i) cell[i] = first ? part[i] : (cell[i] | part[i]);
      first = false;
    }
  }
};

// ComposeHangul of one code into a cell that held `before`.
inline std::string CheckCompose(int first, int second) {
  std::uint8_t before[32];
  for (int i = 0; i < 32; ++i) before[i] = static_cast<std::uint8_t>(0xA5 ^ (first + i * 7));
  std::uint8_t cell[32];
  std::memcpy(cell, before, sizeof cell);
  ComposeHangul(first, second, cell);
  const ReferenceHangul ref(first, second);
  const std::string code = "code " + std::to_string(first) + "," + std::to_string(second);
  if (!ref.initial && !ref.medial && !ref.final) {
    // Whether such a code leaves the cell or blanks it is free.
    const std::uint8_t blank[32] = {};
    if (std::memcmp(cell, before, 32) != 0 && std::memcmp(cell, blank, 32) != 0) {
      return code + ": a code of no letters wrote something else than a blank cell";
    }
    return "";
  }
  // Under the initials ㄱ and ㅋ the medial set is free; every other initial has its own.
  const bool medial_free = ref.medial && (ref.initial == 1 || ref.initial == 16);
  const int fixed_set = ref.final ? 3 : 1;
  for (int set = 0; set < 4; ++set) {
    if (!medial_free && set != fixed_set) continue;
    std::uint8_t expected[32];
    std::memcpy(expected, before, sizeof expected);
    ref.Compose(set, expected);
    if (std::memcmp(cell, expected, 32) == 0) return "";
  }
  return code + ": the cell differs from the glyphs its letters choose";
}

// Hangul input layout: byte 0 is a count k of codes, the next 2k bytes (or as many as there
// are) the codes, and the rest the glyph file.
struct HangulInput {
  std::vector<std::pair<int, int>> codes;
  std::size_t font_offset = 0;
  explicit HangulInput(const FileBytes& input) {
    if (input.size() == 0) return;
    const std::int64_t k = input.At(0);
    std::int64_t at = 1;
    for (std::int64_t i = 0; i < k && at + 1 < input.size(); ++i, at += 2) {
      codes.emplace_back(input.At(at), input.At(at + 1));
    }
    font_offset = static_cast<std::size_t>(std::min(at, input.size()));
  }
};

// Loads `font_path` (the glyph file part of the input) as the Hangul sets, checks them, and
// composes the input's codes, or all 65536 byte pairs when `every_code`.
inline std::string RunComposeHangul(const char* font_path, const FileBytes& font,
                                    const HangulInput& input, bool every_code) {
  if (LoadFont(font_path, 1) != kFontLoaded) return "the Hangul file does not load";
  const std::uint8_t* const sets[3] = {InitialGlyphSets, MedialGlyphSets, FinalGlyphSets};
  const int sizes[3] = {kInitialGlyphSetsBytes, kMedialGlyphSetsBytes, kFinalGlyphSetsBytes};
  std::int64_t at = 0;
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < sizes[s]; ++k, ++at) {
      if (font.Has(at) && sets[s][k] != font.At(at)) {
        return "glyph set byte " + std::to_string(at) + " differs from the file";
      }
    }
  }
  for (const auto& [first, second] : input.codes) {
    if (std::string problem = CheckCompose(first, second); !problem.empty()) return problem;
  }
  if (every_code) {
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        if (std::string problem = CheckCompose(first, second); !problem.empty()) return problem;
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Fonts: the input is loaded as an English font and as Hangul glyph sets, then arbitrary text
// is drawn with DrawText in every alignment; the cells drawn are compared with the glyphs.

inline constexpr int kMaxTextBytes = 80;  // 640 pixels: a whole row of the visible area

// Font input layout: byte 0 gives the text length (mod 81), the text follows, the rest is the
// font file.
struct FontInput {
  std::string text;
  std::size_t font_offset = 0;
  explicit FontInput(const FileBytes& input) {
    if (input.size() == 0) return;
    const std::int64_t length =
        std::min<std::int64_t>(input.At(0) % (kMaxTextBytes + 1), input.size() - 1);
    for (std::int64_t i = 0; i < length; ++i) text.push_back(static_cast<char>(input.At(1 + i)));
    text = text.c_str();  // the string ends at its first NUL
    font_offset = static_cast<std::size_t>(1 + length);
  }
};

inline constexpr std::uint16_t kUntouched = 0x1234;

// What DrawText must have painted in rows y..y+15 for `text` starting at pen x, compared with
// the screen; cells whose contents are free (a code of no letters, a lone lead byte at the
// end) are skipped.
inline std::string CheckTextCells(const std::string& text, std::int64_t x, int y,
                                  std::uint16_t colour, std::uint16_t background) {
  const std::uint8_t* font = EnglishFont();
  std::int64_t pen = x;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::uint8_t cell[32] = {};
    const std::uint8_t* bits = nullptr;
    int width = 8;
    if (b >= 0x80) {
      if (i + 1 >= text.size()) break;  // a lone lead byte: free
      const auto second = static_cast<std::uint8_t>(text[i + 1]);
      const ReferenceHangul ref(b, second);
      width = 16;
      if (ref.initial || ref.medial || ref.final) {
        ComposeHangul(b, second, cell);  // checked against the reference on its own
        bits = cell;
      }
      i += 2;
    } else {
      const int code = (b >= 32 && b <= 126) ? b : '*';
      bits = font + code * 16;
      i += 1;
    }
    if (bits) {
      for (int r = 0; r < 16; ++r) {
        const unsigned row = width == 16 ? (bits[2 * r] | (bits[2 * r + 1] << 8)) : bits[r];
        for (int k = 0; k < width; ++k) {
          const std::uint16_t expected =
              ((row >> k) & 1) ? colour : (background != 0 ? background : kUntouched);
          const std::uint16_t actual = Screen[ScreenIndex(pen + k, y + r)];
          if (actual != expected) {
            return "text pixel at column " + std::to_string(pen + k) + ", row " +
                   std::to_string(y + r) + " of byte " + std::to_string(at) + " differs";
          }
        }
      }
    }
    pen += width;
  }
  return "";
}

inline std::string RunFont(const char* font_path, const FileBytes& font, const std::string& text) {
  if (LoadFont(font_path, 0) != kFontLoaded) return "the English font does not load";
  const std::uint8_t* english = EnglishFont();
  if (!english) return "a loaded English font is not held";
  for (int k = 0; k < kEnglishFontBytes; ++k) {
    std::uint8_t mirrored = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (font.At(k) & (1 << bit)) mirrored |= static_cast<std::uint8_t>(0x80 >> bit);
    }
    if (font.Has(k) && english[k] != mirrored) {
      return "font byte " + std::to_string(k) + " is not the file's byte mirrored";
    }
  }
  if (LoadFont(font_path, 1) != kFontLoaded) return "the Hangul file does not load";

  const std::int64_t width = 8 * static_cast<std::int64_t>(text.size());
  if (TextWidth(text.c_str()) != width)
    return Describe("text width", width, TextWidth(text.c_str()));
  struct Case {
    int x, mode;
    std::uint16_t background;
  };
  const Case cases[] = {
      {0, kAlignLeft, 0x7C00}, {640, kAlignRight, 0x03E0}, {320, kAlignCentre, 0}, {17, 7, 0x001F}};
  int y = 20;
  for (const Case& c : cases) {
    for (int r = 0; r < 16; ++r) {
      std::fill_n(Screen + ScreenIndex(0, y + r), kScreenPitch, kUntouched);
    }
    DrawText(c.x, y, c.mode, 0x7FFF, c.background, text.c_str());
    const std::int64_t start = c.mode == kAlignRight    ? c.x - width
                               : c.mode == kAlignCentre ? c.x - width / 2
                                                        : c.x;
    if (std::string problem = CheckTextCells(text, start, y, 0x7FFF, c.background);
        !problem.empty()) {
      return "mode " + std::to_string(c.mode) + ": " + problem;
    }
    y += 20;
  }
  // Anywhere at all: what lies outside the screen storage is cut, the rest drawn.
  for (const int x : {INT_MIN, -900, 835}) {
    for (const int yy : {INT_MIN, -110, 575}) {
      DrawText(x, yy, kAlignCentre, 0x7FFF, 0x0421, text.c_str());
    }
  }
  DrawTextF(0, 400, "%s|%d", text.c_str(), static_cast<int>(text.size()));
  DrawTextColourF(8, 440, 0x03FF, 0x4000, "%s%s", text.c_str(), text.c_str());
  return "";
}

// ---------------------------------------------------------------------------------------------
// The key script of QRV_KEYS, the stand-in's one reader of outside text: tokens split here a
// second time must match the steps parsed, and a refused script must name one of its tokens.

inline std::string RunKeyScript(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const auto separator = [](char c) { return c == ',' || c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    if (end > i) tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  std::string_view bad;
  const auto steps = platform::ParseKeyScript(text, &bad);
  if (!steps) {
    if (bad.empty() || bad.data() < text.data() ||
        bad.data() + bad.size() > text.data() + text.size()) {
      return "a refused script names no token of its own";
    }
    if (std::find(tokens.begin(), tokens.end(), bad) == tokens.end()) {
      return "the refused token is not one of the script's tokens";
    }
    return "";
  }
  if (steps->size() != tokens.size()) {
    return Describe("steps of the script", static_cast<std::int64_t>(tokens.size()),
                    static_cast<std::int64_t>(steps->size()));
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const bool idle = token.size() == 4 && (token[0] | 0x20) == 'i' && (token[1] | 0x20) == 'd' &&
                      (token[2] | 0x20) == 'l' && (token[3] | 0x20) == 'e';
    if ((*steps)[i].idle != idle) return "step " + std::to_string(i) + ": idle or not";
    // A key word in hex stands for itself.
    if (token.size() >= 3 && token[0] == '0' && (token[1] | 0x20) == 'x') {
      const unsigned long value = std::stoul(std::string(token.substr(2)), nullptr, 16);
      if ((*steps)[i].key_word != (value & 0xFFFF)) {
        return Describe("key word of " + std::string(token), static_cast<std::int64_t>(value),
                        (*steps)[i].key_word);
      }
    }
  }
  return "";
}

}  // namespace qrv_fuzz
