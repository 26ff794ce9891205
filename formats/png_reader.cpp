// PNG reading through libpng's memory callbacks. libpng reports errors by longjmp: every
// object the decoding needs lives in ReadState, owned by the caller, so the jump never skips
// a destructor, and the function holding the setjmp has only trivial locals.
#include "formats/png_reader.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "formats/memory_budget.h"

namespace qrv::formats {
namespace {

// Deflate turns one byte into at most 1032; image data needing more than that times the file
// cannot be in the file, however it is compressed.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Palette indices a sprite file can hold in one frame (its offsets are signed 32-bit).
constexpr std::uint64_t kMaxFramePixels = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kMaxAncillaryChunkBytes = 1 << 20;

struct ReadState {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char error[160] = {};
  bool grab_seen = false;
  bool grab_broken = false;  // not 8 bytes
  bool grab_crc_wrong = false;
  std::int32_t grab_x = 0;
  std::int32_t grab_y = 0;
  bool offset_seen = false;  // an oFFs chunk in pixels
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::vector<png_bytep> rows;
  Picture* picture = nullptr;
  const ReadLimits* limits = nullptr;
  bool header_only = false;  // only the size and palette are wanted
  std::int64_t taken = 0;    // budget taken already
};

void SetError(ReadState& state, const char* message) {
  std::snprintf(state.error, sizeof state.error, "%s", message);
}

void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  // The file ending early shows up either in our reader or in libpng's own words.
  if (state->error[0] == '\0') {
    std::snprintf(state->error, sizeof state->error, "broken PNG: %s", message);
  }
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep destination, png_size_t count) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (count > state->size - state->position) {
    SetError(*state, "truncated: the file ends before the image does");
    png_error(png, "truncated");
  }
  std::memcpy(destination, state->data + state->position, count);
  state->position += count;
}

std::int32_t LoadBigEndianS32(const png_byte* p) {
  return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}

// Whether the chunk libpng has just read, whose data is `chunk`, ends in the CRC of its type and
// data. libpng hands an ancillary chunk with a wrong CRC on all the same; the grAb one is the
// origin, and a PNG whose bytes do not match their CRC is refused.
bool CrcMatches(const ReadState& state, const png_unknown_chunk& chunk) {
  // The reader stands just after the chunk: its type, its data, its CRC.
  const std::size_t span = 4 + chunk.size + 4;
  if (chunk.size > state.size || state.position < span) return false;
  const std::uint8_t* type = state.data + state.position - span;
  if (std::memcmp(type, chunk.name, 4) != 0) return false;
  const std::uint8_t* stored = state.data + state.position - 4;
  const std::uint32_t expected = (std::uint32_t{stored[0]} << 24) |
                                 (std::uint32_t{stored[1]} << 16) |
                                 (std::uint32_t{stored[2]} << 8) | std::uint32_t{stored[3]};
  return crc32(0, type, static_cast<uInt>(4 + chunk.size)) == expected;
}

// An oFFs chunk's 9 bytes: x, y and the unit. Only the first one in pixels counts, and only with
// values PNG allows (-2147483648 is none), as no reader takes an ancillary chunk it cannot
// read for more than nothing.
void ReadOffset(const std::uint8_t* data, bool& seen, std::int32_t& x, std::int32_t& y) {
  const std::int32_t read_x = LoadBigEndianS32(data), read_y = LoadBigEndianS32(data + 4);
  if (seen || data[8] != PNG_OFFSET_PIXEL || read_x == std::numeric_limits<std::int32_t>::min() ||
      read_y == std::numeric_limits<std::int32_t>::min()) {
    return;
  }
  seen = true;
  x = read_x;
  y = read_y;
}

