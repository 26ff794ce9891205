// Writing PcxImage as a version 5 run-length encoded PCX file: 256 colours (8 bits, one plane,
// palette behind a 0x0C byte) or 16 colours (four 1-bit planes, colours in the header).
//
// A save refuses what the header cannot describe (a width or height outside 1..65535), pixels
// that are missing or fewer than width x height, and a planar buffer that does not match the
// size. It reports a failed write or close as well as a file that cannot be created, with
// errno telling why; the byte sink keeps a failed save from leaving a partial file or from
// destroying the one there.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "pcx/pcx_image.h"
#include "pcx/pcx_rle.h"

namespace qrv {

namespace {

constexpr std::uint8_t kManufacturerZsoft = 0x0A;
constexpr std::uint8_t kVersion5 = 5;
constexpr std::uint8_t kEncodingRle = 1;
constexpr std::uint8_t kPaletteMarker = 0x0C;
constexpr int kMaxDimension = 65535;  // the header's words hold width and height themselves
constexpr int kColourMapBytes = 48;   // palette entries 0..15
constexpr int kPlanes16 = 4;

bool Describable(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension;
}

// Bytes of one 16-colour plane line: the width rounded up to whole 16-pixel words.
int PlaneLineBytes(std::int32_t width) {
  return 2 * (width / 16) + (width % 16 != 0 ? 2 : 0);
}

// The result of a save that failed while writing into `sink`: 0, with errno telling why (the
// sink's failure, or no memory for the writer's own buffer). The sink then abandons the file.
int Refused(const qrv::ByteSink& sink) {
  errno = sink.error() != 0 ? sink.error() : ENOMEM;
  return 0;
}

bool NameIsSet(const char* name, std::size_t capacity) {
  return name[0] != '\0' && std::memchr(name, '\0', capacity) != nullptr;
}

// What the 256-colour writer refuses of an image: a size the header cannot hold, pixels that
// are missing or fewer than the size says.
PcxSaveRefusal Refusal256(std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                          std::int64_t pixel_bytes) {
  if (!Describable(width, height)) return PcxSaveRefusal::kBadSize;
  if (!pixels || pixel_bytes < std::int64_t{width} * height) return PcxSaveRefusal::kNoPixels;
  return PcxSaveRefusal::kNone;
}

// Collects a file's bytes and hands them to the sink in blocks of at least kBlockBytes, so
// that a frame of a sprite goes out in one or two system writes instead of one per row; the
// file system calls, not the encoding, are most of a conversion's time.
class BlockWriter {
 public:
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  // `largest_piece`: the most bytes asked for at once with Room.
  BlockWriter(qrv::ByteSink& sink, std::size_t largest_piece)
      : sink_(sink),
        size_(std::max(kBlockBytes, largest_piece)),
        buffer_(new (std::nothrow) std::uint8_t[size_]) {}
  bool ok() const { return buffer_ != nullptr; }

  // Room for `bytes` contiguous bytes; Advance then counts those used.
  std::uint8_t* Room(std::size_t bytes) {
    if (size_ - used_ < bytes) Flush();
    return buffer_.get() + used_;
  }
  void Advance(std::size_t bytes) { used_ += bytes; }
  void Put(const void* data, std::size_t bytes) {
    std::memcpy(Room(bytes), data, bytes);
    Advance(bytes);
  }
  // Encodes `rows` lines of `line_bytes` each; each line on its own, so no run crosses a row.
  void PutEncodedLines(const std::uint8_t* data, std::size_t line_bytes, int rows) {
    const std::size_t capacity = qrv::PcxEncodedLineCapacity(line_bytes);
    for (int r = 0; r < rows; ++r) {
      Advance(qrv::EncodePcxLine(data + line_bytes * r, line_bytes, Room(capacity)));
    }
  }
  bool Finish() {
    Flush();
    return sink_.ok();
  }

 private:
  void Flush() {
    sink_.Write(buffer_.get(), used_);
    used_ = 0;
  }

