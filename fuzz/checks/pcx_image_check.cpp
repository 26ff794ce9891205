/*
 * Loads arbitrary bytes as a PCX image and compares the result with a second decoder kept in this
 * file. DecodeReference works out size, pixels and which pixels the data reached; CheckPcxLoad
 * compares only those, since the rest are not decided by the file. RunPcxImage takes one image
 * through load, drawing, ReadHeader and a second load, so that state left by one step is met by
 * the next. The first load's pixels are copied before the later steps can change them.
 */
#include "fuzz/checks/pcx_image_check.h"
#include "display/blitters.h"

#include <climits>
#include <cstring>

#include "image/byte_source.h"
#include "pcx/pcx_image.h"
#include "pcx/pcx_run_bytes.h"

using namespace qrv;

namespace qrv_fuzz {
namespace {
// ---------------------------------------------------------------------------------------------
// PCX files: Load of every kind, ReadHeader, Draw after each, and a second load into the
// same image. A reference decoder written from the format gives the pixels the reader must
// produce wherever the file's data reaches them.

struct ReferencePcx {
  // The values index kModes in CheckPcxLoad, so the two lists must keep the same order.
  enum Kind { kNone, kIndex4, kIndex8, kRgb24 } kind = kNone;
  std::int64_t width = 0, height = 0;
  // Indexed kinds hold one byte a pixel. 24-bit files keep the decoded plane lines as they come,
  // three bytes a pixel in total and not interleaved.
  std::vector<std::uint8_t> pixels;
  std::vector<bool> reached;  // which pixels the encoded data decided
};

// An unknown kind comes back as kNone. A known kind whose data is not worth modelling comes back
// with its size but no pixels, so the size is still compared.
ReferencePcx DecodeReference(const FileBytes& file) {
  ReferencePcx ref;
  const int bpp = file.At(PcxHeader::kBitsPerPixel);
  const int planes = file.At(PcxHeader::kPlanes);
  const std::int64_t bpl = file.U16(PcxHeader::kBytesPerLine);
  // Both window edges are inclusive: rows 10 to 19 give 10. A maximum below the minimum gives zero
  // or less and is turned away further down.
  ref.height = file.U16(PcxHeader::kYMax) - file.U16(PcxHeader::kYMin) + 1;
  // One bit a pixel is taken as the 16-colour kind whatever the plane count says. Its width comes
  // from the window, while the 8-bit kinds use the bytes per line.
  if (bpp == 1) {
    ref.kind = ReferencePcx::kIndex4;
    ref.width = file.U16(PcxHeader::kXMax) - file.U16(PcxHeader::kXMin) + 1;
  } else if (bpp == 8 && planes == 1) {
    ref.kind = ReferencePcx::kIndex8;
    ref.width = bpl;
  } else if (bpp == 8 && planes == 3) {
    ref.kind = ReferencePcx::kRgb24;
    ref.width = bpl;
  } else {
    return ref;
  }
  if (ref.width <= 0 || ref.height <= 0 || bpl <= 0) return ref;
  // Plane lines that cannot hold the window: nothing to model (and the window's area need not
  // be bounded by the data at all).
  if (ref.kind == ReferencePcx::kIndex4 && bpl < (ref.width + 7) / 8) return ref;
  // An 8-bit file ends in its palette, which must not be decoded as runs. If the file is too
  // short, the end falls before the data and the loop does not run.
  const std::int64_t end =
      ref.kind == ReferencePcx::kIndex8 ? file.size() - kPaletteBytes : file.size();
  const std::int64_t capacity = ref.kind == ReferencePcx::kIndex4  ? 4 * bpl * ref.height
                                : ref.kind == ReferencePcx::kRgb24 ? 3 * ref.width * ref.height
                                                                   : ref.width * ref.height;
  // Two bytes give at most 63, so 64 for each file byte is ample. Stopping here also keeps the
  // reserve below in proportion to the file.
  if (capacity > 64 * (file.size() + 1)) return ref;  // more than any run could fill
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(capacity));
  for (std::int64_t in = PcxHeader::kSize;
       in < end && static_cast<std::int64_t>(out.size()) < capacity;) {
    const std::uint8_t b = file.At(in);
    // A byte at or above the flag carries a count, and the next byte is the value: C5 20 gives
    // five bytes of 20. A count of 0 uses up both bytes and writes nothing. Runs may cross line
    // ends, as nothing is reset there.
    if (b >= qrv::kPcxRunFlag) {
      // A run whose value byte is missing ends the decoding.
      if (in + 1 >= end) break;
      for (int n = 0;
           n < (b & qrv::kPcxCountMask) && static_cast<std::int64_t>(out.size()) < capacity; ++n) {
        out.push_back(file.At(in + 1));
      }
      in += 2;
    } else {
      out.push_back(b);
      in += 1;
    }
  }
  const std::int64_t decoded = static_cast<std::int64_t>(out.size());
  if (ref.kind != ReferencePcx::kIndex4) {
    ref.pixels = out;
    // Growing to full size fills the tail with zeros; `reached` marks only the first `decoded`
    // bytes as comparable.
    ref.pixels.resize(static_cast<std::size_t>(capacity));
    ref.reached.assign(static_cast<std::size_t>(capacity), false);
    std::fill(ref.reached.begin(), ref.reached.begin() + decoded, true);
    return ref;
  }
  const std::int64_t area = ref.width * ref.height;
  ref.pixels.assign(static_cast<std::size_t>(area), 0);
  ref.reached.assign(static_cast<std::size_t>(area), false);
  for (std::int64_t y = 0; y < ref.height; ++y) {
    for (std::int64_t x = 0; x < ref.width; ++x) {
      std::uint8_t value = 0;
      bool reached = true;
      for (int plane = 0; plane < 4; ++plane) {
        // Each row is stored as four plane lines, and plane p supplies bit p of the pixel. Pixel
        // 10 lies in byte 1 under the mask 80 >> 2 = 20 hex; set in planes 0 and 2 only, it has
        // the value 5. If one plane's byte is missing, the whole pixel counts as not reached.
        const std::int64_t at = (y * 4 + plane) * bpl + x / 8;
        if (at >= decoded) {
          reached = false;
          break;
        }
        if (out[static_cast<std::size_t>(at)] & (0x80 >> (x % 8))) value |= 1 << plane;
      }
      ref.pixels[static_cast<std::size_t>(y * ref.width + x)] = value;
      ref.reached[static_cast<std::size_t>(y * ref.width + x)] = reached;
    }
  }
  return ref;
}

// Used after both the first and the second load; `where` tells them apart in the message.
std::string CheckPcxLoad(const PcxImage& image, const FileBytes& file, const ReferencePcx& ref,
                         const char* where) {
  if (std::string problem = CheckImage(image, where); !problem.empty()) return problem;
  if (!image.pixels) return "";  // nothing decoded: the reader refused the file
  const std::string at = where;
  static constexpr int kModes[] = {0, kColourModeIndex4, kColourModeIndex8, kColourModeRgb24};
  if (ref.kind == ReferencePcx::kNone) return at + ": a kind the reader does not read has pixels";
  if (image.colour_mode != kModes[ref.kind]) {
    return Describe(at + " colour mode", kModes[ref.kind], image.colour_mode);
  }
  if (image.width != ref.width) return Describe(at + " width", ref.width, image.width);
  if (image.height != ref.height) return Describe(at + " height", ref.height, image.height);
  // Size and mode were compared first, because index j means the same pixel in both buffers only
  // when they agree.
  for (std::size_t j = 0; j < ref.pixels.size(); ++j) {
    if (ref.reached[j] && image.pixels[j] != ref.pixels[j]) {
      return at + ": pixel byte " + std::to_string(j) + " differs from the reference decoder";
    }
    // This applies to pixels the data did not reach as well.
    if (ref.kind == ReferencePcx::kIndex4 && image.pixels[j] > 15) {
      return at + ": a 16-colour pixel above 15";
    }
  }
  if (ref.kind == ReferencePcx::kIndex8) {
    for (int k = 0; k < kPaletteBytes; ++k) {
      // The shift binds tighter than the comparison: file bytes of 8 bits are cut to 6, so 255
      // becomes 63.
      if (image.palette[k] != file.At(file.size() - kPaletteBytes + k) >> 2) {
        return at + ": palette byte " + std::to_string(k) + " is not the file's last 768 bytes";
      }
    }
  } else if (ref.kind == ReferencePcx::kIndex4) {
    // Sixteen colours of three bytes make 48; the rest of the palette is not tested.
    for (int k = 0; k < 48; ++k) {
      if (image.palette[k] != file.At(PcxHeader::kColourMap + k) >> 2) {
        return at + ": palette byte " + std::to_string(k) + " is not the colour map";
      }
    }
  }
  return "";
}

}  // namespace

