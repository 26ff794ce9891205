// PNG files made in tests, with libpng and zlib directly (header only: included by the suites
// that link the formats library, which brings both). Any colour type and bit depth, interlaced
// or not, with a palette, tRNS and extra chunks before or after the image data; and chunk by
// chunk, for files no encoder would write.
//
//   png_fixtures::PngLayout layout;
//   layout.width = 5; layout.height = 3; layout.colour_type = PNG_COLOR_TYPE_RGB; layout.bit_depth
//   = 16; layout.rows = ...;  // height rows of the file's own row bytes (packed, big-endian)
//   std::vector<std::uint8_t> file = png_fixtures::Encode(layout);
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace png_fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
  std::string name;  // four letters
  Bytes data;
  bool after_image = false;  // written after the image data instead of before it
};

struct PngLayout {
  int width = 1;
  int height = 1;
  int colour_type = PNG_COLOR_TYPE_PALETTE;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<Bytes> rows;         // the file's row bytes, before filtering
  std::vector<png_color> palette;  // PLTE
  Bytes trans_alpha;               // tRNS of a palette image
  bool has_trans_colour = false;   // tRNS of a grey or RGB image
  png_color_16 trans_colour{};
  std::vector<Chunk> chunks;
  int filters = 0;              // png_set_filter's (PNG_FILTER_SUB ...); 0: libpng's own choice
  std::size_t idat_bytes = 0;   // the image data in chunks of at most this; 0: libpng's size
};

inline void AppendBigEndian32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The 8 bytes of a grAb chunk for the point (x, y).
inline Bytes GrabData(std::int32_t x, std::int32_t y) {
  Bytes data;
  AppendBigEndian32(data, static_cast<std::uint32_t>(x));
  AppendBigEndian32(data, static_cast<std::uint32_t>(y));
  return data;
}

inline Bytes Encode(const PngLayout& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                            [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + n);
      },
      nullptr);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.colour_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  }
  if (!layout.trans_alpha.empty()) {
    png_set_tRNS(png, info, layout.trans_alpha.data(), static_cast<int>(layout.trans_alpha.size()),
                 nullptr);
  } else if (layout.has_trans_colour) {
    png_set_tRNS(png, info, nullptr, 0, &layout.trans_colour);
  }
  std::vector<png_unknown_chunk> unknown(layout.chunks.size());
  for (std::size_t i = 0; i < layout.chunks.size(); ++i) {
    std::memcpy(unknown[i].name, layout.chunks[i].name.c_str(), 4);
    unknown[i].name[4] = 0;
    unknown[i].data = const_cast<png_bytep>(layout.chunks[i].data.data());
    unknown[i].size = layout.chunks[i].data.size();
    unknown[i].location = layout.chunks[i].after_image ? PNG_AFTER_IDAT : PNG_HAVE_PLTE;
  }
  if (!unknown.empty()) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, unknown.data(), static_cast<int>(unknown.size()));
  }
  if (layout.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filters);
  if (layout.idat_bytes != 0) png_set_compression_buffer_size(png, layout.idat_bytes);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const Bytes& row : layout.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// One chunk as it stands in a file: length, name, data, CRC.
inline void AppendChunk(Bytes& file, const char* name, const Bytes& data) {
  AppendBigEndian32(file, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = file.size();
  file.insert(file.end(), name, name + 4);
  file.insert(file.end(), data.begin(), data.end());
  const uLong crc = crc32(0, file.data() + start, static_cast<uInt>(file.size() - start));
  AppendBigEndian32(file, static_cast<std::uint32_t>(crc));
}

// A file of the signature and an IHDR only, of any size (no encoder writes 70000 x 1 with a
// one-byte image): what follows is the caller's.
inline Bytes SignatureAndHeader(std::uint32_t width, std::uint32_t height, int bit_depth,
                                int colour_type) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  AppendBigEndian32(ihdr, width);
  AppendBigEndian32(ihdr, height);
  ihdr.push_back(static_cast<std::uint8_t>(bit_depth));
  ihdr.push_back(static_cast<std::uint8_t>(colour_type));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  AppendChunk(file, "IHDR", ihdr);
  return file;
}

// zlib data of `raw`.
inline Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

}  // namespace png_fixtures
