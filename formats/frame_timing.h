// How long each frame of an animation is shown, in whatever unit a format counts time: one rule
// for the sheets' durations (ms), WebP's timestamps (ms) and GIF's delays (hundredths).
//
// Frame n (from 0) starts at floor(n * T) units, T the frame time in that unit, and lasts until
// frame n + 1 starts: the first n frames always last floor(n * T) together, so the animation's
// time never drifts, whatever the rate. 7.5 frames a second in hundredths: 13, 13, 14, 13, ...
#pragma once

#include <cstdint>

namespace qrv::formats {

// The start of frame n, in units of 1/units_per_second s, for frames of `frame_seconds` each.
// 0 for n <= 0 and for a frame time that is not positive.
std::int64_t FrameStart(std::int64_t n, double frame_seconds, int units_per_second);

// How long frame n lasts: FrameStart(n + 1) - FrameStart(n); 0 for n < 0.
std::int64_t FrameDuration(std::int64_t n, double frame_seconds, int units_per_second);

inline constexpr int kMilliseconds = 1000;
inline constexpr int kHundredths = 100;

}  // namespace qrv::formats
