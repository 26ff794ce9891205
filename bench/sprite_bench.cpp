// SpriteFile::SelectFrame on a 320x200 frame: one seek, the FrameHeader and 64000 pixel bytes
// read and handed to the Image part, plus 768 palette bytes for a frame with its own palette.
// The viewer reloads the shown frame at every redraw, so this is the cost of a redraw's load.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/sprite_file.h"

using namespace qrv;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// A two-frame file in the temporary directory: frame 0 on the header palette, frame 1 with a
// palette of its own. Removed when the benchmark program ends.
class SampleFile {
 public:
  SampleFile() {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/qrv-sprite-bench-" +
            std::to_string(getpid()) + ".qrv";
    std::vector<std::uint8_t> pixels(kWidth * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
    std::uint8_t palette[kPaletteBytes];
    for (int i = 0; i < kPaletteBytes; ++i) palette[i] = static_cast<std::uint8_t>(i % 64);
    Image first, second;
    first.Assign(pixels.data(), kWidth, kHeight, palette);
    palette[0] = 63;
    second.Assign(pixels.data(), kWidth, kHeight, palette);
    Image* images[] = {&first, &second};
    ok_ = WriteSpriteFile(path_.c_str(), images, 2) == 1;
  }
  ~SampleFile() { std::remove(path_.c_str()); }
  bool ok() const { return ok_; }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
  bool ok_ = false;
};

SampleFile& Sample() {
  static SampleFile sample;
  return sample;
}

void BM_SelectFrame(benchmark::State& state) {
  const int frame = static_cast<int>(state.range(0));
  SpriteFile sprite;
  if (!Sample().ok() || sprite.Open(Sample().path()) != 1) {
    state.SkipWithError("cannot write or open the benchmark file");
    return;
  }
  for (auto _ : state) {
    sprite.SelectFrame(frame);
    benchmark::DoNotOptimize(sprite.pixels);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
// 0: header palette; 1: a palette of its own.
BENCHMARK(BM_SelectFrame)->Arg(0)->Arg(1);

// Alternating frames, as stepping through an animation does.
void BM_SelectFrameAlternating(benchmark::State& state) {
  SpriteFile sprite;
  if (!Sample().ok() || sprite.Open(Sample().path()) != 1) {
    state.SkipWithError("cannot write or open the benchmark file");
    return;
  }
  int frame = 0;
  for (auto _ : state) {
    sprite.SelectFrame(frame);
    frame ^= 1;
    benchmark::DoNotOptimize(sprite.pixels);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_SelectFrameAlternating);

}  // namespace
