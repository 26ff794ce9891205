/*
 * Translates key presses into the key words a PC keyboard BIOS returns, scan code in the high byte
 * and ASCII in the low, and parses key scripts into steps made of such words. One constant table
 * holds four words per key, for plain, Shift, Ctrl and Alt. Lookups by usage number or DOM code
 * find a row and let the modifiers choose the word. Script parsing splits the text into tokens and
 * resolves each one by name, by character through the same table, by function key number or as a
 * hex word. A word of 0 means throughout that nothing is typed.
 */
#include "platform/keys.h"

#include <cctype>
#include <string>

namespace platform {
namespace {

// Rows built here belong to neither lock's group, so Caps Lock and Num Lock leave them alone:
// Digit1 stays 0x0231 with Caps Lock on.
constexpr KeyEntry Key(std::uint8_t usage, const char* dom_code, std::uint16_t plain,
                       std::uint16_t shift, std::uint16_t ctrl, std::uint16_t alt) {
  return {usage, dom_code, KeyGroup::kOther, plain, shift, ctrl, alt};
}
// A letter key: the small letter, the capital, Ctrl gives the control code 1..26, Alt the scan
// code alone.
constexpr KeyEntry Letter(std::uint8_t usage, const char* dom_code, std::uint8_t scan) {
  // Usages 4 to 29 run from A to Z in order, so the letter follows from the usage. KeyA, usage 4
  // with scan code 0x1E, gets 0x1E61 plain, 0x1E41 with Shift, 0x1E01 with Ctrl and 0x1E00 with
  // Alt.
  const auto letter = static_cast<std::uint16_t>('a' + (usage - 4));
  const auto word = static_cast<std::uint16_t>(scan << 8);
  return {usage,
          dom_code,
          KeyGroup::kLetter,
          static_cast<std::uint16_t>(word | letter),
          static_cast<std::uint16_t>(word | (letter - 'a' + 'A')),
          static_cast<std::uint16_t>(word | (letter - 'a' + 1)),
          word};
}
// The plain word is the cursor key and the shift word the digit, the state with Num Lock off. The
// Alt word is fixed at 0, so Alt with these keys types nothing.
constexpr KeyEntry KeypadDigit(std::uint8_t usage, const char* dom_code, std::uint16_t plain,
                               std::uint16_t shift, std::uint16_t ctrl) {
  return {usage, dom_code, KeyGroup::kKeypadDigit, plain, shift, ctrl, 0};
}

// The four words of a row stand in the order plain, Shift, Ctrl, Alt. A whole word of 0 types
// nothing, whereas a low byte of 0 alone, as in 0x3B00 for F1, is a real key without a character.
// Searches take the first matching row, so a new row must not repeat an earlier usage or DOM code.
constexpr KeyEntry kKeys[] = {
    Letter(4, "KeyA", 0x1E), Letter(5, "KeyB", 0x30), Letter(6, "KeyC", 0x2E),
    Letter(7, "KeyD", 0x20), Letter(8, "KeyE", 0x12), Letter(9, "KeyF", 0x21),
    Letter(10, "KeyG", 0x22), Letter(11, "KeyH", 0x23), Letter(12, "KeyI", 0x17),
    Letter(13, "KeyJ", 0x24), Letter(14, "KeyK", 0x25), Letter(15, "KeyL", 0x26),
    Letter(16, "KeyM", 0x32), Letter(17, "KeyN", 0x31), Letter(18, "KeyO", 0x18),
    Letter(19, "KeyP", 0x19), Letter(20, "KeyQ", 0x10), Letter(21, "KeyR", 0x13),
    Letter(22, "KeyS", 0x1F), Letter(23, "KeyT", 0x14), Letter(24, "KeyU", 0x16),
    Letter(25, "KeyV", 0x2F), Letter(26, "KeyW", 0x11), Letter(27, "KeyX", 0x2D),
    Letter(28, "KeyY", 0x15), Letter(29, "KeyZ", 0x2C),
    // The digit row: Shift gives the US symbols; Ctrl types only on 2 (NUL), 6 (RS) and -.
    Key(30, "Digit1", 0x0231, 0x0221, 0, 0x7800), Key(31, "Digit2", 0x0332, 0x0340, 0x0300, 0x7900),
    Key(32, "Digit3", 0x0433, 0x0423, 0, 0x7A00), Key(33, "Digit4", 0x0534, 0x0524, 0, 0x7B00),
    Key(34, "Digit5", 0x0635, 0x0625, 0, 0x7C00), Key(35, "Digit6", 0x0736, 0x075E, 0x071E, 0x7D00),
    Key(36, "Digit7", 0x0837, 0x0826, 0, 0x7E00), Key(37, "Digit8", 0x0938, 0x092A, 0, 0x7F00),
    Key(38, "Digit9", 0x0A39, 0x0A28, 0, 0x8000), Key(39, "Digit0", 0x0B30, 0x0B29, 0, 0x8100),
    Key(40, "Enter", 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00),
    Key(41, "Escape", 0x011B, 0x011B, 0x011B, 0x0100),
    Key(42, "Backspace", 0x0E08, 0x0E08, 0x0E7F, 0x0E00),
    Key(43, "Tab", 0x0F09, 0x0F00, 0x9400, 0xA500),
    Key(44, "Space", 0x3920, 0x3920, 0x3920, 0x3920),
    Key(45, "Minus", 0x0C2D, 0x0C5F, 0x0C1F, 0x8200), Key(46, "Equal", 0x0D3D, 0x0D2B, 0, 0x8300),
    Key(47, "BracketLeft", 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00),
    Key(48, "BracketRight", 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00),
    Key(49, "Backslash", 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00),
    // The ISO key beside Enter sends the backslash key's scan code; browsers call it Backslash.
    Key(50, nullptr, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00),
    Key(51, "Semicolon", 0x273B, 0x273A, 0, 0x2700), Key(52, "Quote", 0x2827, 0x2822, 0, 0x2800),
    Key(53, "Backquote", 0x2960, 0x297E, 0, 0x2900), Key(54, "Comma", 0x332C, 0x333C, 0, 0x3300),
    Key(55, "Period", 0x342E, 0x343E, 0, 0x3400), Key(56, "Slash", 0x352F, 0x353F, 0, 0x3500),
    Key(58, "F1", 0x3B00, 0x5400, 0x5E00, 0x6800), Key(59, "F2", 0x3C00, 0x5500, 0x5F00, 0x6900),
    Key(60, "F3", 0x3D00, 0x5600, 0x6000, 0x6A00), Key(61, "F4", 0x3E00, 0x5700, 0x6100, 0x6B00),
    Key(62, "F5", 0x3F00, 0x5800, 0x6200, 0x6C00), Key(63, "F6", 0x4000, 0x5900, 0x6300, 0x6D00),
    Key(64, "F7", 0x4100, 0x5A00, 0x6400, 0x6E00), Key(65, "F8", 0x4200, 0x5B00, 0x6500, 0x6F00),
    Key(66, "F9", 0x4300, 0x5C00, 0x6600, 0x7000), Key(67, "F10", 0x4400, 0x5D00, 0x6700, 0x7100),
    Key(68, "F11", 0x8500, 0x8700, 0x8900, 0x8B00), Key(69, "F12", 0x8600, 0x8800, 0x8A00, 0x8C00),
    // Print Screen prints (INT 05h) instead of typing; only Ctrl+PrtSc types a key.
    Key(70, "PrintScreen", 0, 0, 0x7200, 0),
    // The grey cursor block.
    Key(73, "Insert", 0x5200, 0x5200, 0x9200, 0xA200),
    Key(74, "Home", 0x4700, 0x4700, 0x7700, 0x9700),
    Key(75, "PageUp", 0x4900, 0x4900, 0x8400, 0x9900),
    Key(76, "Delete", 0x5300, 0x5300, 0x9300, 0xA300),
    Key(77, "End", 0x4F00, 0x4F00, 0x7500, 0x9F00),
    Key(78, "PageDown", 0x5100, 0x5100, 0x7600, 0xA100),
    Key(79, "ArrowRight", 0x4D00, 0x4D00, 0x7400, 0x9D00),
    Key(80, "ArrowLeft", 0x4B00, 0x4B00, 0x7300, 0x9B00),
    Key(81, "ArrowDown", 0x5000, 0x5000, 0x9100, 0xA000),
    Key(82, "ArrowUp", 0x4800, 0x4800, 0x8D00, 0x9800),
    // The keypad. Its digit keys are cursor keys while Num Lock is off (keypad 5 then types
    // nothing); Alt with them composes a character code, which the stand-in does not.
    Key(84, "NumpadDivide", 0x352F, 0x352F, 0x9500, 0xA400),
    Key(85, "NumpadMultiply", 0x372A, 0x372A, 0x9600, 0x3700),
    Key(86, "NumpadSubtract", 0x4A2D, 0x4A2D, 0x8E00, 0x4A00),
    Key(87, "NumpadAdd", 0x4E2B, 0x4E2B, 0x9000, 0x4E00),
    Key(88, "NumpadEnter", 0x1C0D, 0x1C0D, 0x1C0A, 0xA600),
    KeypadDigit(89, "Numpad1", 0x4F00, 0x4F31, 0x7500),
    KeypadDigit(90, "Numpad2", 0x5000, 0x5032, 0x9100),
    KeypadDigit(91, "Numpad3", 0x5100, 0x5133, 0x7600),
    KeypadDigit(92, "Numpad4", 0x4B00, 0x4B34, 0x7300),
    KeypadDigit(93, "Numpad5", 0, 0x4C35, 0x8F00),
    KeypadDigit(94, "Numpad6", 0x4D00, 0x4D36, 0x7400),
    KeypadDigit(95, "Numpad7", 0x4700, 0x4737, 0x7700),
    KeypadDigit(96, "Numpad8", 0x4800, 0x4838, 0x8D00),
    KeypadDigit(97, "Numpad9", 0x4900, 0x4939, 0x8400),
    KeypadDigit(98, "Numpad0", 0x5200, 0x5230, 0x9200),
    KeypadDigit(99, "NumpadDecimal", 0x5300, 0x532E, 0x9300),
    // The extra key of 102-key keyboards, left of Z (scan code 56h).
    Key(100, "IntlBackslash", 0x565C, 0x567C, 0, 0),
    // Scroll Lock, Pause, the locks and modifiers and the Windows keys type nothing; neither
    // does Ctrl+Break, which puts a word of 0 into the buffer on a PC: a 0 that the stand-in
    // never types, since a program polling the BIOS reads it as no key for ever.
};

// Alt wins over Ctrl and Ctrl over Shift, so a combination such as Ctrl+Shift gives the Ctrl word.
// The result is 0 where the chosen column is empty.
std::uint16_t WordOf(const KeyEntry& key, unsigned modifiers) {
  if ((modifiers & kModAlt) != 0) return key.alt;
  if ((modifiers & kModCtrl) != 0) return key.ctrl;
  bool shifted = (modifiers & kModShift) != 0;
  // A lock inverts Shift instead of forcing it, so Shift with Caps Lock gives the small letter
  // again. In the same way Numpad7 gives 0x4737 with Num Lock on, and 0x4700 once Shift is held
  // too.
  if (key.group == KeyGroup::kLetter && (modifiers & kModCapsLock) != 0) shifted = !shifted;
  if (key.group == KeyGroup::kKeypadDigit && (modifiers & kModNumLock) != 0) shifted = !shifted;
  return shifted ? key.shift : key.plain;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // above 127 can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint16_t> ParseHexWord(std::string_view token) {
  // Three to six characters mean the prefix and one to four hex digits, so the value is at most
  // 0xFFFF and the final cast loses nothing. A word of 0, as in "0x0", passes here and is refused
  // by ParseKeyScript.
  if (token.size() < 3 || token.size() > 6 || token[0] != '0' ||
      (token[1] != 'x' && token[1] != 'X'))
    return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < token.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(token[i]));
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

// The token must not be empty, since its first character is read without a check; ParseKeyScript
// sees to that. Forms are tried from the most specific on, and nullopt means that none fits.
std::optional<ScriptStep> ParseToken(std::string_view token) {
  struct Named {
    std::string_view name;
    std::uint16_t key_word;
  };
  // Space and Tab need names because the characters themselves separate tokens in a script.
  static constexpr Named kNames[] = {
      {"Esc", kKeyEsc},     {"Escape", kKeyEsc},  {"Backspace", kKeyBackspace},
      {"Tab", kKeyTab},     {"Enter", kKeyEnter}, {"Space", kKeySpace},
      {"Up", kKeyUp},       {"Down", kKeyDown},   {"Left", kKeyLeft},
      {"Right", kKeyRight},
  };
  if (EqualsIgnoringCase(token, "idle")) return ScriptStep{true, 0};
  for (const Named& named : kNames) {
    if (EqualsIgnoringCase(token, named.name)) return ScriptStep{false, named.key_word};
  }
  // Only letters and digits stand for themselves, and case counts: "a" gives 0x1E61, "A" gives
  // 0x1E41. Other characters have to be written as hex words, for example 0x0C2D for the minus
  // key. A lone "F" is taken here as the letter, before the function keys are tried.
  if (token.size() == 1) {
    const char c = token[0];
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (auto word = KeyWordForChar(c)) return ScriptStep{false, *word};
    }
    return std::nullopt;
  }
  // At most two digits follow the F, so the number stays below 100 and cannot overflow. "F0" and
  // "F11" get this far and are then refused by the range check in KeyWordForFunctionKey.
  if ((token[0] == 'F' || token[0] == 'f') && token.size() <= 3) {
    int n = 0;
    for (std::size_t i = 1; i < token.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(token[i]))) return std::nullopt;
      n = n * 10 + (token[i] - '0');
    }
    if (auto word = KeyWordForFunctionKey(n)) return ScriptStep{false, *word};
    return std::nullopt;
  }
  if (auto word = ParseHexWord(token)) return ScriptStep{false, *word};
  return std::nullopt;
}

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run of the
// program.
std::span<const KeyEntry> KeyTable() {
  return kKeys;
}

