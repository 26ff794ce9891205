// Reading a sprite sheet back: the JSON that `qrvtool export --format sheet` writes (and sprite
// editors' sheet exporters), in the hash layout (frames keyed by name, taken in the order
// written) or the array layout, and the frames cut from its image.
//
//   {"frames": [{"filename": "walk_0000", "frame": {"x":0,"y":0,"w":32,"h":48},
//                "rotated": false, "trimmed": false,
//                "spriteSourceSize": {"x":0,"y":0,"w":32,"h":48}, "sourceSize": {"w":32,"h":48},
//                "duration": 133, "origin": {"x":-16,"y":-48}, "pivot": {"x":0.5,"y":1}}, ...],
//    "meta": {"app": "...", "version": "...", "image": "walk_0000.png", "format": "I8",
//             "size": {"w":..,"h":..}, "scale": "1"}}
//
// `origin` is the frame's origin offset as a sprite file holds it; without it, `pivot` (the
// origin point as a fraction of the frame), or else `anchor` (the same), gives it; without any
// the frame has none. A
// trimmed frame is put back at its place in a frame of its source size, the rest transparent.
// Rotated frames are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/picture.h"
#include "image/byte_source.h"

namespace qrv::formats {

// Gives the bytes of the image the sheet names (meta.image, as written in the JSON); false
// with a reason.
using SheetImageLoader = std::function<bool(const std::string& image,
                                            std::vector<std::uint8_t>& bytes, std::string& error)>;

// Parses the JSON in `json`, loads its image through `load_image` and cuts the frames, in the
// order the document lists them. False with a reason: broken JSON, a missing or mistyped key, a
// rectangle outside the image, a frame wider or taller than 65535 or of more pixels than `limits`
// allow, an image that does not load. The text is first checked for its nesting depth and its
// count of values, before any tree of it is built; the frames together, empty ones too, may
// hold little more than the sheet's own pixels.
bool ParseSheet(const std::uint8_t* json, std::size_t size, const SheetImageLoader& load_image,
                std::vector<Picture>& frames, std::string& error, const ReadLimits& limits = {});

// ParseSheet of the file `json_path`, its image read from meta.image relative to the JSON's
// folder.
bool ReadSheet(const std::string& json_path, std::vector<Picture>& frames, std::string& error,
               const ReadLimits& limits = {});
// The same with the JSON read from `json`, the file `json_path` already open.
bool ReadSheet(const std::string& json_path, const qrv::ByteSource& json,
               std::vector<Picture>& frames, std::string& error, const ReadLimits& limits = {});

}  // namespace qrv::formats
