// Palette files. Text palettes are parsed line by line with no locale and no exceptions; each
// line is bounded by the file, and a palette never grows past 256 entries.
#include "formats/palette_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/input_frames.h"
#include "formats/png_reader.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"

namespace qrv::formats {
namespace {

// No palette file is anywhere near this; a larger file is refused before it is read.
constexpr std::int64_t kMaxPaletteFileBytes = 64 << 20;

// Walks the caller's bytes in place: each line handed out is a view into that buffer, which must
// outlive both this object and the views.
class Lines {
 public:
  Lines(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}
  // The next line without its line ending; false at the end of the text.
  bool Next(std::string_view& line) {
    if (position_ >= text_.size()) return false;
    // For "a\r\nb" the first call finds the newline at 2, hands out "a" and moves to 3; the second
    // finds none, hands out "b" and moves to 5, past the size of 4, so the third returns false. A
    // newline at the very end therefore yields no extra empty line.
    std::size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(position_, end - position_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position_ = end + 1;
    // Blank and comment lines count too, so the number matches the line's place in the file, from
    // 1.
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
    // A line with too few numbers fails here as well, since from_chars finds no digits at its end.
    // A number too large for an int is reported in `result`, and "-1" parses but falls to the
    // range test.
    if (result != std::errc() || value < 0 || value > 255) return false;
    // The number must end at a blank or at the end of the text: "12abc" and "255,0,0" are refused
    // rather than read as 12 and 255.
    if (next < end && *next != ' ' && *next != '\t') return false;
    values[i] = value;
    p = next;
  }
  return true;
}

// Appends one colour to either kind of text palette. The full check comes before the write, as
// entry 256 would land past the array's 768 bytes.
bool AddColour(PaletteColours& colours, const int* rgb, std::string& error) {
  if (colours.count >= kPaletteEntries) {
    error = "the palette holds more than 256 colours";
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    colours.palette[3 * colours.count + c] = To6Bit(static_cast<std::uint8_t>(rgb[c]));
    // The first colour is also kept at 8 bits, because the shift loses the low two: 254 and 255
    // both become 63.
    if (colours.count == 0) colours.first_rgb[c] = static_cast<std::uint8_t>(rgb[c]);
  }
  ++colours.count;
  // Set only here, so palettes taken from images, which never pass through this function, keep it
  // false.
  colours.colour_list = true;
  return true;
}

// Names the line read last, so it has to be called before the next one is fetched.
std::string LineError(const Lines& lines, const char* what) {
  return "line " + std::to_string(lines.number()) + ": " + what;
}

// Expects the "GIMP Palette" line to be consumed already and reads to the end of the text, as this
// format declares no count.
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
  // The number must fill the whole trimmed line, so "16 x" is refused although it begins with a
  // valid count.
  const auto [next, result] = std::from_chars(line.data(), line.data() + line.size(), declared);
  if (result != std::errc() || next != line.data() + line.size() || declared < 0) {
    error = LineError(lines, "not a colour count");
    return false;
  }
  if (declared > kPaletteEntries) {
    error = "the palette holds more than 256 colours";
    return false;
  }
  // Exactly the declared number of lines is read: a blank one among them is an error, unlike in a
  // GIMP palette, and anything after them is ignored. A count of 0 passes here and is refused by
  // Finish.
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

// The caller's palette is replaced only at this point, so a failed parse leaves it as it was.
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
    // Compares the stored 6-bit components, so a first colour of 255 0 0 counts as kept when a
    // later entry is 252 0 0: both are 63 0 0. With a single colour the loop never runs and the
    // answer is true.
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
    // A PNG without a PLTE gives 0 entries here, which Finish turns into an error.
    parsed.count = header.palette_entries;
    return Finish(colours, parsed, error);
  }
  Lines lines(data, size);
  std::string_view first;
  const bool has_first = lines.Next(first);
  // An empty text leaves an empty magic, which matches neither kind.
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

bool ReadPaletteSource(const ByteSource& source, PaletteColours& colours, std::string& error) {
  std::uint8_t head[8] = {};
  const std::int64_t got = source.Read(0, head, sizeof head);
  const std::size_t head_size = got > 0 ? static_cast<std::size_t>(got) : 0;
  PaletteColours parsed;
  if (StartsWith(head, head_size, "QRV")) {
    // The header palette is all that is wanted: no frame is read.
    std::uint8_t header[SpriteHeaderLayout::kSize];
    if (source.Read(0, header, sizeof header) != SpriteHeaderLayout::kSize) {
      error = "not a readable sprite file (it ends inside its 872-byte header)";
      return false;
    }
    // Components above 63, which some files hold, count as 63, as everywhere else: the frames
    // mapped to this palette are written with it, and a sprite file holds 6-bit components.
    for (int i = 0; i < kPaletteBytes; ++i) {
      parsed.palette[i] = std::min<std::uint8_t>(header[SpriteHeaderLayout::kPalette + i], 63);
    }
    parsed.count = kPaletteEntries;
    return Finish(colours, parsed, error);
  }
  if (InputKindOf(head, head_size) == InputKind::kPcx) {
    // A PCX file as pack's inputs take one: its header checked as a reader of files from
    // elsewhere must. Then the header's colour map of a 16-colour file, or the 768 bytes that
    // end a 256-colour one, as the PCX reader takes them; the pixels are not decoded.
    PcxHeader checked;
    if (source.Read(0, checked.bytes, PcxHeader::kSize) != PcxHeader::kSize) {
      error = std::string("not a readable PCX file: ") + Reason(PcxLoad::kHeaderCutShort);
      return false;
    }
    const std::uint8_t* header = checked.bytes;
    const int bits = header[PcxHeader::kBitsPerPixel], planes = header[PcxHeader::kPlanes];
    // A 1-bit file of another plane count than four (tools write one plane) is one the PCX
    // reader shows in 16 colours, those of its header's colour map, which is all that is read.
    if (const PcxLoad fault = CheckPcxHeader(checked);
        fault != PcxLoad::kLoaded && !(fault == PcxLoad::kBitsAndPlanes && bits == 1)) {
      error = std::string("not a readable PCX file: ") + Reason(fault);
      return false;
    }
    if (bits == 1) {
      for (int i = 0; i < 48; ++i) parsed.palette[i] = header[PcxHeader::kColourMap + i] >> 2;
      parsed.count = 16;
    } else if (bits == 8 && planes == 1) {
      std::uint8_t tail[kPaletteBytes];
      if (source.size() < PcxHeader::kSize + kPaletteBytes ||
          source.Read(source.size() - kPaletteBytes, tail, sizeof tail) != kPaletteBytes) {
        error = "not a readable PCX file (too short for its 256-colour palette)";
        return false;
      }
      for (int i = 0; i < kPaletteBytes; ++i) parsed.palette[i] = tail[i] >> 2;
      parsed.count = kPaletteEntries;
    } else {  // 8 bits x 3 planes, the one kind left
      error = "a 24-bit PCX file holds no palette";
      return false;
    }
    return Finish(colours, parsed, error);
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadSourceBytes(source, bytes, error, kMaxPaletteFileBytes)) return false;
  return ParsePalette(bytes.data(), bytes.size(), colours, error);
}

bool ReadPaletteFile(const std::string& path, PaletteColours& colours, std::string& error) {
  return ReadFileSource(path, error, [&](const ByteSource& source) {
    return ReadPaletteSource(source, colours, error);
  });
}

}  // namespace qrv::formats
