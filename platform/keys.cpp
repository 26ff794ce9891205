#include "platform/keys.h"

#include <cctype>
#include <string>

namespace platform {
namespace {

// Scan codes of the letter keys a..z on the PC keyboard.
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint16_t> ParseHexWord(std::string_view token) {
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

std::optional<ScriptStep> ParseToken(std::string_view token) {
  struct Named {
    std::string_view name;
    std::uint16_t key_word;
  };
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
  if (token.size() == 1) {
    const char c = token[0];
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (auto word = KeyWordForChar(c)) return ScriptStep{false, *word};
    }
    return std::nullopt;
  }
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

std::optional<std::uint16_t> KeyWordForChar(char c) {
  if (c >= 'a' && c <= 'z') {
    return static_cast<std::uint16_t>((kLetterScan[c - 'a'] << 8) | static_cast<std::uint8_t>(c));
  }
  if (c >= 'A' && c <= 'Z') {
    return static_cast<std::uint16_t>((kLetterScan[c - 'A'] << 8) | static_cast<std::uint8_t>(c));
  }
  // Digit keys: 1..9 have scan codes 02..0A, 0 has 0B.
  if (c >= '1' && c <= '9') return static_cast<std::uint16_t>(((c - '1' + 2) << 8) | c);
  if (c == '0') return static_cast<std::uint16_t>(0x0B00 | '0');
  switch (c) {
    case ' ':
      return kKeySpace;
    case 27:
      return kKeyEsc;
    case 8:
      return kKeyBackspace;
    case 9:
      return kKeyTab;
    case 13:
      return kKeyEnter;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint16_t> KeyWordForFunctionKey(int n) {
  if (n < 1 || n > 10) return std::nullopt;
  return static_cast<std::uint16_t>(kKeyF1 + ((n - 1) << 8));
}

std::optional<std::vector<ScriptStep>> ParseKeyScript(std::string_view text,
                                                      std::string_view* bad_token) {
  std::vector<ScriptStep> steps;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto is_separator = [](char c) {
      return c == ',' || std::isspace(static_cast<unsigned char>(c));
    };
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (end == i) break;
    const std::string_view token = text.substr(i, end - i);
    const auto step = ParseToken(token);
    if (!step) {
      if (bad_token != nullptr) *bad_token = token;
      return std::nullopt;
    }
    steps.push_back(*step);
    i = end;
  }
  return steps;
}

}  // namespace platform
