// A model of the frames a sprite file's budget refuses, byte by byte: every byte of the file is
// marked once something holds it (the tables, a frame's header or palette, a frame's pixels in
// the order of their offsets), and a frame borrows each of its pixels that lies past the end or
// on a byte already marked. The reader's FrameBudget finds the same with sorted ranges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/checks/common.h"
#include "image/sprite_file.h"

namespace qrv_fuzz {

// The model runs while its frames' pixels inside the file stay within this many bytes.
inline constexpr std::int64_t kMostModelledPixelBytes = std::int64_t{1} << 24;

struct BudgetVerdicts {
  std::vector<bool> refused;  // an entry each
  std::int64_t held = 0;      // pixels of the distinct frames accepted
};

// The verdicts for the file's table entries, or nothing when the file is too costly to model.
// The file is one that SpriteFile::Open accepted.
inline std::optional<BudgetVerdicts> ModelBudget(const FileBytes& file) {
  const std::int64_t size = file.size();
  const std::int32_t count = file.S32(SpriteHeaderLayout::kFrameCount);
  const std::int32_t extra_count = file.S32(SpriteHeaderLayout::kExtraRecordCount);
  const std::int64_t extra_offset = file.S32(SpriteHeaderLayout::kExtraRecordOffset);
  std::vector<bool> used(static_cast<std::size_t>(size), false);
  auto mark = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t b = std::max<std::int64_t>(from, 0); b < std::min(to, size); ++b) {
      used[static_cast<std::size_t>(b)] = true;
    }
  };
  mark(0, SpriteHeaderLayout::kSize + std::int64_t{count} * kFrameOffsetEntryBytes);
  if (extra_count > 0)
    mark(extra_offset, extra_offset + std::int64_t{extra_count} * kExtraRecordBytes);
  struct Frame {
    std::int64_t offset, pixels, borrowed;
    std::int32_t first;
    std::size_t k;  // its first place in `order`
  };
  std::vector<Frame> frames;  // one a distinct offset whose frame the reader would load
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    offsets[static_cast<std::size_t>(i)] =
        file.S32(SpriteHeaderLayout::kSize + std::int64_t{i} * kFrameOffsetEntryBytes);
  }
  std::vector<std::int32_t> order(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return offsets[static_cast<std::size_t>(a)] < offsets[static_cast<std::size_t>(b)];
  });
  std::int64_t modelled = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::int64_t offset = offsets[static_cast<std::size_t>(order[k])];
    if (k > 0 && offset == offsets[static_cast<std::size_t>(order[k - 1])]) continue;
    if (offset < 0 || offset + FrameHeaderLayout::kSize > size) continue;
    mark(offset, offset + FrameHeaderLayout::kSize);
    const std::int64_t width = file.S32(offset + FrameHeaderLayout::kWidth);
    const std::int64_t height = file.S32(offset + FrameHeaderLayout::kHeight);
    const std::int64_t palette = file.S32(offset + FrameHeaderLayout::kPaletteOffset);
    if (width < 0 || height < 0 || width * height > size) continue;
    if (palette != 0) mark(palette, palette + kPaletteBytes);
    modelled += width * height;
    if (modelled > kMostModelledPixelBytes) return std::nullopt;
    frames.push_back({offset, width * height, 0, order[k], k});
  }
  for (Frame& frame : frames) {  // by offset
    for (std::int64_t p = 0; p < frame.pixels; ++p) {
      const std::int64_t b = frame.offset + FrameHeaderLayout::kSize + p;
      if (b >= size || used[static_cast<std::size_t>(b)]) ++frame.borrowed;
    }
    mark(frame.offset + FrameHeaderLayout::kSize,
         frame.offset + FrameHeaderLayout::kSize + frame.pixels);
  }
  std::sort(frames.begin(), frames.end(),
            [](const Frame& a, const Frame& b) { return a.first < b.first; });
  BudgetVerdicts verdicts;
  verdicts.refused.assign(static_cast<std::size_t>(count), false);
  std::int64_t borrowed = 0;
  for (const Frame& frame : frames) {
    if (frame.borrowed == 0 || borrowed + frame.borrowed <= size + frame.pixels) {
      borrowed += frame.borrowed;
      verdicts.held += frame.pixels;
      continue;
    }
    for (std::size_t k = frame.k;
         k < order.size() && offsets[static_cast<std::size_t>(order[k])] == frame.offset; ++k) {
      verdicts.refused[static_cast<std::size_t>(order[k])] = true;
    }
  }
  return verdicts;
}

// The model against the reader's budget, and the promise that makes it worth having: the frames
// accepted hold at most three times the file.
inline std::string CheckBudget(const FileBytes& file, const SpriteFile& sprite) {
  const std::optional<BudgetVerdicts> model = ModelBudget(file);
  if (!model) return "";
  if (model->held > 3 * file.size()) {
    return Describe("pixels of the frames accepted, at most 3 x the file's size", 3 * file.size(),
                    model->held);
  }
  for (std::size_t i = 0; i < model->refused.size(); ++i) {
    if (model->refused[i] != sprite.Budget().Refuses(static_cast<std::int32_t>(i))) {
      return "frame " + std::to_string(i) + ": the budget " +
             (model->refused[i] ? "accepts" : "refuses") + " it, the model does not";
    }
  }
  return "";
}

}  // namespace qrv_fuzz
