/*
 * Turns raw bytes into printable text or hex, reads hex back, and tells valid UTF-8 from broken.
 * EscapeBytes and HexBytes look at one byte at a time, while IsUtf8 and ShownName step through the
 * text by the sequence lengths Utf8Sequence reports. Nothing is shared between calls.
 */
#include "formats/byte_text.h"

namespace qrv::formats {

// The bytes 41 22 5C 0A become A\x22\\\x0A. Doubling the backslash keeps the result unambiguous,
// since a single one then only starts an \x escape, which always has two digits.
std::string EscapeBytes(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F && byte != '"') {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
  }
  return text;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Digits are taken in pairs, high one first: "4a" is 4 * 16 + 10 = 74. The result is built aside,
// so `*bytes` keeps its value on failure. An empty string succeeds with no bytes.
bool FromHex(const std::string& hex, std::string* bytes) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  if (hex.size() % 2 != 0) return false;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
  }
  *bytes = std::move(out);
  return true;
}

namespace {

// The length of the UTF-8 sequence at `at` and its code point, or 0 when no valid sequence
// starts there.
std::size_t Utf8Sequence(const std::string& text, std::size_t at, std::uint32_t* code) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  std::uint32_t value = 0, least = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // `least` catches the overlong forms the lead byte cannot show: E0 80 80 decodes to 0, below
  // 0x800.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

}  // namespace

// Empty text passes, and so do control codes, which are valid UTF-8; ShownName is what escapes
// them.
bool IsUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = Utf8Sequence(text, at, &code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ShownName(const std::string& name) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    std::uint32_t code = 0;
    const std::size_t length = Utf8Sequence(name, at, &code);
    // C1 controls take two bytes in UTF-8, so U+009B comes out as \xC2\x9B.
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    if (length > 0 && !control && code != '\\') {
      shown.append(name, at, length);
      at += length;
      continue;
    }
    // The bytes of a control code, or the one byte that starts no valid sequence.
    const std::size_t bytes = length > 0 ? length : 1;
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto byte = static_cast<std::uint8_t>(name[at + i]);
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 15];
    }
    at += bytes;
  }
  return shown;
}

}  // namespace qrv::formats
