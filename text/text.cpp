#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/screen.h"
#include "display/storage_clip.h"
#include "host/files.h"
#include "text/font.h"
#include "text/hangul.h"

namespace qrv {

namespace {

std::uint8_t* english_font = nullptr;  // kEnglishFontBytes, owned; replaced by each load

// The 16x16 glyph that DrawText composes each two-byte code into.
std::uint8_t composition_cell[kHangulGlyphBytes];

std::uint32_t mask_pair_value = 0;
std::uint32_t mask_pair_masks = 0;

constexpr int kFormatBufferBytes = 512;
constexpr int kEnglishGlyphWidth = 8;
constexpr int kHangulGlyphWidth = 16;
constexpr unsigned char kControlGlyph = '*';

// Reads up to `size` bytes from the start of the source into `buffer`; what the source does not
// reach stays zero. False when the read of a file fails.
bool ReadPrefix(const qrv::ByteSource& source, std::uint8_t* buffer, std::size_t size) {
  std::memset(buffer, 0, size);
  const auto count = static_cast<std::int64_t>(size);
  const std::int64_t got = source.Read(0, buffer, count);
  if (got < count && got < source.size()) return false;  // a file read came up short
  return true;
}

std::int16_t LoadEnglishFont(const qrv::ByteSource& source) {
  std::uint8_t* block = new (std::nothrow) std::uint8_t[kEnglishFontBytes];
  if (block == nullptr) {
    delete[] english_font;
    english_font = nullptr;
    return kFontNoMemory;
  }
  if (!ReadPrefix(source, block, kEnglishFontBytes)) {
    delete[] block;
    return kFontCannotOpen;
  }
  ReverseBits(block, block, kEnglishFontBytes);
  delete[] english_font;
  english_font = block;
  return kFontLoaded;
}

std::int16_t LoadHangulSets(const qrv::ByteSource& source) {
  // Read whole before storing, so an unreadable file leaves the sets as they were.
  static std::uint8_t file_bytes[kHangulFontBytes];
  if (!ReadPrefix(source, file_bytes, sizeof file_bytes)) return kFontCannotOpen;
  std::memcpy(InitialGlyphSets, file_bytes, kInitialGlyphSetsBytes);
  std::memcpy(MedialGlyphSets, file_bytes + kInitialGlyphSetsBytes, kMedialGlyphSetsBytes);
  std::memcpy(FinalGlyphSets, file_bytes + kInitialGlyphSetsBytes + kMedialGlyphSetsBytes,
              kFinalGlyphSetsBytes);
  return kFontLoaded;
}

// Paints one glyph at screen (x, y) given as 64-bit coordinates, so that pens far off the
// screen cannot overflow. Each row is a run of consecutive storage elements, cut at the storage.
void PaintGlyphAt(std::int64_t x, std::int64_t y, const std::uint8_t* bits, int row_width,
                  std::uint16_t colour, std::uint16_t background) {
  const bool wide = row_width != 1;
  const std::int64_t width = wide ? kHangulGlyphWidth : kEnglishGlyphWidth;
  for (int r = 0; r < kGlyphRows; ++r) {
    const unsigned row_bits = wide ? (bits[2 * r] | (bits[2 * r + 1] << 8)) : bits[r];
    const qrv::RowRun run = qrv::RowRunInStorage(x, y + r, width);
    std::uint16_t* pixel = run.pixels;
    for (std::int64_t k = run.first; k < run.end; ++k, ++pixel) {
      if ((row_bits >> k) & 1u) {
        *pixel = colour;
      } else if (background != 0) {
        *pixel = background;
      }
    }
  }
}

void DrawFormatted(int x, int y, std::uint16_t colour, std::uint16_t background, const char* format,
                   std::va_list arguments) {
  if (format == nullptr) return;
  char* buffer = static_cast<char*>(std::malloc(kFormatBufferBytes));
  if (buffer == nullptr) return;
  // Longer results are cut to the buffer, never written past it.
  int written = std::vsnprintf(buffer, kFormatBufferBytes, format, arguments);
  if (written >= 0) DrawText(x, y, kAlignLeft, colour, background, buffer);
  std::free(buffer);
}

}  // namespace

std::int16_t LoadFont(const char* path, int hangul) {
  if (path == nullptr) return kFontCannotOpen;
  // Opened so that a FIFO or a device at the path cannot make the open wait; it is refused.
  std::FILE* file = host::OpenInputFile(path);
  if (file == nullptr) return kFontCannotOpen;
  const std::int16_t status = LoadFont(qrv::ByteSource::File(file), hangul);
  std::fclose(file);
  return status;
}

std::int16_t LoadFont(const qrv::ByteSource& source, int hangul) {
  if (!source.valid()) return kFontCannotOpen;
  return hangul == 0 ? LoadEnglishFont(source) : LoadHangulSets(source);
}

const std::uint8_t* EnglishFont() {
  return english_font;
}

void PaintGlyph(int x, int y, const std::uint8_t* bits, int row_width, std::uint16_t colour,
                std::uint16_t background) {
  if (bits == nullptr) return;
  PaintGlyphAt(x, y, bits, row_width, colour, background);
}

void DrawText(int x, int y, int mode, std::uint16_t colour, std::uint16_t background,
              const char* text) {
  if (text == nullptr) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::int64_t width = static_cast<std::int64_t>(std::strlen(text)) * kEnglishGlyphWidth;
  std::int64_t pen = x;
  if (mode == kAlignCentre) {
    pen -= width / 2;
  } else if (mode == kAlignRight) {
    pen -= width;
  }

  for (std::size_t i = 0; bytes[i] != 0;) {
    unsigned char b = bytes[i];
    if (b >= 0x80) {
      // A lead byte right before the terminator has no second byte: the walk ends there.
      if (bytes[i + 1] == 0) break;
      // Cleared first, so a code with no part present paints a blank cell rather than the
      // previous code's glyph.
      std::memset(composition_cell, 0, sizeof composition_cell);
      ComposeHangul(b, bytes[i + 1], composition_cell);
      PaintGlyphAt(pen, y, composition_cell, 2, colour, background);
      i += 2;
      pen += kHangulGlyphWidth;
    } else {
      unsigned char code = (b >= 32 && b <= 126) ? b : kControlGlyph;
      if (english_font != nullptr) {
        PaintGlyphAt(pen, y, english_font + code * kGlyphRows, 1, colour, background);
      }
      i += 1;
      pen += kEnglishGlyphWidth;
    }
  }
}

void DrawTextF(int x, int y, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  DrawFormatted(x, y, kDefaultTextColour, 0, format, arguments);
  va_end(arguments);
}

void DrawTextColourF(int x, int y, std::uint16_t colour, std::uint16_t background,
                     const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  DrawFormatted(x, y, colour, background, format, arguments);
  va_end(arguments);
}

int TextWidth(const char* text) {
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  constexpr std::size_t kMaxLength = static_cast<std::size_t>(__INT_MAX__) / kEnglishGlyphWidth;
  if (length > kMaxLength) length = kMaxLength;
  return static_cast<int>(length) * kEnglishGlyphWidth;
}

void ReverseBits(const std::uint8_t* source, std::uint8_t* destination, int count) {
  if (source == nullptr || destination == nullptr || count <= 0) return;
  std::array<std::uint8_t, 256> mirrored;
  for (int v = 0; v < 256; ++v) {
    int m = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (v & (1 << bit)) m |= 1 << (7 - bit);
    }
    mirrored[v] = static_cast<std::uint8_t>(m);
  }
  for (int i = 0; i < count; ++i) destination[i] = mirrored[source[i]];
}

