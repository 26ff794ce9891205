// Reading PCX files into a PcxImage: 16-colour (1 bit per pixel, read as four planes),
// 256-colour (8 bits, one plane, palette at the end) and 24-bit (8 bits, three planes), from a
// named file or from a byte source (memory or an open stream).
//
// Nothing in a file is trusted. Before any buffer is touched the header is checked once, in a
// fixed order: a positive width and height, a nonzero bytes per line, 16-colour plane lines
// long enough for the window, a 256-colour file long enough for its palette, and a decoded
// size the encoded data can reach. That size is counted as the header asks for it (bytes per
// line x its planes x height); a pair of bytes decodes to at most 63 and a single byte to one,
// so n bytes give at most 63 * (n / 2) + n % 2. A 1-bit file's pixels are bounded by the data
// too (see kIndex4PixelAllowance), and only the plane lines the data reaches are decoded. A
// file that fails a check, or that cannot be opened again for its pixels, leaves the image as
// it was and makes Load return 0, with the check that failed as load_failure(). Decoding is bounded
// by both the encoded data and the buffer it fills; bytes a short file does not reach are 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/byte_order.h"
#include "image/byte_source.h"
#include "pcx/pcx_image.h"
#include "pcx/pcx_rld.h"

namespace qrv {

namespace {

constexpr std::int64_t kMaxRun = 63;  // bytes one count byte and its value byte decode to
constexpr int kPlanes16 = 4;
constexpr int kPlanes24 = 3;
constexpr std::int64_t kPaletteTail = kPaletteBytes;  // the 256-colour palette ends the file
// A 1-bit file is read as four planes whatever plane count it gives, so a file of fewer planes
// fills only the first rows from its data, the rest being 0: its pixel buffer may hold twice
// what the data decodes to (eight pixels for four plane bytes) and this many pixels besides,
// room for the files of one plane that tools write (a blank 640 x 480 page is 2 KB), while 3 MiB
// of one plane can no longer ask for 792 million pixels.
constexpr std::int64_t kIndex4PixelAllowance = std::int64_t{16} << 20;

enum class Kind { kIndex4, kIndex8, kRgb24 };

using Buffer = std::unique_ptr<std::uint8_t[]>;

// A buffer of `bytes` bytes, or null when there is no memory for it. It is not cleared: every
// buffer here is filled whole (the decoder sets what the data does not reach to 0), and
// clearing it first would double the stores of a load.
Buffer Allocate(std::int64_t bytes) {
  if (bytes <= 0 || static_cast<std::uint64_t>(bytes) > SIZE_MAX) return nullptr;
  return Buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
}

// Reads the 128-byte header from the start of `source` into `header`; with `header`
// untouched, kCannotOpen for no source, kHeaderCutShort when it is shorter than a header.
PcxLoad ReadHeaderFrom(const qrv::ByteSource& source, PcxHeader& header) {
  if (!source.valid()) return PcxLoad::kCannotOpen;
  std::uint8_t bytes[PcxHeader::kSize];
  if (source.Read(0, bytes, sizeof bytes) != PcxHeader::kSize) return PcxLoad::kHeaderCutShort;
  std::memcpy(header.bytes, bytes, sizeof bytes);
  return PcxLoad::kLoaded;
}

// Closes a file when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the 128-byte header of `name` into `header`; with `header` untouched, kCannotOpen
// when the file cannot be opened, kHeaderCutShort when it is shorter than a header.
PcxLoad ReadHeaderBytes(const char* name, PcxHeader& header) {
  // Read from the start as it stands: no need to learn the file's length for this.
  File file(std::fopen(name, "rb"));
  if (!file) return PcxLoad::kCannotOpen;
  std::uint8_t bytes[PcxHeader::kSize];
  if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) {
    return PcxLoad::kHeaderCutShort;
  }
  std::memcpy(header.bytes, bytes, sizeof bytes);
  return PcxLoad::kLoaded;
}

// The most bytes that `n` bytes of encoded data can decode to.
std::int64_t MaxDecodedBytes(std::int64_t n) {
  return kMaxRun * (n / 2) + n % 2;
}

std::int64_t Word(const PcxHeader& header, int offset) {
  return qrv::LoadU16(header.bytes + offset);
}

void SetColourMapPalette(PcxImage& image) {
  for (int i = 0; i < 48; ++i) {
    image.palette[i] = image.header.bytes[PcxHeader::kColourMap + i] >> 2;
  }
}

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

// Checks the header of `image` for `kind` and decodes the bytes of `source`. On success the
// pixels, width and height (and the palette of a 256- or 16-colour file) are replaced and the
// result is kLoaded; otherwise the image is left as it was and the result says why.
PcxLoad Decode(PcxImage& image, Kind kind, const qrv::ByteSource& source) {
  const PcxHeader& header = image.header;
  const std::int64_t bpl = Word(header, PcxHeader::kBytesPerLine);
  const std::int64_t height = Word(header, PcxHeader::kYMax) - Word(header, PcxHeader::kYMin) + 1;
  const std::int64_t width =
      kind == Kind::kIndex4 ? Word(header, PcxHeader::kXMax) - Word(header, PcxHeader::kXMin) + 1
                            : bpl;
  if (width <= 0 || height <= 0 || bpl <= 0) return PcxLoad::kEmptyWindow;
  // Plane lines shorter than the window cannot hold its pixels: such a header contradicts
  // itself, so the file is refused rather than shown with columns made up.
  if (kind == Kind::kIndex4 && bpl < (width + 7) / 8) return PcxLoad::kPlaneLinesTooShort;
  // What the decoder fills: four plane lines a row for every 1-bit file.
  const std::int64_t decoded_bytes = kind == Kind::kIndex4  ? kPlanes16 * bpl * height
                                     : kind == Kind::kRgb24 ? kPlanes24 * width * height
                                                            : width * height;
  // What the header asks of the data: its own plane count (at least one) of lines a row.
  const std::int64_t file_planes = header.bytes[PcxHeader::kPlanes];
  const std::int64_t asked_bytes =
      kind == Kind::kIndex4 ? (file_planes > 0 ? file_planes : 1) * bpl * height : decoded_bytes;

  if (!source.valid()) return PcxLoad::kCannotOpen;
  const std::int64_t length = source.size();
  const std::int64_t tail = kind == Kind::kIndex8 ? kPaletteTail : 0;
  if (length < PcxHeader::kSize + tail) {
    return tail > 0 ? PcxLoad::kNoRoomForPalette : PcxLoad::kDataTooShort;
  }
  EncodedData data;
  data.size = length - PcxHeader::kSize - tail;
  if (asked_bytes > MaxDecodedBytes(data.size)) return PcxLoad::kDataTooShort;
  // What the decoder needs to hold: the plane lines of the rows the data reaches, and for a
  // 1-bit file the pixels of every row.
  std::int64_t filled_bytes = decoded_bytes;
  if (kind == Kind::kIndex4) {
    if (width * height > 2 * MaxDecodedBytes(data.size) + kIndex4PixelAllowance) {
      return PcxLoad::kDataTooShort;
    }
    const std::int64_t row_bytes = kPlanes16 * bpl;
    const std::int64_t reached_rows = (MaxDecodedBytes(data.size) + row_bytes - 1) / row_bytes;
    filled_bytes = std::min(height, reached_rows) * row_bytes;
  }

  if (tail > 0 && source.Read(length - tail, data.tail, tail) != tail) {
    return PcxLoad::kNoRoomForPalette;
  }
  // Bytes in memory are decoded where they stand; a file's are read in with one read.
  const std::uint8_t* encoded = source.Span(PcxHeader::kSize, data.size);
  if (!encoded) {
    data.bytes = Allocate(data.size);
    if (!data.bytes) return PcxLoad::kOutOfMemory;
    // A file that shrank since its length was taken decodes what is left of it.
    data.size = source.Read(PcxHeader::kSize, data.bytes.get(), data.size);
    encoded = data.bytes.get();
  }

  Buffer decoded = Allocate(filled_bytes);
  if (!decoded) return PcxLoad::kOutOfMemory;
  qrv::DecodePcxRle(encoded, static_cast<std::size_t>(data.size), decoded.get(),
                    static_cast<std::size_t>(filled_bytes));
  data.bytes.reset();

  std::int64_t pixel_bytes = decoded_bytes;
  if (kind == Kind::kIndex4) {
    pixel_bytes = width * height;
    Buffer pixels = Allocate(pixel_bytes);
    if (!pixels) return PcxLoad::kOutOfMemory;
    // Rows past the data's reach have planes of 0, so pixels of 0.
    const std::int64_t rows = filled_bytes / (kPlanes16 * bpl);
    CombinePlanes(decoded.get(), bpl, width, rows, pixels.get());
    std::memset(pixels.get() + rows * width, 0, static_cast<std::size_t>((height - rows) * width));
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
  return PcxLoad::kLoaded;
}

// Decodes the file named in the image's file name buffer, opened again for its pixels.
PcxLoad DecodeFile(PcxImage& image, Kind kind) {
  File file(std::fopen(image.file_name, "rb"));
  if (!file) return PcxLoad::kCannotOpen;
  return Decode(image, kind, qrv::ByteSource::File(file.get()));
}

// Decodes the kind of file the header copy names, from `source`, or from the named file opened
// again when `source` is null. kLoaded when it was read; kUnsupportedKind, with nothing changed
// but the header copy, for a kind that is not read; else why a file of a kind read was refused.
PcxLoad LoadKind(PcxImage& image, const qrv::ByteSource* source) {
  auto decode = [&](Kind kind) {
    return source ? Decode(image, kind, *source) : DecodeFile(image, kind);
  };
  const int bits_per_pixel = image.header.bytes[PcxHeader::kBitsPerPixel];
  const int planes = image.header.bytes[PcxHeader::kPlanes];
  PcxLoad result = PcxLoad::kUnsupportedKind;
  if (bits_per_pixel == 1) {
    // Every 1-bit file is read as four planes, whatever its plane count says.
    result = decode(Kind::kIndex4);
    if (result != PcxLoad::kLoaded) return result;
    image.colour_mode = kColourModeIndex4;
    image.SetPalette(image.palette);
  } else if (bits_per_pixel == 8 && planes == 1) {
    result = decode(Kind::kIndex8);
    if (result != PcxLoad::kLoaded) return result;
    image.colour_mode = kColourModeIndex8;
    image.SetPalette(image.palette);
  } else if (bits_per_pixel == 8 && planes == kPlanes24) {
    result = decode(Kind::kRgb24);
    if (result != PcxLoad::kLoaded) return result;
    image.colour_mode = kColourModeRgb24;
  }
  return result;
}

// Load's result from its failure: 1 for a file read or of a kind that is not read.
int LoadResult(PcxLoad failure) {
  return failure == PcxLoad::kLoaded || failure == PcxLoad::kUnsupportedKind ? 1 : 0;
}

}  // namespace

bool StorePcxFileName(char* buffer, const char* name) {
  if (!name) return false;
  std::size_t length = 0;
  while (length < PcxImage::kFileNameSize && name[length] != '\0') ++length;
  if (length == PcxImage::kFileNameSize) return false;  // the name and its end would not fit
  std::memcpy(buffer, name, length + 1);
  return true;
}

PcxLoad CheckPcxHeader(const PcxHeader& header) {
  const std::uint8_t* bytes = header.bytes;
  if (bytes[PcxHeader::kManufacturer] != 10) return PcxLoad::kNotPcx;
  switch (bytes[PcxHeader::kVersion]) {
    case 0:  // 2.5
    case 2:  // 2.8 with a palette
    case 3:  // 2.8 without one
    case 4:  // for Windows
    case 5:  // 3.0: 256 colours and 24 bits
      break;
    default:
      return PcxLoad::kUnknownVersion;
  }
  if (bytes[PcxHeader::kEncoding] != 1) return PcxLoad::kNotRunLengthEncoded;
  const int bits = bytes[PcxHeader::kBitsPerPixel];
  const int planes = bytes[PcxHeader::kPlanes];
  if (!(bits == 1 && planes == kPlanes16) && !(bits == 8 && (planes == 1 || planes == kPlanes24))) {
    return PcxLoad::kBitsAndPlanes;
  }
  return PcxLoad::kLoaded;
}

const char* Reason(PcxLoad result) {
  switch (result) {
    case PcxLoad::kLoaded:
      return "loaded";
    case PcxLoad::kBadName:
      return "no file name, or one longer than 255 characters";
    case PcxLoad::kCannotOpen:
      return "cannot be opened";
    case PcxLoad::kHeaderCutShort:
      return "not a PCX file (it ends inside its 128-byte header)";
    case PcxLoad::kUnsupportedKind:
      return "bits per pixel and planes are no kind that is read (header only)";
    case PcxLoad::kEmptyWindow:
      return "its window or bytes per line give no pixels";
    case PcxLoad::kPlaneLinesTooShort:
      return "its plane lines are shorter than its width";
    case PcxLoad::kNoRoomForPalette:
      return "too short for its 768-byte palette";
    case PcxLoad::kDataTooShort:
      return "its encoded data is too short for its size";
    case PcxLoad::kOutOfMemory:
      return "out of memory";
    case PcxLoad::kNotPcx:
      return "not a PCX file (its first byte is not 10)";
    case PcxLoad::kUnknownVersion:
      return "unknown PCX version (not 0, 2, 3, 4 or 5)";
    case PcxLoad::kNotRunLengthEncoded:
      return "not run-length encoded (encoding is not 1)";
    case PcxLoad::kBitsAndPlanes:
      return "bits per pixel and planes other than 1 x 4, 8 x 1 or 8 x 3";
  }
  return "unknown result";
}

PcxImage::PcxImage(const char* name) : PcxImage() {
  Load(name);
}

int PcxImage::Load(const char* name) {
  load_failure_ = PcxLoad::kBadName;
  if (!StorePcxFileName(file_name, name)) return 0;
  load_failure_ = ReadHeaderBytes(file_name, header);
  if (load_failure_ == PcxLoad::kLoaded) load_failure_ = LoadKind(*this, nullptr);
  return LoadResult(load_failure_);
}

int PcxImage::Load(const qrv::ByteSource& source) {
  load_failure_ = ReadHeaderFrom(source, header);
  if (load_failure_ != PcxLoad::kLoaded) return 0;
  file_name[0] = '\0';
  load_failure_ = LoadKind(*this, &source);
  return LoadResult(load_failure_);
}

int PcxImage::ReadHeader(const char* name) {
  load_failure_ = PcxLoad::kBadName;
  if (!StorePcxFileName(file_name, name)) return 0;
  load_failure_ = ReadHeaderBytes(file_name, header);
  if (load_failure_ != PcxLoad::kLoaded) return 0;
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

}  // namespace qrv
