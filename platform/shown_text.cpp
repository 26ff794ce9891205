/*
 * Builds a bounded, printable copy of outside text byte by byte: ESC becomes \x1B, for example.
 */
#include "platform/shown_text.h"

#include <cstdio>

namespace platform {

std::string ShownText(std::string_view text, bool quoted, std::size_t limit) {
  std::string shown = quoted ? "\"" : "";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    // Where char is signed, byte 0xE9 would otherwise widen to a negative int and print as
    // FFFFFFE9.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (quoted) shown += '"';
  if (text.size() > limit) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

}  // namespace platform
