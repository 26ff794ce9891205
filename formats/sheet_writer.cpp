#include "formats/sheet_writer.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <nlohmann/json.hpp>

#include "formats/byte_text.h"

namespace qrv::formats {

SheetPacker::SheetPacker(std::int32_t max_width, std::int32_t max_height)
    : max_width_(max_width), max_height_(max_height) {}

// Only the current row of the current sheet is open, so earlier gaps are not filled later. With
// max_width_ 100, frames of 40x10, 40x20 and 40x5 land at (0,0), (41,0) and, since 82 + 40 is over
// 100, (0,21).
bool SheetPacker::Add(std::int32_t width, std::int32_t height, Place* place) {
  if (width <= 0 || height <= 0 || width > max_width_ || height > max_height_) return false;
  if (sheet_used_ && x_ + width > max_width_) {  // the row is full: the next one
    y_ += row_height_ + 1;
    x_ = 0;
    row_height_ = 0;
  }
  // Tested after the row break, so y_ is already that of the row the frame would join. A tall
  // frame can also end the sheet in mid-row: with max_height_ 100 and y_ 60, a height of 50 gives
  // 110 and opens a new sheet.
  if (sheet_used_ && y_ + height > max_height_) {  // the sheet is full: the next one
    ++sheet_;
    x_ = y_ = row_height_ = 0;
  }
  place->sheet = sheet_;
  // The casts lose nothing, as the checks above leave x_ + width and y_ + height within the 32-bit
  // limits.
  place->x = static_cast<std::int32_t>(x_);
  place->y = static_cast<std::int32_t>(y_);
  x_ += std::int64_t{width} + 1;
  row_height_ = std::max<std::int64_t>(row_height_, height);
  sheet_used_ = true;
  return true;
}

namespace {

// One value as JSON text: strings quoted and escaped (bytes that are not UTF-8 as U+FFFD),
// numbers in the shortest form that reads back the same.
template <typename T>
std::string JsonValue(const T& value) {
  // The default error handler would throw on bytes that are not UTF-8.
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Goes through JsonValue because std::to_string would cut a fraction to six decimals.
std::string Point(double x, double y) {
  return "{\"x\": " + JsonValue(x) + ", \"y\": " + JsonValue(y) + "}";
}

std::string Point(std::int32_t x, std::int32_t y) {
  return "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + "}";
}

std::string Size(std::int32_t w, std::int32_t h) {
  return "{\"w\": " + std::to_string(w) + ", \"h\": " + std::to_string(h) + "}";
}

std::string Rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
         ", \"w\": " + std::to_string(w) + ", \"h\": " + std::to_string(h) + "}";
}

// A name that is not UTF-8 cannot stand in JSON as it is (its other bytes become U+FFFD):
// its bytes follow as "image_hex", which pack reads back, so the sheet opens again.
std::string ImageHex(const std::string& image) {
  if (IsUtf8(image)) return "";
  return ", \"image_hex\": \"" +
         HexBytes(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()) + "\"";
}

// -origin / size as a double whose product with the size is the whole -origin again: the
// nearest quotient, or else a neighbour of it. Loaders compute size * pivot and cut it to whole
// pixels; the nearest quotient can land a hair above the whole number (87 * (88 / 87) is
// 88.00000000000001), and a frame drawn at point - that, cut, lands one pixel off.
double Pivot(std::int32_t origin, std::int32_t size) {
  const double whole = -static_cast<double>(origin);
  const double nearest = whole / size;
  for (const double candidate :
       {nearest, std::nextafter(nearest, -HUGE_VAL), std::nextafter(nearest, HUGE_VAL)}) {
    if (candidate * size == whole) return candidate;
  }
  // None gives the whole exactly: the nearest whose product falls just below it, so that
  // point - size * pivot, cut down, is still point + origin.
  return nearest * size < whole ? nearest : std::nextafter(nearest, -HUGE_VAL);
}

// What `meta.app` adds to the program's name: the convention the layout follows, in the
// lower-case words melonJS looks for.
const char* AppConvention(SheetLayout layout) {
  switch (layout) {
    case SheetLayout::kHash:
      return " (hash layout, as aseprite keys frames)";
    case SheetLayout::kArray:
      return " (array layout, as texturepacker lists frames)";
    case SheetLayout::kAseprite:
      break;
  }
  return " (aseprite layout, every frame on a common canvas)";
}

}  // namespace

// Writes at once, so making a writer already starts the document. The sink is held by reference
// and must outlive the writer.
SheetJsonWriter::SheetJsonWriter(qrv::ByteSink& sink, SheetLayout layout)
    : sink_(sink), layout_(layout) {
  Text(layout_ == SheetLayout::kHash ? "{\"frames\": {" : "{\"frames\": [");
}

