// Quantising. libimagequant only chooses the palette, from a histogram of the opaque pixels
// we count ourselves; the mapping is ours, so that transparent pixels never pull a colour or
// spread error, and every frame is mapped with exactly the palette that is stored (the
// library's own remapping refines its palette with each image it maps).
#include "formats/quantise.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <tuple>

#include "threads/ordered_work.h"

namespace qrv::formats {
namespace {

constexpr std::uint8_t kOpaqueAlpha = 128;

std::uint32_t PackRgb(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

}  // namespace

// Open-addressing table from a 24-bit colour to a 32-bit value, growing at half load.
class ColourTable {
 public:
  ColourTable() { Reset(1 << 12); }

  // The slot of `rgb`, inserted with value 0 when new (`inserted` tells).
  std::uint32_t& Find(std::uint32_t rgb, bool& inserted) {
    const std::uint32_t key = rgb + 1;
    std::size_t slot = Hash(key) & mask_;
    while (keys_[slot] != 0) {
      if (keys_[slot] == key) {
        inserted = false;
        return values_[slot];
      }
      slot = (slot + 1) & mask_;
    }
    if (2 * (size_ + 1) > keys_.size()) {
      Grow();
      return Find(rgb, inserted);
    }
    keys_[slot] = key;
    values_[slot] = 0;
    ++size_;
    inserted = true;
    return values_[slot];
  }
  std::size_t size() const { return size_; }
  void Clear() { Reset(1 << 12); }

  template <typename Visit>
  void ForEach(Visit visit) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != 0) visit(keys_[i] - 1, values_[i]);
    }
  }

 private:
  static std::size_t Hash(std::uint32_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B1u) ^ (key >> 15));
  }
  void Reset(std::size_t capacity) {
    keys_.assign(capacity, 0);
    values_.assign(capacity, 0);
    mask_ = capacity - 1;
    size_ = 0;
  }
  void Grow() {
    std::vector<std::uint32_t> keys = std::move(keys_);
    std::vector<std::uint32_t> values = std::move(values_);
    Reset(keys.size() * 2);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == 0) continue;
      bool inserted = false;
      Find(keys[i] - 1, inserted) = values[i];
    }
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

namespace {

// The 6-bit component whose shown value is nearest to each 8-bit one.
const std::array<std::uint8_t, 256>& Nearest6BitTable() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> nearest{};
    for (int c = 0; c < 256; ++c) nearest[c] = Nearest6Bit(static_cast<std::uint8_t>(c));
    return nearest;
  }();
  return table;
}

// The entry among 1..count-1 whose shown colour (`shown`, 8 bits a component) is nearest to
// r, g, b; the first of equally near ones.
int NearestEntry(const std::array<int, kPaletteBytes>& shown, int count, int r, int g, int b) {
  int best = 1;
  int best_distance = 1 << 30;
  for (int i = 1; i < count; ++i) {
    const int dr = r - shown[3 * i], dg = g - shown[3 * i + 1], db = b - shown[3 * i + 2];
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return best;
}

}  // namespace

// Nearest entries among 1..count-1 of a palette, as the entries will be shown.
class Mapper {
 public:
  // No more distinct colours than this are remembered; dithering makes many. Every mapping
  // thread holds one cache: at this size it stays near 1 MB (at 1 << 20, 16 MB a thread made
  // pack --dither of 600 frames of 320 x 200 peak at 86 MB instead of 72, no faster).
  static constexpr std::size_t kCacheLimit = 1 << 16;

  Mapper(const Palette6& palette, int count) : count_(count), palette_(palette) {
    for (int i = 0; i < count; ++i) {
      for (int c = 0; c < 3; ++c) shown_[3 * i + c] = To8Bit(palette[3 * i + c]);
    }
  }

  std::uint8_t Nearest(int r, int g, int b) {
    const std::uint32_t rgb = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
    if (cache_.size() >= kCacheLimit) cache_.Clear();
    bool inserted = false;
    std::uint32_t& slot = cache_.Find(rgb, inserted);
    if (!inserted) return static_cast<std::uint8_t>(slot);
    const int best = NearestEntry(shown_, count_, r, g, b);
    slot = static_cast<std::uint32_t>(best);
    return static_cast<std::uint8_t>(best);
  }
  const int* Shown(int index) const { return &shown_[3 * index]; }
  // Whether entry `index` holds the colour r, g, b in 6 bits: the colour was in the palette.
  bool Holds(int index, int r, int g, int b) const {
    const std::uint8_t* entry = &palette_[3 * index];
    return Is6BitOf(entry[0], r) && Is6BitOf(entry[1], g) && Is6BitOf(entry[2], b);
  }