// `path` may be null, which leaves out ReadHeader and the constructor that takes a path. Otherwise
// it must name a file with the same bytes as `file`, since the header's size is compared with
// them.
std::string RunPcxImage(const FileBytes& file, const char* path) {
  const qrv::ByteSource source = qrv::ByteSource::Memory(file.data(), file.size());
  const ReferencePcx ref = DecodeReference(file);
  PcxImage image;
  const int loaded = image.Load(source);
  // No image holds more than its data can describe: a pair of bytes decodes to 63 bytes at
  // most, a byte of 1-bit pixels to eight pixels.
  const std::int64_t data = file.size() - PcxHeader::kSize;
  // With 5 data bytes the limit is 8 * (63 * 2 + 1) = 1016. Files shorter than the header are left
  // out.
  if (data >= 0 && image.PixelBytes() > 8 * (63 * (data / 2) + data % 2)) {
    return Describe("pixel bytes at most", 8 * (63 * (data / 2) + data % 2), image.PixelBytes());
  }
  if (loaded == 1 && file.size() >= PcxHeader::kSize) {
    for (int k = 0; k < PcxHeader::kSize; ++k) {
      if (image.header.bytes[k] != file.At(k)) return "header copy differs from the file";
    }
  }
  if (std::string problem = CheckPcxLoad(image, file, ref, "load"); !problem.empty()) {
    return problem;
  }
  // Larger images are still drawn below, but without comparing the screen.
  if (NeededBytes(image) > 0 && NeededBytes(image) <= kMaxCheckedDrawingPixels) {
    const std::string problem = CheckDrawing(
        DrawWrites(image, 0, 0), [&] { Draw(image, 0, 0); }, "Draw");
    if (!problem.empty()) return problem;
  }
  DrawAtOrigin(image, kScreenWidth / 2, kScreenHeight / 2);
  const std::vector<std::uint8_t> first(image.pixels, image.pixels + image.PixelBytes());

  // ReadHeader gives the window's size while the pixels stay those of the load.
  const std::uint8_t* const pixels_before = image.pixels;
  if (path && image.ReadHeader(path) == 1) {
    // The window's width is expected for each kind here. With columns 0 to 9 and 12 bytes per
    // line, an 8-bit file loads as 12 wide, yet ReadHeader must give 10.
    const std::int64_t width = file.U16(PcxHeader::kXMax) - file.U16(PcxHeader::kXMin) + 1;
    const std::int64_t height = file.U16(PcxHeader::kYMax) - file.U16(PcxHeader::kYMin) + 1;
    if (image.width != width) return Describe("header width", width, image.width);
    if (image.height != height) return Describe("header height", height, image.height);
    if (image.pixels != pixels_before) return "ReadHeader replaced the pixels";
  }
  // The image may now have the header's size with the pixels of the load, so these calls draw with
  // sizes that need not match; their output is not compared.
  Draw(image, 0, 0);
  DrawTransparent(image, -3, 7);

  // A second load into the used image gives the same picture.
  PcxImage again;
  // `again` starts fresh while `image` has been used, so a difference between them points to state
  // left over from the earlier steps.
  again.Load(source);
  image.Load(source);
  if (!first.empty()) {
    // (A file the reader refused leaves the size ReadHeader gave, which is no fault.)
    if (std::string problem = CheckPcxLoad(image, file, ref, "second load"); !problem.empty()) {
      return problem;
    }
    const std::vector<std::uint8_t> second(image.pixels, image.pixels + image.PixelBytes());
    const std::vector<std::uint8_t> fresh(again.pixels, again.pixels + again.PixelBytes());
    if (second != first || fresh != first) return "loading the same file again gives other pixels";
  }
  Draw(image, 0, 0);
  if (path) {
    PcxImage constructed(path);
    Draw(constructed, 0, 0);
  }
  return "";
}

}  // namespace qrv_fuzz
