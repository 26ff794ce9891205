// The host side of the machine: a narrow backend that shows video memory in a window and
// delivers the window's keys, or (headless) shows nothing and lets the machine keep a virtual
// clock. The BIOS services and the emulated card never ask which backend runs: everything that
// differs between them is an operation or a property of this table. The table holds no type
// of any host library, so that any host (SDL, a web page) can fill it.
//
// Call order, as the machine makes it:
//   open()                   once per machine reset, before any other call; false: there is
//                            no display (the video BIOS then has no VBE, and advice() says what
//                            to do about it)
//   now(virtual_now_ns)      any time after open(): the machine time
//   show_window(title)       at the mode set of mode 0x110, when has_window; false: no window
//                            could be opened (the mode set fails)
//   present(video, pitch)    while the window is shown: at retraces, keyboard calls and mode
//                            sets, at most once a refresh unless the window was exposed
//   wait(now, deadline, ev)  at keyboard waits, retrace polls and event pumps: sleeps until
//                            `deadline` or the first event, appending the events to `ev`. A
//                            wait may yield to the host's own loop (a browser's), so nothing
//                            in it may assume the call returns before the host runs again.
//   waiting_for_key()        when a key read finds no key, before its wait (may be null)
//   key_read_returned()      when a key read takes its key and returns (may be null)
//   hide_window()            at the mode set of text mode 3, and after a close event
//   close()                  before the next open() and at program exit
#pragma once

#include <cstdint>
#include <vector>

namespace platform::backend {

// The picture every backend shows: mode 110h's 640x480 RGB555 pixels.
inline constexpr int kPictureWidthPx = 640;
inline constexpr int kPictureHeightPx = 480;

struct Event {
  enum Kind {
    kKey,      // a key typed into the window: `key_word` (scan code high, ASCII low)
    kClose,    // the window was closed by the user or from outside; it is gone or going
    kExposed,  // the window needs its picture again
  } kind = kKey;
  std::uint16_t key_word = 0;
};

// Each backend fills its table by name (designated initialisers); what it leaves out is null.
struct Backend {
  // True when the backend has a window: the mode set opens it, and its keys keep a waiting
  // program waiting. False (headless): no window to open, and once the key script is used up
  // the keyboard types Esc so that a program waiting for a key ends.
  bool has_window;
  // True when the clock only moves in waits and port reads (headless): each read of Input
  // Status 1 then takes a little virtual time. False for a real clock, where a read that would
  // repeat the retrace bit of the read before sleeps until the bit changes, so a polling
  // program never spins a core.
  bool virtual_clock;

  bool (*open)();
  // Returns the machine time in nanoseconds since open(); a virtual clock returns its argument.
  std::int64_t (*now)(std::int64_t virtual_now_ns);
  bool (*show_window)(const char* title);
  // `video` holds kPictureHeightPx lines of kPictureWidthPx pixels, `pitch_bytes` apart.
  void (*present)(const std::uint8_t* video, int pitch_bytes);
  // Returns the machine time reached. Real backends sleep; a virtual clock only advances.
  std::int64_t (*wait)(std::int64_t now_ns, std::int64_t deadline_ns, std::vector<Event>& events);
  // May be null: no window to hide (the page's canvas stays where it is).
  void (*hide_window)() = nullptr;
  // May be null: nothing to release.
  void (*close)() = nullptr;
  // What to do about a display that open() could not find, for the program's message. May be
  // null: the display is always there.
  const char* (*advice)() = nullptr;
  // Called by a key read (INT 16h 00h) that finds the keyboard buffer empty, right before it
  // waits, with the picture presented; the wait that follows may last until a key comes, as
  // nothing else happens in a key read. May be null.
  void (*waiting_for_key)() = nullptr;
  // Called by a key read (INT 16h 00h) as it returns with its key, whether the key was waiting
  // in the buffer or came during the read's wait. May be null.
  void (*key_read_returned)() = nullptr;
};

// The window backend of this build (QRV_DISPLAY=sdl): SDL2 on the desktop; a build for the web
// page links its own backend under the same name instead.
const Backend& WindowBackend();
const Backend& HeadlessBackend();

}  // namespace platform::backend
