// The page's backend: the 640x480 picture on the page's canvas, keys from the page's key
// events, and a clock of its own from the page's clock (performance.now()), so that the
// retrace runs at 60 Hz whatever the display's refresh rate.
//
// The program runs on the browser's main thread. Every wait hands control back to the page
// through Asyncify: a key read with an empty buffer sleeps until the page types a key, a timed
// wait until its deadline or a key, and a program that never waits (key 9) yields once a
// refresh so that the page still shows its pictures and still delivers its keys.
//
// The page's side (web/page.js) keeps the typed key words in Module.qrvKeys, wakes a sleeping
// wait through Module.qrvWake, hears of key reads through Module.qrvIdle (waiting) and
// Module.qrvKeyRead (returning with a key) and of pictures through Module.qrvPresented, and sets
// Module.qrvStopped for a run it has left.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/host.h"
#include "platform/keys.h"

namespace platform::host {
namespace {

constexpr int kWidthPx = 640;
constexpr int kHeightPx = 480;
constexpr int kPitchBytes = kWidthPx * 2;
// A program that never waits is interrupted once a refresh of the 60 Hz display.
constexpr double kYieldIntervalMs = 1000.0 / 60;

}  // namespace
}  // namespace platform::host

// ----- the page's side, called from the backend ----------------------------------------------
// clang-format off

// The page's clock, in milliseconds.
EM_JS(double, qrv_page_now_ms, (), { return performance.now(); });

// Puts rows first_row .. first_row + rows - 1 of the RGBA picture at `rgba` on the canvas.
EM_JS(void, qrv_put_picture, (const std::uint8_t* rgba, int width, int height, int first_row,
                              int rows), {
  const canvas = Module["canvas"];
  if (!canvas || Module.qrvStopped) return;
  if (!Module.qrvContext) Module.qrvContext = canvas.getContext("2d", {alpha: false});
  const pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
  Module.qrvContext.putImageData(new ImageData(pixels, width, height), 0, 0, 0, first_row, width,
                                 rows);
  if (Module.qrvPresented) Module.qrvPresented();
});

// The next key word the page has typed, or -1 when there is none.
EM_JS(int, qrv_take_key, (), {
  const keys = Module.qrvKeys;
  return keys && keys.length > 0 ? keys.shift() : -1;
});

// Tells the page that a key read's wait has ended with a key: the read returns.
EM_JS(void, qrv_announce_key_read, (), {
  if (Module.qrvKeyRead) Module.qrvKeyRead();
});

// Tells the page that the program waits in a key read with no key in the buffer.
EM_JS(void, qrv_announce_idle, (), {
  if (Module.qrvIdle) Module.qrvIdle();
});

// Sleeps until `timeout_ms` have passed (never, when it is negative) or the page types a key.
// A zero timeout only lets the page run its tasks: a message to ourselves comes back without
// the clamping that nested timers get.
EM_ASYNC_JS(void, qrv_sleep, (double timeout_ms), {
  await new Promise(resolve => {
    let timer = null;
    let woken = false;
    // A run the page has left sleeps for good.
    if (Module.qrvStopped) return;
    // Ends this sleep once: a message or timer that comes after a key leaves later sleeps be.
    const wake = () => {
      if (woken || Module.qrvStopped) return;
      woken = true;
      if (timer !== null) clearTimeout(timer);
      if (Module.qrvWake === wake) Module.qrvWake = null;
      resolve();
    };
    if (Module.qrvKeys && Module.qrvKeys.length > 0) {
      resolve();
      return;
    }
    Module.qrvWake = wake;
    if (timeout_ms === 0) {
      const channel = new MessageChannel();
      channel.port1.onmessage = wake;
      channel.port2.postMessage(0);
    } else if (timeout_ms > 0) {
      timer = setTimeout(wake, timeout_ms);
    }
  });
});
// clang-format on

