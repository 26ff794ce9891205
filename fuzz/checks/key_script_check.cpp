#include "fuzz/checks/key_script_check.h"

#include <string_view>

#include "platform/keys.h"

using namespace qrv;

namespace qrv_fuzz {
namespace {
// ---------------------------------------------------------------------------------------------
// The key script of QRV_KEYS, the stand-in's one reader of outside text: tokens split here a
// second time must match the steps parsed, and a refused script must name one of its tokens.

}  // namespace

std::string RunKeyScript(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const auto separator = [](char c) { return c == ',' || c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    if (end > i) tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  std::string_view bad;
  const auto steps = platform::ParseKeyScript(text, &bad);
  if (!steps) {
    if (bad.empty() || bad.data() < text.data() ||
        bad.data() + bad.size() > text.data() + text.size()) {
      return "a refused script names no token of its own";
    }
    if (std::find(tokens.begin(), tokens.end(), bad) == tokens.end()) {
      return "the refused token is not one of the script's tokens";
    }
    return "";
  }
  if (steps->size() != tokens.size()) {
    return Describe("steps of the script", static_cast<std::int64_t>(tokens.size()),
                    static_cast<std::int64_t>(steps->size()));
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const bool idle = token.size() == 4 && (token[0] | 0x20) == 'i' && (token[1] | 0x20) == 'd' &&
                      (token[2] | 0x20) == 'l' && (token[3] | 0x20) == 'e';
    if ((*steps)[i].idle != idle) return "step " + std::to_string(i) + ": idle or not";
    // A key word in hex stands for itself.
    if (token.size() >= 3 && token[0] == '0' && (token[1] | 0x20) == 'x') {
      const unsigned long value = std::stoul(std::string(token.substr(2)), nullptr, 16);
      if ((*steps)[i].key_word != (value & 0xFFFF)) {
        return Describe("key word of " + std::string(token), static_cast<std::int64_t>(value),
                        (*steps)[i].key_word);
      }
    }
  }
  return "";
}

}  // namespace qrv_fuzz
