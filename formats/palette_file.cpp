// Palette files. Text palettes are parsed line by line with no locale and no exceptions; each
// line is bounded by the file, and a palette never grows past 256 entries.
#include "formats/palette_file.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/png_reader.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"

namespace qrv::formats {
namespace {

// No palette file is anywhere near this; a larger file is refused before it is read.
constexpr std::int64_t kMaxPaletteFileBytes = 64 << 20;

class Lines {
 public:
  Lines(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}
  // The next line without its line ending; false at the end of the text.
  bool Next(std::string_view& line) {
    if (position_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(position_, end - position_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position_ = end + 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  int number_ = 0;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads `count` integers 0..255 separated by blanks from the start of `text`; the rest of the
// line (a colour name) is left.
bool ReadComponents(std::string_view text, int count, int* values) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < count; ++i) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    int value = -1;
    const auto [next, result] = std::from_chars(p, end, value);
    if (result != std::errc() || value < 0 || value > 255) return false;
    if (next < end && *next != ' ' && *next != '\t') return false;
    values[i] = value;
    p = next;
  }
  return true;
}

bool AddColour(PaletteColours& colours, const int* rgb, std::string& error) {
  if (colours.count >= kPaletteEntries) {
    error = "the palette holds more than 256 colours";
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    colours.palette[3 * colours.count + c] = To6Bit(static_cast<std::uint8_t>(rgb[c]));
    if (colours.count == 0) colours.first_rgb[c] = static_cast<std::uint8_t>(rgb[c]);
  }
  ++colours.count;
  colours.colour_list = true;
  return true;
}

std::string LineError(const Lines& lines, const char* what) {
  return "line " + std::to_string(lines.number()) + ": " + what;
}

bool ParseGimp(Lines& lines, PaletteColours& colours, std::string& error) {
  std::string_view line;
  while (lines.Next(line)) {
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("Name:") || line.starts_with("Columns:")) continue;
    int rgb[3];
    if (!ReadComponents(line, 3, rgb)) {
      error = LineError(lines, "not a colour of three numbers 0..255");
      return false;
    }
    if (!AddColour(colours, rgb, error)) return false;
  }
  return true;
}

bool ParseJasc(Lines& lines, PaletteColours& colours, std::string& error) {
  std::string_view line;
  if (!lines.Next(line) || Trim(line) != "0100") {
    error = "JASC palette without its version line 0100";
    return false;
  }
  int declared = -1;
  if (!lines.Next(line)) {
    error = "JASC palette without its colour count";
    return false;
  }
  line = Trim(line);
  const auto [next, result] = std::from_chars(line.data(), line.data() + line.size(), declared);
  if (result != std::errc() || next != line.data() + line.size() || declared < 0) {
    error = LineError(lines, "not a colour count");
    return false;
  }
  if (declared > kPaletteEntries) {
    error = "the palette holds more than 256 colours";
    return false;
  }
  for (int i = 0; i < declared; ++i) {
    if (!lines.Next(line)) {
      error = "truncated: the palette ends before its " + std::to_string(declared) + " colours";
      return false;
    }
    int rgb[3];
    if (!ReadComponents(Trim(line), 3, rgb)) {
      error = LineError(lines, "not a colour of three numbers 0..255");
      return false;
    }
    if (!AddColour(colours, rgb, error)) return false;
  }
  return true;
}

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  return size >= length && std::memcmp(data, text, length) == 0;
}

bool Finish(PaletteColours& colours, const PaletteColours& parsed, std::string& error) {
  if (parsed.count == 0) {
    error = "the palette file holds no colours";
    return false;
  }
  colours = parsed;
  return true;
}

}  // namespace

bool GivesUpFirstColour(const PaletteColours& colours) {
  if (!colours.colour_list) return false;
  for (int i = 1; i < colours.count; ++i) {
    if (std::memcmp(&colours.palette[3 * i], &colours.palette[0], 3) == 0) return false;
  }
  return true;
}

bool ParsePalette(const std::uint8_t* data, std::size_t size, PaletteColours& colours,
                  std::string& error) {
  PaletteColours parsed;
  if (LooksLikePng(data, size)) {
    Picture header;
    if (!ReadPngPalette(data, size, header, error)) return false;
    parsed.palette = header.palette;
    parsed.count = header.palette_entries;
    return Finish(colours, parsed, error);
  }
  Lines lines(data, size);
  std::string_view first;
  const bool has_first = lines.Next(first);
  const std::string_view magic = has_first ? Trim(first) : std::string_view();
  bool ok = false;
  if (magic == "GIMP Palette") {
    ok = ParseGimp(lines, parsed, error);
  } else if (magic == "JASC-PAL") {
    ok = ParseJasc(lines, parsed, error);
  } else {
    error = "not a palette file (PNG, PCX, sprite file, GIMP .gpl or JASC .pal)";
    return false;
  }
  return ok && Finish(colours, parsed, error);
}

bool ReadPaletteFile(const std::string& path, PaletteColours& colours, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, error, kMaxPaletteFileBytes)) return false;
  PaletteColours parsed;
  if (StartsWith(bytes.data(), bytes.size(), "QRV")) {
    SpriteFile sprite;
    if (!sprite.Open(path.c_str())) {
      error = "not a readable sprite file";
      return false;
    }
    std::memcpy(parsed.palette.data(), sprite.header + SpriteHeaderLayout::kPalette, kPaletteBytes);
    parsed.count = kPaletteEntries;
    return Finish(colours, parsed, error);
  }
  if (!bytes.empty() && bytes[0] == 0x0A && !LooksLikePng(bytes.data(), bytes.size())) {
    PcxImage pcx;
    if (!pcx.Load(path.c_str())) {
      error = "not a readable PCX file";
      return false;
    }
    if (pcx.colour_mode == kColourModeRgb24) {
      error = "a 24-bit PCX file holds no palette";
      return false;
    }
    std::memcpy(parsed.palette.data(), pcx.palette, kPaletteBytes);
    parsed.count = pcx.colour_mode == kColourModeIndex4 ? 16 : kPaletteEntries;
    return Finish(colours, parsed, error);
  }
  return ParsePalette(bytes.data(), bytes.size(), colours, error);
}

}  // namespace qrv::formats