 private:
  static bool Is6BitOf(std::uint8_t v, int c) {
    return v == (c >> 2) || v == Nearest6BitTable()[static_cast<std::size_t>(c)];
  }

  int count_;
  Palette6 palette_;
  std::array<int, kPaletteBytes> shown_{};
  ColourTable cache_;
};

namespace {

// Counts a pixel whose alpha is neither 0 nor 255: it becomes wholly transparent or opaque.
void CountPartialAlpha(std::uint8_t alpha, MapCounts& counts) {
  if (alpha == 0 || alpha == 255) return;
  if (alpha < kOpaqueAlpha) {
    ++counts.made_transparent;
  } else {
    ++counts.made_opaque;
  }
}

MapCounts MapPlain(const RgbaView& frame, Mapper& mapper, std::uint8_t* out) {
  MapCounts counts;
  const std::size_t count = std::size_t(frame.width) * std::size_t(frame.height);
  const std::uint8_t* p = frame.rgba;
  // Sprite art comes in runs of one colour: a run repeats the answer for its first pixel.
  std::uint32_t last = 0xFFFFFFFFu;
  std::uint8_t last_index = 0;
  bool last_exact = true;
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    std::uint32_t rgba;
    std::memcpy(&rgba, p, 4);
    if (rgba != last) {
      last = rgba;
      if (p[3] < kOpaqueAlpha) {
        last_index = 0;
        last_exact = true;
      } else {
        last_index = mapper.Nearest(p[0], p[1], p[2]);
        last_exact = mapper.Holds(last_index, p[0], p[1], p[2]);
      }
    }
    out[i] = last_index;
    if (!last_exact) ++counts.inexact;
    CountPartialAlpha(p[3], counts);
  }
  return counts;
}

// Floyd-Steinberg in serpentine order; errors in sixteenths, kept per row for the next one.
MapCounts MapDithered(const RgbaView& frame, Mapper& mapper, std::uint8_t* out) {
  MapCounts counts;
  const std::size_t width = std::size_t(frame.width);
  std::vector<int> current((width + 2) * 3, 0), next((width + 2) * 3, 0);
  for (std::int32_t y = 0; y < frame.height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    const bool leftwards = (y & 1) != 0;
    for (std::size_t step = 0; step < width; ++step) {
      const std::size_t x = leftwards ? width - 1 - step : step;
      const std::uint8_t* p = frame.rgba + (std::size_t(y) * width + x) * 4;
      std::uint8_t& index = out[std::size_t(y) * width + x];
      CountPartialAlpha(p[3], counts);
      if (p[3] < kOpaqueAlpha) {
        index = 0;
        continue;
      }
      int* error = &current[(x + 1) * 3];
      int wanted[3];
      for (int c = 0; c < 3; ++c) {
        wanted[c] = std::clamp(p[c] + (error[c] + (error[c] >= 0 ? 8 : -8)) / 16, 0, 255);
      }
      index = mapper.Nearest(wanted[0], wanted[1], wanted[2]);
      if (!mapper.Holds(index, p[0], p[1], p[2])) ++counts.inexact;
      const int* shown = mapper.Shown(index);
      const std::ptrdiff_t ahead = leftwards ? -3 : 3;
      for (int c = 0; c < 3; ++c) {
        const int e = wanted[c] - shown[c];
        int* here = &current[(x + 1) * 3 + c];
        int* below = &next[(x + 1) * 3 + c];
        here[ahead] += e * 7;
        below[-ahead] += e * 3;
        below[0] += e * 5;
        below[ahead] += e;
      }
    }
    std::swap(current, next);
  }
  return counts;
}

