// Makes the sample sprite file: a little figure walking to the right in eight frames, then
// standing and waving, then jumping. Every frame is cropped to the figure, so the sizes differ,
// and its origin offset puts the point on the ground between the feet at the drawing position:
// drawn at (320, 240) + origin, the figure stands on the viewer's crosshair. Colour 0 is the
// background. The waving and jumping frames wear other shirts through palettes of their own.
//
// usage: make_sample <output.qrv>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "image/image.h"
#include "image/sprite_file.h"

using namespace qrv;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kCanvasWidth = 80;
constexpr int kCanvasHeight = 130;
constexpr int kAnchorX = 36;   // the figure's hip line and the point between its feet
constexpr int kGroundY = 124;  // the row just below the soles

// Palette ramps of eight shades, darkest first.
constexpr int kShades = 8;
constexpr int kSkin = 8;
constexpr int kHair = 16;
constexpr int kShirt = 24;
constexpr int kTrousers = 32;
constexpr int kShoes = 40;
constexpr int kEyes = 48;

using Palette = std::array<std::uint8_t, kPaletteBytes>;
struct Rgb {
  int r, g, b;  // 0..63
};

void SetRamp(Palette& palette, int first, Rgb base) {
  for (int i = 0; i < kShades; ++i) {
    // From a third of the colour up to the colour itself, the top shade lifted towards white.
    const double scale = 0.35 + 0.65 * i / (kShades - 1);
    const double lift = i == kShades - 1 ? 0.25 : 0.0;
    auto component = [&](int c) {
      const double v = c * scale + (63 - c * scale) * lift;
      return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 63));
    };
    palette[3 * (first + i)] = component(base.r);
    palette[3 * (first + i) + 1] = component(base.g);
    palette[3 * (first + i) + 2] = component(base.b);
  }
}

Palette MakePalette(Rgb shirt) {
  Palette palette{};
  // Entries the figure does not use hold a rainbow, so every index shows some colour.
  for (int i = 1; i < kPaletteEntries; ++i) {
    const double hue = 2 * kPi * i / kPaletteEntries;
    palette[3 * i] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(hue)));
    palette[3 * i + 1] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(hue - 2.1)));
    palette[3 * i + 2] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(hue + 2.1)));
  }
  palette[0] = palette[1] = palette[2] = 0;  // background
  SetRamp(palette, kSkin, {63, 46, 34});
  SetRamp(palette, kHair, {40, 22, 8});
  SetRamp(palette, kShirt, shirt);
  SetRamp(palette, kTrousers, {16, 22, 50});
  SetRamp(palette, kShoes, {34, 20, 12});
  SetRamp(palette, kEyes, {12, 12, 16});
  return palette;
}

struct Point {
  double x, y;
};

class Canvas {
 public:
  Canvas() : pixels_(kCanvasWidth * kCanvasHeight, 0) {}

