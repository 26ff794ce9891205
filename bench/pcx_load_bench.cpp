// The PCX reader's parts: run-length decoding of a whole picture, and whole loads of 256- and
// 16-colour files of 320x200 written by ExportPcx.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pcx/pcx_image.h"
#include "pcx/pcx_rld.h"
#include "pcx/pcx_rle.h"

using namespace qrv;

namespace {

// Both benchmarks work on one synthetic picture. The decoding one encodes it row by row in memory
// and then expands the joined stream in a single call; the loading one writes it to a temporary
// file and reads that back on each iteration. Encoding, writing and checking stay outside the
// timed loops, so only the reader is measured.
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// A disc on background 0 with a band of single pixels: long runs, short runs and literals.
std::vector<std::uint8_t> Figure() {
  std::vector<std::uint8_t> pixels(kWidth * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int dx = x - 160;
      const int dy = y - 100;
      // The value changes every eight columns: the middle row runs from x = 91 (16 + 11 = 27) to x
      // = 229 (16 + 28 = 44).
      if (dx * dx + dy * dy < 70 * 70)
        pixels[y * kWidth + x] = static_cast<std::uint8_t>(16 + x / 8);
      // Written after the disc, so it replaces the disc's lower rows. Neighbours differ by 7
      // modulo 256, which leaves no runs.
      if (y >= 150 && y < 160) pixels[y * kWidth + x] = static_cast<std::uint8_t>(x * 7);
    }
  }
  return pixels;
}

void BM_DecodePcxRle(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = Figure();
  std::vector<std::uint8_t> encoded;
  // One worst-case row buffer serves all rows; only the n bytes produced are appended.
  std::vector<std::uint8_t> line(qrv::PcxEncodedLineCapacity(kWidth));
  for (int y = 0; y < kHeight; ++y) {
    const std::size_t n = qrv::EncodePcxLine(&pixels[y * kWidth], kWidth, line.data());
    encoded.insert(encoded.end(), line.begin(), line.begin() + n);
  }
  std::vector<std::uint8_t> out(pixels.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qrv::DecodePcxRle(encoded.data(), encoded.size(), out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  if (out != pixels) state.SkipWithError("decoded picture differs");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_DecodePcxRle);

void BM_Load(benchmark::State& state) {
  const int colours = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> pixels = Figure();
  std::uint8_t palette[kPaletteBytes] = {};
  // The colour count in the name gives the two runs separate files.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("pcx_load_bench_" + std::to_string(colours) + ".pcx"))
                               .string();
  if (!ExportPcx(pixels.data(), palette, kWidth, kHeight, colours, path.c_str())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  PcxImage image;
  for (auto _ : state) {
    benchmark::DoNotOptimize(image.Load(path.c_str()));
  }
  if (image.width != kWidth || image.height != kHeight) state.SkipWithError("did not load");
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Load)->Arg(256)->Arg(16);

}  // namespace
