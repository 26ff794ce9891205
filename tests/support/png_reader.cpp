/*
 * Decodes a PNG through libpng into tightly packed 8-bit RGB rows. libpng reports errors by
 * jumping back to the setjmp call, so the failure paths after a successful open meet at one
 * cleanup that frees its structures, closes the file and empties the picture. The fixed-size
 * reader is a filter on top of the general one.
 */
#include "png_reader.h"

#include <png.h>

#include <cstdio>

namespace qrv_test {

bool ReadPngRgb(const std::string& path, RgbPicture& picture) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = png != nullptr && info != nullptr;
  // Declared before setjmp: libpng's error exit jumps over anything made after it, which would
  // never be destroyed (a broken or half-written file would leak the row table).
  std::vector<png_bytep> rows;
  if (ok && setjmp(png_jmpbuf(png)) != 0) {
    ok = false;
  } else if (ok) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Applies the conversions requested above to the info structure; without this call the row
    // size checked below would still describe the file's own format.
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Rows must be exactly three bytes per pixel, or the row pointers below would not match what
    // libpng writes. The size limit caps the buffer at 16384 * 16384 * 3 = 805306368 bytes, which
    // also keeps the 32-bit row offsets from wrapping.
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 3 || width > 16384 ||
        height > 16384) {
      ok = false;
    } else {
      picture.width = static_cast<int>(width);
      picture.height = static_cast<int>(height);
      picture.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
      rows.assign(height, nullptr);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = picture.rgb.data() + y * width * 3;
      png_read_image(png, rows.data());
      png_read_end(png, nullptr);
    }
  }
  png_destroy_read_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr,
                          nullptr);
  std::fclose(file);
  // A decode that breaks off midway has already set the size and some rows, so the caller gets an
  // empty picture instead.
  if (!ok) picture = RgbPicture();
  return ok;
}

std::vector<std::uint8_t> ReadPng640x480(const std::string& path) {
  RgbPicture picture;
  if (!ReadPngRgb(path, picture) || picture.width != 640 || picture.height != 480) return {};
  return std::move(picture.rgb);
}

}  // namespace qrv_test