  // A limb: every pixel within `radius` of the segment, shaded as a lit cylinder with the
  // light from the upper left; `darken` shades a limb further from the viewer.
  void Capsule(Point a, Point b, double radius, int ramp, int darken) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length_squared = dx * dx + dy * dy;
    for (int y = 0; y < kCanvasHeight; ++y) {
      for (int x = 0; x < kCanvasWidth; ++x) {
        const double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
        const double t =
            length_squared > 0 ? std::clamp((px * dx + py * dy) / length_squared, 0.0, 1.0) : 0;
        const double nx = (px - t * dx) / radius, ny = (py - t * dy) / radius;
        if (nx * nx + ny * ny > 1.0) continue;
        Put(x, y, ramp, Light(nx, ny) - darken);
      }
    }
  }

  // A round shape shaded as a sphere.
  void Disc(Point centre, double radius, int ramp, int darken) {
    Capsule(centre, centre, radius, ramp, darken);
  }

  // Hair over the back and top of a head looking to the right.
  void Hair(Point centre, double radius) {
    for (int y = 0; y < kCanvasHeight; ++y) {
      for (int x = 0; x < kCanvasWidth; ++x) {
        const double nx = (x + 0.5 - centre.x) / radius, ny = (y + 0.5 - centre.y) / radius;
        if (nx * nx + ny * ny > 1.0) continue;
        if (ny < -0.25 || (nx < -0.3 && ny < 0.5)) Put(x, y, kHair, Light(nx, ny));
      }
    }
  }

  void Dot(Point p, int index) {
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    if (x >= 0 && x < kCanvasWidth && y >= 0 && y < kCanvasHeight) {
      pixels_[y * kCanvasWidth + x] = static_cast<std::uint8_t>(index);
    }
  }

  // The smallest box around everything drawn, as an image whose origin offset puts the
  // ground anchor at the drawing position.
  std::unique_ptr<Image> Crop(const Palette& palette) const {
    int left = kCanvasWidth, right = -1, top = kCanvasHeight, bottom = -1;
    for (int y = 0; y < kCanvasHeight; ++y) {
      for (int x = 0; x < kCanvasWidth; ++x) {
        if (!pixels_[y * kCanvasWidth + x]) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    auto image = std::make_unique<Image>();
    if (right < left) return image;
    const int width = right - left + 1, height = bottom - top + 1;
    std::vector<std::uint8_t> cropped(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      std::copy_n(&pixels_[(top + y) * kCanvasWidth + left], width, &cropped[y * width]);
    }
    image->Assign(cropped.data(), width, height, palette.data());
    image->origin_x = left - kAnchorX;
    image->origin_y = top - kGroundY;
    return image;
  }

 private:
  static int Light(double nx, double ny) {
    const double facing = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
    const double lit = 0.55 * facing + 0.45 * (-(nx + ny) * 0.7071);
    return static_cast<int>(std::lround(2 + 5.5 * lit));
  }
  void Put(int x, int y, int ramp, int shade) {
    pixels_[y * kCanvasWidth + x] = static_cast<std::uint8_t>(ramp + std::clamp(shade, 0, 7));
  }
  std::vector<std::uint8_t> pixels_;
};

Point Along(Point from, double length, double angle_from_down) {
  return {from.x + length * std::sin(angle_from_down), from.y + length * std::cos(angle_from_down)};
}
double Degrees(double d) {
  return d * kPi / 180;
}

// Angles from straight down, positive towards the front (the right). Bends are positive.
struct Pose {
  double front_thigh, front_knee, back_thigh, back_knee;
  double front_arm, front_elbow, back_arm, back_elbow;
  double lift;  // height of the soles above the ground
};

std::unique_ptr<Image> DrawFigure(const Pose& pose, const Palette& palette) {
  constexpr double kThigh = 21, kShin = 20, kUpperArm = 13, kForearm = 12;
  struct Leg {
    Point knee, ankle, toe;
  };
  auto leg = [&](Point hip, double thigh, double knee) {
    Leg l;
    l.knee = Along(hip, kThigh, Degrees(thigh));
    l.ankle = Along(l.knee, kShin, Degrees(thigh - knee));
    l.toe = {l.ankle.x + 7, l.ankle.y + 1};
    return l;
  };
  // Place the hip so that the lower foot stands `lift` above the ground.
  const Leg front0 = leg({0, 0}, pose.front_thigh, pose.front_knee);
  const Leg back0 = leg({0, 0}, pose.back_thigh, pose.back_knee);
  const double sole = std::max(front0.toe.y, back0.toe.y) + 2.8;  // shoe radius
  const Point hip{kAnchorX, kGroundY - pose.lift - sole};
  const Leg front = leg(hip, pose.front_thigh, pose.front_knee);
  const Leg back = leg(hip, pose.back_thigh, pose.back_knee);
  const Point shoulder{hip.x + 2, hip.y - 25};
  const Point head{shoulder.x + 2, shoulder.y - 11};
  auto arm = [&](double angle, double elbow) {
    const Point e = Along(shoulder, kUpperArm, Degrees(angle));
    return std::array<Point, 3>{shoulder, e, Along(e, kForearm, Degrees(angle + elbow))};
  };
  const auto back_arm = arm(pose.back_arm, pose.back_elbow);
  const auto front_arm = arm(pose.front_arm, pose.front_elbow);

  Canvas canvas;
  // Far side first, so the near limbs cover it.
  canvas.Capsule(back_arm[0], back_arm[1], 3.0, kShirt, 2);
  canvas.Capsule(back_arm[1], back_arm[2], 2.6, kSkin, 2);
  canvas.Capsule(hip, back.knee, 4.2, kTrousers, 2);
  canvas.Capsule(back.knee, back.ankle, 3.6, kTrousers, 2);
  canvas.Capsule(back.ankle, back.toe, 2.8, kShoes, 2);
  canvas.Capsule(hip, front.knee, 4.2, kTrousers, 0);
  canvas.Capsule(front.knee, front.ankle, 3.6, kTrousers, 0);
  canvas.Capsule(front.ankle, front.toe, 2.8, kShoes, 0);
  canvas.Capsule({hip.x, hip.y - 2}, shoulder, 7.0, kShirt, 0);
  canvas.Capsule(shoulder, {head.x - 1, head.y + 4}, 2.5, kSkin, 1);  // neck
  canvas.Disc(head, 7.5, kSkin, 0);
  canvas.Hair(head, 7.9);
  canvas.Dot({head.x + 4, head.y - 1}, kEyes);
  canvas.Capsule(front_arm[0], front_arm[1], 3.0, kShirt, 0);
  canvas.Capsule(front_arm[1], front_arm[2], 2.6, kSkin, 0);
  canvas.Disc(front_arm[2], 2.8, kSkin, 0);  // hand
  return canvas.Crop(palette);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample <output.qrv>\n");
    return 1;
  }
  const Palette blue_shirt = MakePalette({20, 44, 63});
  const Palette green_shirt = MakePalette({18, 56, 22});
  const Palette red_shirt = MakePalette({63, 18, 14});

  std::vector<std::unique_ptr<Image>> frames;
  constexpr int kWalkFrames = 8;
  for (int i = 0; i < kWalkFrames; ++i) {
    const double phase = 2 * kPi * i / kWalkFrames;
    const double swing = std::sin(phase);
    Pose pose;
    pose.front_thigh = 26 * swing;
    pose.back_thigh = -26 * swing;
    // The leg passing under the body bends most; the leg stepping out is nearly straight.
    pose.front_knee = 6 + 30 * std::max(0.0, std::cos(phase));
    pose.back_knee = 6 + 30 * std::max(0.0, -std::cos(phase));
    pose.front_arm = -30 * swing;
    pose.back_arm = 30 * swing;
    pose.front_elbow = 25 + 10 * std::max(0.0, -swing);
    pose.back_elbow = 25 + 10 * std::max(0.0, swing);
    pose.lift = 1.5 * std::fabs(std::cos(phase));  // a small bounce in the step
    frames.push_back(DrawFigure(pose, blue_shirt));
  }
  // Standing, waving with the near arm raised high.
  frames.push_back(DrawFigure({2, 3, -2, 3, 165, 20, -5, 15, 0}, green_shirt));
  // Jumping: knees pulled up, both arms thrown up, well above the ground.
  frames.push_back(DrawFigure({55, 80, 35, 90, 150, 15, 140, 15, 14}, red_shirt));

  std::vector<Image*> list;
  for (const auto& frame : frames) list.push_back(frame.get());
  if (!WriteSpriteFile(argv[1], list.data(), static_cast<std::int32_t>(list.size()))) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
