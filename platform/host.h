// The host side of the machine: a narrow backend that shows video memory and delivers the
// window's keys, or (headless) does nothing and lets the machine keep a virtual clock.
//
// Call order, as the machine makes it:
//   Open()                      once per machine reset; false: there is no display (the video
//                               BIOS then has no VBE)
//   ShowWindow()                at the mode set of mode 0x110; false: no window could be opened
//   Present(video, pitch)       at retraces and keyboard waits while the window is shown
//   Wait(deadline, events)      sleeps until `deadline` (machine nanoseconds) or the first
//                               event, appending key words and a close to `events`
//   HideWindow()                at the mode set of text mode 3, or after the window was closed
//   Close()                     before the next Open() and at program exit
#pragma once

#include <cstdint>
#include <vector>

namespace platform::host {

struct Event {
  enum Kind { kKey, kClose, kExposed } kind = kKey;
  std::uint16_t key_word = 0;  // kKey: scan code high, ASCII low
};

struct Backend {
  bool (*open)();
  bool (*show_window)();
  void (*present)(const std::uint8_t* video, int pitch_bytes);
  // Returns the machine time reached. Real backends sleep; the headless one only advances.
  std::int64_t (*wait)(std::int64_t now_ns, std::int64_t deadline_ns, std::vector<Event>& events);
  std::int64_t (*now)(std::int64_t virtual_now_ns);
  void (*hide_window)();
  void (*close)();
};

const Backend& SdlBackend();
const Backend& HeadlessBackend();

}  // namespace platform::host
