// FrameBudget: the pixels a sprite file's frames borrow, measured once when the file is opened.
//
// The entries are sorted by offset (one frame an offset), every frame's header is read once in
// that order, the file's structures are merged into sorted ranges, and one sweep over the frames
// by offset finds what each frame's pixels share with the frames that start before it and with
// the structures: O(n log n) for n entries, whatever the frames claim.
#include "image/frame_budget.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "image/byte_order.h"
#include "image/sprite_file.h"

namespace qrv {

namespace {

struct Entry {
  std::int32_t offset;
  std::int32_t index;
};

struct Frame {
  std::int64_t start;   // its first pixel's offset
  std::int64_t pixels;  // width x height
  std::int64_t borrowed = 0;
  std::int32_t first_index;  // its lowest table entry
  std::int64_t entry;        // where its entries begin among the entries sorted by offset
};

struct Range {
  std::int64_t start, end;
};

template <typename T>
std::unique_ptr<T[]> NewArray(std::int64_t count) {
  return std::unique_ptr<T[]>(count > 0 ? new (std::nothrow) T[static_cast<std::size_t>(count)]
                                        : nullptr);
}

// Reads FrameHeaders in rising offsets: in place from memory, else through a window of the file,
// so that a file of many small frames costs a read a window rather than a read a frame.
class HeaderReader {
 public:
  explicit HeaderReader(const ByteSource& source) : source_(source) {
    if (!source_.Span(0, 0)) window_.reset(new (std::nothrow) std::uint8_t[kWindowBytes]);
  }
  // The FrameHeader at `offset` (which lies inside the source), or null when it cannot be read.
  // `next` is the offset of the header asked for after it (-1 for none): a window is read only
  // when that one lies inside it too, so headers far apart (large frames) cost one header's read
  // each and headers close together one read a window.
  const std::uint8_t* At(std::int64_t offset, std::int64_t next) {
    if (const std::uint8_t* span = source_.Span(offset, FrameHeaderLayout::kSize)) return span;
    if (window_ && offset >= window_start_ &&
        offset + FrameHeaderLayout::kSize <= window_start_ + window_bytes_) {
      return window_.get() + (offset - window_start_);
    }
    const std::int64_t reach = next - offset + FrameHeaderLayout::kSize;
    if (!window_ || next < offset || reach > kWindowBytes) {
      return source_.Read(offset, single_, sizeof single_) == FrameHeaderLayout::kSize ? single_
                                                                                       : nullptr;
    }
    window_start_ = offset;
    window_bytes_ = source_.Read(offset, window_.get(), kWindowBytes);
    if (window_bytes_ < FrameHeaderLayout::kSize) return nullptr;
    return window_.get();
  }

 private:
  static constexpr std::int64_t kWindowBytes = 16 * 1024;
  const ByteSource& source_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::int64_t window_start_ = 0, window_bytes_ = 0;
  std::uint8_t single_[FrameHeaderLayout::kSize];
};

}  // namespace

void FrameBudget::Clear() {
  delete[] refused_;
  refused_ = nullptr;
  entries_ = 0;
  refused_count_ = 0;
  borrowed_ = 0;
}

void FrameBudget::Take(FrameBudget& other) {
  if (this == &other) return;
  Clear();
  refused_ = other.refused_;
  entries_ = other.entries_;
  refused_count_ = other.refused_count_;
  borrowed_ = other.borrowed_;
  other.refused_ = nullptr;
  other.Clear();
}

bool FrameBudget::Measure(const ByteSource& source, const std::int32_t* offsets, std::int32_t count,
                          std::int64_t extra_offset, std::int64_t extra_bytes) {
  const std::int64_t size = source.size();
  if (count <= 0 || !offsets) {
    Clear();
    return true;
  }
  auto entries = NewArray<Entry>(count);
  if (!entries) return false;
  for (std::int32_t i = 0; i < count; ++i) entries[i] = {offsets[i], i};
  std::sort(entries.get(), entries.get() + count, [](const Entry& a, const Entry& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });
  std::int64_t distinct = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    distinct += k == 0 || entries[k].offset != entries[k - 1].offset;
  }