void SheetJsonWriter::Text(const std::string& text) {
  sink_.Write(text.data(), text.size());
}

void SheetJsonWriter::Add(const SheetFrame& f) {
  std::string entry = frames_ == 0 ? "\n  " : ",\n  ";
  const std::string cell = Rect(0, 0, f.width, f.height);
  const std::string size = Size(f.width, f.height);
  const std::string tail =
      ", \"rotated\": false, \"trimmed\": false, \"spriteSourceSize\": " + cell +
      ", \"sourceSize\": " + size + ", \"duration\": " + std::to_string(f.duration_ms) +
      ", \"origin\": " + Point(f.origin_x, f.origin_y);
  const std::string frame = "\"frame\": " + Rect(f.x, f.y, f.width, f.height);
  if (layout_ == SheetLayout::kAseprite) {
    entry += "{\"filename\": \"" + std::to_string(frames_) + "\", " + frame + tail + "}";
    Text(entry);
    ++frames_;
    return;
  }
  const std::string name = JsonValue(f.filename);
  // -origin / size: the fraction of the frame that sits on the point.
  const std::string pivot = Point(Pivot(f.origin_x, f.width), Pivot(f.origin_y, f.height));
  if (layout_ == SheetLayout::kHash) {
    // The frame rectangle again, with the pivot and size melonJS reads from it.
    entry += name + ": {\"frame\": {\"x\": " + std::to_string(f.x) +
             ", \"y\": " + std::to_string(f.y) + ", \"w\": " + std::to_string(f.width) +
             ", \"h\": " + std::to_string(f.height) + ", \"sourceSize\": " + size +
             ", \"pivot\": " + pivot + "}";
  } else {
    entry += "{\"filename\": " + name + ", " + frame;
  }
  entry += tail + ", \"pivot\": " + pivot + ", \"anchor\": " + pivot + "}";
  Text(entry);
  // The animation's list, eight names a line, as the entries go: one string, not one a frame.
  if (frames_ > 0) animation_names_ += frames_ % 8 == 0 ? ",\n  " : ", ";
  animation_names_ += name;
  ++frames_;
}

void SheetJsonWriter::Finish(const SheetMeta& meta) {
  const std::string animation = JsonValue(meta.animation);
  std::string text = layout_ == SheetLayout::kHash ? "\n},\n" : "\n],\n";
  if (layout_ != SheetLayout::kAseprite) {
    text += "\"animations\": {" + animation + ": [";
    Text(text);
    // In pieces, so that the sink never gathers a second copy of the list.
    constexpr std::size_t kPiece = 1 << 16;
    for (std::size_t at = 0; at < animation_names_.size(); at += kPiece) {
      sink_.Write(animation_names_.data() + at, std::min(kPiece, animation_names_.size() - at));
    }
    text = "]},\n";
  }
  text += "\"meta\": {\"app\": " + JsonValue(meta.app + AppConvention(layout_)) +
          ", \"version\": " + JsonValue(meta.version) + ", \"image\": " + JsonValue(meta.image) +
          ImageHex(meta.image) + ", \"format\": " + (meta.indexed ? "\"I8\"" : "\"RGBA8888\"") +
          ", \"size\": " + Size(meta.width, meta.height) + ", \"scale\": \"1\"" +
          ",\n  \"frameTags\": [";
  if (frames_ > 0) {
    text += "{\"name\": " + animation + ", \"from\": 0, \"to\": " + std::to_string(frames_ - 1) +
            ", \"direction\": \"forward\"}";
  }
  text += "],\n  \"related_multi_packs\": [";
  for (std::size_t i = 0; i < meta.related_sheets.size(); ++i) {
    text += (i > 0 ? ", " : "") + JsonValue(meta.related_sheets[i]);
  }
  text += "]}}\n";
  Text(text);
}

std::string SheetJson(const std::vector<SheetFrame>& frames, const SheetMeta& meta,
                      SheetLayout layout) {
  std::vector<std::uint8_t> bytes;
  qrv::ByteSink sink(&bytes);
  SheetJsonWriter writer(sink, layout);
  for (const SheetFrame& frame : frames) writer.Add(frame);
  writer.Finish(meta);
  return std::string(bytes.begin(), bytes.end());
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

// Given to libpng because a null flush callback selects its default, which treats the io pointer
// as a FILE*; here it is a vector.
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
    // Reached when a libpng call below fails; what was already appended to out is a partial PNG
    // and is dropped.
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
