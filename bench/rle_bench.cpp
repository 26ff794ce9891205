// The PCX run-length encoder on 320x200 frames, row by row as the writers call it. Bytes
// processed are input pixels. Goal: at least 1 GB/s on sprite frames (a figure on a background
// of 0); the noise and alternating cases show the worst the encoder meets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pcx/pcx_rle.h"

using namespace qrv;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

using Frame = std::vector<std::uint8_t>;

// An ellipse of textured colour runs (1 to 6 pixels) on a background of 0.
Frame SpriteFrame() {
  Frame pixels(kWidth * kHeight, 0);
  std::mt19937 random(7);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth;) {
      const double dx = (x - kWidth / 2) / (kWidth * 0.3);
      const double dy = (y - kHeight / 2) / (kHeight * 0.45);
      if (dx * dx + dy * dy > 1.0) {
        ++x;
        continue;
      }
      const int run = 1 + static_cast<int>(random() % 6);
      const std::uint8_t colour = static_cast<std::uint8_t>(16 + random() % 224);
      for (int i = 0; i < run && x < kWidth; ++i) pixels[y * kWidth + x++] = colour;
    }
  }
  return pixels;
}

Frame UniformFrame() {
  return Frame(kWidth * kHeight, 0);
}

Frame NoiseFrame() {
  Frame pixels(kWidth * kHeight);
  std::mt19937 random(11);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
  return pixels;
}

// Distinct neighbours below 0xC0: every byte goes out bare.
Frame AlternatingFrame() {
  Frame pixels(kWidth * kHeight);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 7);
  return pixels;
}

void EncodeFrame(benchmark::State& state, const Frame& pixels) {
  std::vector<std::uint8_t> out(qrv::PcxEncodedLineCapacity(kWidth));
  std::size_t encoded = 0;
  for (auto _ : state) {
    encoded = 0;
    for (int r = 0; r < kHeight; ++r) {
      encoded += qrv::EncodePcxLine(pixels.data() + r * kWidth, kWidth, out.data());
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
  state.counters["encoded_bytes"] = static_cast<double>(encoded);
}

void BM_EncodeSprite(benchmark::State& state) {
  EncodeFrame(state, SpriteFrame());
}
void BM_EncodeUniform(benchmark::State& state) {
  EncodeFrame(state, UniformFrame());
}
void BM_EncodeNoise(benchmark::State& state) {
  EncodeFrame(state, NoiseFrame());
}
void BM_EncodeAlternating(benchmark::State& state) {
  EncodeFrame(state, AlternatingFrame());
}

BENCHMARK(BM_EncodeSprite);
BENCHMARK(BM_EncodeUniform);
BENCHMARK(BM_EncodeNoise);
BENCHMARK(BM_EncodeAlternating);

}  // namespace
