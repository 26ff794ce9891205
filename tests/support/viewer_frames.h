// The frames of a sprite file built in a test, as the expected-picture builder takes them: each
// with its own palette, or the file's when it has none.
#pragma once

#include <vector>

#include "support/sprite_fixtures.h"
#include "support/viewer_expect.h"

inline std::vector<viewer_expect::Frame> ModelFrames(const sprite_fixtures::SpriteFixture& sprite) {
  std::vector<viewer_expect::Frame> frames;
  for (const sprite_fixtures::FrameFixture& fixture : sprite.frames) {
    viewer_expect::Frame frame;
    frame.width = fixture.width;
    frame.height = fixture.height;
    frame.origin_x = fixture.origin_x;
    frame.origin_y = fixture.origin_y;
    frame.pixels = fixture.pixels;
    frame.palette = fixture.palette ? *fixture.palette : sprite.palette;
    frames.push_back(frame);
  }
  return frames;
}