// libpng hands over the grAb chunk and those it is told to skip (see kSkipped). 1: handled (the
// chunk is dropped); 0 for a critical chunk, which libpng then refuses as unknown.
int OnUnknownChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* state = static_cast<ReadState*>(png_get_user_chunk_ptr(png));
  if (std::memcmp(chunk->name, "oFFs", 4) == 0) {
    if (CrcMatches(*state, *chunk) && chunk->size == 9) {
      ReadOffset(chunk->data, state->offset_seen, state->offset_x, state->offset_y);
    }
    return 1;
  }
  if (std::memcmp(chunk->name, "grAb", 4) != 0) {
    // Nothing else outside libpng's own handling is used: an ancillary chunk is dropped rather
    // than kept in memory until the end of the file.
    return (chunk->name[0] & 0x20) != 0 ? 1 : 0;
  }
  if (!CrcMatches(*state, *chunk)) {
    state->grab_crc_wrong = true;
  } else if (chunk->size != 8) {
    state->grab_broken = true;
  } else {
    state->grab_seen = true;
    state->grab_x = LoadBigEndianS32(chunk->data);
    state->grab_y = LoadBigEndianS32(chunk->data + 4);
  }
  return 1;
}

// The PLTE entries (at most 256), `count` colours of 3 bytes at `rgb`, into the picture's
// palette as 6-bit components.
void CopyPalette(const std::uint8_t* rgb, int count, Picture& picture) {
  picture.palette.fill(0);
  picture.palette_entries = 0;
  if (!rgb) return;
  if (count > kPaletteEntries) count = kPaletteEntries;
  for (int i = 0; i < 3 * count; ++i) picture.palette[i] = To6Bit(rgb[i]);
  picture.palette_entries = count;
}

void CopyPalette(png_structp png, png_infop info, Picture& picture) {
  png_colorp colours = nullptr;
  int count = 0;
  if (!png_get_PLTE(png, info, &colours, &count) || !colours) count = 0;
  std::uint8_t rgb[3 * kPaletteEntries];
  if (count > kPaletteEntries) count = kPaletteEntries;
  for (int i = 0; i < count; ++i) {
    rgb[3 * i] = colours[i].red;
    rgb[3 * i + 1] = colours[i].green;
    rgb[3 * i + 2] = colours[i].blue;
  }
  CopyPalette(count > 0 ? rgb : nullptr, count, picture);
}

// Sprite frames know one transparent index, 0. A paint program rewriting a PNG may put its
// transparent colour elsewhere (tRNS alpha below 128 on another entry): those pixels become
// 0, and the colour entry 0 had moves to the first freed entry, so every opaque pixel keeps
// its colour. A file whose only transparent entry is 0, or that has none, is left as it is.
void MoveTransparencyToZero(const std::uint8_t* alpha, int entries, Picture& picture) {
  if (!alpha) return;
  if (entries > kPaletteEntries) entries = kPaletteEntries;
  // Pixels of entries neither transparent nor opaque, counted by what they become: index 0 and
  // alpha below 128 are transparent, the rest opaque.
  std::array<std::int64_t, kPaletteEntries> uses{};
  for (const std::uint8_t index : picture.pixels) ++uses[index];
  for (int i = 0; i < entries; ++i) {
    if (alpha[i] == 0 || alpha[i] == 255) continue;
    (i == 0 || alpha[i] < 128 ? picture.made_transparent : picture.made_opaque) += uses[i];
  }
  std::array<std::uint8_t, kPaletteEntries> map{};
  int freed = -1;
  bool zero_transparent = entries > 0 && alpha[0] < 128;
  for (int i = 0; i < kPaletteEntries; ++i) {
    map[i] = static_cast<std::uint8_t>(i);
    if (i > 0 && i < entries && alpha[i] < 128) {
      map[i] = 0;
      if (freed < 0) freed = i;
    }
  }
  if (freed < 0) return;  // no transparent entry besides 0
  if (!zero_transparent) {
    map[0] = static_cast<std::uint8_t>(freed);
    for (int c = 0; c < 3; ++c) picture.palette[3 * freed + c] = picture.palette[c];
  }
  for (std::uint8_t& index : picture.pixels) index = map[index];
}

void MoveTransparencyToZero(png_structp png, png_infop info, Picture& picture) {
  png_bytep alpha = nullptr;
  int entries = 0;
  if (!png_get_tRNS(png, info, &alpha, &entries, nullptr)) return;
  MoveTransparencyToZero(alpha, entries, picture);
}

