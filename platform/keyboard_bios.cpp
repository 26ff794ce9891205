// The keyboard BIOS (INT 16h): function 00h reads a key, 01h tests for one. Keys come from the
// key script of QRV_KEYS first and then from the window, through the BIOS's 15-word buffer.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/machine_state.h"
#include "platform/shown_text.h"

namespace platform::detail {
namespace {

constexpr int kReadKey = 0x00;    // AH = 00h: wait for a key and take it from the buffer
constexpr int kKeyStatus = 0x01;  // AH = 01h: is a key waiting? (ZF clear: yes, in AX)

bool ScriptUsedUp(const Machine& m) {
  return m.keyboard.script_next >= m.keyboard.script.size();
}

void PushKey(Machine& m, std::uint16_t key_word) {
  if (m.keyboard.key_count == kKeyBufferSize) return;  // a full buffer drops the key (the PC beeps)
  m.keyboard.keys[(m.keyboard.key_head + m.keyboard.key_count) % kKeyBufferSize] = key_word;
  ++m.keyboard.key_count;
}

std::uint16_t PopKey(Machine& m) {
  const std::uint16_t key_word = m.keyboard.keys[m.keyboard.key_head];
  m.keyboard.key_head = (m.keyboard.key_head + 1) % kKeyBufferSize;
  --m.keyboard.key_count;
  return key_word;
}

// Types the script's keys up to the next `idle` into the buffer, then any window keys held
// back behind the script.
void FeedKeys(Machine& m) {
  while (!ScriptUsedUp(m) && !m.keyboard.script[m.keyboard.script_next].idle &&
         m.keyboard.key_count < kKeyBufferSize) {
    PushKey(m, m.keyboard.script[m.keyboard.script_next++].key_word);
  }
  if (ScriptUsedUp(m) && !m.keyboard.window_keys.empty()) {
    for (std::uint16_t key_word : m.keyboard.window_keys) PushKey(m, key_word);
    m.keyboard.window_keys.clear();
  }
}

// With the script used up and no window to type in (headless, text mode, a closed window),
// the keyboard types Esc, so that a program waiting for a key ends.
bool NoKeySource(const Machine& m) {
  return ScriptUsedUp(m) && !m.host.window_open;
}

}  // namespace

void TypeWindowKey(Machine& m, std::uint16_t key_word) {
  // Window keys come after the script's.
  if (!ScriptUsedUp(m)) {
    if (m.keyboard.window_keys.size() < kKeyBufferSize) m.keyboard.window_keys.push_back(key_word);
    return;
  }
  PushKey(m, key_word);
}

void KeyboardBios(Machine& m, Registers& regs) {
  const int ah = High8(regs.eax);
  if (ah != kReadKey && ah != kKeyStatus) return;
  // Every keyboard call is where a program shows what it drew: the capture is taken here.
  Capture(m);
  WaitUntil(m, Now(m), false);  // the window's events so far
  PresentIfShown(m, false);
  FeedKeys(m);
  if (ah == kKeyStatus) {
    if (m.keyboard.key_count == 0 && !ScriptUsedUp(m) &&
        m.keyboard.script[m.keyboard.script_next].idle) {
      ++m.keyboard.script_next;  // `idle`: this status call finds no key
    } else if (m.keyboard.key_count == 0 && NoKeySource(m)) {
      PushKey(m, kKeyEsc);
    }
    if (m.keyboard.key_count == 0) {
      regs.eflags |= kZeroFlag;
      regs.eax &= 0xFFFF0000u;
    } else {
      regs.eflags &= ~kZeroFlag;
      regs.eax = (regs.eax & 0xFFFF0000u) | m.keyboard.keys[m.keyboard.key_head];
    }
    return;
  }
  for (;;) {
    FeedKeys(m);
    if (m.keyboard.key_count > 0) break;
    if (!ScriptUsedUp(m) && m.keyboard.script[m.keyboard.script_next].idle) {
      ++m.keyboard.script_next;  // a read waits past an `idle`
      continue;
    }
    if (NoKeySource(m)) {
      PushKey(m, kKeyEsc);
      break;
    }
    if (m.host.backend->waiting_for_key != nullptr) {
      if (m.host.video_dirty) PresentIfShown(m, true);
      m.host.backend->waiting_for_key();
    }
    // Sleep until the next 1/60 s tick or a key, showing the picture meanwhile.
    const std::int64_t now = Now(m);
    WaitUntil(m, now - now % kFrameNs + kFrameNs, true);
    PresentIfShown(m, false);
  }
  regs.eax = (regs.eax & 0xFFFF0000u) | PopKey(m);
  if (m.host.backend->key_read_returned != nullptr) m.host.backend->key_read_returned();
}

void LoadKeyScript(Machine& m) {
  if (auto script = ParseKeyScript(m.settings.keys)) m.keyboard.script = std::move(*script);
}

}  // namespace platform::detail

namespace platform {

std::string KeyScriptRefusal(std::string_view text) {
  std::string_view bad;
  const char* reason = "not understood";
  if (ParseKeyScript(text, &bad, &reason)) return {};
  return "QRV_KEYS: key " + ShownText(bad, /*quoted=*/true) + " " + reason + ", nothing run\n";
}

}  // namespace platform
