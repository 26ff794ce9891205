// The keyboard table: every key the window backends can report, looked up by its USB HID usage
// id (SDL_Scancode) and by its DOM KeyboardEvent.code, types the word a PC keyboard BIOS gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/keys.h"

namespace {

using platform::kModAlt;
using platform::kModCapsLock;
using platform::kModCtrl;
using platform::kModNumLock;
using platform::kModShift;

std::string Hex(unsigned word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", word);
  return text;
}

// Known words of the PC keyboard BIOS (INT 16h), grey keys as the standard read gives them.
struct Known {
  unsigned usage;
  const char* dom_code;
  unsigned modifiers;
  unsigned word;
};
constexpr Known kKnown[] = {
    // Letters: small, capital (Shift or Caps Lock, not both), Ctrl 1..26, Alt the scan code.
    {4, "KeyA", 0, 0x1E61},
    {4, "KeyA", kModShift, 0x1E41},
    {4, "KeyA", kModCapsLock, 0x1E41},
    {4, "KeyA", kModCapsLock | kModShift, 0x1E61},
    {4, "KeyA", kModCtrl, 0x1E01},
    {4, "KeyA", kModAlt, 0x1E00},
    {4, "KeyA", kModAlt | kModCtrl | kModShift, 0x1E00},  // Alt wins, then Ctrl
    {29, "KeyZ", kModCtrl, 0x2C1A},
    {29, "KeyZ", kModCtrl | kModShift, 0x2C1A},
    {20, "KeyQ", 0, 0x1071},
    {16, "KeyM", kModShift, 0x324D},
    // Digits: Caps Lock leaves them alone; Shift gives the US symbols; Alt 78h..81h.
    {30, "Digit1", 0, 0x0231},
    {30, "Digit1", kModCapsLock, 0x0231},
    {30, "Digit1", kModShift, 0x0221},
    {30, "Digit1", kModAlt, 0x7800},
    {30, "Digit1", kModCtrl, 0},
    {31, "Digit2", kModCtrl, 0x0300},
    {35, "Digit6", kModCtrl, 0x071E},
    {39, "Digit0", 0, 0x0B30},
    {39, "Digit0", kModAlt, 0x8100},
    // Punctuation.
    {45, "Minus", 0, 0x0C2D},
    {45, "Minus", kModShift, 0x0C5F},
    {45, "Minus", kModCtrl, 0x0C1F},
    {46, "Equal", kModShift, 0x0D2B},
    {47, "BracketLeft", 0, 0x1A5B},
    {49, "Backslash", kModShift, 0x2B7C},
    {51, "Semicolon", kModShift, 0x273A},
    {52, "Quote", 0, 0x2827},
    {53, "Backquote", kModShift, 0x297E},
    {54, "Comma", 0, 0x332C},
    {55, "Period", kModShift, 0x343E},
    {56, "Slash", 0, 0x352F},
    // Control keys.
    {40, "Enter", 0, 0x1C0D},
    {40, "Enter", kModCtrl, 0x1C0A},
    {41, "Escape", 0, 0x011B},
    {42, "Backspace", 0, 0x0E08},
    {42, "Backspace", kModCtrl, 0x0E7F},
    {43, "Tab", 0, 0x0F09},
    {43, "Tab", kModShift, 0x0F00},
    {44, "Space", kModAlt, 0x3920},
    // Function keys.
    {58, "F1", 0, 0x3B00},
    {58, "F1", kModShift, 0x5400},
    {58, "F1", kModCtrl, 0x5E00},
    {58, "F1", kModAlt, 0x6800},
    {61, "F4", 0, 0x3E00},
    {67, "F10", 0, 0x4400},
    {67, "F10", kModAlt, 0x7100},
    {68, "F11", 0, 0x8500},
    {68, "F11", kModShift, 0x8700},
    {69, "F12", 0, 0x8600},
    {69, "F12", kModAlt, 0x8C00},
    // The grey cursor block: Num Lock does not change it.
    {73, "Insert", 0, 0x5200},
    {74, "Home", 0, 0x4700},
    {74, "Home", kModNumLock, 0x4700},
    {74, "Home", kModCtrl, 0x7700},
    {75, "PageUp", 0, 0x4900},
    {76, "Delete", 0, 0x5300},
    {77, "End", 0, 0x4F00},
    {78, "PageDown", 0, 0x5100},
    {78, "PageDown", kModCtrl, 0x7600},
    {79, "ArrowRight", 0, 0x4D00},
    {80, "ArrowLeft", 0, 0x4B00},
    {80, "ArrowLeft", kModCtrl, 0x7300},
    {81, "ArrowDown", 0, 0x5000},
    {82, "ArrowUp", 0, 0x4800},
    // The keypad: cursor keys without Num Lock, digits with it; Shift inverts the lock.
    {95, "Numpad7", 0, 0x4700},
    {95, "Numpad7", kModNumLock, 0x4737},
    {95, "Numpad7", kModNumLock | kModShift, 0x4700},
    {95, "Numpad7", kModShift, 0x4737},
    {95, "Numpad7", kModCtrl, 0x7700},
    {95, "Numpad7", kModCapsLock, 0x4700},
    {93, "Numpad5", 0, 0},
    {93, "Numpad5", kModNumLock, 0x4C35},
    {98, "Numpad0", kModNumLock, 0x5230},
    {99, "NumpadDecimal", 0, 0x5300},
    {99, "NumpadDecimal", kModNumLock, 0x532E},
    {84, "NumpadDivide", 0, 0x352F},
    {85, "NumpadMultiply", 0, 0x372A},
    {86, "NumpadSubtract", 0, 0x4A2D},
    {86, "NumpadSubtract", kModNumLock, 0x4A2D},
    {87, "NumpadAdd", 0, 0x4E2B},
    {88, "NumpadEnter", 0, 0x1C0D},
    {100, "IntlBackslash", kModShift, 0x567C},
    // Keys that type nothing: the modifiers and locks themselves, Pause (Ctrl+Break).
    {72, "Pause", kModCtrl, 0},
    {57, "CapsLock", 0, 0},
    {83, "NumLock", 0, 0},
    {224, "ControlLeft", kModCtrl, 0},
    {225, "ShiftLeft", kModShift, 0},
    {226, "AltLeft", kModAlt, 0},
    {0, "", 0, 0},
};

TEST(KeyTable, TypesTheKnownBiosWordsByUsageAndByDomCode) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(std::string(k.dom_code) + " with modifiers " + std::to_string(k.modifiers));
    EXPECT_EQ(Hex(platform::BiosKeyWordForUsage(k.usage, k.modifiers)), Hex(k.word));
    EXPECT_EQ(Hex(platform::BiosKeyWordForDomCode(k.dom_code, k.modifiers)), Hex(k.word));
  }
}

