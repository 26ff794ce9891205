#include "viewer/keyboard.h"

#include <cstdint>

#include "platform/dos.h"

namespace {

constexpr std::uint32_t kReadKey = 0x0000;    // AH = 00h: wait for a key and remove it
constexpr std::uint32_t kKeyStatus = 0x0100;  // AH = 01h: is a key waiting?

}  // namespace

int KeyPressed() {
  platform::Registers regs;
  regs.eax = kKeyStatus;
  platform::Int386(platform::kKeyboardBios, regs);
  if (platform::ZeroFlag(regs)) return 0;
  return (regs.eax & 0xFFFF) != 0 ? 1 : 0;
}

int ReadKey() {
  platform::Registers regs;
  regs.eax = kReadKey;
  platform::Int386(platform::kKeyboardBios, regs);
  const int key_word = static_cast<int>(regs.eax & 0xFFFF);
  const int ascii = key_word & 0xFF;
  if (ascii != 0) return ascii;
  return kKeyCodeScanBase + (key_word >> 8);
}
