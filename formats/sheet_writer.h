// Sprite sheets: frames packed into large PNG pictures, each with a JSON file beside it in the
// layout of sprite editors' sheet exporters, which game engines' atlas loaders read. The hash
// layout keys each frame by its name; the array layout lists them with a "filename":
//
//   {"frames": {
//     "walk_0000": {"frame": {"x": 0, "y": 0, "w": 32, "h": 48,
//                             "sourceSize": {"w": 32, "h": 48}, "pivot": {"x": 0.5, "y": 1.0}},
//                   "rotated": false, "trimmed": false,
//                   "spriteSourceSize": {"x": 0, "y": 0, "w": 32, "h": 48},
//                   "sourceSize": {"w": 32, "h": 48}, "duration": 133,
//                   "origin": {"x": -16, "y": -48}, "pivot": {"x": 0.5, "y": 1.0},
//                   "anchor": {"x": 0.5, "y": 1.0}},
//     ...},
//    "animations": {"walk": ["walk_0000", "walk_0001", ...]},
//    "meta": {"app": "qrvtool (hash ...)", "version": "1.0.0", "image": "walk_0000.png",
//             "format": "I8", "size": {"w": 1024, "h": 512}, "scale": "1",
//             "frameTags": [{"name": "walk", "from": 0, "to": 9, "direction": "forward"}],
//             "related_multi_packs": ["walk_0001.json"]}}
//
// `origin` is the offset of the frame's top-left corner from the point it is drawn on, in
// whole pixels, as the sprite file holds it: what an engine that blits at whole pixels adds to
// the point. `pivot` (Phaser's and melonJS's key) and `anchor` (PixiJS's) are the point as a
// fraction of the frame, -origin / size, for loaders that place a frame by one.
// `animations` and `frameTags` name the frames of this sheet in order (an animation spread over
// several sheets is theirs one after the other, in the order of related_multi_packs);
// `related_multi_packs` names the other sheets of the same export, so that a loader given one
// sheet loads them all. Frame names are unique across the sheets.
//
// melonJS tells the layouts by `meta.app`: one naming TexturePacker is read as a list of
// frames, one naming Aseprite as frames keyed by name, whose pivot and sourceSize it looks for
// inside "frame"; so the app names the layout's convention and the hash layout's "frame"
// holds both again.
//
// The Aseprite layout is the JSON Aseprite writes (a list, its frames named "0", "1", ... in
// the sheet, as Phaser's Aseprite animations look them up): every frame is a whole cell of the
// animation's common canvas, a picture of even width and height whose centre is the point and
// which holds every frame at its origin, so that a loader that centres a frame draws it where
// it belongs. `origin` is then the cell's top-left from the point: -width / 2, -height / 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/byte_sink.h"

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

enum class SheetLayout { kHash, kArray, kAseprite };

struct SheetFrame {
  std::string filename;                              // the frame's name in the JSON
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // on the sheet
  std::int32_t origin_x = 0, origin_y = 0;
  int duration_ms = 0;
};

struct SheetMeta {
  std::string app;  // the program; the writer adds the layout's convention
  std::string version;
  std::string image;    // the PNG's file name, beside the JSON
  bool indexed = true;  // "I8", else "RGBA8888"
  std::int32_t width = 0, height = 0;
  std::string animation;                    // the name of the animation and of its frame tag
  std::vector<std::string> related_sheets;  // the JSON file names of the export's other sheets
};

// Writes the JSON of one sheet into `sink` as it goes: each frame's entry is written when it
// is added, and only the frames' names are kept, for the animation at the end. In the Aseprite
// layout the writer names the frames by their place in the sheet, whatever their filename. Bytes of
// a name that are not UTF-8 become U+FFFD. Write failures are the sink's to report.
class SheetJsonWriter {
 public:
  SheetJsonWriter(qrv::ByteSink& sink, SheetLayout layout);
  void Add(const SheetFrame& frame);
  // Closes the frames and writes the animation and `meta`, ending in a line feed.
  void Finish(const SheetMeta& meta);

 private:
  void Text(const std::string& text);
  qrv::ByteSink& sink_;
  SheetLayout layout_;
  std::string animation_names_;  // the frames' names as JSON strings, quoted, comma separated
  std::int64_t frames_ = 0;
};

// The JSON text of one sheet, through SheetJsonWriter into memory.
std::string SheetJson(const std::vector<SheetFrame>& frames, const SheetMeta& meta,
                      SheetLayout layout);

// Encodes width x height RGBA pixels (4 bytes each, rows top down) as an 8-bit RGBA PNG into
// `out`. False when libpng refuses; `out` is then empty.
bool EncodeRgbaPng(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                   int compression_level, std::vector<std::uint8_t>* out);

}  // namespace qrv::formats
