// Reading PCX files into a PcxImage: 16-colour (1 bit per pixel, four planes), 256-colour
// (8 bits, one plane, palette at the end) and 24-bit (8 bits, three planes).
//
// Nothing in a file is trusted. Before any buffer is touched the header is checked once, in a
// fixed order: a positive width and height, a nonzero bytes per line, 16-colour plane lines
// long enough for the window, a 256-colour file long enough for its palette, and a decoded
// size the encoded data can reach (a run covers at most 63 bytes, so n bytes decode to at most
// 63 * n). A file that fails a check, or that cannot be opened again for its pixels, leaves the
// image as it was and makes Load return 0. Decoding is bounded by both the encoded data and
// the buffer it fills; bytes a short file does not reach are 0.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/byte_order.h"
#include "pcx/pcx_image.h"
#include "pcx/pcx_rld.h"

namespace {

constexpr std::int64_t kMaxRun = 63;
constexpr int kPlanes16 = 4;
constexpr int kPlanes24 = 3;
constexpr std::int64_t kPaletteTail = kPaletteBytes;  // the 256-colour palette ends the file

enum class Kind { kIndex4, kIndex8, kRgb24 };

using Buffer = std::unique_ptr<std::uint8_t[]>;

// A buffer of `bytes` bytes, or null when there is no memory for it. It is not cleared: every
// buffer here is filled whole (the decoder sets what the data does not reach to 0), and
// clearing it first would double the stores of a load.
Buffer Allocate(std::int64_t bytes) {
  if (bytes <= 0 || static_cast<std::uint64_t>(bytes) > SIZE_MAX) return nullptr;
  return Buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
}

// Copies `name` into the file name buffer when it fits (255 characters at most).
bool StoreFileName(char* buffer, const char* name) {
  if (!name) return false;
  std::size_t length = 0;
  while (length < PcxImage::kFileNameSize && name[length] != '\0') ++length;
  if (length == PcxImage::kFileNameSize) return false;
  std::memcpy(buffer, name, length + 1);
  return true;
}

// Reads the 128-byte header of `name` into `header`; false, with `header` untouched, when the
// file cannot be opened or is shorter than a header.
bool ReadHeaderBytes(const char* name, PcxHeader& header) {
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return false;
  std::uint8_t bytes[PcxHeader::kSize];
  const bool whole = std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
  std::fclose(file);
  if (whole) std::memcpy(header.bytes, bytes, sizeof bytes);
  return whole;
}

std::int64_t Word(const PcxHeader& header, int offset) {
  return qrv::LoadU16(header.bytes + offset);
}

void SetColourMapPalette(PcxImage& image) {
  for (int i = 0; i < 48; ++i) {
    image.palette[i] = image.header.bytes[PcxHeader::kColourMap + i] >> 2;
  }
}

// Closes a file when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The encoded data of a file: the bytes from offset 128 up to `tail` bytes before the end, and
// those last `tail` bytes.
struct EncodedData {
  Buffer bytes;
  std::int64_t size = 0;
  std::uint8_t tail[kPaletteTail] = {};
};

// Spreads the bits of a plane byte over eight pixels, bit 7 leftmost, one 0/1 byte a pixel.
struct BitSpread {
  std::uint64_t pixels[256];
  BitSpread() {
    for (int b = 0; b < 256; ++b) {
      std::uint8_t spread[8];
      for (int i = 0; i < 8; ++i) spread[i] = (b >> (7 - i)) & 1;
      std::memcpy(&pixels[b], spread, sizeof spread);
    }
  }
};

// Turns the decoded plane lines (row by row: plane 0, 1, 2, 3 lines of `bpl` bytes each) into
// pixel values 0..15. Plane k contributes bit k; fill bits past the width are never read.
void CombinePlanes(const std::uint8_t* planes, std::int64_t bpl, std::int64_t width,
                   std::int64_t height, std::uint8_t* pixels) {
  static const BitSpread spread;
  const std::int64_t whole_bytes = width / 8;
  const std::int64_t rest = width % 8;
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint8_t* line = planes + row * kPlanes16 * bpl;
    std::uint8_t* out = pixels + row * width;
    for (std::int64_t i = 0; i <= whole_bytes; ++i) {
      if (i == whole_bytes && rest == 0) break;
      const std::uint64_t eight = spread.pixels[line[i]] | (spread.pixels[line[bpl + i]] << 1) |
                                  (spread.pixels[line[2 * bpl + i]] << 2) |
                                  (spread.pixels[line[3 * bpl + i]] << 3);
      std::memcpy(out + 8 * i, &eight, i < whole_bytes ? 8 : static_cast<std::size_t>(rest));
    }
  }
}