bool Allocate(ReadState& state, std::size_t pixel_bytes, std::size_t row_bytes,
              std::uint32_t height) {
  try {
    state.picture->pixels.assign(pixel_bytes, 0);
    state.rows.resize(height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    state.rows[y] = state.picture->pixels.data() + std::size_t{y} * row_bytes;
  }
  return true;
}

// Decodes into state.picture (with state.header_only, just the size and palette); false with
// state.error set. Only trivial locals, and every argument in `state`: see above.
bool Decode(ReadState& state) {
  png_structp png = state.png;
  png_infop info = state.info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, &state, ReadBytes);
  // Our own limits below give clearer reasons than libpng's default of a million pixels.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, kMaxAncillaryChunkBytes);
  png_set_read_user_chunk_fn(png, &state, OnUnknownChunk);
  // The origin chunks: grAb, and oFFs, read here as both paths read it.
  static const png_byte kOrigins[] = {'g', 'r', 'A', 'b', '\0', 'o', 'F', 'F', 's', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kOrigins, 2);
  // Chunks libpng knows but nothing here uses, which it would inflate (text, the colour profile)
  // or keep (text, suggested palettes, Exif) until the end: handed to OnUnknownChunk, which
  // drops them one by one, so a file of a thousand 1 MB texts costs no more than its reading.
  static const png_byte kSkipped[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                      'i', 'T', 'X', 't', '\0', 'i', 'C', 'C', 'P', '\0',
                                      's', 'P', 'L', 'T', '\0', 'e', 'X', 'I', 'f', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);

  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (width > static_cast<png_uint_32>(kMaxPictureSide) ||
      height > static_cast<png_uint_32>(kMaxPictureSide)) {
    std::snprintf(state.error, sizeof state.error,
                  "the image is %u x %u pixels: wider or taller than %d", unsigned{width},
                  unsigned{height}, int{kMaxPictureSide});
    return false;
  }
  if (std::uint64_t{width} * height > kMaxFramePixels) {
    SetError(state, "the image has more pixels than a sprite frame can hold");
    return false;
  }
  // Filtered rows as the compressed stream holds them (one filter byte a row, and for an
  // interlaced image a few more rows for the passes).
  const std::uint64_t stored_bytes =
      (std::uint64_t{png_get_rowbytes(png, info)} + 1) * height + 8ull * height;
  if (stored_bytes > kMaxDeflateRatio * state.size + 1024) {
    SetError(state, "truncated or broken: the file is far too short for its image size");
    return false;
  }
  // A file that could hold its image may still describe more than the caller wants held.
  if (state.limits) {
    const std::string reason = PixelLimitReason(width, height, *state.limits);
    if (!reason.empty()) {
      SetError(state, reason.c_str());
      return false;
    }
  }

  const bool indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
  if (state.header_only) {
    state.picture->width = static_cast<std::int32_t>(width);
    state.picture->height = static_cast<std::int32_t>(height);
    state.picture->indexed = indexed;
    CopyPalette(png, info, *state.picture);
    return true;
  }
  if (indexed) {
    if (bit_depth < 8) png_set_packing(png);
  } else {
    if (bit_depth == 16) png_set_scale_16(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png);
    }
    if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const std::size_t channels = indexed ? 1 : 4;
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes != width * channels) {
    SetError(state, "broken PNG: unexpected row layout");
    return false;
  }
  if (state.limits && state.limits->budget) {
    // Less what the direct path took before it left the file to libpng.
    state.limits->budget->Take(static_cast<std::int64_t>(row_bytes * height) - state.taken);
  }
  if (!Allocate(state, row_bytes * height, row_bytes, height)) {
    SetError(state, "out of memory for the image");
    return false;
  }
  png_read_image(png, state.rows.data());
  // Chunks after the image data (a grAb may stand there too).
  png_read_end(png, info);

  Picture& picture = *state.picture;
  picture.width = static_cast<std::int32_t>(width);
  picture.height = static_cast<std::int32_t>(height);
  picture.indexed = indexed;
  if (indexed) {
    CopyPalette(png, info, picture);
    MoveTransparencyToZero(png, info, picture);
  }
  return true;
}