  qrv::ByteSink& sink_;
  const std::size_t size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};

// The program's export image borrows the caller's pixels for the length of one call; it
// never owns them, so they are dropped again before anything could release them.
class ExportImage : public PcxImage {
 public:
  ~ExportImage() { Drop(); }
  void Borrow(const std::uint8_t* source, std::int64_t bytes) {
    pixels = const_cast<std::uint8_t*>(source);  // only ever read
    pixel_bytes = source ? bytes : 0;
    recorded_pixels = pixels;
  }
  void Drop() {
    pixels = nullptr;
    pixel_bytes = 0;
    recorded_pixels = nullptr;
  }
};

}  // namespace

PcxImage::PcxImage() : planar(nullptr), header{}, file_name{} {}

PcxImage::~PcxImage() {
  delete[] planar;
}

int PcxImage::Save(int colours, const char* name) {
  if (name && !StorePcxFileName(file_name, name)) {
    save_refusal_ = PcxSaveRefusal::kBadName;
    errno = ENAMETOOLONG;  // the name and its terminator would not fit
    return 0;
  }
  if (colours == 16) {
    PackPlanes();
    const int result = Write16() != 0 ? 1 : 0;
    // The planes Save packs itself are missing because the pixels are: say so.
    if (save_refusal_ == PcxSaveRefusal::kNoPlanes) {
      const PcxSaveRefusal pixels_refusal = Refusal256(width, height, pixels, PixelBytesToWrite());
      if (pixels_refusal != PcxSaveRefusal::kNone) save_refusal_ = pixels_refusal;
    }
    return result;
  }
  return Write256() != 0 ? 1 : 0;
}

void PcxImage::PackPlanes() {
  delete[] planar;
  planar = nullptr;
  planar_bytes_ = 0;
  if (!Describable(width, height) || !pixels ||
      PixelBytesToWrite() < std::int64_t{width} * height) {
    return;
  }
  const int line_bytes = PlaneLineBytes(width);
  const std::int64_t row_bytes = std::int64_t{kPlanes16} * line_bytes;
  const std::int64_t bytes = row_bytes * height;
  // Zeroed, so the fill bits past the width are 0.
  planar = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]();
  if (!planar) return;
  planar_bytes_ = bytes;

  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* row = pixels + std::int64_t{width} * r;
    std::uint8_t* line = planar + row_bytes * r;
    for (std::int32_t x0 = 0; x0 < width; x0 += 8) {
      std::uint8_t plane_bits[kPlanes16] = {};
      const int count = width - x0 < 8 ? width - x0 : 8;
      for (int i = 0; i < count; ++i) {
        const std::uint8_t value = row[x0 + i];
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> i);
        for (int k = 0; k < kPlanes16; ++k) {
          if (value & (1 << k)) plane_bits[k] |= mask;
        }
      }
      for (int k = 0; k < kPlanes16; ++k) line[k * line_bytes + x0 / 8] = plane_bits[k];
    }
  }
}

// Fills the header copy: the fields common to both forms, then bits per pixel, planes and
// bytes per line of the form being written.
static void FillHeader(PcxImage& image, std::uint8_t bits_per_pixel, std::uint8_t planes,
                       int bytes_per_line) {
  std::uint8_t* h = image.header.bytes;
  std::memset(h, 0, PcxHeader::kSize);
  h[PcxHeader::kManufacturer] = kManufacturerZsoft;
  h[PcxHeader::kVersion] = kVersion5;
  h[PcxHeader::kEncoding] = kEncodingRle;
  qrv::StoreU16(h + PcxHeader::kXMin, 0);
  qrv::StoreU16(h + PcxHeader::kYMin, 0);
  qrv::StoreU16(h + PcxHeader::kXMax, static_cast<std::uint16_t>(image.width - 1));
  qrv::StoreU16(h + PcxHeader::kYMax, static_cast<std::uint16_t>(image.height - 1));
  qrv::StoreU16(h + PcxHeader::kHorizontalResolution, static_cast<std::uint16_t>(image.width));
  qrv::StoreU16(h + PcxHeader::kVerticalResolution, static_cast<std::uint16_t>(image.height));
  for (int i = 0; i < kColourMapBytes; ++i) {
    h[PcxHeader::kColourMap + i] = static_cast<std::uint8_t>(image.palette[i] << 2);
  }
  h[PcxHeader::kBitsPerPixel] = bits_per_pixel;
  h[PcxHeader::kPlanes] = planes;
  qrv::StoreU16(h + PcxHeader::kBytesPerLine, static_cast<std::uint16_t>(bytes_per_line));
}

