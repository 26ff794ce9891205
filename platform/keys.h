// The PC keyboard as the keyboard BIOS types it: one table of every key that types something,
// keyed by the key's USB HID usage id (the numbering SDL_Scancode uses) and by its DOM
// KeyboardEvent.code name, with the BIOS key word (scan code in the high byte, character in the
// low byte) that the key gives plain, with Shift, with Ctrl and with Alt. Both window backends
// (SDL and the web page) type keys through it, and the key script of QRV_KEYS uses its words.
//
// The words are those of an enhanced (101/102-key) keyboard read through INT 16h, with the
// grey keys' E0 marker given as 00 the way the standard read (function 00h) gives it: grey Home
// types 4700h like keypad Home, the grey Enter and '/' type the main keys' words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// The shift state a key is typed in, as the BIOS keeps it in its shift flags. Bits, combined
// with |.
enum KeyModifier : unsigned {
  kModShift = 1u << 0,
  kModCtrl = 1u << 1,
  kModAlt = 1u << 2,
  kModCapsLock = 1u << 3,  // the lock is on
  kModNumLock = 1u << 4,   // the lock is on
};

// What a lock key changes about a key: Caps Lock swaps plain and Shift for the letters, Num
// Lock for the keypad's digit keys.
enum class KeyGroup : std::uint8_t { kOther, kLetter, kKeypadDigit };

struct KeyEntry {
  std::uint8_t usage;    // USB HID keyboard usage id, equal to the SDL_Scancode value
  const char* dom_code;  // KeyboardEvent.code; nullptr where browsers report the key under
                         // another key's name
  KeyGroup group;
  // Key words; 0: the combination types nothing.
  std::uint16_t plain;
  std::uint16_t shift;
  std::uint16_t ctrl;
  std::uint16_t alt;
};

// Every key that types something, in usage order.
std::span<const KeyEntry> KeyTable();

// The key word a key gives with `modifiers` (KeyModifier bits) as the BIOS combines them: Alt
// before Ctrl before Shift, Caps Lock and Num Lock inverting Shift for their groups. 0 for a
// key that types nothing so (unknown keys, the modifier keys themselves, Alt with a keypad
// digit).
std::uint16_t BiosKeyWordForUsage(unsigned usage, unsigned modifiers);
std::uint16_t BiosKeyWordForDomCode(std::string_view code, unsigned modifiers);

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
// such as 0x4D00. nullopt names the first token that is not understood in `bad_token`, and
// why in `reason` when given. A key word of 0 is refused: the BIOS would report it as no key
// while it sits at the head of the buffer, so nothing behind it would ever be read.
std::optional<std::vector<ScriptStep>> ParseKeyScript(std::string_view text,
                                                      std::string_view* bad_token = nullptr,
                                                      const char** reason = nullptr);

// The exit status of a program whose key script is refused: a script that typed other keys
// than it says would report a run nobody asked for as a success.
inline constexpr int kKeyScriptRefusedStatus = 2;

// The line on stderr for a key script that ParseKeyScript refuses, naming the first token not
// understood and why: `QRV_KEYS: key "Spcae" not understood, nothing run`. Empty for a script
// that is understood.
std::string KeyScriptRefusal(std::string_view text);

}  // namespace platform
