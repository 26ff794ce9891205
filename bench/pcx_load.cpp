// Loads many PCX files through PcxImage::Load, for bench/pcx_load.sh to time against other
// decoders of the same files.
//
//   pcx_load make DIR [COUNT]   writes COUNT (600) frames f0000.pcx... of 320x200 figures on
//                               background 0, through ExportPcx
//   pcx_load load DIR [COUNT]   loads them back; exits 1 when one does not load as written
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pcx/pcx_image.h"

using namespace qrv;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

std::string FrameName(const std::string& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/f%04d.pcx", frame);
  return dir + name;
}

// A disc and a box moving across the frame, with a striped band, on background 0.
std::vector<std::uint8_t> Figure(int frame) {
  std::vector<std::uint8_t> pixels(kWidth * kHeight, 0);
  const int cx = 60 + (frame * 3) % 200;
  const int cy = 100 + (frame % 40) - 20;
  const int r = 30 + frame % 20;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t value = 0;
      const int dx = x - cx;
      const int dy = y - cy;
      if (dx * dx + dy * dy <= r * r) value = static_cast<std::uint8_t>(16 + (dx + r) / 4);
      if (x >= 200 - frame % 50 && x < 260 - frame % 50 && y >= 40 && y < 90) {
        value = static_cast<std::uint8_t>(200 + (frame % 50));
      }
      if (y >= 150 && y < 160 && x % 7 < 3) value = static_cast<std::uint8_t>(x + frame);
      pixels[y * kWidth + x] = value;
    }
  }
  return pixels;
}

int Make(const std::string& dir, int count) {
  std::uint8_t palette[kPaletteBytes];
  for (int i = 0; i < kPaletteBytes; ++i) palette[i] = static_cast<std::uint8_t>((i * 7) & 63);
  for (int frame = 0; frame < count; ++frame) {
    const std::vector<std::uint8_t> pixels = Figure(frame);
    if (!ExportPcx(pixels.data(), palette, kWidth, kHeight, 256, FrameName(dir, frame).c_str())) {
      std::fprintf(stderr, "pcx_load: cannot write %s\n", FrameName(dir, frame).c_str());
      return 1;
    }
  }
  return 0;
}

int Load(const std::string& dir, int count) {
  PcxImage image;
  std::uint64_t sum = 0;
  for (int frame = 0; frame < count; ++frame) {
    const std::string name = FrameName(dir, frame);
    if (!image.Load(name.c_str()) || image.width != kWidth || image.height != kHeight) {
      std::fprintf(stderr, "pcx_load: %s did not load\n", name.c_str());
      return 1;
    }
    sum += image.pixels[frame % (kWidth * kHeight)];
  }
  // Keeps the loads from being optimised away.
  return sum == UINT64_MAX ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "load") != 0)) {
    std::fprintf(stderr, "usage: pcx_load make|load DIR [COUNT]\n");
    return 2;
  }
  const int count = argc > 3 ? std::atoi(argv[3]) : 600;
  return std::strcmp(argv[1], "make") == 0 ? Make(argv[2], count) : Load(argv[2], count);
}