int PcxImage::Write256(qrv::ByteSink& sink) {
  save_refusal_ = Refusal256(width, height, pixels, PixelBytesToWrite());
  if (save_refusal_ != PcxSaveRefusal::kNone) return 0;
  FillHeader(*this, 8, 1, width);
  const std::size_t line_bytes = qrv::LoadU16(header.bytes + PcxHeader::kBytesPerLine);
  BlockWriter out(sink,
                  std::max<std::size_t>(qrv::PcxEncodedLineCapacity(line_bytes), kPaletteBytes));
  if (!out.ok()) return 0;
  out.Put(header.bytes, PcxHeader::kSize);
  out.PutEncodedLines(pixels, line_bytes, height);
  out.Put(&kPaletteMarker, 1);
  std::uint8_t* shifted = out.Room(kPaletteBytes);
  for (int i = 0; i < kPaletteBytes; ++i) shifted[i] = static_cast<std::uint8_t>(palette[i] << 2);
  out.Advance(kPaletteBytes);
  return out.Finish() ? 1 : 0;
}

int PcxImage::Write16(qrv::ByteSink& sink) {
  save_refusal_ = PcxSaveRefusal::kBadSize;
  if (!Describable(width, height)) return 0;
  const int line_bytes = PlaneLineBytes(width);
  const int row_bytes = kPlanes16 * line_bytes;
  // The planes must have been packed for this size.
  save_refusal_ = PcxSaveRefusal::kNoPlanes;
  if (!planar || planar_bytes_ < std::int64_t{row_bytes} * height) return 0;
  save_refusal_ = PcxSaveRefusal::kNone;
  FillHeader(*this, 1, kPlanes16, line_bytes);
  const std::size_t file_row_bytes =
      std::size_t{kPlanes16} * qrv::LoadU16(header.bytes + PcxHeader::kBytesPerLine);
  BlockWriter out(sink, qrv::PcxEncodedLineCapacity(file_row_bytes));
  if (!out.ok()) return 0;
  out.Put(header.bytes, PcxHeader::kSize);
  out.PutEncodedLines(planar, file_row_bytes, height);
  return out.Finish() ? 1 : 0;
}

// What cannot be written is refused before the file is touched, with errno EINVAL; a save
// that fails leaves errno telling why.
int PcxImage::Write256() {
  save_refusal_ = Refusal256(width, height, pixels, PixelBytesToWrite());
  if (save_refusal_ == PcxSaveRefusal::kNone && !NameIsSet(file_name, kFileNameSize)) {
    save_refusal_ = PcxSaveRefusal::kBadName;
  }
  if (save_refusal_ != PcxSaveRefusal::kNone) {
    errno = EINVAL;
    return 0;
  }
  qrv::ByteSink sink;
  if (!sink.OpenFile(file_name)) return 0;
  if (!Write256(sink)) return Refused(sink);
  return sink.Commit() ? 1 : 0;
}

int PcxImage::Write16() {
  save_refusal_ =
      !Describable(width, height) ? PcxSaveRefusal::kBadSize
      : !planar || planar_bytes_ < std::int64_t{kPlanes16} * PlaneLineBytes(width) * height
          ? PcxSaveRefusal::kNoPlanes
      : !NameIsSet(file_name, kFileNameSize) ? PcxSaveRefusal::kBadName
                                             : PcxSaveRefusal::kNone;
  if (save_refusal_ != PcxSaveRefusal::kNone) {
    errno = EINVAL;
    return 0;
  }
  qrv::ByteSink sink;
  if (!sink.OpenFile(file_name)) return 0;
  if (!Write16(sink)) return Refused(sink);
  return sink.Commit() ? 1 : 0;
}

