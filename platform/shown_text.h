// Outside text (a setting's value, a key script's token) as a message shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The first `limit` bytes of `text`, printable ASCII as it is and every other byte (and " and \)
// as \xHH, then "... (N bytes)" when it was cut; in double quotes when `quoted` (the note of
// length follows them). A value of one long word gives a line of a few words, and no byte of it
// reaches the terminal as a control code.
std::string ShownText(std::string_view text, bool quoted, std::size_t limit = 24);

}  // namespace platform