namespace platform::host {
namespace {

struct Web {
  double epoch_ms = 0;
  double last_yield_ms = 0;
  bool key_wait = false;  // the next wait is a key read's: it sleeps until a key
  std::uint32_t rgba[kWidthPx * kHeightPx];
  // The picture last put on the canvas, as video memory held it: only rows that changed since
  // are converted and put again.
  std::uint8_t shown[kPitchBytes * kHeightPx];
  bool shown_valid = false;
  std::uint32_t rgba_of_rgb555[1 << 15];  // each 5-bit channel v as (v << 3) | (v >> 2)
};
Web web;

std::int64_t PageNowNs() {
  return static_cast<std::int64_t>((qrv_page_now_ms() - web.epoch_ms) * 1e6);
}

void TakeKeys(std::vector<Event>& events) {
  for (int word = qrv_take_key(); word >= 0; word = qrv_take_key()) {
    events.push_back({Event::kKey, static_cast<std::uint16_t>(word)});
  }
}

bool Open() {
  web.epoch_ms = qrv_page_now_ms();
  web.last_yield_ms = web.epoch_ms;
  web.key_wait = false;
  web.shown_valid = false;
  for (std::uint32_t pixel = 0; pixel < (1u << 15); ++pixel) {
    const std::uint32_t r = (pixel >> 10) & 31, g = (pixel >> 5) & 31, b = pixel & 31;
    const auto wide = [](std::uint32_t v) { return (v << 3) | (v >> 2); };
    // Canvas pixels are R, G, B, A bytes in memory order.
    web.rgba_of_rgb555[pixel] = wide(r) | (wide(g) << 8) | (wide(b) << 16) | 0xFF000000u;
  }
  return true;
}

// The canvas is always there; the page keeps its own title.
bool ShowWindow(const char*) {
  web.shown_valid = false;  // a new mode shows the whole picture anew
  return true;
}

// Whether two rows of video memory are equal, compared a word at a time: musl's memcmp goes byte
// by byte, which made the comparison cost as much as converting the row.
bool SameRow(const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < kPitchBytes; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  return true;
}

void Present(const std::uint8_t* video, int pitch_bytes) {
  int first_row = -1;
  int last_row = -1;
  for (int y = 0; y < kHeightPx; ++y) {
    const std::uint8_t* line = video + static_cast<std::ptrdiff_t>(y) * pitch_bytes;
    std::uint8_t* shown_line = web.shown + static_cast<std::ptrdiff_t>(y) * kPitchBytes;
    if (web.shown_valid && SameRow(line, shown_line)) continue;
    std::memcpy(shown_line, line, kPitchBytes);
    std::uint32_t* out = web.rgba + static_cast<std::ptrdiff_t>(y) * kWidthPx;
    for (int x = 0; x < kWidthPx; ++x) {
      const unsigned pixel = (line[2 * x] | (line[2 * x + 1] << 8)) & 0x7FFF;
      out[x] = web.rgba_of_rgb555[pixel];
    }
    if (first_row < 0) first_row = y;
    last_row = y;
  }
  web.shown_valid = true;
  // With no row changed the canvas shows the picture already; the page still hears of it.
  const int rows = first_row < 0 ? 0 : last_row - first_row + 1;
  qrv_put_picture(reinterpret_cast<const std::uint8_t*>(web.rgba), kWidthPx, kHeightPx,
                  first_row < 0 ? 0 : first_row, rows);
}

std::int64_t Wait(std::int64_t now_ns, std::int64_t deadline_ns, std::vector<Event>& events) {
  TakeKeys(events);
  if (!events.empty()) {
    web.key_wait = false;
    return PageNowNs();
  }
  if (web.key_wait) {
    // Nothing happens in a key read until a key comes: no wake-ups while waiting.
    web.key_wait = false;
    qrv_sleep(-1);
    web.last_yield_ms = qrv_page_now_ms();
    TakeKeys(events);
    if (!events.empty()) qrv_announce_key_read();
    return PageNowNs();
  } else if (deadline_ns > now_ns) {
    qrv_sleep(static_cast<double>(deadline_ns - now_ns) / 1e6);
  } else if (qrv_page_now_ms() - web.last_yield_ms >= kYieldIntervalMs) {
    qrv_sleep(0);
  } else {
    return PageNowNs();
  }
  web.last_yield_ms = qrv_page_now_ms();
  TakeKeys(events);
  return PageNowNs();
}

std::int64_t Now(std::int64_t) {
  return PageNowNs();
}

void WaitingForKey() {
  web.key_wait = true;
  qrv_announce_idle();
}

void HideWindow() {}
void Close() {}
// The page always has its canvas.
const char* Advice() {
  return nullptr;
}

constexpr Backend kWebBackend{/*has_window=*/true,
                              /*virtual_clock=*/false,
                              Open,
                              Now,
                              ShowWindow,
                              Present,
                              Wait,
                              HideWindow,
                              Close,
                              Advice,
                              WaitingForKey};

}  // namespace

const Backend& WindowBackend() {
  return kWebBackend;
}

}  // namespace platform::host

// The BIOS key word of a page key (KeyboardEvent.code) with `modifiers` (KeyModifier bits), or
// 0 for a key that types nothing. The page asks for every key event and for its buttons, and
// lets the browser act on a key only when this gives 0.
extern "C" EMSCRIPTEN_KEEPALIVE int qrv_key_word(const char* code, unsigned modifiers) {
  return platform::BiosKeyWordForDomCode(std::string_view(code), modifiers);
}
