// Helper of bench/pack.sh: makes the true-colour frames the quantising is measured on, and
// measures how far the colours of a result are from them.
//
//   pack_frames make DIR COUNT        writes DIR/t_0000.png ... (320x200 RGBA)
//   pack_frames error DIR qrv FILE    mean error of the frames of a sprite file
//   pack_frames error DIR png OUT     mean error of OUT/q_0000.png ... (any PNG kind)
//   pack_frames error DIR png6 OUT    the same with each colour as a sprite file would keep
//                                     it: every component at the nearest of the 64 values a
//                                     6-bit palette shows
//   pack_frames error DIR floor -     the error of that rounding alone, with no colour limit:
//                                     the least any result a sprite file holds can have
//
// The error is the mean absolute difference of red, green and blue over the pixels that are
// opaque (alpha >= 128) in the original; pixels whose transparency differs are counted apart.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/picture.h"
#include "formats/quantise.h"
#include "image/sprite_file.h"

using namespace qrv;

namespace {

constexpr int kWidth = 320, kHeight = 200;

std::string FrameName(const std::string& dir, const char* prefix, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s_%04d.png", prefix, i);
  return dir + name;
}

// An ellipse moving and changing size from frame to frame, as in bench/convert.sh, shaded
// like a rendered sprite: a light from the top left over a texture of a few hues, on a
// transparent background with a soft edge.
std::vector<std::uint8_t> MakeFrame(int i) {
  std::vector<std::uint8_t> rgba(kWidth * kHeight * 4, 0);
  const double cx = 100 + (i * 7) % 120, cy = 100, rx = 50 + i % 30, ry = 80 - i % 20;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry, d = dx * dx + dy * dy;
      if (d >= 1.0) continue;
      const double light =
          0.35 +
          0.65 * std::max(0.0, 1.0 - 0.5 * ((dx + 0.4) * (dx + 0.4) + (dy + 0.4) * (dy + 0.4)));
      const int band = ((x / 9 + y / 13 + i / 5) % 4);
      static const double hues[4][3] = {
          {0.9, 0.5, 0.2}, {0.3, 0.6, 0.9}, {0.8, 0.8, 0.7}, {0.4, 0.8, 0.3}};
      std::uint8_t* p = &rgba[(y * kWidth + x) * 4];
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::lround(255 * light * hues[band][c]));
      }
      p[3] = d > 0.93 ? 100 : 255;  // the edge: transparent after quantising
    }
  }
  return rgba;
}

bool ReadRgba(const std::string& path, std::vector<std::uint8_t>& rgba, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
}

struct Error {
  double sum = 0;
  long long opaque = 0;
  long long transparency_differs = 0;
  void Add(const std::uint8_t* original, const std::uint8_t* rgb, bool transparent) {
    if ((original[3] < 128) != transparent) ++transparency_differs;
    if (original[3] < 128) return;
    for (int c = 0; c < 3; ++c) sum += std::abs(int(original[c]) - int(rgb[c]));
    ++opaque;
  }
};

int Make(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> rgba = MakeFrame(i);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, FrameName(dir, "t", i).c_str(), 0, rgba.data(), 0,
                                 nullptr)) {
      std::fprintf(stderr, "cannot write frame %d\n", i);
      return 1;
    }
  }
  return 0;
}

int Measure(const std::string& dir, const std::string& kind, const std::string& result) {
  Error error;
  SpriteFile sprite;
  if (kind == "qrv" && !sprite.Open(result.c_str())) {
    std::fprintf(stderr, "cannot open %s\n", result.c_str());
    return 1;
  }
  for (int i = 0;; ++i) {
    std::vector<std::uint8_t> original, other;
    int w = 0, h = 0, ow = 0, oh = 0;
    if (!ReadRgba(FrameName(dir, "t", i), original, w, h)) break;
    if (kind == "floor") {
      for (int p = 0; p < w * h; ++p) {
        std::uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
          rgb[c] = qrv::formats::To8Bit(qrv::formats::Nearest6Bit(original[4 * p + c]));
        }
        error.Add(&original[4 * p], rgb, original[4 * p + 3] < 128);
      }
    } else if (kind == "qrv") {
      if (sprite.LoadFrame(i) != FrameLoad::kLoaded || sprite.width != w || sprite.height != h) {
        std::fprintf(stderr, "frame %d missing or of another size\n", i);
        return 1;
      }
      for (int p = 0; p < w * h; ++p) {
        const std::uint8_t index = sprite.pixels[p];
        const std::uint8_t rgb[3] = {qrv::formats::To8Bit(sprite.palette[3 * index]),
                                     qrv::formats::To8Bit(sprite.palette[3 * index + 1]),
                                     qrv::formats::To8Bit(sprite.palette[3 * index + 2])};
        error.Add(&original[4 * p], rgb, index == 0);
      }
    } else {
      if (!ReadRgba(FrameName(result, "q", i), other, ow, oh) || ow != w || oh != h) {
        std::fprintf(stderr, "frame %d missing or of another size\n", i);
        return 1;
      }
      for (int p = 0; p < w * h; ++p) {
        std::uint8_t* rgb = &other[4 * p];
        if (kind == "png6") {
          for (int c = 0; c < 3; ++c) {
            rgb[c] = qrv::formats::To8Bit(qrv::formats::Nearest6Bit(rgb[c]));
          }
        }
        error.Add(&original[4 * p], rgb, rgb[3] < 128);
      }
    }
  }
  std::printf("%.3f %lld\n", error.opaque ? error.sum / (3.0 * error.opaque) : 0.0,
              error.transparency_differs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "make") return Make(args[1], std::atoi(args[2].c_str()));
  if (args.size() == 4 && args[0] == "error") return Measure(args[1], args[2], args[3]);
  std::fprintf(
      stderr,
      "usage: pack_frames make DIR COUNT | error DIR (qrv FILE | png DIR | png6 DIR | floor -)\n");
  return 2;
}
