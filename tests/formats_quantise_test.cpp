// Quantising true-colour frames: index 0 only for transparency, one palette for all frames,
// colours that fit a palette kept exactly, nearest colours to a given palette, dithering.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/quantise.h"
#include "support/allocation_counter.h"

using namespace qrv;

namespace {

using qrv::formats::Palette6;
using qrv::formats::RgbaView;
using Bytes = std::vector<std::uint8_t>;

struct Frame {
  int width = 0, height = 0;
  Bytes rgba;
  RgbaView View() const { return {rgba.data(), width, height}; }
};

// A frame whose pixel (x, y) is colour(x, y) (r, g, b, a).
template <typename Colour>
Frame MakeFrame(int width, int height, Colour colour) {
  Frame frame{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 4> c = colour(x, y);
      frame.rgba.insert(frame.rgba.end(), c.begin(), c.end());
    }
  }
  return frame;
}

std::array<std::uint8_t, 3> Shown(const Palette6& palette, int index) {
  return {qrv::formats::To8Bit(palette[3 * index]), qrv::formats::To8Bit(palette[3 * index + 1]),
          qrv::formats::To8Bit(palette[3 * index + 2])};
}

// Colours whose components are 6-bit values shown as 8-bit: a palette holds them exactly.
std::uint8_t Exact(int v6) {
  return qrv::formats::To8Bit(static_cast<std::uint8_t>(v6 & 63));
}

TEST(QuantiseTest, NearestSixBitComponentReadsBackEveryShownValue) {
  for (int v = 0; v < 64; ++v) {
    EXPECT_EQ(v, qrv::formats::Nearest6Bit(qrv::formats::To8Bit(static_cast<std::uint8_t>(v))));
  }
  for (int c = 0; c < 256; ++c) {
    const int shown = qrv::formats::To8Bit(qrv::formats::Nearest6Bit(static_cast<std::uint8_t>(c)));
    for (int v = 0; v < 64; ++v) {
      ASSERT_LE(std::abs(shown - c), std::abs(qrv::formats::To8Bit(std::uint8_t(v)) - c)) << c;
    }
  }
}

TEST(QuantiseTest, FewColoursAcrossFramesComeBackExactlyWithOnePalette) {
  // 3 frames, 200 distinct colours between them, shared in part; transparency where alpha < 128.
  auto colour_of = [](int k) {
    return std::array<std::uint8_t, 4>{Exact(k * 7), Exact(k * 3 + 1), Exact(k / 4), 255};
  };
  const std::vector<Frame> frames = {
      MakeFrame(17, 9,
                [&](int x, int y) {
                  auto c = colour_of((x + y * 17) % 120);
                  if (x == 0) c[3] = 127;  // transparent
                  return c;
                }),
      MakeFrame(5, 31, [&](int x, int y) { return colour_of(80 + (x * 31 + y) % 120); }),
      MakeFrame(1, 1, [&](int, int) { return colour_of(3); }),
  };
  std::vector<RgbaView> views;
  for (const Frame& f : frames) views.push_back(f.View());
  Palette6 palette{};
  std::vector<Bytes> indices;
  std::string error;
  ASSERT_TRUE(qrv::formats::QuantiseFrames(views, false, palette, indices, error)) << error;
  ASSERT_EQ(frames.size(), indices.size());
  EXPECT_EQ(0, palette[0] | palette[1] | palette[2]);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    ASSERT_EQ(std::size_t(frames[f].width * frames[f].height), indices[f].size());
    for (std::size_t i = 0; i < indices[f].size(); ++i) {
      const std::uint8_t* p = &frames[f].rgba[4 * i];
      if (p[3] < 128) {
        ASSERT_EQ(0, indices[f][i]) << f << ":" << i;
        continue;
      }
      ASSERT_NE(0, indices[f][i]) << f << ":" << i;
      const auto shown = Shown(palette, indices[f][i]);
      ASSERT_EQ(p[0], shown[0]) << f << ":" << i;
      ASSERT_EQ(p[1], shown[1]) << f << ":" << i;
      ASSERT_EQ(p[2], shown[2]) << f << ":" << i;
    }
  }
}