  // The structures: the SpriteHeader with the table, the extra records, and each distinct
  // frame's header and palette. The frames: every one whose pixels a reader would load (its
  // header in the file, a size of at least 0 and no larger than the file).
  auto frames = NewArray<Frame>(distinct);
  auto ranges = NewArray<Range>(2 * distinct + 2);
  if (!frames || !ranges) return false;
  std::int64_t frame_count = 0, range_count = 0;
  ranges[range_count++] = {
      0, SpriteHeaderLayout::kSize + std::int64_t{count} * kFrameOffsetEntryBytes};
  if (extra_bytes > 0) ranges[range_count++] = {extra_offset, extra_offset + extra_bytes};
  HeaderReader reader(source);
  for (std::int64_t k = 0; k < count; ++k) {
    if (k > 0 && entries[k].offset == entries[k - 1].offset) continue;
    const std::int64_t offset = entries[k].offset;
    if (offset < 0 || offset > size - FrameHeaderLayout::kSize) continue;
    std::int64_t next = -1;
    for (std::int64_t j = k + 1; j < count; ++j) {
      if (entries[j].offset != offset) {
        next = entries[j].offset;
        break;
      }
    }
    const std::uint8_t* header = reader.At(offset, next);
    if (!header) continue;
    ranges[range_count++] = {offset, offset + FrameHeaderLayout::kSize};
    const std::int64_t width = LoadS32(header + FrameHeaderLayout::kWidth);
    const std::int64_t height = LoadS32(header + FrameHeaderLayout::kHeight);
    const std::int64_t palette = LoadS32(header + FrameHeaderLayout::kPaletteOffset);
    if (width < 0 || height < 0 || width * height > size) continue;
    Frame& frame = frames[frame_count++];
    frame.start = offset + FrameHeaderLayout::kSize;
    frame.pixels = width * height;
    frame.first_index = entries[k].index;
    frame.entry = k;
    const std::int64_t palette_start = std::max<std::int64_t>(palette, 0);
    const std::int64_t palette_end = std::min(palette + kPaletteBytes, size);
    if (palette != 0 && palette_start < palette_end) {
      ranges[range_count++] = {palette_start, palette_end};
    }
  }

  // The structures merged into sorted ranges, with the bytes they hold before each.
  std::sort(ranges.get(), ranges.get() + range_count,
            [](const Range& a, const Range& b) { return a.start < b.start; });
  std::int64_t merged = 0;
  for (std::int64_t r = 0; r < range_count; ++r) {
    if (ranges[r].end <= ranges[r].start) continue;
    if (merged > 0 && ranges[r].start <= ranges[merged - 1].end) {
      ranges[merged - 1].end = std::max(ranges[merged - 1].end, ranges[r].end);
    } else {
      ranges[merged++] = ranges[r];
    }
  }
  auto before = NewArray<std::int64_t>(merged);
  if (merged > 0 && !before) return false;
  for (std::int64_t r = 0, held = 0; r < merged; ++r) {
    before[r] = held;
    held += ranges[r].end - ranges[r].start;
  }
  // Bytes of the structures below `at`.
  auto structure_below = [&](std::int64_t at) -> std::int64_t {
    const Range* first = ranges.get();
    const Range* after = std::upper_bound(
        first, first + merged, at, [](std::int64_t x, const Range& r) { return x < r.start; });
    if (after == first) return 0;
    const std::int64_t r = (after - first) - 1;
    return before[r] + std::min(at, ranges[r].end) - ranges[r].start;
  };

  // The frames by offset, so by their first pixel: what a frame's pixels share with the frames
  // that start before it lies below the furthest end of theirs.
  std::int64_t reach = 0;
  for (std::int64_t f = 0; f < frame_count; ++f) {
    Frame& frame = frames[f];
    const std::int64_t end = frame.start + frame.pixels;
    const std::int64_t inside_end = std::max(frame.start, std::min(end, size));
    const std::int64_t shared =
        std::max<std::int64_t>(0, std::min(inside_end, reach) - frame.start);
    const std::int64_t rest = std::max(frame.start, reach);
    const std::int64_t on_structures =
        rest < inside_end ? structure_below(inside_end) - structure_below(rest) : 0;
    frame.borrowed = (end - inside_end) + shared + on_structures;
    reach = std::max(reach, inside_end);
  }

  // The frames in the order of their entries, each accepted while the budget holds.
  std::sort(frames.get(), frames.get() + frame_count,
            [](const Frame& a, const Frame& b) { return a.first_index < b.first_index; });
  std::unique_ptr<std::uint8_t[]> refused;
  std::int32_t refused_count = 0;
  std::int64_t borrowed = 0;
  for (std::int64_t f = 0; f < frame_count; ++f) {
    const Frame& frame = frames[f];
    if (frame.borrowed == 0 || borrowed + frame.borrowed <= size + frame.pixels) {
      borrowed += frame.borrowed;
      continue;
    }
    if (!refused) {
      const std::int64_t bytes = (std::int64_t{count} + 7) / 8;
      refused = NewArray<std::uint8_t>(bytes);
      if (!refused) return false;
      std::memset(refused.get(), 0, static_cast<std::size_t>(bytes));
    }
    for (std::int64_t k = frame.entry;
         k < count && entries[k].offset == entries[frame.entry].offset; ++k) {
      const std::int32_t index = entries[k].index;
      refused[index >> 3] = static_cast<std::uint8_t>(refused[index >> 3] | (1u << (index & 7)));
      ++refused_count;
    }
  }
  Clear();
  refused_ = refused.release();
  entries_ = count;
  refused_count_ = refused_count;
  borrowed_ = borrowed;
  return true;
}

}  // namespace qrv
