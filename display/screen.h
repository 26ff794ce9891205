// The screen buffer: all drawing goes into this picture in system memory, never into video
// memory. Presentation copies its visible area to the display through the graphics window.
// What draws into it lives elsewhere: lines and boxes in display/primitives.h, images in the
// blitters (members of Image), text in text/font.h; each cuts its pixels at the storage with
// display/storage_clip.h.
#pragma once

#include <cstdint>

namespace qrv {

// Storage layout: 680 rows of 840 RGB555 pixels. Screen pixel (x, y) is Screen[y * 840 + x];
// rows 0..479 and columns 0..639 are shown, columns 640..839 are hidden, and the 100 rows
// above and below are guard rows.
inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr int kScreenPitch = 840;  // pixels per storage row, for every drawing operation
inline constexpr int kScreenGuardRows = 100;
inline constexpr int kScreenStorageRows = kScreenHeight + 2 * kScreenGuardRows;  // 680

// Element indices relative to Screen that lie inside the storage: [first, end).
inline constexpr std::int64_t kScreenStorageFirst =
    -static_cast<std::int64_t>(kScreenGuardRows) * kScreenPitch;
inline constexpr std::int64_t kScreenStorageEnd =
    static_cast<std::int64_t>(kScreenHeight + kScreenGuardRows) * kScreenPitch;

// The element index of screen pixel (x, y), computed without overflow.
inline std::int64_t ScreenIndex(std::int64_t x, std::int64_t y) {
  return y * kScreenPitch + x;
}
inline bool ScreenIndexInStorage(std::int64_t index) {
  return index >= kScreenStorageFirst && index < kScreenStorageEnd;
}

// The whole storage (row 0 of it is screen row -100), zero at program start.
extern std::uint16_t ScreenStorage[kScreenStorageRows * kScreenPitch];
// Screen pixel (0, 0): storage row 100. Set at start and never changed.
extern std::uint16_t* const Screen;

// Sets the visible area (rows 0..479, columns 0..639) to 0; hidden columns and guard rows keep
// their values.
void ClearScreen();
// Waits for the start of the next vertical retrace (port 0x3DA, bit 3): first for the end of one
// in progress, then for the next to begin.
void WaitRetrace();
// Copies the visible area to video memory through the 64 KB window, bank by bank. Nothing before
// a successful InitVesa.
void ShowScreen();
// Shows the 320x240 region with its top-left at screen pixel (x, y) magnified two times; a
// region reaching outside the storage is moved inside it. Nothing before a successful InitVesa.
void ShowZoomed(int x, int y);

}  // namespace qrv
