// The screen buffer's storage, its clearing, the retrace wait and its presentation.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/screen.h"
#include "display/vesa.h"

namespace qrv {

namespace {

constexpr int kRowBytes = kScreenWidth * 2;  // one display line of mode 0x110
constexpr int kZoomWidthPx = 320;
constexpr int kZoomHeightPx = 240;

// Copies `bytes` bytes of RGB555 pixels to the window at `window_offset_bytes`.
void CopyToWindow(int window_offset_bytes, const std::uint16_t* pixels, int bytes) {
  if (bytes <= 0) return;
  std::uint8_t* window = platform::LinearPointer(
      platform::kGraphicsWindow + static_cast<std::uint32_t>(window_offset_bytes),
      static_cast<std::size_t>(bytes));
  if (window == nullptr) return;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(window, pixels, static_cast<std::size_t>(bytes));
  } else {
    for (int i = 0; i < bytes / 2; ++i) {
      window[2 * i] = static_cast<std::uint8_t>(pixels[i]);
      window[2 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
    }
  }
}

// Writes `count` source pixels, each twice in a row, to the window at `window_offset_bytes`.
void CopyDoubledToWindow(int window_offset_bytes, const std::uint16_t* pixels, int count) {
  if (count <= 0) return;
  std::uint8_t* window = platform::LinearPointer(
      platform::kGraphicsWindow + static_cast<std::uint32_t>(window_offset_bytes),
      static_cast<std::size_t>(count) * 4);
  if (window == nullptr) return;
  int k = 0;
#if defined(__SSE2__)
  // Eight source pixels at a time, each interleaved with itself (ShowZoomed's budget is three
  // times a plain copy of the picture; the scalar loop alone takes more).
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= count; k += 8) {
      const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(window + 4 * k),
                       _mm_unpacklo_epi16(source, source));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(window + 4 * k + 16),
                       _mm_unpackhi_epi16(source, source));
    }
  }
#endif
  for (; k < count; ++k) {
    const std::uint32_t pair = pixels[k] * 0x00010001u;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(window + 4 * k, &pair, 4);
    } else {
      window[4 * k] = window[4 * k + 2] = static_cast<std::uint8_t>(pixels[k]);
      window[4 * k + 1] = window[4 * k + 3] = static_cast<std::uint8_t>(pixels[k] >> 8);
    }
  }
}

}  // namespace

std::uint16_t ScreenStorage[kScreenStorageRows * kScreenPitch];
std::uint16_t* const Screen = ScreenStorage + kScreenGuardRows * kScreenPitch;

void ClearScreen() {
  for (int y = 0; y < kScreenHeight; ++y) {
    std::memset(Screen + ScreenIndex(0, y), 0, kRowBytes);
  }
}

void WaitRetrace() {
  while ((platform::Inp(platform::kInputStatus1) & platform::kVerticalRetrace) != 0) {
  }
  while ((platform::Inp(platform::kInputStatus1) & platform::kVerticalRetrace) == 0) {
  }
}

void ShowScreen() {
  if (!VesaReady()) return;
  SetWriteBank(0);
  int bank = 0;
  int window_offset = 0;
  for (int r = 0; r < kScreenHeight; ++r) {
    const std::uint16_t* row = Screen + ScreenIndex(0, r);
    const WindowSplit split = SplitAtWindowEnd(window_offset, kRowBytes);
    CopyToWindow(window_offset, row, split.first_bytes);
    if (split.next_bank) {
      SetWriteBank(++bank);
      CopyToWindow(0, row + split.first_bytes / 2, split.rest_bytes);
    }
    window_offset = split.next_offset_bytes;
  }
}

void ShowZoomed(int x, int y) {
  if (!VesaReady()) return;
  // The region must lie inside the storage: its first element is clamped so that all 240 rows
  // of 320 pixels do. Regions inside the storage are shown as given, hidden columns included.
  constexpr std::int64_t kRegionSpan = (kZoomHeightPx - 1) * kScreenPitch + kZoomWidthPx;
  const std::int64_t start =
      std::clamp(ScreenIndex(x, y), kScreenStorageFirst, kScreenStorageEnd - kRegionSpan);
  SetWriteBank(0);
  int bank = 0;
  int window_offset = 0;
  const std::uint16_t* source = Screen + start;
  for (int d = 0; d < kScreenHeight; ++d) {
    const WindowSplit split = SplitAtWindowEnd(window_offset, kRowBytes);
    const int n = split.first_bytes / 4;  // window offsets are multiples of 256
    CopyDoubledToWindow(window_offset, source, n);
    if (split.next_bank) {
      SetWriteBank(++bank);
      CopyDoubledToWindow(0, source + n, kZoomWidthPx - n);
    }
    window_offset = split.next_offset_bytes;
    if (d % 2 == 1) source += kScreenPitch;
  }
}

}  // namespace qrv