TEST(KeyTable, UsagesAndDomCodesNameOneKeyEach) {
  std::set<unsigned> usages;
  std::set<std::string> codes;
  unsigned last_usage = 0;
  for (const platform::KeyEntry& key : platform::KeyTable()) {
    SCOPED_TRACE("usage " + std::to_string(key.usage));
    EXPECT_GT(key.usage, last_usage) << "in usage order";
    last_usage = key.usage;
    EXPECT_TRUE(usages.insert(key.usage).second);
    EXPECT_NE(key.plain | key.shift | key.ctrl | key.alt, 0) << "a key that types something";
    if (key.dom_code == nullptr) continue;
    EXPECT_TRUE(codes.insert(key.dom_code).second) << key.dom_code;
    // The DOM name leads back to the same key, in every shift state.
    for (unsigned modifiers = 0; modifiers < 32; ++modifiers) {
      EXPECT_EQ(platform::BiosKeyWordForDomCode(key.dom_code, modifiers),
                platform::BiosKeyWordForUsage(key.usage, modifiers))
          << key.dom_code << " " << modifiers;
    }
  }
  // Every key of the 101-key PC keyboard that types: 26 letters, 10 digits, 11 punctuation
  // keys, Enter, Esc, Backspace, Tab, Space, F1..F12, Print Screen, the grey block of 10 and
  // the keypad's 16.
  for (unsigned usage : {4u, 29u, 30u, 39u, 45u, 56u, 58u, 69u, 70u, 73u, 82u, 84u, 99u}) {
    EXPECT_TRUE(usages.count(usage)) << usage;
  }
}

// The key script's character keys are the table's keys.
TEST(KeyTable, CharacterKeysOfTheScriptAreTheTablesWords) {
  for (char c = 'a'; c <= 'z'; ++c) {
    const unsigned usage = 4u + static_cast<unsigned>(c - 'a');
    EXPECT_EQ(platform::KeyWordForChar(c), platform::BiosKeyWordForUsage(usage, 0)) << c;
    EXPECT_EQ(platform::KeyWordForChar(static_cast<char>(c - 'a' + 'A')),
              platform::BiosKeyWordForUsage(usage, kModShift))
        << c;
  }
  for (char c = '1'; c <= '9'; ++c) {
    EXPECT_EQ(platform::KeyWordForChar(c),
              platform::BiosKeyWordForUsage(30u + static_cast<unsigned>(c - '1'), 0))
        << c;
  }
  EXPECT_EQ(platform::KeyWordForChar('0'), platform::BiosKeyWordForUsage(39, 0));
  EXPECT_EQ(platform::KeyWordForChar('\r'), platform::BiosKeyWordForUsage(40, 0));
  EXPECT_EQ(platform::KeyWordForChar(27), platform::BiosKeyWordForUsage(41, 0));
  EXPECT_EQ(platform::KeyWordForChar('-'), std::nullopt);
}

}  // namespace
