#include "formats/sheet_writer.h"

#include <png.h>

#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>

namespace qrv::formats {

SheetPacker::SheetPacker(std::int32_t max_width, std::int32_t max_height)
    : max_width_(max_width), max_height_(max_height) {}

bool SheetPacker::Add(std::int32_t width, std::int32_t height, Place* place) {
  if (width <= 0 || height <= 0 || width > max_width_ || height > max_height_) return false;
  if (sheet_used_ && x_ + width > max_width_) {  // the row is full: the next one
    y_ += row_height_ + 1;
    x_ = 0;
    row_height_ = 0;
  }
  if (sheet_used_ && y_ + height > max_height_) {  // the sheet is full: the next one
    ++sheet_;
    x_ = y_ = row_height_ = 0;
  }
  place->sheet = sheet_;
  place->x = static_cast<std::int32_t>(x_);
  place->y = static_cast<std::int32_t>(y_);
  x_ += std::int64_t{width} + 1;
  row_height_ = std::max<std::int64_t>(row_height_, height);
  sheet_used_ = true;
  return true;
}

std::string SheetJson(const std::vector<SheetFrame>& frames, const SheetMeta& meta) {
  using nlohmann::ordered_json;
  ordered_json list = ordered_json::array();
  for (const SheetFrame& f : frames) {
    ordered_json entry;
    entry["filename"] = f.filename;
    entry["frame"] = {{"x", f.x}, {"y", f.y}, {"w", f.width}, {"h", f.height}};
    entry["rotated"] = false;
    entry["trimmed"] = false;
    entry["spriteSourceSize"] = {{"x", 0}, {"y", 0}, {"w", f.width}, {"h", f.height}};
    entry["sourceSize"] = {{"w", f.width}, {"h", f.height}};
    entry["duration"] = f.duration_ms;
    entry["origin"] = {{"x", f.origin_x}, {"y", f.origin_y}};
    entry["pivot"] = {{"x", -static_cast<double>(f.origin_x) / f.width},
                      {"y", -static_cast<double>(f.origin_y) / f.height}};
    list.push_back(std::move(entry));
  }
  ordered_json document;
  document["frames"] = std::move(list);
  document["meta"] = {{"app", meta.app},
                      {"version", meta.version},
                      {"image", meta.image},
                      {"format", meta.indexed ? "I8" : "RGBA8888"},
                      {"size", {{"w", meta.width}, {"h", meta.height}}},
                      {"scale", "1"}};
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

namespace {

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");  // no exception may cross libpng's C frames
  }
}

void FlushNothing(png_structp) {}

}  // namespace

bool EncodeRgbaPng(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                   int compression_level, std::vector<std::uint8_t>* out) {
  out->clear();
  if (width <= 0 || height <= 0) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by longjmp; nothing with a destructor lives across it here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out->clear();
    return false;
  }
  png_set_write_fn(png, out, AppendToVector, FlushNothing);
  png_set_compression_level(png, compression_level);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::uint8_t* row = rgba;
  for (std::int32_t y = 0; y < height; ++y, row += std::int64_t{width} * 4) {
    png_write_row(png, const_cast<png_bytep>(row));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace qrv::formats
