// The blitters: draw an Image into the screen buffer (display/screen.h) through its colour table,
// and a chosen frame of an open sprite file without making it current. They live with the
// display, apart from the image types, so that a program on the sprite library alone neither
// sees nor needs them.
// Library interface only: no program of ours calls any but DrawAtOrigin (the viewer's frame).
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/sprite_file.h"

namespace qrv {

// The image's top-left at (x, y). Draw hands an image of colour mode kColourModeRgb24 to the
// 24-bit path (always at screen (0, 0)); the others take indexed images.
void Draw(const Image& image, int x, int y);
// As Draw, with index 0 left out (transparent).
void DrawTransparent(const Image& image, int x, int y);
// Image pixel (sx, sy) at (x, y), the part right of and below it, cut at the visible screen.
void DrawClipped(const Image& image, int x, int y, int sx, int sy);
void DrawClippedTransparent(const Image& image, int x, int y, int sx, int sy);
// Shrunk to fit a box_width x box_height box with its aspect kept (never enlarged).
void DrawScaled(const Image& image, int x, int y, int box_width, int box_height);
// The image's origin offset taken from (x, y); index 0 transparent.
void DrawAtOrigin(const Image& image, int x, int y);
// The same six with every colour's red, green and blue multiplied by percent / 100.
void DrawDimmed(const Image& image, int x, int y, int percent);
void DrawDimmedTransparent(const Image& image, int x, int y, int percent);
void DrawDimmedClipped(const Image& image, int x, int y, int sx, int sy, int percent);
void DrawDimmedClippedTransparent(const Image& image, int x, int y, int sx, int sy, int percent);
void DrawDimmedScaled(const Image& image, int x, int y, int box_width, int box_height,
                      int percent);
void DrawDimmedAtOrigin(const Image& image, int x, int y, int percent);

// Frame `index` of an open sprite file drawn with Draw or DrawTransparent at (x, y), the frame
// that was current loaded again afterwards. A frame that does not load changes nothing, so the
// current frame is drawn; a current frame that does not load again leaves no frame.
void DrawFrame(SpriteFile& file, std::int32_t index, int x, int y);
void DrawFrameTransparent(SpriteFile& file, std::int32_t index, int x, int y);

}  // namespace qrv