TEST(QuantiseTest, ManyColoursGetAtMost255EntriesAndSmallError) {
  // A smooth gradient of thousands of colours, in two frames of different sizes.
  auto gradient = [](int x, int y) {
    return std::array<std::uint8_t, 4>{std::uint8_t(x * 2), std::uint8_t(y * 3),
                                       std::uint8_t((x + y) / 2), 255};
  };
  const Frame a = MakeFrame(128, 80, gradient), b = MakeFrame(37, 85, gradient);
  for (bool dither : {false, true}) {
    SCOPED_TRACE(dither ? "dithered" : "plain");
    Palette6 palette{};
    std::vector<Bytes> indices;
    std::string error;
    ASSERT_TRUE(qrv::formats::QuantiseFrames({a.View(), b.View()}, dither, palette, indices, error))
        << error;
    std::set<int> used;
    double total_error = 0;
    for (std::size_t i = 0; i < indices[0].size(); ++i) {
      ASSERT_NE(0, indices[0][i]);
      used.insert(indices[0][i]);
      const auto shown = Shown(palette, indices[0][i]);
      for (int c = 0; c < 3; ++c) total_error += std::abs(shown[c] - a.rgba[4 * i + c]);
    }
    EXPECT_GT(used.size(), 100u);  // the palette is used, not one colour
    // A mean error of a few levels a channel: far from the 64 of an unrelated colour.
    EXPECT_LT(total_error / (3.0 * indices[0].size()), dither ? 8.0 : 4.0);
  }
}

TEST(QuantiseTest, MillionsOfColoursAreCountedAsThePaletteShowsThem) {
  // 8 M pixels, each of its own colour: counted exactly, the histogram alone would take a few
  // hundred MB; past a million colours it counts them at the palette's 6 bits a component.
  Frame noise{4096, 2048, {}};
  noise.rgba.resize(std::size_t{4} * noise.width * noise.height);
  for (std::uint32_t i = 0; i < std::uint32_t(noise.width * noise.height); ++i) {
    const std::uint32_t rgb = (i * 2654435761u) & 0xFFFFFF;  // odd factor: all distinct
    noise.rgba[4 * i] = std::uint8_t(rgb >> 16);
    noise.rgba[4 * i + 1] = std::uint8_t(rgb >> 8);
    noise.rgba[4 * i + 2] = std::uint8_t(rgb);
    noise.rgba[4 * i + 3] = 255;
  }
  qrv::formats::ColourCounts counts, merged;
  const std::int64_t peak = allocation_counter::PeakDuring([&] {
    counts.Add(noise.View());
    merged.Merge(counts);
    merged.Merge(counts);
  });
  EXPECT_LT(peak, std::int64_t{64} << 20);
  Palette6 palette{};
  int count = 0;
  std::string error;
  ASSERT_TRUE(qrv::formats::ChoosePalette(merged, palette, count, error)) << error;
  EXPECT_EQ(256, count);
  std::set<std::array<std::uint8_t, 3>> entries;
  for (int i = 1; i < count; ++i) entries.insert(Shown(palette, i));
  EXPECT_EQ(255u, entries.size());  // spread over the colours, not piled on a few
}

// Threads count the frames they read, each into counts of its own, and the counts are merged:
// however the frames are shared out and in whatever order they arrive, the palette is the same.
// Among the frames, one of more colours than are counted exactly, which folds the counts it is
// in, and others of colours past 6 bits that fold only when they meet it.
TEST(QuantiseTest, CountsMergedInAnyOrderChooseTheSamePalette) {
  std::vector<Frame> frames;
  std::uint32_t seed = 7;
  auto noise = [&](int width, int height) {
    return MakeFrame(width, height, [&](int, int) {
      seed = seed * 1664525u + 1013904223u;
      return std::array<std::uint8_t, 4>{std::uint8_t(seed >> 24), std::uint8_t(seed >> 16),
                                         std::uint8_t(seed >> 8), 255};
    });
  };
  frames.push_back(noise(1200, 1000));  // over a million colours
  for (int i = 0; i < 6; ++i) frames.push_back(noise(300, 200));
  auto palette_of = [&](const std::vector<std::vector<int>>& shares, bool backwards) {
    std::vector<qrv::formats::ColourCounts> counts(shares.size());
    for (std::size_t t = 0; t < shares.size(); ++t) {
      for (int f : shares[t]) counts[t].Add(frames[std::size_t(f)].View());
    }
    qrv::formats::ColourCounts all;
    for (std::size_t t = 0; t < counts.size(); ++t) {
      all.Merge(counts[backwards ? counts.size() - 1 - t : t]);
    }
    Palette6 palette{};
    int count = 0;
    std::string error;
    EXPECT_TRUE(qrv::formats::ChoosePalette(all, palette, count, error)) << error;
    return std::make_pair(palette, count);
  };
  const auto one = palette_of({{0, 1, 2, 3, 4, 5, 6}}, false);
  EXPECT_EQ(256, one.second);
  const struct {
    std::vector<std::vector<int>> shares;  // the frames each count takes, in order
    bool backwards;                        // the counts merged from the last
  } cases[] = {
      {{{6, 5, 4, 3, 2, 1, 0}}, false},
      {{{1, 2, 3}, {0}, {4, 5, 6}}, false},
      {{{0, 6}, {2, 4}, {5, 1, 3}}, true},
  };
  for (const auto& c : cases) EXPECT_TRUE(one == palette_of(c.shares, c.backwards));
}