// The kinds export writes and editors most often save, decoded without libpng: 8-bit palette,
// RGB and RGBA images, not interlaced. The chunks are walked here with every CRC checked, the
// image data inflated at once by libdeflate (whole-buffer inflate, several times zlib's speed)
// and the rows unfiltered in place. Anything else, and anything wrong or unusual, is declined
// before the picture changes and goes to libpng, which reads it or gives the reason; so this
// path accepts only files libpng reads the same way.
std::uint32_t LoadBigEndianU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Unfilters `height` rows of `row_bytes` (each stored after its filter byte) in place, the rows
// moving to the start of `rows` back to back. False for an unknown filter.
bool Unfilter(std::uint8_t* rows, std::size_t row_bytes, std::size_t height, std::size_t bpp) {
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rows + y * (row_bytes + 1);
    const std::uint8_t filter = in[0];
    ++in;
    // The row lands before where it was stored: each byte is read before its place is written.
    std::uint8_t* out = rows + y * row_bytes;
    const std::uint8_t* up = y > 0 ? rows + (y - 1) * row_bytes : nullptr;
    switch (filter) {
      case 0:
        std::memmove(out, in, row_bytes);
        break;
      case 1:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          out[i] = static_cast<std::uint8_t>(in[i] + (i >= bpp ? out[i - bpp] : 0));
        }
        break;
      case 2:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          out[i] = static_cast<std::uint8_t>(in[i] + (up ? up[i] : 0));
        }
        break;
      case 3:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          const int left = i >= bpp ? out[i - bpp] : 0;
          out[i] = static_cast<std::uint8_t>(in[i] + ((left + (up ? up[i] : 0)) >> 1));
        }
        break;
      case 4:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          const int left = i >= bpp ? out[i - bpp] : 0;
          const int above = up ? up[i] : 0;
          const int corner = up && i >= bpp ? up[i - bpp] : 0;
          out[i] = static_cast<std::uint8_t>(in[i] + Paeth(left, above, corner));
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