// Returns 0 both for a usage without a row and for a key that types nothing with these modifiers;
// callers cannot tell the two apart.
std::uint16_t BiosKeyWordForUsage(unsigned usage, unsigned modifiers) {
  for (const KeyEntry& key : kKeys) {
    if (key.usage == usage) return WordOf(key, modifiers);
  }
  return 0;
}

std::uint16_t BiosKeyWordForDomCode(std::string_view code, unsigned modifiers) {
  for (const KeyEntry& key : kKeys) {
    // The null test must come first, because comparing a string_view with a null pointer is
    // undefined. The row without a DOM code can thus be found only by its usage, 50. Case counts
    // in the comparison.
    if (key.dom_code != nullptr && code == key.dom_code) return WordOf(key, modifiers);
  }
  return 0;
}

std::optional<std::uint16_t> KeyWordForChar(char c) {
  // The keys that type these characters, looked up in the table by what they type.
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const bool digit = c >= '0' && c <= '9';
  // Without this filter a NUL character would match the first row whose plain low byte is 0, which
  // is F1. The numbers are Esc, Backspace, Tab and Enter.
  if (!letter && !digit && c != ' ' && c != 27 && c != 8 && c != 9 && c != 13) return std::nullopt;
  for (const KeyEntry& key : kKeys) {
    // Digits come from the digit row, since the plain words of the keypad have a low byte of 0:
    // '7' gives 0x0837.
    if ((key.plain & 0xFF) == static_cast<std::uint8_t>(c)) return key.plain;
    // Shift words are searched for letters only, which is how a capital is found.
    if (key.group == KeyGroup::kLetter && (key.shift & 0xFF) == static_cast<std::uint8_t>(c)) {
      return key.shift;
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> KeyWordForFunctionKey(int n) {
  // F1 to F10 have consecutive scan codes, 0x3B to 0x44 in the table, so one step of 0x100 per key
  // reaches them. F11 jumps to 0x85 and would come out wrong; a script can still type it as
  // 0x8500.
  if (n < 1 || n > 10) return std::nullopt;
  return static_cast<std::uint16_t>(kKeyF1 + ((n - 1) << 8));
}

// All or nothing: the first bad token discards the steps read so far and returns nullopt. Either
// output pointer may be null, and both targets are left untouched on success. The bad token is a
// view into the text, so it lives no longer than the text does. An empty text, or one of
// separators alone, is a valid script with no steps.
std::optional<std::vector<ScriptStep>> ParseKeyScript(std::string_view text,
                                                      std::string_view* bad_token,
                                                      const char** reason) {
  std::vector<ScriptStep> steps;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto is_separator = [](char c) {
      return c == ',' || std::isspace(static_cast<unsigned char>(c));
    };
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    // Reached after trailing separators; stopping here keeps an empty token away from ParseToken.
    if (end == i) break;
    const std::string_view token = text.substr(i, end - i);
    const auto step = ParseToken(token);
    const char* why = nullptr;
    if (!step) {
      // An `idle` step also carries a word of 0, so it has to be exempted from the test for 0 that
      // follows.
      why = "not understood";
    } else if (!step->idle && step->key_word == 0) {
      why = "is a key word of 0, which the keyboard BIOS reports as no key";
    }
    if (why != nullptr) {
      if (bad_token != nullptr) *bad_token = token;
      if (reason != nullptr) *reason = why;
      return std::nullopt;
    }
    steps.push_back(*step);
    i = end;
  }
  return steps;
}

}  // namespace platform