TEST(QuantiseTest, FramesWithNothingOpaqueAreAllZero) {
  const Frame clear = MakeFrame(4, 4, [](int x, int) {
    return std::array<std::uint8_t, 4>{200, 10, std::uint8_t(x), 0};
  });
  Palette6 palette{};
  std::vector<Bytes> indices;
  std::string error;
  ASSERT_TRUE(qrv::formats::QuantiseFrames({clear.View()}, true, palette, indices, error)) << error;
  EXPECT_EQ(Bytes(16, 0), indices[0]);
}

qrv::formats::PaletteColours GivenPalette(std::vector<std::array<int, 3>> entries8) {
  qrv::formats::PaletteColours colours;
  for (const auto& e : entries8) {
    for (int c = 0; c < 3; ++c) {
      colours.palette[3 * colours.count + c] = qrv::formats::Nearest6Bit(std::uint8_t(e[c]));
    }
    ++colours.count;
  }
  return colours;
}

// Mapping counts what it could not keep: opaque pixels whose colour no entry holds in 6 bits,
// and pixels neither transparent nor opaque, by which way they went.
TEST(QuantiseTest, MappingCountsInexactAndPartlyTransparentPixels) {
  const auto colours = GivenPalette({{0, 0, 0}, {255, 0, 255}, {0, 0, 255}});
  const std::array<std::uint8_t, 4> pixels[] = {
      {255, 0, 255, 255},  // held
      {253, 1, 254, 255},  // held: each component's 6-bit value (c >> 2) is the entry's
      {252, 0, 252, 255},  // held
      {195, 0, 190, 255},  // not held
      {0, 0, 255, 1},      // made transparent
      {0, 0, 255, 127},    // made transparent
      {0, 0, 255, 128},    // made opaque, held
      {10, 0, 250, 254},   // made opaque, not held
      {40, 40, 40, 0},     // transparent
  };
  Frame frame{int(std::size(pixels)), 1, {}};
  for (const auto& p : pixels) frame.rgba.insert(frame.rgba.end(), p.begin(), p.end());
  for (bool dither : {false, true}) {
    SCOPED_TRACE(dither);
    qrv::formats::PaletteMapper mapper(colours.palette, colours.count);
    Bytes out(std::size(pixels));
    const qrv::formats::MapCounts counts = mapper.Map(frame.View(), dither, out.data());
    EXPECT_EQ(2, counts.inexact);
    EXPECT_EQ(2, counts.made_transparent);
    EXPECT_EQ(2, counts.made_opaque);
  }
}

TEST(QuantiseTest, GivenPaletteTakesTheNearestEntryButNeverZero) {
  // Entry 0 is black and exact for black pixels; they still take entry 1, the nearest other.
  const auto colours =
      GivenPalette({{0, 0, 0}, {16, 16, 16}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}});
  const struct {
    std::array<std::uint8_t, 4> pixel;
    int index;
  } cases[] = {
      {{0, 0, 0, 255}, 1},     {{10, 10, 10, 200}, 1},    {{250, 20, 10, 255}, 2},
      {{20, 30, 240, 128}, 3}, {{200, 200, 200, 255}, 4}, {{255, 0, 0, 127}, 0},
      {{255, 255, 255, 0}, 0},
  };
  Frame frame{int(std::size(cases)), 1, {}};
  for (const auto& c : cases) frame.rgba.insert(frame.rgba.end(), c.pixel.begin(), c.pixel.end());
  for (bool dither : {false, true}) {
    std::vector<Bytes> indices;
    std::string error;
    ASSERT_TRUE(qrv::formats::MapFramesToPalette({frame.View()}, colours, dither, indices, error));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // One row, rightwards: with dithering the first pixel carries no error yet.
      if (!dither || i == 0) {
        EXPECT_EQ(cases[i].index, indices[0][i]) << i;
      }
      if (cases[i].index == 0) {
        EXPECT_EQ(0, indices[0][i]) << i;
      } else {
        EXPECT_NE(0, indices[0][i]) << i;
      }
    }
  }
  std::vector<Bytes> indices;
  std::string error;
  EXPECT_FALSE(qrv::formats::MapFramesToPalette({frame.View()}, GivenPalette({{1, 2, 3}}), false,
                                                indices, error));
  EXPECT_NE(std::string::npos, error.find("besides entry 0")) << error;
}

