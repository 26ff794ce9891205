/*
 * Encodes a packed RGB picture straight into the named file with libpng, and removes that file
 * again when encoding or closing fails.
 */
#include "host/png/png_writer.h"

#include <png.h>

#include <cstdio>

#include "host/files.h"

namespace qrv::host {

bool WritePngRgb(const std::string& path, const std::vector<std::uint8_t>& rgb, int width,
                 int height) {
  // Checked before the open, so a mismatched picture leaves an existing file untouched; 640x480
  // needs exactly 921600 bytes.
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    return false;
  }
  // Opened without blocking: a FIFO at the name is refused at once, never waited on.
  std::FILE* file = OpenOutputStream(path.c_str());
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = png != nullptr && info != nullptr;
  // An error in any libpng call below jumps back here with a nonzero value, so control goes on to
  // the shared cleanup.
  if (ok && setjmp(png_jmpbuf(png)) != 0) {
    ok = false;
  } else if (ok) {
    png_init_io(png, file);
    // Captures are written often (every keyboard call); speed matters more than size.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
  // Buffered bytes may go out only at the close, so a full disk can first show here.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace qrv::host
