// Sprite sheets: frames packed into large PNG pictures, each with a JSON file beside it in the
// array layout sprite editors' sheet exporters write, plus each frame's origin offset and the
// pivot engines' atlas importers read:
//
//   {"frames": [{"filename": "walk_0000", "frame": {"x": 0, "y": 0, "w": 32, "h": 48},
//                "rotated": false, "trimmed": false,
//                "spriteSourceSize": {"x": 0, "y": 0, "w": 32, "h": 48},
//                "sourceSize": {"w": 32, "h": 48}, "duration": 133,
//                "origin": {"x": -16, "y": -48}, "pivot": {"x": 0.5, "y": 1.0}}, ...],
//    "meta": {"app": "qrvtool", "version": "1.0.0", "image": "walk_0000.png",
//             "format": "I8", "size": {"w": 1024, "h": 512}, "scale": "1"}}
//
// `origin` is the offset as the sprite file holds it; `pivot` is the point that sits on the
// common origin as a fraction of the frame, -origin / size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrv::formats {

// Shelf packing: frames left to right in rows no wider than the sheet's width limit, rows top
// down until the height limit, then the next sheet; 1 pixel between frames and between rows.
class SheetPacker {
 public:
  SheetPacker(std::int32_t max_width, std::int32_t max_height);

  struct Place {
    std::int32_t sheet = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  // Places the next frame. False when it is larger than a whole sheet (nothing changes).
  bool Add(std::int32_t width, std::int32_t height, Place* place);

 private:
  std::int32_t max_width_, max_height_;
  std::int32_t sheet_ = 0;
  std::int64_t x_ = 0, y_ = 0, row_height_ = 0;
  bool sheet_used_ = false;
};

struct SheetFrame {
  std::string filename;                              // the frame's name in the JSON
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // on the sheet
  std::int32_t origin_x = 0, origin_y = 0;
  int duration_ms = 0;
};

struct SheetMeta {
  std::string app;
  std::string version;
  std::string image;    // the PNG's file name, beside the JSON
  bool indexed = true;  // "I8", else "RGBA8888"
  std::int32_t width = 0, height = 0;
};

// The JSON text of one sheet (2-space indented, ending in a line feed). Bytes of a name that
// are not UTF-8 become U+FFFD.
std::string SheetJson(const std::vector<SheetFrame>& frames, const SheetMeta& meta);

// Encodes width x height RGBA pixels (4 bytes each, rows top down) as an 8-bit RGBA PNG into
// `out`. False when libpng refuses; `out` is then empty.
bool EncodeRgbaPng(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                   int compression_level, std::vector<std::uint8_t>* out);

}  // namespace qrv::formats
