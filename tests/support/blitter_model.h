// A per-pixel model of the image blitters, written from their rules: the screen writes each
// member makes, in its walk order (the last write to an element wins), cut only at the screen
// storage. The blitter tests, the frame drawing tests and the fuzz targets all compare the
// blitters with it. It uses the library's headers alone, so the fuzz build compiles it too.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.h"

namespace blitter_model {
using namespace qrv;

struct ScreenWrite {
  std::int64_t index;  // element relative to Screen: y * kScreenPitch + x
  std::uint16_t value;
};

enum class Placing { kWhole, kClipped, kScaled, kAtOrigin };

struct Member {
  const char* name;
  Placing placing;
  bool skips_zero;
  bool dimmed;
};

inline constexpr Member kDraw = {"Draw", Placing::kWhole, false, false};
inline constexpr Member kDrawTransparent = {"DrawTransparent", Placing::kWhole, true, false};
inline constexpr Member kDrawAtOrigin = {"DrawAtOrigin", Placing::kAtOrigin, true, false};

// All twelve members.
inline constexpr Member kMembers[] = {
    kDraw,
    kDrawTransparent,
    {"DrawClipped", Placing::kClipped, false, false},
    {"DrawClippedTransparent", Placing::kClipped, true, false},
    {"DrawScaled", Placing::kScaled, false, false},
    kDrawAtOrigin,
    {"DrawDimmed", Placing::kWhole, false, true},
    {"DrawDimmedTransparent", Placing::kWhole, true, true},
    {"DrawDimmedClipped", Placing::kClipped, false, true},
    {"DrawDimmedClippedTransparent", Placing::kClipped, true, true},
    {"DrawDimmedScaled", Placing::kScaled, false, true},
    {"DrawDimmedAtOrigin", Placing::kAtOrigin, true, true},
};

// An RGB555 colour with each component scaled by percent / 100, truncated.
std::uint16_t Dim(std::uint16_t colour, int percent);

// The writes `member` makes drawing `image` at (x, y); a and b are the source corner of the
// clipped members and the box of the scaled ones, p the percentage of the dimmed ones. Image
// pixels outside the image (a negative source corner) are not drawn. Plain Draw of a 24-bit
// image (colour mode -1) draws its red, green and blue lines at (0, 0), rows below 480. The
// image's buffer must hold its width x height pixels (three times that for 24 bits).
std::vector<ScreenWrite> Writes(const Image& image, const Member& member, std::int64_t x,
                                std::int64_t y, std::int64_t a = 0, std::int64_t b = 0,
                                int p = 100);

// `storage` (the screen storage, from its first element) with `writes` applied.
void Apply(const std::vector<ScreenWrite>& writes, std::vector<std::uint16_t>& storage);

}  // namespace blitter_model
