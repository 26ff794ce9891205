// Bytes of any value shown as text without loss: printable ASCII as it is, a backslash as
// "\\", every other byte (the double quote too) as "\xHH"; and as lower-case hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrv::formats {

std::string EscapeBytes(const std::uint8_t* bytes, std::size_t count);
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);
// The bytes that `hex` (an even number of hex digits, either case) stands for; false when it is
// not such a string.
bool FromHex(const std::string& hex, std::string* bytes);

// Whether `text` is UTF-8: every sequence the shortest for its code point, none a surrogate or
// past U+10FFFF.
bool IsUtf8(const std::string& text);

// A name (a file's, as given) as a line shows it: UTF-8 that is printed as it is, and every
// byte that would act on a terminal or is no part of UTF-8 (control codes, C1 controls, DEL,
// bytes of broken sequences) and the backslash as "\xHH", as the settings' values are shown
// (platform/shown_text.h). So a name never moves the cursor, colours the text or forges a line,
// and two names that differ are shown differently.
std::string ShownName(const std::string& name);

}  // namespace qrv::formats
