// Bytes of any value shown as text without loss: printable ASCII as it is, a backslash as
// "\\", every other byte (the double quote too) as "\xHH"; and as lower-case hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrv::formats {

std::string EscapeBytes(const std::uint8_t* bytes, std::size_t count);
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace qrv::formats
