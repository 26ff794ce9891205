// Drawing primitives: plain lines (the viewer's crosshair), inverted lines and rectangle outlines
// (drawn twice, they leave the picture as it was), filled boxes, raised and sunken panels framed
// in two fixed greys, and a rectangle recorded as five window bounds that nothing in the library
// reads.
//
// They draw into the screen buffer with its addressing and clip nothing at the visible area;
// what would fall outside the screen storage is cut, so any int corners are safe. Ends and
// corners are inclusive.
#pragma once

#include <cstdint>

namespace qrv {

// Panel shades: light (25,25,25) and dark (5,5,5).
inline constexpr std::uint16_t kPanelLight = 26425;
inline constexpr std::uint16_t kPanelDark = 5285;

// Library interface only: no program of ours uses the window bounds, the inverted lines and
// outlines, the boxes or the panels; only HLine and VLine (the viewer's crosshair) are used.

// The window bounds, set only by SetWindowBounds. Horizontal bounds are byte offsets within a
// row (2 bytes a pixel).
extern int window_left;          // start 0
extern int window_top;           // start 0
extern int window_right_limit;   // start 1280
extern int window_bottom_limit;  // start 480
extern int window_width;         // start 1280

// Sets the pixels of row y from x1 to x2, or of column x from y1 to y2, to colour; nothing when
// the first end lies beyond the second (the ends are not exchanged).
void HLine(int x1, int y, int x2, std::uint16_t colour);
void VLine(int x, int y1, int y2, std::uint16_t colour);

// Each pixel's value becomes its bitwise complement, bit 15 included.
void InvertHLine(int x1, int y, int x2);  // nothing when x1 > x2
void InvertVLine(int x, int y1, int y2);  // nothing when y1 > y2
// The outline of the rectangle with these corners, in either order: top edge, left edge without
// its corners, bottom edge, right edge without its corners.
void InvertRect(int x1, int y1, int x2, int y2);

// Stores 2*x1, y1, 2*x2 + 1, y2 + 1 and 2*(x2 - x1 + 1); the corners are not ordered or tested.
void SetWindowBounds(int x1, int y1, int x2, int y2);

// Nothing when x1 > x2 or y1 > y2; the corners are not exchanged.
void FillBox(int x1, int y1, int x2, int y2, std::uint16_t colour);
// A filled box, then its top and left edges light and its bottom and right edges dark, in that
// order: only corner (x1, y1) stays light.
void RaisedPanel(int x1, int y1, int x2, int y2, std::uint16_t fill);
// The same with the shades exchanged: only corner (x1, y1) is dark.
void SunkenPanel(int x1, int y1, int x2, int y2, std::uint16_t fill);

}  // namespace qrv
