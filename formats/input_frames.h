// The frames of one outside file, as `qrvtool pack` takes them in: a PNG (with its grAb), a
// PCX file, a sprite file (every frame as it stands) or a sprite sheet's JSON with its image.
// The kind is told by the file's first bytes, never by its name; the name only words the
// reason when the bytes are none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/picture.h"
#include "image/byte_source.h"

namespace qrv::formats {

// Bytes enough to tell an input's kind.
inline constexpr std::size_t kInputHeadBytes = 8;

enum class InputKind { kPng, kSpriteFile, kPcx, kSheet, kUnknown };

// The kind of an input that begins with these bytes (up to kInputHeadBytes of them): the PNG
// signature, "QRV", the PCX manufacturer byte 0x0A, or a '{' after white space.
InputKind InputKindOf(const std::uint8_t* head, std::size_t size);

// Every frame of the sprite file in `source`, each with its pixels, size, origin and palette.
// Table entries that share one offset are one frame, read and held once: `order` gets, for
// every entry, which of `frames` it is. False with a reason when the file does not open, or a
// frame does not load or has more pixels than `limits` allow.
bool ReadSpriteFrames(const qrv::ByteSource& source, std::vector<Picture>& frames,
                      std::vector<std::uint32_t>& order, std::string& error,
                      const ReadLimits& limits = {});

// The picture of the PCX file in `source` through the library's reader: 16- and 256-colour
// files stay indexed, 24-bit ones become true colour. An image of more pixels than `limits`
// allow is refused on its header. False with a reason.
bool ReadPcxFrame(const qrv::ByteSource& source, std::vector<Picture>& frames, std::string& error,
                  const ReadLimits& limits = {});

// The frames of the file at `path`, whatever its kind; the file is opened once, without
// blocking (a FIFO or a device is refused, never waited on). A sheet's image is read from
// meta.image beside the JSON. False with a reason ("is a directory", "not a PNG file", ...).
// With `order`, a frame that a sprite file lists several times is in `frames` once and `order`
// says which frame each entry is (it stays empty for every other input: one frame each, in
// turn); without it, such a frame is copied for each entry.
bool ReadInputFrames(const std::string& path, std::vector<Picture>& frames, std::string& error,
                     const ReadLimits& limits = {}, std::vector<std::uint32_t>* order = nullptr);
// The same of the bytes in `source`, the input `path` (which words the reasons and, for a
// sheet, is where its image is looked for).
bool ReadInputFrames(const std::string& path, const qrv::ByteSource& source,
                     std::vector<Picture>& frames, std::string& error,
                     const ReadLimits& limits = {}, std::vector<std::uint32_t>* order = nullptr);

// How many frames ReadInputFrames gives of an input (a sprite file's table entries), from as
// little of it as tells: 1 for a PNG or PCX file, from its first bytes; a sprite file's from its
// header and table; a sheet's from its JSON and image, read whole. False with the reason
// ReadInputFrames would give where it is found this early.
bool CountInputFrames(const std::string& path, const qrv::ByteSource& source, std::size_t& count,
                      std::string& error, const ReadLimits& limits = {});
// With `bytes`, the file's size too.
bool CountInputFrames(const std::string& path, std::size_t& count, std::string& error,
                      const ReadLimits& limits = {}, std::int64_t* bytes = nullptr);

}  // namespace qrv::formats
