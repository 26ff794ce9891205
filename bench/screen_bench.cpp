// Presentation cost against plain memory traffic of the same size, measured in the same run:
// ClearScreen + ShowScreen should stay within 2x of memset + memcpy of 614400 bytes, and
// ShowZoomed within 3x. The machine runs headless, so video memory is ordinary memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "display/screen.h"
#include "display/vesa.h"
#include "platform/dos.h"
#include "platform/machine.h"

using namespace qrv;

namespace {

// Two ways of presenting a picture are timed beside a plain memory fill and copy, and each is then
// printed as a multiple of that baseline. The presenting benchmarks share one machine, set up by
// whichever runs first. The reporter collects times while the benchmarks run, so the ratios can be
// asked for only afterwards.
constexpr std::size_t kPictureBytes = 640 * 480 * 2;

void StartHeadless() {
  // The library may call a benchmark function several times; the static initialiser keeps setup to
  // the first call and remembers its result.
  static bool started = [] {
    platform::Settings settings;
    settings.display = platform::Display::kHeadless;
    platform::ResetMachine(settings);
    InitVesa();
    for (std::size_t i = 0; i < std::size(ScreenStorage); ++i) {
      // Keeps bits 16 to 31 of the product, so neighbouring words differ: i = 1 gives 0x9E37, i =
      // 2 gives 0x3C6E.
      ScreenStorage[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
    }
    return VesaReady();
  }();
  if (!started) std::fprintf(stderr, "no display mode: results mean nothing\n");
}

void BM_MemsetMemcpy(benchmark::State& state) {
  static std::vector<std::uint8_t> buffer(kPictureBytes);
  static std::vector<std::uint8_t> video(kPictureBytes);
  for (auto _ : state) {
    std::memset(buffer.data(), 0, kPictureBytes);
    // Makes the compiler assume the buffer is read here, so the fill cannot be dropped or merged
    // with the copy.
    benchmark::ClobberMemory();
    std::memcpy(video.data(), buffer.data(), kPictureBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}
BENCHMARK(BM_MemsetMemcpy);

void BM_ClearScreenShowScreen(benchmark::State& state) {
  StartHeadless();
  for (auto _ : state) {
    ClearScreen();
    benchmark::ClobberMemory();
    ShowScreen();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}
BENCHMARK(BM_ClearScreenShowScreen);

void BM_ShowZoomed(benchmark::State& state) {
  StartHeadless();
  int step = 0;
  for (auto _ : state) {
    // Varies the arguments in steps of 8, up to 312 and 232; step 45 gives 40 and 120.
    ShowZoomed(8 * (step % 40), 8 * (step % 30));
    ++step;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}
BENCHMARK(BM_ShowZoomed);

// Prints as usual and keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Leaves out aggregate rows such as means, and avoids dividing by zero. The accumulated time
      // covers all iterations, hence the division.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
      }
    }
  }
  void PrintRatio(const char* name, const char* baseline, double goal) const {
    const auto a = seconds_.find(name);
    const auto b = seconds_.find(baseline);
    // A benchmark excluded by a filter has no entry, so its ratio is silently left out.
    if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
    const double ratio = a->second / b->second;
    std::printf("%-26s / %s = %.2f (goal <= %.0f: %s)\n", name, baseline, ratio, goal,
                ratio <= goal ? "met" : "NOT met");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must match the registered benchmark names exactly, or nothing is printed.
  reporter.PrintRatio("BM_ClearScreenShowScreen", "BM_MemsetMemcpy", 2);
  reporter.PrintRatio("BM_ShowZoomed", "BM_MemsetMemcpy", 3);
  benchmark::Shutdown();
  return 0;
}
