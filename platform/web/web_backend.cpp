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
#include <wasm_simd128.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/backend.h"
#include "platform/keys.h"

namespace platform::backend {
namespace {

constexpr int kWidthPx = kPictureWidthPx;
constexpr int kHeightPx = kPictureHeightPx;
constexpr int kPitchBytes = kWidthPx * 2;
// A program that never waits is interrupted once a refresh of the 60 Hz display.
constexpr double kYieldIntervalMs = 1000.0 / 60;

}  // namespace
}  // namespace platform::backend

// ----- the page's side, called from the backend ----------------------------------------------
// clang-format off

// The page's clock, in milliseconds.
EM_JS(double, qrv_page_now_ms, (), { return performance.now(); });

// Puts `width` x `height` RGBA pixels at `rgba`, row after row, on the canvas at (x, y). An
// ImageData of exactly the rectangle: putting a part of a larger one costs more than twice as
// much in the browser. The context is desynchronized: the first drawing after a picture went
// to the screen then takes half as long (the browser need not copy the canvas it shows first).
EM_JS(void, qrv_put_rectangle, (const std::uint8_t* rgba, int x, int y, int width, int height), {
  const canvas = Module["canvas"];
  if (!canvas || Module.qrvStopped) return;
  if (!Module.qrvContext) {
    Module.qrvContext = canvas.getContext("2d", {alpha: false, desynchronized: true});
  }
  const pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
  Module.qrvContext.putImageData(new ImageData(pixels, width, height), x, y);
});

// Tells the page that the picture is on the canvas.
EM_JS(void, qrv_announce_presented, (), {
  if (Module.qrvPresented) Module.qrvPresented();
});

// The next key word the page has typed, or -1 when there is none.
EM_JS(int, qrv_take_key, (), {
  const keys = Module.qrvKeys;
  return keys && keys.length > 0 ? keys.shift() : -1;
});

// Tells the page that a key read returns with its key.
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

