// Mapping true-colour frames to 8-bit palette indices. Index 0 stays free for transparency:
// a pixel whose alpha is below 128 becomes 0, every other pixel one of the entries 1..255.
// Either all frames of a call share one palette of at most 255 colours chosen for them
// together (libimagequant picks it from the histogram of every frame's opaque pixels), or
// they are mapped to a palette given by the user. Each pixel takes the nearest colour as it
// will be shown (6-bit components v shown as (v << 2) | (v >> 4)); with dithering the error
// is spread Floyd-Steinberg fashion, never into or out of transparent pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/palette_file.h"
#include "formats/picture.h"

namespace qrv::formats {

struct RgbaView {
  const std::uint8_t* rgba = nullptr;  // width x height x 4 bytes
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class ColourTable;
class Mapper;

// The opaque colours of frames and how often each occurs, counted a frame at a time, so that
// one palette can be chosen for frames that are never all in memory at once.
class ColourCounts {
 public:
  ColourCounts();
  ~ColourCounts();
  ColourCounts(ColourCounts&&) noexcept;
  ColourCounts& operator=(ColourCounts&&) noexcept;
  // Both may throw std::bad_alloc.
  void Add(const RgbaView& frame);
  void Merge(const ColourCounts& other);
  const ColourTable& table() const { return *table_; }

 private:
  std::unique_ptr<ColourTable> table_;
  // Past a million distinct colours, colours are counted as the palette can show them.
  bool folded_ = false;
};

// Chooses the palette for the colours counted: entry 0 is 0,0,0 and only marks transparency,
// the colours are entries 1..count-1 (count is 1 when nothing opaque was counted). False with
// a reason when the quantiser fails.
bool ChoosePalette(const ColourCounts& counts, Palette6& palette, int& count, std::string& error);

// What mapping a frame could not keep as it was.
struct MapCounts {
  std::int64_t inexact = 0;           // opaque pixels whose colour no entry holds in 6 bits
  std::int64_t made_transparent = 0;  // alpha 1..127: index 0
  std::int64_t made_opaque = 0;       // alpha 128..254: an opaque entry
};

// Maps frames to the entries 1..count-1 of a palette, one frame at a time; it remembers the
// nearest entry of the colours it has seen, so each thread takes a copy of its own.
class PaletteMapper {
 public:
  PaletteMapper(const Palette6& palette, int count);
  ~PaletteMapper();
  PaletteMapper(const PaletteMapper& other);
  PaletteMapper(PaletteMapper&&) noexcept;
  PaletteMapper& operator=(PaletteMapper&&) noexcept;
  // Writes width x height indices to `out`, and counts what was not kept. May throw
  // std::bad_alloc.
  MapCounts Map(const RgbaView& frame, bool dither, std::uint8_t* out);

 private:
  std::unique_ptr<Mapper> mapper_;
};

// Chooses one palette for all `frames` together and maps every frame to it. `indices[i]`
// receives width x height bytes for frame i. Entry 0 of `palette` is 0,0,0 and only marks
// transparency. False with a reason when the quantiser fails.
bool QuantiseFrames(const std::vector<RgbaView>& frames, bool dither, Palette6& palette,
                    std::vector<std::vector<std::uint8_t>>& indices, std::string& error);

// Maps every frame to the entries 1..count-1 of `colours` (entry 0 is transparency). False
// when the palette has no entry besides 0.
bool MapFramesToPalette(const std::vector<RgbaView>& frames, const PaletteColours& colours,
                        bool dither, std::vector<std::vector<std::uint8_t>>& indices,
                        std::string& error);

// Maps an indexed frame, `count` palette indices at `pixels` whose colours are `from`, to the
// palette `to`, in place. Index 0 stays 0 (transparency). Every other index keeps its value
// where `to` holds the same colour there (a frame already in the palette keeps its bytes),
// else takes the first of the entries 1..count-1 with that colour, else the nearest one as
// shown. `inexact` receives the number of pixels whose colour was not in `to`. False when the
// palette has no entry besides 0.
bool MapIndexedToPalette(std::uint8_t* pixels, std::size_t count, const Palette6& from,
                         const PaletteColours& to, std::int64_t& inexact, std::string& error);

// The 6-bit component whose shown value (v << 2) | (v >> 4) is nearest to the 8-bit `c`.
std::uint8_t Nearest6Bit(std::uint8_t c);

}  // namespace qrv::formats
