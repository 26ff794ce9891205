/*
 * Builds text from bytes one at a time through digit tables; zero bytes are kept, and a count of 0
 * gives an empty string.
 */
#include "formats/byte_text.h"

namespace qrv::formats {

std::string EscapeBytes(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    // Doubled, so that a literal backslash cannot be mistaken for the start of an escape.
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F && byte != '"') {
      text += static_cast<char>(byte);
    } else {
      // Byte 0x0A becomes \x0A, high digit first.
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

}  // namespace qrv::formats
