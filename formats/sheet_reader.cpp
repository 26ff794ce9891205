// The sheet JSON is read with nlohmann-json without exceptions escaping: the parse is told
// not to throw, and every value is looked up by key and tested for its type before use.
#include "formats/sheet_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

#include "formats/byte_text.h"
#include "formats/file_bytes.h"
#include "formats/memory_budget.h"
#include "formats/png_reader.h"

namespace qrv::formats {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxSheetJsonBytes = 64 << 20;
constexpr std::int64_t kMaxSheetImageBytes = std::int64_t{1} << 31;
// The frames of a sheet together may hold this many times the sheet's pixels, plus a fixed
// allowance: room for trimmed frames put back into their source size, while a few bytes of
// JSON can never ask for gigabytes.
constexpr std::int64_t kFramePixelsPerSheetPixel = 1;
constexpr std::int64_t kFramePixelAllowance = 16 << 20;
// Every frame, an empty one too, also costs what holding it costs beside its pixels.
constexpr std::int64_t kFrameOverheadPixels = sizeof(Picture);
// The document tree costs about a hundred bytes a value: these bound it, and the nesting
// depth, before it is built (a sheet of ours nests 4 deep and has about 30 values a frame).
constexpr int kMaxJsonDepth = 32;
constexpr std::int64_t kMaxJsonValues = std::int64_t{1} << 21;

// A first pass over the text that builds nothing: it stops at the first value past the limits.
class JsonLimits : public nlohmann::json_sax<json> {
 public:
  std::string reason;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return Value(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Value() {
    if (++values_ <= kMaxJsonValues) return true;
    reason = "not a sheet: the JSON holds more than " + std::to_string(kMaxJsonValues) +
             " values and keys";
    return false;
  }
  bool Open() {
    if (++depth_ <= kMaxJsonDepth) return Value();
    reason = "not a sheet: the JSON nests deeper than " + std::to_string(kMaxJsonDepth);
    return false;
  }
  bool Close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::int64_t values_ = 0;
};

struct Rect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// A member that is a whole number in the 32-bit range.
std::optional<std::int64_t> Integer(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  std::int64_t value = 0;
  if (found->is_number_integer()) {
    value = found->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                              found->get<std::uint64_t>(), std::uint64_t{1} << 40))
                                        : found->get<std::int64_t>();
  } else if (found->is_number_float()) {
    const double d = found->get<double>();
    if (!(std::abs(d) < 2147483648.0) || d != std::floor(d)) return std::nullopt;
    value = static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> Number(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

const json* Member(const json& object, const char* key, json::value_t type) {
  const auto found = object.find(key);
  if (found == object.end() || found->type() != type) return nullptr;
  return &*found;
}

// Reads {x, y, w, h} (or only {w, h}); false with a reason naming the key.
bool ReadRect(const json& frame, const char* key, bool with_position, Rect& rect,
              std::string& error) {
  const json* object = Member(frame, key, json::value_t::object);
  if (!object) {
    error = std::string("\"") + key + "\" is missing or not an object";
    return false;
  }
  const char* names[4] = {"x", "y", "w", "h"};
  std::int64_t* fields[4] = {&rect.x, &rect.y, &rect.w, &rect.h};
  for (int i = with_position ? 0 : 2; i < 4; ++i) {
    const std::optional<std::int64_t> value = Integer(*object, names[i]);
    if (!value) {
      error = std::string("\"") + key + "." + names[i] + "\" is missing or not a whole number";
      return false;
    }
    *fields[i] = *value;
  }
  if (rect.w < 0 || rect.h < 0) {
    error = std::string("\"") + key + "\" has a negative size";
    return false;
  }
  return true;
}

bool Flag(const json& frame, const char* key) {
  const json* value = Member(frame, key, json::value_t::boolean);
  return value && value->get<bool>();
}

std::int32_t RoundToInt(double value) {
  const double rounded = std::floor(value + 0.5);
  if (rounded > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

// One frame of the array, cut from `sheet`.
// `pixel_budget`: how many pixels the frame may still take.
bool CutFrame(const json& entry, const Picture& sheet, std::int64_t pixel_budget,
              const ReadLimits& limits, Picture& picture, std::string& error) {
  if (!entry.is_object()) {
    error = "not an object";
    return false;
  }
  if (Flag(entry, "rotated")) {
    error = "rotated frames are not supported";
    return false;
  }
  Rect rect;
  if (!ReadRect(entry, "frame", true, rect, error)) return false;
  if (rect.x < 0 || rect.y < 0 || rect.x + rect.w > sheet.width || rect.y + rect.h > sheet.height) {
    error = "its rectangle " + std::to_string(rect.w) + " x " + std::to_string(rect.h) + " at (" +
            std::to_string(rect.x) + ", " + std::to_string(rect.y) + ") lies outside the " +
            std::to_string(sheet.width) + " x " + std::to_string(sheet.height) + " image";
    return false;
  }
  // Where the rectangle goes in the frame: all of it, or its place in the untrimmed frame.
  Rect place{0, 0, rect.w, rect.h};
  std::int64_t width = rect.w, height = rect.h;
  if (Flag(entry, "trimmed")) {
    Rect source;
    if (!ReadRect(entry, "spriteSourceSize", true, place, error) ||
        !ReadRect(entry, "sourceSize", false, source, error)) {
      return false;
    }
    if (place.w != rect.w || place.h != rect.h || place.x < 0 || place.y < 0 ||
        place.x + place.w > source.w || place.y + place.h > source.h) {
      error = "its spriteSourceSize does not fit its frame and sourceSize";
      return false;
    }
    width = source.w;
    height = source.h;
  }
  if (width > kMaxPictureSide || height > kMaxPictureSide) {
    error = "the frame is " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels: wider or taller than " + std::to_string(kMaxPictureSide);
    return false;
  }
  if (width * height + kFrameOverheadPixels > pixel_budget) {
    error = "the frames ask for far more pixels than the sheet holds";
    return false;
  }
  if (const std::string reason = PixelLimitReason(width, height, limits); !reason.empty()) {
    error = reason;
    return false;
  }

  picture = Picture();
  picture.width = static_cast<std::int32_t>(width);
  picture.height = static_cast<std::int32_t>(height);
  picture.indexed = sheet.indexed;
  picture.palette = sheet.palette;
  picture.palette_entries = sheet.palette_entries;
  const std::size_t channels = sheet.indexed ? 1 : 4;
  if (limits.budget) limits.budget->Take(width * height * std::int64_t(channels));
  picture.pixels.assign(std::size_t(width) * std::size_t(height) * channels, 0);
  const std::size_t row_bytes = std::size_t(rect.w) * channels;
  for (std::int64_t y = 0; y < rect.h; ++y) {
    const std::uint8_t* from =
        sheet.pixels.data() +
        (std::size_t(rect.y + y) * std::size_t(sheet.width) + std::size_t(rect.x)) * channels;
    std::uint8_t* to =
        picture.pixels.data() +
        (std::size_t(place.y + y) * std::size_t(width) + std::size_t(place.x)) * channels;
    if (row_bytes) std::copy(from, from + row_bytes, to);
  }

  if (const json* origin = Member(entry, "origin", json::value_t::object)) {
    const std::optional<std::int64_t> x = Integer(*origin, "x"), y = Integer(*origin, "y");
    if (!x || !y) {
      error = "\"origin\" needs whole numbers x and y";
      return false;
    }
    picture.has_origin = true;
    picture.origin_x = static_cast<std::int32_t>(*x);
    picture.origin_y = static_cast<std::int32_t>(*y);
  } else if (const char* key = Member(entry, "pivot", json::value_t::object)    ? "pivot"
                               : Member(entry, "anchor", json::value_t::object) ? "anchor"
                                                                                : nullptr) {
    const json* pivot = Member(entry, key, json::value_t::object);
    const std::optional<double> x = Number(*pivot, "x"), y = Number(*pivot, "y");
    if (!x || !y) {
      error = std::string("\"") + key + "\" needs numbers x and y";
      return false;
    }
    picture.has_origin = true;
    picture.origin_x = RoundToInt(-*x * double(width));
    picture.origin_y = RoundToInt(-*y * double(height));
  }
  return true;
}

// The image's name: meta.image, or the bytes of meta.image_hex when they are a name that is not
// UTF-8 and meta.image is that name as JSON holds it (its other bytes as U+FFFD), as our export
// writes them; so a sheet of a file whose name is not UTF-8 reads its image again.
std::string ImageName(const json& meta, const std::string& image) {
  const json* hex = Member(meta, "image_hex", json::value_t::string);
  std::string bytes;
  if (!hex || !FromHex(hex->get<std::string>(), &bytes) || IsUtf8(bytes)) return image;
  const auto as_json = [](const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return as_json(bytes) == as_json(image) ? bytes : image;
}

bool Parse(const std::uint8_t* data, std::size_t size, const SheetImageLoader& load_image,
           const ReadLimits& limits, std::vector<Picture>& frames, std::string& error) {
  JsonLimits counter;
  if (!json::sax_parse(data, data + size, &counter, json::input_format_t::json,
                       /*strict=*/true)) {
    error = counter.reason.empty() ? "not a sheet: broken JSON" : counter.reason;
    return false;
  }
  // The parsed object keeps its keys sorted; the hash layout's frames are taken in the order
  // the document writes them, as engines take them, so the parse notes their names as it goes.
  std::vector<std::string> hash_order;
  bool in_frames = false;
  const json::parser_callback_t note_frame_names = [&](int depth, json::parse_event_t event,
                                                       json& parsed) {
    if (event == json::parse_event_t::key && parsed.is_string()) {
      if (depth == 1) {
        in_frames = parsed.get_ref<const std::string&>() == "frames";
      } else if (depth == 2 && in_frames) {
        hash_order.push_back(parsed.get<std::string>());
      }
    }
    return true;
  };
  const json document =
      json::parse(data, data + size, note_frame_names, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    error = "not a sheet: broken JSON";
    return false;
  }
  if (!document.is_object()) {
    error = "not a sheet: the JSON is not an object";
    return false;
  }
  const auto list_found = document.find("frames");
  const json* list =
      list_found != document.end() && (list_found->is_array() || list_found->is_object())
          ? &*list_found
          : nullptr;
  if (!list) {
    error = "not a sheet: no \"frames\" array or object";
    return false;
  }
  if (list->is_object()) {
    // A name written twice leaves one entry in the object: which frame was meant is unknown.
    std::vector<std::string> sorted = hash_order;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
      error = "not a sheet: the frame name \"" + *twice + "\" appears twice";
      return false;
    }
    if (hash_order.size() != list->size()) {  // only when "frames" itself was written twice
      error = "not a sheet: \"frames\" appears twice";
      return false;
    }
  }
  const json* meta = Member(document, "meta", json::value_t::object);
  const json* image = meta ? Member(*meta, "image", json::value_t::string) : nullptr;
  if (!image) {
    error = "not a sheet: no \"meta.image\" naming its image";
    return false;
  }
  const std::string image_name = ImageName(*meta, image->get<std::string>());
  std::vector<std::uint8_t> image_bytes;
  std::string image_error;
  if (!load_image(image_name, image_bytes, image_error)) {
    error = "its image " + ShownName(image_name) + ": " + image_error;
    return false;
  }
  Picture sheet;
  if (!ReadPng(image_bytes.data(), image_bytes.size(), sheet, image_error, limits)) {
    error = "its image " + ShownName(image_name) + ": " + image_error;
    return false;
  }
  image_bytes = {};

  std::vector<Picture> cut;
  // The allowance is never much more than one frame at the caller's limit (with room for the
  // holding of a thousand frames).
  const std::int64_t allowance =
      limits.max_pixels > 0
          ? std::min(kFramePixelAllowance, limits.max_pixels + (std::int64_t{1} << 20))
          : kFramePixelAllowance;
  const std::int64_t pixel_budget =
      kFramePixelsPerSheetPixel * std::int64_t{sheet.width} * sheet.height + allowance;
  std::int64_t pixels = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    Picture picture;
    std::string frame_error;
    const json* entry = nullptr;
    if (list->is_array()) {
      entry = &(*list)[i];
    } else if (const auto named = list->find(hash_order[i]); named != list->end()) {
      entry = &*named;
    } else {
      error = "not a sheet: \"frames\" appears twice";
      return false;
    }
    if (!CutFrame(*entry, sheet, pixel_budget - pixels, limits, picture, frame_error)) {
      error = "frame " + std::to_string(i) +
              (list->is_array() ? std::string() : " (\"" + hash_order[i] + "\")") + ": " +
              frame_error;
      return false;
    }
    pixels += std::int64_t{picture.width} * picture.height + kFrameOverheadPixels;
    cut.push_back(std::move(picture));
  }
  frames = std::move(cut);
  return true;
}

}  // namespace

bool ParseSheet(const std::uint8_t* json_bytes, std::size_t size,
                const SheetImageLoader& load_image, std::vector<Picture>& frames,
                std::string& error, const ReadLimits& limits) {
  try {
    return Parse(json_bytes, size, load_image, limits, frames, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory for the sheet";
  } catch (const std::exception& e) {
    error = std::string("not a sheet: ") + e.what();
  }
  return false;
}

namespace {

// The sheet's image from its file: its first bytes must be PNG's signature and its header's
// size within the limit before anything more is read, and the whole file is then taken from
// the memory budget, which inputs read at once share, before it is read.
bool ReadSheetImage(const qrv::ByteSource& source, std::vector<std::uint8_t>& out,
                    std::string& error, const ReadLimits& limits) {
  // The signature, then the IHDR chunk's length, type, width and height.
  std::uint8_t head[24] = {};
  const std::int64_t got = source.Read(0, head, sizeof head);
  if (!LooksLikePng(head, static_cast<std::size_t>(got))) {
    error = "not a PNG file";
    return false;
  }
  if (got == static_cast<std::int64_t>(sizeof head) && std::memcmp(head + 12, "IHDR", 4) == 0) {
    const auto be32 = [&](int at) {
      return (std::int64_t{head[at]} << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) |
             head[at + 3];
    };
    if (const std::string reason = PixelLimitReason(be32(16), be32(20), limits); !reason.empty()) {
      error = reason;
      return false;
    }
  }
  if (source.size() > kMaxSheetImageBytes) {
    error = "too large: " + std::to_string(source.size()) + " bytes";
    return false;
  }
  if (limits.budget) limits.budget->Take(source.size());
  return ReadSourceBytes(source, out, error, kMaxSheetImageBytes);
}

// ParseSheet of the JSON of the file `json_path`, its image read from meta.image relative to
// the JSON's folder.
bool ParseSheetFile(const std::string& json_path, const std::uint8_t* json, std::size_t size,
                    std::vector<Picture>& frames, std::string& error, const ReadLimits& limits) {
  const std::string folder = FolderOf(json_path);
  const SheetImageLoader load = [&folder, &limits](const std::string& image,
                                                   std::vector<std::uint8_t>& out,
                                                   std::string& image_error) {
    const std::string path = !image.empty() && image[0] == '/' ? image : folder + image;
    return ReadFileSource(path, image_error, [&](const qrv::ByteSource& source) {
      return ReadSheetImage(source, out, image_error, limits);
    });
  };
  return ParseSheet(json, size, load, frames, error, limits);
}

}  // namespace

bool ReadSheet(const std::string& json_path, std::vector<Picture>& frames, std::string& error,
               const ReadLimits& limits) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(json_path, bytes, error, kMaxSheetJsonBytes)) return false;
  return ParseSheetFile(json_path, bytes.data(), bytes.size(), frames, error, limits);
}

bool ReadSheet(const std::string& json_path, const qrv::ByteSource& json,
               std::vector<Picture>& frames, std::string& error, const ReadLimits& limits) {
  std::vector<std::uint8_t> bytes;
  if (!ReadSourceBytes(json, bytes, error, kMaxSheetJsonBytes)) return false;
  return ParseSheetFile(json_path, bytes.data(), bytes.size(), frames, error, limits);
}

}  // namespace qrv::formats