// Maps the frames on all cores, each thread with its own copy of the mapper (its cache).
bool MapAll(const std::vector<RgbaView>& frames, const Mapper& mapper, bool dither,
            std::vector<std::vector<std::uint8_t>>& indices, std::string& error) {
  try {
    indices.assign(frames.size(), {});
    for (std::size_t i = 0; i < frames.size(); ++i) {
      indices[i].resize(std::size_t(frames[i].width) * std::size_t(frames[i].height));
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory while mapping the frames";
    return false;
  }
  // Threads pay off only for work of some size.
  constexpr std::size_t kPixelsPerThread = 1 << 18;
  std::size_t pixels = 0;
  for (const auto& frame_indices : indices) pixels += frame_indices.size();
  const std::size_t threads =
      std::min({frames.size(), static_cast<std::size_t>(qrv::WorkerThreads(0)),
                pixels / kPixelsPerThread + 1});
  std::vector<std::optional<Mapper>> own(std::max<std::size_t>(threads, 1));
  std::atomic<bool> failed{false};
  {
    qrv::OrderedWork<std::size_t> work(
        static_cast<int>(threads), [&](std::size_t& i, std::size_t worker) {
          try {
            if (!own[worker]) own[worker].emplace(mapper);
            if (dither) {
              MapDithered(frames[i], *own[worker], indices[i].data());
            } else {
              MapPlain(frames[i], *own[worker], indices[i].data());
            }
          } catch (const std::bad_alloc&) {
            failed = true;
          }
        });
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!indices[i].empty()) work.Push(std::make_unique<std::size_t>(i));
    }
  }  // every frame pushed is mapped before the workers end
  if (failed) {
    error = "out of memory while mapping the frames";
    return false;
  }
  return true;
}

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

std::uint32_t AddCounts(std::uint32_t a, std::uint32_t b) {
  return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b;
}

// Past this many distinct colours a histogram counts colours as the palette can show them, 6
// bits a component (at most 2^18 of them): noise-like frames of millions of colours then cost a
// few tens of MB to count and seconds to quantise, not a GB and minutes, and art of fewer colours
// is counted exactly as before.
constexpr std::size_t kExactColourLimit = std::size_t{1} << 20;

// A colour as the 6-bit palette entry nearest to it shows it.
std::uint32_t FoldRgb(std::uint32_t rgb) {
  static const std::array<std::uint8_t, 256> shown = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = To8Bit(Nearest6Bit(static_cast<std::uint8_t>(c)));
    return table;
  }();
  return (std::uint32_t{shown[(rgb >> 16) & 0xFF]} << 16) |
         (std::uint32_t{shown[(rgb >> 8) & 0xFF]} << 8) | shown[rgb & 0xFF];
}

// Counts every colour of `histogram` as the palette can show it from now on.
void Fold(ColourTable& histogram, bool& folded) {
  ColourTable shown;
  histogram.ForEach([&](std::uint32_t colour, std::uint32_t count) {
    bool added = false;
    std::uint32_t& at = shown.Find(FoldRgb(colour), added);
    at = AddCounts(at, count);
  });
  histogram = std::move(shown);
  folded = true;
}

// Counts `n` more of `rgb`, folded when the histogram is; folds the histogram when it grows past
// the limit of exact colours.
void CountColour(ColourTable& histogram, bool& folded, std::uint32_t rgb, std::uint32_t n) {
  bool inserted = false;
  std::uint32_t& slot = histogram.Find(folded ? FoldRgb(rgb) : rgb, inserted);
  slot = AddCounts(slot, n);
  if (inserted && !folded && histogram.size() > kExactColourLimit) Fold(histogram, folded);
}

// Counts the opaque colours of a frame.
void CountColours(const RgbaView& frame, ColourTable& histogram, bool& folded) {
  const std::size_t count = std::size_t(frame.width) * std::size_t(frame.height);
  const std::uint8_t* p = frame.rgba;
  std::size_t i = 0;
  while (i < count) {
    if (p[4 * i + 3] < kOpaqueAlpha) {
      ++i;
      continue;
    }
    // Sprite art comes in runs of one colour: each run is counted at once.
    const std::uint32_t rgb = PackRgb(p + 4 * i);
    std::uint32_t run = 1;
    while (i + run < count && run < 0xFFFFFFFFu && p[4 * (i + run) + 3] >= kOpaqueAlpha &&
           PackRgb(p + 4 * (i + run)) == rgb) {
      ++run;
    }
    CountColour(histogram, folded, rgb, run);
    i += run;
  }
}