// True when the file was decoded into state.picture, its grAb and oFFs into the state; false
// when libpng is to read it (nothing changed then but the budget taken, told in *taken).
bool DecodeDirectly(ReadState& state, std::int64_t* taken) {
  const std::uint8_t* data = state.data;
  const std::size_t size = state.size;
  std::size_t at = sizeof kPngSignature;
  std::uint32_t width = 0, height = 0;
  int colour_type = -1;
  const std::uint8_t* plte = nullptr;
  std::uint32_t plte_bytes = 0;
  const std::uint8_t* trns = nullptr;
  std::uint32_t trns_bytes = 0;
  std::vector<std::pair<const std::uint8_t*, std::uint32_t>> idat;
  bool idat_ended = false;  // another chunk came after the image data
  bool grab = false, offset = false, ended = false;
  std::int32_t grab_x = 0, grab_y = 0, offset_x = 0, offset_y = 0;
  bool first = true;
  while (!ended) {
    if (size - at < 12) return false;
    const std::uint32_t length = LoadBigEndianU32(data + at);
    if (length > 0x7FFFFFFFu || size - at - 12 < length) return false;
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = type + 4;
    for (int k = 0; k < 4; ++k) {
      const std::uint8_t letter = type[k] & ~0x20;
      if (letter < 'A' || letter > 'Z') return false;  // libpng refuses such a name
    }
    if (libdeflate_crc32(0, type, 4 + std::size_t{length}) != LoadBigEndianU32(body + length)) {
      return false;
    }
    at += 12 + std::size_t{length};
    const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
    if (!idat.empty() && !is_idat) idat_ended = true;
    if (first != (std::memcmp(type, "IHDR", 4) == 0)) return false;
    if (first) {
      first = false;
      if (length != 13) return false;
      width = LoadBigEndianU32(body);
      height = LoadBigEndianU32(body + 4);
      colour_type = body[9];
      // 8 bits, deflate, adaptive filtering, no interlacing; palette, RGB or RGBA.
      if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
      if (colour_type != 2 && colour_type != 3 && colour_type != 6) return false;
    } else if (is_idat) {
      if (idat_ended) return false;
      idat.emplace_back(body, length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (length != 0) return false;
      ended = true;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (plte || !idat.empty() || length == 0 || length % 3 != 0 || length > 768) return false;
      plte = body;
      plte_bytes = length;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      // Only a palette's, after it: other kinds have libpng make their alpha.
      if (colour_type != 3 || !plte || trns || !idat.empty() || length == 0 ||
          length > plte_bytes / 3) {
        return false;
      }
      trns = body;
      trns_bytes = length;
    } else if (std::memcmp(type, "grAb", 4) == 0) {
      if (length != 8) return false;
      grab = true;
      grab_x = LoadBigEndianS32(body);
      grab_y = LoadBigEndianS32(body + 4);
    } else if (std::memcmp(type, "oFFs", 4) == 0) {
      if (length == 9) ReadOffset(body, offset, offset_x, offset_y);
    } else if ((type[0] & 0x20) == 0) {
      return false;  // a critical chunk of another kind
    }
    // Other ancillary chunks change nothing this reader gives.
  }
  if (idat.empty() || width == 0 || height == 0) return false;
  if (colour_type == 3 && !plte) return false;
  if (width > static_cast<std::uint32_t>(kMaxPictureSide) ||
      height > static_cast<std::uint32_t>(kMaxPictureSide) ||
      std::uint64_t{width} * height > kMaxFramePixels) {
    return false;
  }
  const std::size_t channels = colour_type == 3 ? 1 : colour_type == 2 ? 3 : 4;
  const std::size_t row_bytes = std::size_t{width} * channels;
  const std::size_t stored = (row_bytes + 1) * height;
  if (stored + 8ull * height > kMaxDeflateRatio * state.size + 1024) return false;
  if (state.limits && !PixelLimitReason(width, height, *state.limits).empty()) return false;
  const std::size_t out_channels = colour_type == 3 ? 1 : 4;
  const std::size_t pixel_bytes = std::size_t{width} * height * out_channels;

  libdeflate_decompressor* decompressor = ThreadDecompressor();
  if (!decompressor) return false;
  std::vector<std::uint8_t> joined;
  const std::uint8_t* compressed = idat.front().first;
  std::size_t compressed_bytes = idat.front().second;
  if (idat.size() > 1) {
    std::size_t total = 0;
    for (const auto& part : idat) total += part.second;
    try {
      joined.reserve(total);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (const auto& part : idat) joined.insert(joined.end(), part.first, part.first + part.second);
    compressed = joined.data();
    compressed_bytes = joined.size();
  }
  if (state.limits && state.limits->budget) {
    state.limits->budget->Take(static_cast<std::int64_t>(pixel_bytes));
    *taken = static_cast<std::int64_t>(pixel_bytes);
  }
  std::vector<std::uint8_t> pixels;
  try {
    pixels.resize(std::max(stored, pixel_bytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t used_in = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(decompressor, compressed, compressed_bytes, pixels.data(),
                                    stored, &used_in, &made) != LIBDEFLATE_SUCCESS ||
      made != stored || used_in != compressed_bytes) {
    return false;
  }
  if (!Unfilter(pixels.data(), row_bytes, height, channels)) return false;
  if (colour_type == 2) {
    // RGB to RGBA in place, from the end.
    const std::size_t count = std::size_t{width} * height;
    for (std::size_t i = count; i-- > 0;) {
      pixels[4 * i + 3] = 0xFF;
      pixels[4 * i + 2] = pixels[3 * i + 2];
      pixels[4 * i + 1] = pixels[3 * i + 1];
      pixels[4 * i] = pixels[3 * i];
    }
  }
  pixels.resize(pixel_bytes);

  Picture& picture = *state.picture;
  picture.pixels = std::move(pixels);
  picture.width = static_cast<std::int32_t>(width);
  picture.height = static_cast<std::int32_t>(height);
  picture.indexed = colour_type == 3;
  if (picture.indexed) {
    CopyPalette(plte, static_cast<int>(plte_bytes / 3), picture);
    MoveTransparencyToZero(trns, static_cast<int>(trns_bytes), picture);
  }
  state.grab_seen = grab;
  state.grab_x = grab_x;
  state.grab_y = grab_y;
  state.offset_seen = offset;
  state.offset_x = offset_x;
  state.offset_y = offset_y;
  return true;
}

// libpng's own memory (its row buffers, inflate state and chunk copies) through operator new, so
// that what reading a file costs is counted as one with the pixel buffers.
png_voidp LibpngAllocate(png_structp, png_alloc_size_t bytes) {
  return ::operator new(bytes, std::nothrow);
}
void LibpngRelease(png_structp, png_voidp block) {
  ::operator delete(block);
}

// Starts libpng on `state`, runs Decode and finishes; false with `error` set.
bool Run(ReadState& state, bool header_only, std::string& error) {
  state.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning, nullptr,
                                       LibpngAllocate, LibpngRelease);
  if (state.png) state.info = png_create_info_struct(state.png);
  if (!state.png || !state.info) {
    png_destroy_read_struct(state.png ? &state.png : nullptr, nullptr, nullptr);
    error = "out of memory for the PNG reader";
    return false;
  }
  state.header_only = header_only;
  const bool ok = Decode(state);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (!ok) {
    error = state.error[0] ? state.error : "broken PNG";
    return false;
  }
  return true;
}

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
  return data && size >= sizeof kPngSignature &&
         std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

namespace {

bool ReadPngOnPath(const std::uint8_t* data, std::size_t size, Picture& picture, std::string& error,
                   const ReadLimits& limits, bool direct) {
  if (!LooksLikePng(data, size)) {
    error = "not a PNG file";
    return false;
  }
  Picture decoded;
  ReadState state;
  state.data = data;
  state.size = size;
  state.picture = &decoded;
  state.limits = &limits;
  std::int64_t taken = 0;
  if (!direct || !DecodeDirectly(state, &taken)) {
    decoded = Picture();
    state.taken = taken;
    if (!Run(state, false, error)) return false;
  }
  if (state.grab_crc_wrong) {
    error = "broken grAb chunk: its CRC does not match its bytes";
    return false;
  }
  if (state.grab_broken) {
    error = "broken grAb chunk: it must hold 8 bytes";
    return false;
  }
  if (state.grab_seen) {
    // origin = -grAb; the negation of INT32_MIN has no 32-bit value.
    if (state.grab_x == std::numeric_limits<std::int32_t>::min() ||
        state.grab_y == std::numeric_limits<std::int32_t>::min()) {
      error = "broken grAb chunk: its point lies outside what an origin can hold";
      return false;
    }
    decoded.has_origin = true;
    decoded.origin_x = -state.grab_x;
    decoded.origin_y = -state.grab_y;
    if (state.offset_seen &&
        (state.offset_x != decoded.origin_x || state.offset_y != decoded.origin_y)) {
      decoded.other_origin = true;
      decoded.other_origin_x = state.offset_x;
      decoded.other_origin_y = state.offset_y;
    }
  } else if (state.offset_seen) {
    // The image's place from the origin, as an editor's layer offset: the origin offset itself.
    decoded.has_origin = true;
    decoded.origin_x = state.offset_x;
    decoded.origin_y = state.offset_y;
  }
  picture = std::move(decoded);
  return true;
}

}  // namespace

bool ReadPng(const std::uint8_t* data, std::size_t size, Picture& picture, std::string& error,
             const ReadLimits& limits) {
  return ReadPngOnPath(data, size, picture, error, limits, true);
}

bool ReadPngThroughLibpng(const std::uint8_t* data, std::size_t size, Picture& picture,
                          std::string& error, const ReadLimits& limits) {
  return ReadPngOnPath(data, size, picture, error, limits, false);
}

bool ReadPngPalette(const std::uint8_t* data, std::size_t size, Picture& picture,
                    std::string& error) {
  if (!LooksLikePng(data, size)) {
    error = "not a PNG file";
    return false;
  }
  Picture header;
  ReadState state;
  state.data = data;
  state.size = size;
  state.picture = &header;
  if (!Run(state, true, error)) return false;
  picture = std::move(header);
  return true;
}

}  // namespace qrv::formats