// Checks the header of `image` for `kind`, reads the file named in its name buffer again and
// decodes it. On success the pixels, width and height (and the palette of a 256- or 16-colour
// file) are replaced and true is returned; otherwise the image is left as it was.
bool DecodeFile(PcxImage& image, Kind kind) {
  const PcxHeader& header = image.header;
  const std::int64_t bpl = Word(header, PcxHeader::kBytesPerLine);
  const std::int64_t height = Word(header, PcxHeader::kYMax) - Word(header, PcxHeader::kYMin) + 1;
  const std::int64_t width =
      kind == Kind::kIndex4 ? Word(header, PcxHeader::kXMax) - Word(header, PcxHeader::kXMin) + 1
                            : bpl;
  if (width <= 0 || height <= 0 || bpl <= 0) return false;
  // Plane lines shorter than the window cannot hold its pixels: such a header contradicts
  // itself, so the file is refused rather than shown with columns made up.
  if (kind == Kind::kIndex4 && bpl < (width + 7) / 8) return false;
  const std::int64_t decoded_bytes = kind == Kind::kIndex4  ? kPlanes16 * bpl * height
                                     : kind == Kind::kRgb24 ? kPlanes24 * width * height
                                                            : width * height;

  File file(std::fopen(image.file_name, "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const std::int64_t length = std::ftell(file.get());
  const std::int64_t tail = kind == Kind::kIndex8 ? kPaletteTail : 0;
  if (length < PcxHeader::kSize + tail) return false;
  EncodedData data;
  data.size = length - PcxHeader::kSize - tail;
  if (decoded_bytes > kMaxRun * data.size) return false;

  if (tail > 0) {
    if (std::fseek(file.get(), static_cast<long>(length - tail), SEEK_SET) != 0) return false;
    if (std::fread(data.tail, 1, static_cast<std::size_t>(tail), file.get()) !=
        static_cast<std::size_t>(tail)) {
      return false;
    }
  }
  data.bytes = Allocate(data.size);
  if (!data.bytes) return false;
  if (std::fseek(file.get(), PcxHeader::kSize, SEEK_SET) != 0) return false;
  // A file that shrank since its length was taken decodes what is left of it.
  data.size = static_cast<std::int64_t>(
      std::fread(data.bytes.get(), 1, static_cast<std::size_t>(data.size), file.get()));
  file.reset();

  Buffer decoded = Allocate(decoded_bytes);
  if (!decoded) return false;
  qrv::DecodePcxRle(data.bytes.get(), static_cast<std::size_t>(data.size), decoded.get(),
                    static_cast<std::size_t>(decoded_bytes));
  data.bytes.reset();

  std::int64_t pixel_bytes = decoded_bytes;
  if (kind == Kind::kIndex4) {
    pixel_bytes = width * height;
    Buffer pixels = Allocate(pixel_bytes);
    if (!pixels) return false;
    CombinePlanes(decoded.get(), bpl, width, height, pixels.get());
    decoded = std::move(pixels);
  }

  // Everything is in hand: replace the image's pixels, size and palette.
  image.AdoptPixels(decoded.release(), pixel_bytes);
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  if (kind == Kind::kIndex8) {
    for (int i = 0; i < kPaletteBytes; ++i) image.palette[i] = data.tail[i] >> 2;
  } else if (kind == Kind::kIndex4) {
    SetColourMapPalette(image);
  }
  return true;
}

}  // namespace

PcxImage::PcxImage(const char* name) : PcxImage() {
  Load(name);
}

int PcxImage::Load(const char* name) {
  if (!StoreFileName(file_name, name)) return 0;
  if (!ReadHeaderBytes(file_name, header)) return 0;

  const int bits_per_pixel = header.bytes[PcxHeader::kBitsPerPixel];
  const int planes = header.bytes[PcxHeader::kPlanes];
  if (bits_per_pixel == 1) {
    // Every 1-bit file is read as four planes, whatever its plane count says.
    if (!DecodeFile(*this, Kind::kIndex4)) return 0;
    colour_mode = kColourModeIndex4;
    SetPalette(palette);
  } else if (bits_per_pixel == 8 && planes == 1) {
    if (!DecodeFile(*this, Kind::kIndex8)) return 0;
    colour_mode = kColourModeIndex8;
    SetPalette(palette);
  } else if (bits_per_pixel == 8 && planes == kPlanes24) {
    if (!DecodeFile(*this, Kind::kRgb24)) return 0;
    colour_mode = kColourModeRgb24;
  }
  // Other kinds are not read: the header copy and the name are all that changed.
  return 1;
}

int PcxImage::ReadHeader(const char* name) {
  if (!StoreFileName(file_name, name)) return 0;
  if (!ReadHeaderBytes(file_name, header)) return 0;
  SetColourMapPalette(*this);
  width = static_cast<std::int32_t>(Word(header, PcxHeader::kXMax) -
                                    Word(header, PcxHeader::kXMin) + 1);
  height = static_cast<std::int32_t>(Word(header, PcxHeader::kYMax) -
                                     Word(header, PcxHeader::kYMin) + 1);
  return 1;
}

void PcxImage::Decode16() {
  DecodeFile(*this, Kind::kIndex4);
}
void PcxImage::Decode256() {
  DecodeFile(*this, Kind::kIndex8);
}
void PcxImage::Decode24() {
  DecodeFile(*this, Kind::kRgb24);
}