int ExportPcx(const std::uint8_t* pixels, const std::uint8_t* palette, int width, int height,
              int colours, const char* file_name) {
  static ExportImage export_image;  // lives from the first call to program exit
  if (!palette) {
    errno = EINVAL;
    return 0;
  }
  const std::int64_t bytes = (width > 0 && height > 0) ? std::int64_t{width} * height : 0;
  export_image.Borrow(pixels, bytes);
  std::memcpy(export_image.palette, palette, kPaletteBytes);
  export_image.width = width;
  export_image.height = height;
  const int result = export_image.Save(colours, file_name);
  export_image.Drop();
  return result;
}

PcxSaveRefusal CheckPcxExport(const std::uint8_t* pixels, const std::uint8_t* palette, int width,
                              int height) {
  if (!palette) return PcxSaveRefusal::kNoPalette;
  const std::int64_t bytes = (width > 0 && height > 0) ? std::int64_t{width} * height : 0;
  return Refusal256(width, height, pixels, bytes);
}

const char* Reason(PcxSaveRefusal refusal) {
  switch (refusal) {
    case PcxSaveRefusal::kNone:
      return "not refused";
    case PcxSaveRefusal::kBadSize:
      return "width or height outside 1..65535";
    case PcxSaveRefusal::kNoPixels:
      return "no pixels, or fewer than width x height";
    case PcxSaveRefusal::kNoPlanes:
      return "no 16-colour planes packed for its size";
    case PcxSaveRefusal::kBadName:
      return "no file name, or one longer than 255 characters";
    case PcxSaveRefusal::kNoPalette:
      return "no palette";
  }
  return "unknown refusal";
}

int EncodePcx256(const std::uint8_t* pixels, const std::uint8_t* palette, int width, int height,
                 std::vector<std::uint8_t>* bytes) {
  if (!palette || !bytes) {
    errno = EINVAL;
    return 0;
  }
  ExportImage image;
  const std::int64_t count = (width > 0 && height > 0) ? std::int64_t{width} * height : 0;
  image.Borrow(pixels, count);
  std::memcpy(image.palette, palette, kPaletteBytes);
  image.width = width;
  image.height = height;
  // Refused as Write256 refuses it before touching a file.
  const bool writable = Describable(width, height) && pixels && image.PixelBytesToWrite() >= count;
  qrv::ByteSink sink(bytes);
  const int written = writable ? image.Write256(sink) : 0;
  image.Drop();
  if (!writable) {
    errno = EINVAL;
    return 0;
  }
  return written ? 1 : Refused(sink);
}

int BuildColourSet(const std::uint8_t* pixels, int count, std::uint8_t* set, int flags) {
  constexpr int kSetSize = 16;
  if (count <= 0) return 1;
  if (!pixels) return 0;
  if ((flags & 1) == 0) {
    // Testing: every value must already be a colour index below 16.
    for (int i = 0; i < count; ++i) {
      if (pixels[i] >= kSetSize) return 0;
    }
    if (set) {
      for (int i = 0; i < kSetSize; ++i) set[i] = static_cast<std::uint8_t>(i);
    }
    return 1;
  }

  if (!set) return 0;
  std::memset(set, 0, kSetSize);
  set[0] = (flags & 4) ? 0 : pixels[0];
  int members = 1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t value = pixels[i];
    bool known = false;
    for (int m = 0; m < members && !known; ++m) known = set[m] == value;
    if (known) continue;
    if (members == kSetSize) return 0;
    set[members++] = value;
  }
  for (int i = 0; i < members - 1; ++i) {
    for (int j = i + 1; j < members; ++j) {
      if (set[i] > set[j]) {
        const std::uint8_t swap = set[i];
        set[i] = set[j];
        set[j] = swap;
      }
    }
  }
  return 1;
}

int PaletteColourCount(const std::uint8_t* palette) {
  if (!palette) return 256;
  // Entries 16..249; entries 250..255 are left out.
  unsigned sum = 0;
  for (int i = 48; i < 750; ++i) sum += palette[i];
  return sum == 0 ? 16 : 256;
}

}  // namespace qrv