TEST(QuantiseTest, DitheringMixesNeighboursOnlyWhenAskedAndNotAcrossTransparency) {
  // Grey 128 between black and white: plain mapping gives one entry everywhere; dithering mixes
  // about half and half, so the mean comes near 128.
  const auto colours = GivenPalette({{0, 0, 0}, {0, 0, 0}, {255, 255, 255}});
  const Frame grey = MakeFrame(32, 32, [](int x, int) {
    return std::array<std::uint8_t, 4>{128, 128, 128, std::uint8_t(x == 16 ? 0 : 255)};
  });
  std::map<bool, std::map<int, int>> counts;
  for (bool dither : {false, true}) {
    std::vector<Bytes> indices;
    std::string error;
    ASSERT_TRUE(qrv::formats::MapFramesToPalette({grey.View()}, colours, dither, indices, error));
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const int index = indices[0][y * 32 + x];
        if (x == 16) {
          ASSERT_EQ(0, index);  // transparent column
        } else {
          ++counts[dither][index];
        }
      }
    }
  }
  EXPECT_EQ(1u, counts[false].size());
  ASSERT_EQ(2u, counts[true].size());
  const double white_share = counts[true][2] / double(32 * 31);
  EXPECT_NEAR(128.0 / 255.0, white_share, 0.05);
}

}  // namespace

TEST(QuantiseTest, IndexedFramesTakeTheEntryOfTheirColourElseTheNearest) {
  // The target: entry 0 a dark blue (transparency), 1 and 4 both red, 2 green, 3 blue.
  qrv::formats::PaletteColours to;
  to.count = 5;
  const std::uint8_t target[5][3] = {{0, 0, 50}, {63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {63, 0, 0}};
  for (int i = 0; i < 5; ++i) std::copy(target[i], target[i] + 3, &to.palette[3 * i]);
  // The frame's own palette: 1 red, 2 the blue, 3 a dark green no entry holds, 4 red again,
  // 5 the green, 6 the dark blue that only the target's entry 0 holds.
  Palette6 from{};
  const std::uint8_t own[7][3] = {{1, 2, 3},  {63, 0, 0}, {0, 0, 63}, {0, 20, 0},
                                  {63, 0, 0}, {0, 63, 0}, {0, 0, 50}};
  for (int i = 0; i < 7; ++i) std::copy(own[i], own[i] + 3, &from[3 * i]);
  const struct {
    std::uint8_t in, out;
    bool exact;
  } cases[] = {
      {0, 0, true},                  // transparency stays
      {1, 1, true},                  // the same colour at the same index keeps the index
      {4, 4, true},                  // ... also where an earlier entry has that colour too
      {2, 3, true},                  // a colour at another index takes that index
      {5, 2, true},  {3, 2, false},  // a colour the palette lacks takes the nearest shown entry
      {6, 3, false},                 // entry 0 is no colour to map to: the nearest of 1..4
  };
  std::vector<std::uint8_t> expected;
  Bytes pixels;
  std::int64_t inexact_expected = 0;
  for (const auto& c : cases) {
    pixels.push_back(c.in);
    expected.push_back(c.out);
    inexact_expected += c.exact ? 0 : 1;
  }
  std::int64_t inexact = -1;
  std::string error;
  ASSERT_TRUE(
      qrv::formats::MapIndexedToPalette(pixels.data(), pixels.size(), from, to, inexact, error))
      << error;
  EXPECT_EQ(expected, pixels);
  EXPECT_EQ(inexact_expected, inexact);

  // A palette of entry 0 alone has nothing to map to.
  to.count = 1;
  EXPECT_FALSE(
      qrv::formats::MapIndexedToPalette(pixels.data(), pixels.size(), from, to, inexact, error));
  EXPECT_NE("", error);
}