namespace platform::backend {
namespace {

struct Web {
  double epoch_ms = 0;
  double last_yield_ms = 0;
  bool key_wait = false;                     // the next wait is a key read's: it sleeps until a key
  std::uint32_t rgba[kWidthPx * kHeightPx];  // the canvas's pixels
  // The picture last put on the canvas, as video memory held it: only rows that changed since
  // are converted and put again.
  std::uint8_t shown[kPitchBytes * kHeightPx];
  bool shown_valid = false;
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
  return true;
}

// The canvas is always there; the page keeps its own title.
bool ShowWindow(const char*) {
  web.shown_valid = false;  // a new mode shows the whole picture anew
  return true;
}

// Pixels are compared and converted in blocks of eight (16 bytes of video memory).
constexpr int kBlockPx = 8;
// Changed rows this close together are put on the canvas as one rectangle.
constexpr int kMergeGapRows = 16;

struct Span {
  int first_px = 0;
  int end_px = 0;
  bool empty() const { return end_px <= first_px; }
};

// Whether block `block` of a row (16 bytes of video memory) differs from the row shown.
bool BlockDiffers(const std::uint8_t* line, const std::uint8_t* shown_line, int block) {
  const int at = block * kBlockPx * 2;
  return wasm_v128_any_true(
      wasm_v128_xor(wasm_v128_load(line + at), wasm_v128_load(shown_line + at)));
}

// Whether any of the `kScanBlocks` blocks from `block` on differs.
constexpr int kScanBlocks = 4;
bool ScanDiffers(const std::uint8_t* line, const std::uint8_t* shown_line, int block) {
  const int at = block * kBlockPx * 2;
  v128_t differ = wasm_i64x2_splat(0);
  for (int i = 0; i < kScanBlocks; ++i) {
    differ = wasm_v128_or(differ, wasm_v128_xor(wasm_v128_load(line + at + 16 * i),
                                                wasm_v128_load(shown_line + at + 16 * i)));
  }
  return wasm_v128_any_true(differ);
}

// The blocks of a row of video memory from the first to the last that differs from the row
// shown, compared 64 bytes at a time (musl's memcmp goes byte by byte). Only the ends are
// compared, from the left and from the right: the blocks between them are put again whether
// they changed or not.
Span ChangedPixels(const std::uint8_t* line, const std::uint8_t* shown_line) {
  constexpr int kBlocks = kWidthPx / kBlockPx;
  static_assert(kBlocks % kScanBlocks == 0);
  int first = 0;
  while (first < kBlocks && !ScanDiffers(line, shown_line, first)) first += kScanBlocks;
  if (first == kBlocks) return {};
  while (!BlockDiffers(line, shown_line, first)) ++first;
  int last = kBlocks - kScanBlocks;
  while (!ScanDiffers(line, shown_line, last)) last -= kScanBlocks;
  last += kScanBlocks - 1;
  while (!BlockDiffers(line, shown_line, last)) --last;
  return {first * kBlockPx, (last + 1) * kBlockPx};
}

// Pixels [span) of a row of RGB555 video memory as canvas pixels from `out` on: R, G, B, A
// bytes, each 5-bit channel v as (v << 3) | (v >> 2), the same values as the native captures.
void ConvertPixels(const std::uint8_t* line, std::uint32_t* out, Span span) {
  // Eight pixels at a time: a lookup table's loads made the conversion the largest part of a
  // picture's time in the page.
  const v128_t five_bits = wasm_i16x8_splat(0x1F);
  const v128_t opaque = wasm_i16x8_splat(static_cast<std::int16_t>(0xFF00));
  const auto widen = [](v128_t v) {
    return wasm_v128_or(wasm_i16x8_shl(v, 3), wasm_u16x8_shr(v, 2));
  };
  for (int x = span.first_px; x < span.end_px; x += kBlockPx) {
    const v128_t pixels = wasm_v128_load(line + 2 * x);
    const v128_t r = widen(wasm_v128_and(wasm_u16x8_shr(pixels, 10), five_bits));
    const v128_t g = widen(wasm_v128_and(wasm_u16x8_shr(pixels, 5), five_bits));
    const v128_t b = widen(wasm_v128_and(pixels, five_bits));
    const v128_t rg = wasm_v128_or(r, wasm_i16x8_shl(g, 8));  // bytes R, G
    const v128_t ba = wasm_v128_or(b, opaque);                // bytes B, A
    std::uint32_t* const to = out + (x - span.first_px);
    wasm_v128_store(to, wasm_i16x8_shuffle(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(to + 4, wasm_i16x8_shuffle(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15));
  }
}

// Puts on the canvas only what changed since the picture before: the rows that differ, in
// rectangles as wide as their changed blocks. A frame of 320x200 changes about a fifth of the
// screen, and putImageData costs by the pixel.
void Present(const std::uint8_t* video, int pitch_bytes) {
  Span spans[kHeightPx];
  for (int y = 0; y < kHeightPx; ++y) {
    spans[y] = web.shown_valid
                   ? ChangedPixels(video + static_cast<std::ptrdiff_t>(y) * pitch_bytes,
                                   web.shown + static_cast<std::ptrdiff_t>(y) * kPitchBytes)
                   : Span{0, kWidthPx};
  }
  // Each rectangle is converted into web.rgba, packed at its own width, and put.
  const auto put = [&](int first_row, int last_row, Span span) {
    const int width = span.end_px - span.first_px;
    std::uint32_t* out = web.rgba;
    for (int y = first_row; y <= last_row; ++y) {
      const std::uint8_t* line = video + static_cast<std::ptrdiff_t>(y) * pitch_bytes;
      if (!spans[y].empty()) {
        std::uint8_t* shown_line = web.shown + static_cast<std::ptrdiff_t>(y) * kPitchBytes;
        std::memcpy(shown_line + 2 * spans[y].first_px, line + 2 * spans[y].first_px,
                    2 * static_cast<std::size_t>(spans[y].end_px - spans[y].first_px));
      }
      ConvertPixels(line, out, span);
      out += width;
    }
    qrv_put_rectangle(reinterpret_cast<const std::uint8_t*>(web.rgba), span.first_px, first_row,
                      width, last_row - first_row + 1);
  };
  int first_row = -1;
  int last_row = -1;
  Span run;
  for (int y = 0; y < kHeightPx; ++y) {
    if (spans[y].empty()) {
      if (first_row >= 0 && y - last_row > kMergeGapRows) {
        put(first_row, last_row, run);
        first_row = -1;
      }
      continue;
    }
    if (first_row < 0) {
      first_row = y;
      run = spans[y];
    } else {
      run.first_px = std::min(run.first_px, spans[y].first_px);
      run.end_px = std::max(run.end_px, spans[y].end_px);
    }
    last_row = y;
  }
  if (first_row >= 0) put(first_row, last_row, run);
  web.shown_valid = true;
  qrv_announce_presented();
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

void KeyReadReturned() {
  qrv_announce_key_read();
}

// The canvas stays on the page: nothing to hide or close, and it is always there to show on.
constexpr Backend kWebBackend{
    .has_window = true,
    .virtual_clock = false,
    .open = Open,
    .now = Now,
    .show_window = ShowWindow,
    .present = Present,
    .wait = Wait,
    .waiting_for_key = WaitingForKey,
    .key_read_returned = KeyReadReturned,
};

}  // namespace

const Backend& WindowBackend() {
  return kWebBackend;
}

}  // namespace platform::backend

// The BIOS key word of a page key (KeyboardEvent.code) with `modifiers` (KeyModifier bits), or
// 0 for a key that types nothing. The page asks for every key event and for its buttons, and
// lets the browser act on a key only when this gives 0.
extern "C" EMSCRIPTEN_KEEPALIVE int qrv_key_word(const char* code, unsigned modifiers) {
  return platform::BiosKeyWordForDomCode(std::string_view(code), modifiers);
}