// The quantiser works in 8 bits a component; the palette keeps 6. A few rounds of k-means over
// the histogram, each centre rounded to the nearest colour a 6-bit palette can show, let the
// entries settle where the rounded colours serve the pixels best.
void Refine(const std::vector<liq_histogram_entry>& entries, Palette6& palette, int count) {
  constexpr int kRounds = 8;
  // Each round visits every distinct colour once per entry; keep that bounded.
  constexpr double kWorkLimit = 4e8;
  if (count < 2 || double(entries.size()) * count * kRounds > kWorkLimit) return;
  for (int round = 0; round < kRounds; ++round) {
    std::array<double, 3 * kPaletteEntries> sums{};
    std::array<double, kPaletteEntries> weights{};
    std::array<int, kPaletteBytes> shown{};
    for (int i = 0; i < 3 * count; ++i) shown[i] = To8Bit(palette[i]);
    for (const liq_histogram_entry& entry : entries) {
      const int r = entry.color.r, g = entry.color.g, b = entry.color.b;
      const int best = NearestEntry(shown, count, r, g, b);
      const double weight = entry.count;
      sums[3 * best] += weight * r;
      sums[3 * best + 1] += weight * g;
      sums[3 * best + 2] += weight * b;
      weights[best] += weight;
    }
    bool moved = false;
    for (int i = 1; i < count; ++i) {
      if (weights[i] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        const auto mean = static_cast<std::uint8_t>(std::lround(sums[3 * i + c] / weights[i]));
        const std::uint8_t v = Nearest6Bit(mean);
        moved = moved || v != palette[3 * i + c];
        palette[3 * i + c] = v;
      }
    }
    if (!moved) break;
  }
}

}  // namespace

std::uint8_t Nearest6Bit(std::uint8_t c) {
  int best = 0;
  for (int v = 1; v < 64; ++v) {
    const int shown = (v << 2) | (v >> 4);
    const int best_shown = (best << 2) | (best >> 4);
    if (std::abs(shown - c) < std::abs(best_shown - c)) best = v;
  }
  return static_cast<std::uint8_t>(best);
}

ColourCounts::ColourCounts() : table_(std::make_unique<ColourTable>()) {}
ColourCounts::~ColourCounts() = default;
ColourCounts::ColourCounts(ColourCounts&&) noexcept = default;
ColourCounts& ColourCounts::operator=(ColourCounts&&) noexcept = default;

void ColourCounts::Add(const RgbaView& frame) {
  CountColours(frame, *table_, folded_);
}

void ColourCounts::Merge(const ColourCounts& other) {
  // Counts folded anywhere fold everything, so that what is counted does not depend on how the
  // frames were shared out among the counts merged: the result is folded exactly when the
  // colours of all of them are more than the exact limit. Folding is idempotent: a folded
  // colour folds to itself.
  if (other.folded_ && !folded_) Fold(*table_, folded_);
  other.table_->ForEach(
      [&](std::uint32_t rgb, std::uint32_t count) { CountColour(*table_, folded_, rgb, count); });
}

bool ChoosePalette(const ColourCounts& counts, Palette6& palette, int& count, std::string& error) {
  palette.fill(0);
  count = 1;  // entry 0 is transparency
  const ColourTable& histogram = counts.table();
  std::vector<liq_histogram_entry> entries;
  try {
    entries.reserve(histogram.size());
  } catch (const std::bad_alloc&) {
    error = "out of memory while counting colours";
    return false;
  }
  histogram.ForEach([&](std::uint32_t rgb, std::uint32_t n) {
    liq_histogram_entry entry;
    entry.color.r = static_cast<unsigned char>(rgb >> 16);
    entry.color.g = static_cast<unsigned char>(rgb >> 8);
    entry.color.b = static_cast<unsigned char>(rgb);
    entry.color.a = 255;
    entry.count = n;
    entries.push_back(entry);
  });
  if (entries.empty()) return true;
  // The table's order is the order its colours arrived in, which differs with the threads that
  // counted them; the quantiser gets them in one order, so that its palette is always the same.
  std::sort(entries.begin(), entries.end(),
            [](const liq_histogram_entry& a, const liq_histogram_entry& b) {
              return std::tie(a.color.r, a.color.g, a.color.b) <
                     std::tie(b.color.r, b.color.g, b.color.b);
            });
  std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
  if (!attr) {
    error = "out of memory for the quantiser";
    return false;
  }
  liq_set_max_colors(attr.get(), kPaletteEntries - 1);
  std::unique_ptr<liq_histogram, LiqDeleter> liq_hist(liq_histogram_create(attr.get()));
  if (!liq_hist) {
    error = "out of memory for the quantiser";
    return false;
  }
  // The library takes at most INT_MAX entries a call.
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < entries.size(); at += kChunk) {
    const int n = static_cast<int>(std::min(kChunk, entries.size() - at));
    if (liq_histogram_add_colors(liq_hist.get(), attr.get(), &entries[at], n, 0) != LIQ_OK) {
      error = "the quantiser refused the colours";
      return false;
    }
  }
  liq_result* raw_result = nullptr;
  if (liq_histogram_quantize(liq_hist.get(), attr.get(), &raw_result) != LIQ_OK || !raw_result) {
    error = "the quantiser found no palette";
    return false;
  }
  std::unique_ptr<liq_result, LiqDeleter> result(raw_result);
  const liq_palette* chosen = liq_get_palette(result.get());
  for (unsigned i = 0; i < chosen->count && count < kPaletteEntries; ++i, ++count) {
    palette[3 * count] = Nearest6Bit(chosen->entries[i].r);
    palette[3 * count + 1] = Nearest6Bit(chosen->entries[i].g);
    palette[3 * count + 2] = Nearest6Bit(chosen->entries[i].b);
  }
  Refine(entries, palette, count);
  return true;
}