void MirrorNibbles(const std::uint8_t* source, std::uint8_t* destination, int count) {
  static constexpr std::uint8_t kNibble[16] = {0, 8, 4, 12, 2, 10, 6, 14,
                                               1, 9, 5, 13, 3, 11, 7, 15};
  if (source == nullptr || destination == nullptr || count <= 0) return;
  for (int i = 0; i < count; ++i) {
    std::uint8_t v = source[i];
    destination[i] = static_cast<std::uint8_t>((kNibble[v >> 4] << 4) | kNibble[v & 0x0F]);
  }
}

void CombineGlyph(int copy, const std::uint8_t* source, std::uint8_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  if (copy != 0) {
    std::memmove(destination, source, kHangulGlyphBytes);
    return;
  }
  for (int i = 0; i < kHangulGlyphBytes; ++i) destination[i] |= source[i];
}

void SetMaskPair(int a, int b, int value) {
  static constexpr std::uint8_t kMask[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};
  if (a < 0 || a > 8 || b < 0 || b > 8) return;
  mask_pair_value = static_cast<std::uint32_t>(value);
  mask_pair_masks = (static_cast<std::uint32_t>(a) << 16) |
                    (static_cast<std::uint32_t>(kMask[a]) << 8) | kMask[b];
}

std::uint32_t MaskPairValue() {
  return mask_pair_value;
}
std::uint32_t MaskPairMasks() {
  return mask_pair_masks;
}

}  // namespace qrv
