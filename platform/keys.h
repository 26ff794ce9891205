// BIOS key words (scan code in the high byte, ASCII in the low byte) of the keys the stand-in
// can type, and the key script of QRV_KEYS.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::uint16_t kKeyEsc = 0x011B;
inline constexpr std::uint16_t kKeyBackspace = 0x0E08;
inline constexpr std::uint16_t kKeyTab = 0x0F09;
inline constexpr std::uint16_t kKeyEnter = 0x1C0D;
inline constexpr std::uint16_t kKeySpace = 0x3920;
inline constexpr std::uint16_t kKeyF1 = 0x3B00;  // F1..F10: 0x3B00..0x4400
inline constexpr std::uint16_t kKeyUp = 0x4800;
inline constexpr std::uint16_t kKeyLeft = 0x4B00;
inline constexpr std::uint16_t kKeyRight = 0x4D00;
inline constexpr std::uint16_t kKeyDown = 0x5000;

// The key word of a character key: digits, letters (upper case with the letter's scan code),
// space, Esc (27), Backspace (8), Tab (9), Enter (13). nullopt for any other character.
std::optional<std::uint16_t> KeyWordForChar(char c);
// F1..F10 for n = 1..10.
std::optional<std::uint16_t> KeyWordForFunctionKey(int n);

// One step of the key script: a key word, or `idle` (one status call finds no key).
struct ScriptStep {
  bool idle = false;
  std::uint16_t key_word = 0;
};

// Parses QRV_KEYS: tokens separated by commas or spaces; key names Esc Backspace Tab Enter
// Space F1..F10 Up Down Left Right (any letter case), 0-9, a-z, A-Z, `idle`, or a key word
// such as 0x4D00. nullopt names the first token that is not understood in `bad_token`.
std::optional<std::vector<ScriptStep>> ParseKeyScript(std::string_view text,
                                                      std::string_view* bad_token = nullptr);

}  // namespace platform