PaletteMapper::PaletteMapper(const Palette6& palette, int count)
    : mapper_(std::make_unique<Mapper>(palette, count)) {}
PaletteMapper::~PaletteMapper() = default;
PaletteMapper::PaletteMapper(const PaletteMapper& other)
    : mapper_(std::make_unique<Mapper>(*other.mapper_)) {}
PaletteMapper::PaletteMapper(PaletteMapper&&) noexcept = default;
PaletteMapper& PaletteMapper::operator=(PaletteMapper&&) noexcept = default;

MapCounts PaletteMapper::Map(const RgbaView& frame, bool dither, std::uint8_t* out) {
  return dither ? MapDithered(frame, *mapper_, out) : MapPlain(frame, *mapper_, out);
}

bool QuantiseFrames(const std::vector<RgbaView>& frames, bool dither, Palette6& palette,
                    std::vector<std::vector<std::uint8_t>>& indices, std::string& error) {
  ColourCounts counts;
  try {
    for (const RgbaView& frame : frames) counts.Add(frame);
  } catch (const std::bad_alloc&) {
    error = "out of memory while counting colours";
    return false;
  }
  int count = 1;
  if (!ChoosePalette(counts, palette, count, error)) return false;
  Mapper mapper(palette, count);
  return MapAll(frames, mapper, dither, indices, error);
}

bool MapFramesToPalette(const std::vector<RgbaView>& frames, const PaletteColours& colours,
                        bool dither, std::vector<std::vector<std::uint8_t>>& indices,
                        std::string& error) {
  if (colours.count < 2) {
    error = "the palette has no colour besides entry 0, which is kept for transparency";
    return false;
  }
  Mapper mapper(colours.palette, colours.count);
  return MapAll(frames, mapper, dither, indices, error);
}

bool MapIndexedToPalette(std::uint8_t* pixels, std::size_t count, const Palette6& from,
                         const PaletteColours& to, std::int64_t& inexact, std::string& error) {
  inexact = 0;
  if (to.count < 2) {
    error = "the palette has no colour besides entry 0, which is kept for transparency";
    return false;
  }
  auto same = [&](int i, int j) { return std::memcmp(&from[3 * i], &to.palette[3 * j], 3) == 0; };
  // One answer for each of the 256 indices, so the pixels cost a table look-up each.
  std::array<std::uint8_t, kPaletteEntries> map{};
  std::array<bool, kPaletteEntries> exact{};
  exact[0] = true;
  Mapper mapper(to.palette, to.count);
  for (int i = 1; i < kPaletteEntries; ++i) {
    int found = i < to.count && same(i, i) ? i : 0;
    for (int j = 1; found == 0 && j < to.count; ++j) {
      if (same(i, j)) found = j;
    }
    exact[i] = found != 0;
    map[i] = found != 0 ? static_cast<std::uint8_t>(found)
                        : mapper.Nearest(To8Bit(from[3 * i]), To8Bit(from[3 * i + 1]),
                                         To8Bit(from[3 * i + 2]));
  }
  for (std::size_t p = 0; p < count; ++p) {
    if (!exact[pixels[p]]) ++inexact;
    pixels[p] = map[pixels[p]];
  }
  return true;
}

}  // namespace qrv::formats
