#include "formats/input_frames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "formats/file_bytes.h"
#include "formats/memory_budget.h"
#include "formats/png_reader.h"
#include "formats/sheet_reader.h"
#include "host/files.h"
#include "image/byte_order.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"

namespace qrv::formats {
namespace {

// PNG files are decoded from memory: no larger one is read in.
constexpr std::int64_t kMaxPngBytes = std::int64_t{1} << 31;
// What holding a frame costs beside its pixels (its picture, then the image it becomes).
constexpr std::int64_t kFrameOverheadBytes = sizeof(Picture) + sizeof(Image);

// Without a budget in `limits` nothing is counted.
void TakeBudget(const ReadLimits& limits, std::int64_t bytes) {
  if (limits.budget) limits.budget->Take(bytes);
}

// Compares the end of the path without regard to ASCII case, so "A.PNG" matches ".png".
// `extension` itself must be in lower case.
bool HasExtension(const std::string& path, const char* extension) {
  const std::size_t n = std::strlen(extension);
  if (path.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// The reason for a file whose first bytes are no kind we read: what its name promised, if
// anything.
std::string UnknownKindReason(const std::string& path) {
  if (HasExtension(path, ".png")) return "not a PNG file";
  if (HasExtension(path, ".pcx")) return "not a PCX file";
  if (HasExtension(path, ".json")) return "not a sheet: not JSON";
  if (HasExtension(path, ".qrv")) return "not a sprite file";
  return "not a PNG, PCX, sprite file or sheet JSON";
}

// kNotRegularFile is the host layer's own code, so it is handled before strerror sees the value.
// An error of 0 gives the bare text without a system reason.
std::string OpenReason(int open_error) {
  if (open_error == EISDIR) return "is a directory";
  if (open_error == host::kNotRegularFile) return "not a regular file";
  return std::string("cannot be opened") +
         (open_error != 0 ? std::string(": ") + std::strerror(open_error) : std::string());
}

// A PCX file's first three bytes: the manufacturer 10, a version of ZSoft's (0, 2, 3, 4, 5) and
// an encoding of 0 or 1. A file that has them is a PCX file, whether or not it is one we read.
bool LooksLikePcx(const std::uint8_t* head, std::size_t size) {
  if (size < 3 || head[PcxHeader::kManufacturer] != 10) return false;
  const std::uint8_t version = head[PcxHeader::kVersion];
  return (version == 0 || (version >= 2 && version <= 5)) && head[PcxHeader::kEncoding] <= 1;
}

// Charges the budget for the file's bytes before reading them in; ReadPng receives `limits` for
// the decoded picture.
bool ReadPngFrame(const ByteSource& source, std::vector<Picture>& frames, std::string& error,
                  const ReadLimits& limits) {
  TakeBudget(limits, source.size());
  std::vector<std::uint8_t> bytes;
  if (!ReadSourceBytes(source, bytes, error, kMaxPngBytes)) return false;
  Picture picture;
  if (!ReadPng(bytes.data(), bytes.size(), picture, error, limits)) return false;
  frames.push_back(std::move(picture));
  return true;
}

}  // namespace

namespace {

// ReadSpriteFrames with each entry a frame of its own: shared frames copied.
bool ReadSpriteFramesEach(const ByteSource& source, std::vector<Picture>& frames,
                          std::string& error, const ReadLimits& limits) {
  // Reads into a local list first, so `frames` stays untouched when the file fails. An order of 0,
  // 0, 1 appends three pictures, the first two equal.
  std::vector<Picture> distinct;
  std::vector<std::uint32_t> order;
  if (!ReadSpriteFrames(source, distinct, order, error, limits)) return false;
  for (std::uint32_t index : order) frames.push_back(distinct[index]);
  return true;
}

}  // namespace

InputKind InputKindOf(const std::uint8_t* head, std::size_t size) {
  if (LooksLikePng(head, size)) return InputKind::kPng;
  if (size >= 3 && std::memcmp(head, "QRV", 3) == 0) return InputKind::kSpriteFile;
  if (LooksLikePcx(head, size)) return InputKind::kPcx;
  std::size_t first = 0;
  while (first < size && std::strchr(" \t\r\n", head[first])) ++first;
  if (first < size && head[first] == '{') return InputKind::kSheet;
  return InputKind::kUnknown;
}

// Appends each distinct frame once and sets `order` to one index per table entry, counted from the
// first frame appended here, not from the start of `frames`. On failure `order` is not changed,
// but frames read before the bad one remain in `frames`.
bool ReadSpriteFrames(const ByteSource& source, std::vector<Picture>& frames,
                      std::vector<std::uint32_t>& order, std::string& error,
                      const ReadLimits& limits) {
  SpriteFile sprite;
  // Every frame is loaded below, each refused on its header when it is past the limit.
  sprite.SetOpenLoadsFrame(false);
  if (limits.max_pixels > 0) sprite.SetMaxFramePixels(limits.max_pixels);
  if (!sprite.Open(source)) {
    error = "not a readable sprite file (its tables lie outside it)";
    return false;
  }
  // The smaller of the two counts, so the loops stay within both.
  const std::int32_t count = std::min(sprite.FrameCount(), sprite.FrameTableEntries());
  // The entries by offset: each run of one offset is one frame, read at its first entry.
  std::vector<std::uint32_t> by_offset(static_cast<std::size_t>(count));
  std::iota(by_offset.begin(), by_offset.end(), 0u);
  // The sort must be stable: among equal offsets the entries then stay in ascending order, so each
  // link made below points to a lower entry, which the loading loop has already settled. Offsets
  // 500, 100, 500, 500 sort as entries 1, 0, 2, 3.
  std::stable_sort(by_offset.begin(), by_offset.end(), [&](std::uint32_t a, std::uint32_t b) {
    return sprite.frame_offsets[a] < sprite.frame_offsets[b];
  });
  // Marks an entry that must be read itself. It cannot clash with an entry number, since `count`
  // is a signed 32-bit value.
  constexpr std::uint32_t kFirst = UINT32_MAX;
  std::vector<std::uint32_t> read_order(static_cast<std::size_t>(count), kFirst);
  for (std::size_t k = 1; k < by_offset.size(); ++k) {
    if (sprite.frame_offsets[by_offset[k]] == sprite.frame_offsets[by_offset[k - 1]]) {
      read_order[by_offset[k]] = by_offset[k - 1];  // an earlier entry of the same offset
    }
  }
  by_offset = {};
  const std::size_t first_frame = frames.size();
  for (std::int32_t i = 0; i < count; ++i) {
    // Each element changes meaning on its turn: before, it is kFirst or a link to an earlier
    // entry; after, it is a frame index. With offsets 500, 100, 500, 500 the links are kFirst,
    // kFirst, 0, 2 and the result is 0, 1, 0, 0.
    std::uint32_t& entry = read_order[static_cast<std::size_t>(i)];
    if (entry != kFirst) {
      entry = read_order[entry];  // the frame that earlier entry became
      continue;
    }
    const FrameLoad result = sprite.LoadFrame(i);
    if (result == FrameLoad::kTooManyPixels) {
      // Refused on its header, before its pixels were read: the header says how large.
      std::uint8_t header[FrameHeaderLayout::kSize] = {};
      source.Read(sprite.frame_offsets[i], header, sizeof header);
      error = "frame " + std::to_string(i) + ": " +
              PixelLimitReason(LoadS32(header + FrameHeaderLayout::kWidth),
                               LoadS32(header + FrameHeaderLayout::kHeight), limits);
      return false;
    }
    if (result != FrameLoad::kLoaded) {
      error = "frame " + std::to_string(i) + ": " + FrameLoadReason(result);
      return false;
    }
    TakeBudget(limits, sprite.PixelBytes() + kFrameOverheadBytes);
    // Taken before the push_back below, so it is the index this frame is about to get.
    entry = static_cast<std::uint32_t>(frames.size() - first_frame);
    Picture frame;
    frame.width = sprite.width;
    frame.height = sprite.height;
    frame.indexed = true;
    // A loaded frame may have no pixels; its picture then keeps an empty buffer.
    if (sprite.pixels) frame.pixels.assign(sprite.pixels, sprite.pixels + sprite.PixelBytes());
    std::copy(sprite.palette, sprite.palette + kPaletteBytes, frame.palette.begin());
    frame.palette_entries = kPaletteEntries;
    frame.has_origin = true;
    frame.origin_x = sprite.origin_x;
    frame.origin_y = sprite.origin_y;
    frames.push_back(std::move(frame));
  }
  order = std::move(read_order);
  return true;
}

bool ReadPcxFrame(const ByteSource& source, std::vector<Picture>& frames, std::string& error,
                  const ReadLimits& limits) {
  // The header is checked as a reader of files from elsewhere must: the library's reader takes
  // the kind from bits per pixel and planes alone (a 1-bit file of one plane read as four, an
  // uncompressed one decoded as run-length), which would make pictures of noise.
  PcxHeader checked;
  if (source.Read(0, checked.bytes, PcxHeader::kSize) != PcxHeader::kSize) {
    error = std::string("not a readable PCX file: ") + Reason(PcxLoad::kHeaderCutShort);
    return false;
  }
  if (const PcxLoad fault = CheckPcxHeader(checked); fault != PcxLoad::kLoaded) {
    error = std::string("not a readable PCX file: ") + Reason(fault);
    return false;
  }
  {
    const std::uint8_t* header = checked.bytes;
    // The size as the reader takes it: a 16-colour image's from its window, the others' width
    // from their bytes per line.
    const bool one_bit = header[PcxHeader::kBitsPerPixel] == 1;
    const std::int64_t width = one_bit ? std::int64_t{LoadU16(header + PcxHeader::kXMax)} -
                                             LoadU16(header + PcxHeader::kXMin) + 1
                                       : std::int64_t{LoadU16(header + PcxHeader::kBytesPerLine)};
    const std::int64_t height =
        std::int64_t{LoadU16(header + PcxHeader::kYMax)} - LoadU16(header + PcxHeader::kYMin) + 1;
    if (width > 0 && height > 0) {
      if (const std::string reason = PixelLimitReason(width, height, limits); !reason.empty()) {
        error = reason;
        return false;
      }
      // The decoded image and its copy as a picture (RGBA for a 24-bit one).
      const bool rgb = header[PcxHeader::kBitsPerPixel] == 8 && header[PcxHeader::kPlanes] == 3;
      TakeBudget(limits, width * height * (rgb ? 7 : 2) + kFrameOverheadBytes);
    }
  }
  PcxImage pcx;
  if (!pcx.Load(source) || pcx.load_failure() != PcxLoad::kLoaded) {
    error = std::string("not a readable PCX file: ") + Reason(pcx.load_failure());
    return false;
  }
  // The header checked above gives one of the three kinds the reader decodes, each with pixels.
  const bool one_bit = checked.bytes[PcxHeader::kBitsPerPixel] == 1;
  const bool rgb = !one_bit && checked.bytes[PcxHeader::kPlanes] == 3;
  const int mode = one_bit ? kColourModeIndex4 : rgb ? kColourModeRgb24 : kColourModeIndex8;
  if (pcx.colour_mode != mode || pcx.width <= 0 || pcx.height <= 0 || !pcx.pixels) {
    error = "broken PCX file: not read as the kind its header gives";
    return false;
  }
  if (pcx.width > kMaxPictureSide || pcx.height > kMaxPictureSide) {
    error = "the image is " + std::to_string(pcx.width) + " x " + std::to_string(pcx.height) +
            " pixels: wider or taller than " + std::to_string(kMaxPictureSide);
    return false;
  }
  Picture frame;
  frame.width = pcx.width;
  frame.height = pcx.height;
  const std::size_t area = std::size_t(pcx.width) * std::size_t(pcx.height);
  if (pcx.colour_mode == kColourModeRgb24) {
    // A red, a green and a blue line for every row.
    if (static_cast<std::int64_t>(3 * area) > pcx.PixelBytes()) {
      error = "broken PCX file: fewer pixels than its size";
      return false;
    }
    frame.pixels.resize(area * 4);
    const std::size_t w = std::size_t(pcx.width);
    for (std::size_t y = 0; y < std::size_t(pcx.height); ++y) {
      const std::uint8_t* line = pcx.pixels + 3 * w * y;
      std::uint8_t* out = frame.pixels.data() + 4 * w * y;
      for (std::size_t x = 0; x < w; ++x) {
        out[4 * x] = line[x];
        out[4 * x + 1] = line[w + x];
        out[4 * x + 2] = line[2 * w + x];
        out[4 * x + 3] = 0xFF;
      }
    }
  } else {
    if (static_cast<std::int64_t>(area) > pcx.PixelBytes()) {
      error = "broken PCX file: fewer pixels than its size";
      return false;
    }
    frame.indexed = true;
    frame.pixels.assign(pcx.pixels, pcx.pixels + area);
    std::copy(pcx.palette, pcx.palette + kPaletteBytes, frame.palette.begin());
    frame.palette_entries = pcx.colour_mode == kColourModeIndex4 ? 16 : kPaletteEntries;
  }
  frames.push_back(std::move(frame));
  return true;
}

// Only a sprite file fills `*order`; for the other kinds it is left as it was. With a null
// `order`, a sprite file's shared frames are copied so that `frames` has one picture per entry.
bool ReadInputFrames(const std::string& path, const ByteSource& source,
                     std::vector<Picture>& frames, std::string& error, const ReadLimits& limits,
                     std::vector<std::uint32_t>* order) {
  std::uint8_t head[kInputHeadBytes] = {};
  // A file shorter than the buffer is judged on the bytes it has, not on the zeros behind them.
  const std::int64_t got = source.Read(0, head, sizeof head);
  switch (InputKindOf(head, static_cast<std::size_t>(got))) {
    case InputKind::kPng:
      return ReadPngFrame(source, frames, error, limits);
    case InputKind::kSpriteFile:
      return order ? ReadSpriteFrames(source, frames, *order, error, limits)
                   : ReadSpriteFramesEach(source, frames, error, limits);
    case InputKind::kPcx:
      return ReadPcxFrame(source, frames, error, limits);
    case InputKind::kSheet:
      return ReadSheet(path, source, frames, error, limits);
    case InputKind::kUnknown:
      break;
  }
  error = UnknownKindReason(path);
  return false;
}

bool CountInputFrames(const std::string& path, const ByteSource& source, std::size_t& count,
                      std::string& error, const ReadLimits& limits) {
  std::uint8_t head[kInputHeadBytes] = {};
  const std::int64_t got = source.Read(0, head, sizeof head);
  switch (InputKindOf(head, static_cast<std::size_t>(got))) {
    case InputKind::kPng:
    case InputKind::kPcx:
      count = 1;
      return true;
    case InputKind::kSpriteFile: {
      SpriteFile sprite;
      sprite.SetOpenLoadsFrame(false);
      if (!sprite.Open(source)) {
        error = "not a readable sprite file (its tables lie outside it)";
        return false;
      }
      count = static_cast<std::size_t>(
          std::max(std::int32_t{0}, std::min(sprite.FrameCount(), sprite.FrameTableEntries())));
      return true;
    }
    case InputKind::kSheet: {
      std::vector<Picture> frames;
      if (!ReadSheet(path, source, frames, error, limits)) return false;
      count = frames.size();
      return true;
    }
    case InputKind::kUnknown:
      break;
  }
  error = UnknownKindReason(path);
  return false;
}

bool CountInputFrames(const std::string& path, std::size_t& count, std::string& error,
                      const ReadLimits& limits, std::int64_t* bytes) {
  return ReadFileSource(
      path, error,
      [&](const ByteSource& source) {
        if (bytes) *bytes = source.size();
        return CountInputFrames(path, source, count, error, limits);
      },
      OpenReason);
}

// Adds only the opening of the file: OpenReason words a failure to open, and the results otherwise
// are those of the overload above.
bool ReadInputFrames(const std::string& path, std::vector<Picture>& frames, std::string& error,
                     const ReadLimits& limits, std::vector<std::uint32_t>* order) {
  return ReadFileSource(
      path, error,
      [&](const ByteSource& source) {
        return ReadInputFrames(path, source, frames, error, limits, order);
      },
      OpenReason);
}

}  // namespace qrv::formats
