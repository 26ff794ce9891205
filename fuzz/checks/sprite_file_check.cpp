/*
 * Runs a sprite file through the reader and compares each answer with one worked out again from
 * the raw bytes. RunSpriteFile opens the file, tries indices outside the table, then visits frames
 * from both ends, predicting each verdict with ExpectedLoad and passing loaded frames to
 * CheckFrame. One SpriteFile object serves the whole run, so every step starts from the image the
 * step before left behind, and several checks ask that a refusal or a draw leaves that image
 * alone. Failures travel up as text, and the first non-empty one ends the run.
 */
#include "fuzz/checks/sprite_file_check.h"
#include "display/blitters.h"

#include <climits>
#include <cstring>
#include <memory>

#include "fuzz/checks/budget_model.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"

using namespace qrv;

namespace qrv_fuzz {
namespace {
// ---------------------------------------------------------------------------------------------
// Sprite files: Open, LoadFrame of the first and last 64 frames, DrawAtOrigin at the screen
// centre as the viewer draws, and the converter's export of frame 0 read back.

constexpr std::int32_t kFramesVisitedAtEachEnd = 64;
// That is 1,048,576 pixels; a larger frame skips the export check and counts as passed.
constexpr std::int64_t kMaxExportedPixels = 1 << 20;

// What SelectFrame must leave alone when it is given an index outside the table.
struct FrameSnapshot {
  // Held as an address, so equality of two snapshots means the same buffer, not the same pixel
  // bytes. The palette is copied and compared by content.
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
std::string CheckFrame(const SpriteFile& sprite, const FileBytes& file, std::int32_t index) {
  const std::string where = "frame " + std::to_string(index);
  // The offset table follows the file header directly. Widening the index to 64 bits keeps the
  // product from overflowing for a large index.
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
  // Pixels are stored raw, one byte each, straight after the frame header, so pixel j is compared
  // with the byte at offset + kSize + j.
  const std::int64_t area = NeededBytes(sprite);
  for (std::int64_t j = 0; j < area; ++j) {
    const std::int64_t at = offset + FrameHeaderLayout::kSize + j;
    if (file.Has(at) && sprite.pixels[j] != file.At(at)) {
      return where + ": pixel " + std::to_string(j) + " differs from the file";
    }
  }
  // A palette offset of 0 selects the palette in the file header; another value is a position
  // counted from the start of the file, not from the frame.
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

// What LoadFrame must answer for frame `index` (in range) of the file, from its bytes.
FrameLoad ExpectedLoad(const FileBytes& file, std::int32_t index) {
  const std::int64_t offset =
      file.S32(SpriteHeaderLayout::kSize + std::int64_t{index} * kFrameOffsetEntryBytes);
  // The whole frame header has to fit; one that ends exactly at the end of the file still passes.
  if (offset < 0 || offset + FrameHeaderLayout::kSize > file.size()) {
    return FrameLoad::kHeaderOutsideFile;
  }
  const std::int64_t width = file.S32(offset + FrameHeaderLayout::kWidth);
  const std::int64_t height = file.S32(offset + FrameHeaderLayout::kHeight);
  // The signs are tested before the product, because -1 by -1 would give 1 and pass as a tiny
  // frame. In 64 bits 65536 by 65536 is 4294967296, where 32 bits would wrap to 0.
  if (width < 0 || height < 0) return FrameLoad::kNegativeSize;
  // The area is held against the whole file, not against what remains after the offset. A frame
  // may therefore load although its pixels run past the end, which is why CheckFrame asks Has
  // before each byte.
  if (width * height > file.size()) return FrameLoad::kLargerThanFile;
  return FrameLoad::kLoaded;
}

// The converter's step: ExportPcx of the frame as 256 and as 16 colours, read back with the
// PCX reader, which must give the frame's pixels and its palette in 6 bits.
std::string CheckExport(const SpriteFile& sprite, const char* export_path) {
  const std::int64_t area = NeededBytes(sprite);
  if (area > kMaxExportedPixels) return "";
  // The area limit alone does not bound the sides: 70000 by 10 is only 700,000 pixels, yet its
  // width does not fit in 16 bits.
  if (area <= 0 || sprite.width > 65535 || sprite.height > 65535) {
    // Sizes a PCX header cannot hold: the converter still asks, and the writer must refuse
    // without touching the pixels.
    ExportPcx(sprite.pixels, sprite.palette, sprite.width, sprite.height, 256, export_path);
    return "";
  }
  // Both depths use the same path, so each file is read back before the next one is written.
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
    // With 16 colours only the low four bits survive: pixel 0x2A has to come back as 0x0A.
    const std::uint8_t mask = colours == 16 ? 0x0F : 0xFF;
    for (std::int64_t j = 0; j < area; ++j) {
      if (back.pixels[j] != (sprite.pixels[j] & mask)) {
        return where + ": pixel " + std::to_string(j) + " differs";
      }
    }
    // 16 colours of three bytes make 48; the entries after them are not compared for that depth.
    const int palette_bytes = colours == 16 ? 48 : kPaletteBytes;
    for (int k = 0; k < palette_bytes; ++k) {
      // Only the low six bits are expected back, so a palette byte of 200 returns as 8.
      if (back.palette[k] != (sprite.palette[k] & 63)) {
        return where + ": palette byte " + std::to_string(k) + " differs";
      }
    }
  }
  return "";
}

}  // namespace

std::string RunSpriteFile(const FileBytes& file, const char* export_path) {
  const qrv::ByteSource source = qrv::ByteSource::Memory(file.data(), file.size());
  auto sprite = std::make_unique<SpriteFile>();
  if (sprite->Open(source) != 1) {
    if (sprite->LoadFrame(0) != FrameLoad::kNoFile) return "a refused file still loads frames";
    return "";
  }
  if (file.size() < 3 || std::memcmp(sprite->header, "QRV", 3) != 0) {
    return "a file without the magic letters was accepted";
  }
  const std::int32_t count = sprite->FrameCount();
  if (count != file.S32(SpriteHeaderLayout::kFrameCount)) {
    return Describe("frame count", file.S32(SpriteHeaderLayout::kFrameCount), count);
  }

  if (std::string problem = CheckBudget(file, *sprite); !problem.empty()) return problem;

  // The value count is the first index past the table, which is 0 for an empty one.
  for (const std::int32_t outside : {-1, count, INT_MIN, INT_MAX}) {
    if (outside >= 0 && outside < count) continue;
    const FrameSnapshot before(*sprite);
    sprite->SelectFrame(outside);
    if (!(FrameSnapshot(*sprite) == before)) {
      return "SelectFrame(" + std::to_string(outside) + ") changed the image";
    }
  }

  const std::int32_t head_end = std::min(count, kFramesVisitedAtEachEnd);
  // Starting no earlier than head_end keeps a frame from being visited twice. With 100 frames the
  // head is 0 to 63 and the tail 64 to 99; with 200 the tail starts at 136 and 64 to 135 are
  // skipped.
  const std::int32_t tail_start = std::max(head_end, count - kFramesVisitedAtEachEnd);
  // The export is done for the first visited frame that loads, which is a later one than frame 0
  // when frame 0 is refused.
  bool exported = false;
  bool drawing_checked = false;  // the whole storage is compared for one frame an input
  auto visit = [&](std::int32_t index) -> std::string {
    const std::int32_t previous = sprite->current_frame;
    const FrameLoad load = sprite->LoadFrame(index);
    // The budget's verdicts are checked against their model once, below Open.
    FrameLoad expected = ExpectedLoad(file, index);
    // The budget can only turn a success into a refusal. A frame already refused for its header or
    // size keeps that reason.
    if (expected == FrameLoad::kLoaded && sprite->Budget().Refuses(index)) {
      expected = FrameLoad::kOverBudget;
    }
    // Running out of memory depends on the machine and not on the file, so it is accepted in place
    // of any verdict and then held to the rules for a refusal.
    if (load != FrameLoad::kOutOfMemory && load != expected) {
      return "frame " + std::to_string(index) + ": " + FrameLoadReason(load) + ", expected " +
             FrameLoadReason(expected);
    }
    if (load != FrameLoad::kLoaded) {
      // A refused load has to leave the earlier frame selected, with an image that still passes
      // CheckImage.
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
    // This also runs after a refusal, on the image still held. Empty and oversized images leave
    // the flag unset, so a later frame can take the one full comparison.
    if (!drawing_checked && NeededBytes(*sprite) > 0 &&
        NeededBytes(*sprite) <= kMaxCheckedDrawingPixels) {
      drawing_checked = true;
      return CheckDrawing(
          AtOriginWrites(*sprite, kScreenWidth / 2, kScreenHeight / 2),
          [&] { DrawAtOrigin(*sprite, kScreenWidth / 2, kScreenHeight / 2); }, "DrawAtOrigin");
    }
    // Drawn without comparing the result.
    DrawAtOrigin(*sprite, kScreenWidth / 2, kScreenHeight / 2);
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
    // The bytes are copied because the snapshot holds just the address. The comparison below
    // leaves the address out, so the storage may move as long as its contents are equal.
    const std::vector<std::uint8_t> pixels(sprite->pixels, sprite->pixels + sprite->PixelBytes());
    // The three calls take the last frame, frame 0 at a negative x, and the index just past the
    // table.
    DrawFrame(*sprite, count - 1, 5, 7);
    DrawFrameTransparent(*sprite, 0, -3, 470);
    DrawFrame(*sprite, count, 0, 0);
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
  if (sprite->Open(source) != 1) return "a file that opened once does not open again";
  // Draws whatever the reopened object holds, with no LoadFrame in between.
  DrawAtOrigin(*sprite, kScreenWidth / 2, kScreenHeight / 2);
  return "";
}

}  // namespace qrv_fuzz
