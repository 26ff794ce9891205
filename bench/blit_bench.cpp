// Pixels per second of the whole-image blitters on a 320x200 frame, and of the same row loops
// without the storage guard, to show what cutting each row at the storage costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "display/blitters.h"
#include "display/screen.h"
#include "image/image.h"

using namespace qrv;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kX = 160;
constexpr int kY = 140;

// A 320x200 frame with about one pixel in six transparent, on a palette of distinct greys.
Image& Frame() {
  static Image* frame = [] {
    auto* image = new Image;
    std::vector<std::uint8_t> pixels(kWidth * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const unsigned n = static_cast<unsigned>(i * 2654435761u) >> 24;
      pixels[i] = n % 6 == 0 ? 0 : static_cast<std::uint8_t>(n);
    }
    std::uint8_t palette[kPaletteBytes];
    for (int i = 0; i < kPaletteBytes; ++i) palette[i] = static_cast<std::uint8_t>((i / 3) % 64);
    image->Assign(pixels.data(), kWidth, kHeight, palette);
    return image;
  }();
  return *frame;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Draw(benchmark::State& state) {
  Image& frame = Frame();
  for (auto _ : state) {
    Draw(frame, kX, kY);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_Draw);

void BM_DrawTransparent(benchmark::State& state) {
  Image& frame = Frame();
  for (auto _ : state) {
    DrawTransparent(frame, kX, kY);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_DrawTransparent);

void BM_DrawAtOrigin(benchmark::State& state) {
  Image& frame = Frame();
  frame.origin_x = -kWidth / 2;
  frame.origin_y = -kHeight / 2;
  for (auto _ : state) {
    DrawAtOrigin(frame, kX + kWidth / 2, kY + kHeight / 2);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_DrawAtOrigin);

// The same row walk and pixel step with no guard at all: neither the storage nor the buffer is
// checked.
template <bool kSkipZero>
[[gnu::noinline]] void DrawUnguarded(const Image& image, int x, int y) {
  for (int r = 0; r < image.height; ++r) {
    std::uint16_t* screen = Screen + (y + r) * kScreenPitch + x;
    const std::uint8_t* source = image.pixels + r * image.width;
#pragma GCC unroll 4
    for (int k = 0; k < image.width; ++k) {
      const std::uint8_t v = source[k];
      if (kSkipZero) {
        const std::uint16_t kept = screen[k];
        screen[k] = v == 0 ? kept : image.colour_table[v];
      } else {
        screen[k] = image.colour_table[v];
      }
    }
  }
}

void BM_DrawUnguarded(benchmark::State& state) {
  Image& frame = Frame();
  for (auto _ : state) {
    DrawUnguarded<false>(frame, kX, kY);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_DrawUnguarded);

void BM_DrawTransparentUnguarded(benchmark::State& state) {
  Image& frame = Frame();
  for (auto _ : state) {
    DrawUnguarded<true>(frame, kX, kY);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_DrawTransparentUnguarded);

}  // namespace
