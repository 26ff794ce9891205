// The SDL2 backend: a resizable window showing the 640x480 picture with integer scaling, and
// the window's keys as BIOS key words (platform/keys.h). Every wait sleeps: on the X
// connection's socket under X11, in SDL_WaitEventTimeout elsewhere.
//
// Under X11 it also keeps the program's end orderly when the window or the connection goes
// away underneath it: a window destroyed from outside (xdotool windowclose, a window manager
// that kills it) is a close, and a lost connection ends the program with one line on stderr
// instead of Xlib's exit, whose exit handlers would tear the window down over the dead
// connection and spin inside libX11.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/keys.h"

namespace platform::backend {
namespace {

constexpr int kWidthPx = kPictureWidthPx;
constexpr int kHeightPx = kPictureHeightPx;

// The program's exit status when the X connection is lost.
constexpr int kConnectionLostStatus = 3;

constexpr const char* kNoDisplayAdvice =
    "no display to open a window on: set DISPLAY, or QRV_DISPLAY=headless for scripts";

struct Sdl {
  bool video = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;  // RGB555: takes video memory as it is
  int x_socket = -1;               // the window's X connection, waited on directly
  unsigned long x_window = 0;      // the window's X id, 0 when not on X11
  Display* x_display = nullptr;    // SDL's X connection, while the window is shown
  std::chrono::steady_clock::time_point epoch;
  std::string advice;  // why open() found no display, and what to do
};
Sdl sdl;

// ----- Xlib, reached through the copy SDL loaded -------------------------------------------------
// SDL's X11 driver loads libX11 itself; the few calls made here go to that same copy, so the
// stand-in links nothing of X.

// The shown window's X id, and the one destroyed from outside, whose errors are the window's end
// and nothing else. Read in the error handler, which runs inside Xlib calls.
volatile unsigned long x_window_gone = 0;
volatile unsigned long x_window_watched = 0;
using XErrorHandlerFn = int (*)(Display*, XErrorEvent*);
XErrorHandlerFn previous_x_error_handler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  // An error about our window means it no longer exists (a request sent just before the
  // DestroyNotify arrived, or the teardown's own XDestroyWindow): the window has ended.
  if (x_window_watched != 0 && error->resourceid == x_window_watched) {
    x_window_gone = x_window_watched;
    return 0;
  }
  if (x_window_gone != 0 && error->resourceid == x_window_gone) return 0;
  return previous_x_error_handler != nullptr ? previous_x_error_handler(display, error) : 0;
}

[[noreturn]] int OnXConnectionLost(Display*) {
  // Nothing may touch the connection any more, and exit handlers would (closing the window);
  // the picture and the keys are gone with the display, so the program ends here.
  const char* name = program_invocation_short_name;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%s: the connection to the X display was lost\n",
                              name != nullptr && *name != '\0' ? name : "QRV");
  if (n > 0) {
    const ssize_t ignored = write(STDERR_FILENO, line, static_cast<std::size_t>(n));
    (void)ignored;
  }
  _exit(kConnectionLostStatus);
}

void* XlibSymbol(const char* name) {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return nullptr;
  void* symbol = dlsym(xlib, name);
  dlclose(xlib);  // SDL keeps its own reference
  return symbol;
}

// Installs the two handlers after SDL's X11 driver has started (it loads Xlib and puts an error
// handler of its own in place at every start, and Xlib's back at every shutdown).
void GuardXConnection() {
  using SetErrorHandler = XErrorHandlerFn (*)(XErrorHandlerFn);
  using IoErrorHandlerFn = int (*)(Display*);
  using SetIoErrorHandler = IoErrorHandlerFn (*)(IoErrorHandlerFn);
  auto set_error = reinterpret_cast<SetErrorHandler>(XlibSymbol("XSetErrorHandler"));
  auto set_io_error = reinterpret_cast<SetIoErrorHandler>(XlibSymbol("XSetIOErrorHandler"));
  if (set_error == nullptr || set_io_error == nullptr) return;
  const XErrorHandlerFn previous = set_error(OnXError);
  if (previous != OnXError) previous_x_error_handler = previous;
  set_io_error(OnXConnectionLost);
}

std::int64_t RealNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              sdl.epoch)
      .count();
}

void HideWindow() {
  if (sdl.texture != nullptr) SDL_DestroyTexture(sdl.texture);
  if (sdl.renderer != nullptr) SDL_DestroyRenderer(sdl.renderer);
  if (sdl.window != nullptr) SDL_DestroyWindow(sdl.window);
  if (sdl.x_display != nullptr) {
    // The errors of the teardown (a window destroyed from outside answers its own destruction
    // with BadWindow) must arrive while the handler that knows the window is installed: SDL
    // puts Xlib's own back when it shuts down, which ends the program on them.
    using Sync = int (*)(Display*, int);
    if (auto sync = reinterpret_cast<Sync>(XlibSymbol("XSync"))) sync(sdl.x_display, 0);
  }
  sdl.texture = nullptr;
  sdl.renderer = nullptr;
  sdl.window = nullptr;
  sdl.x_socket = -1;
  sdl.x_window = 0;
  sdl.x_display = nullptr;
  x_window_watched = 0;
}

void Close() {
  HideWindow();
  if (sdl.video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  sdl.video = false;
}

// Whether there is a display to open a window on. SDL falls back to its offscreen driver when
// it finds none, which shows nothing, so that driver counts only when asked for by name.
bool HaveDisplay() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && *driver != '\0') return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Names the display that was asked for and could not be opened.
std::string UnreachableDisplayAdvice() {
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    named += named.empty() ? "" : " or ";
    named += std::string(name) + "=" + value;
  }
  return "no window can be opened on " + named +
         ": check it, or use QRV_DISPLAY=headless for scripts";
}

bool Open() {
  Close();
  sdl.epoch = std::chrono::steady_clock::now();
  sdl.advice.clear();
  if (!HaveDisplay()) {
    sdl.advice = kNoDisplayAdvice;
    return false;
  }
  // SDL's software renderer on an unaccelerated window framebuffer (shared memory on X11):
  // a 640x480 picture costs about 1.4 ms a presentation there, against 5 ms through OpenGL on
  // a software rasteriser (measured under Xvfb). The environment may still choose others.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  sdl.video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const char* chosen = sdl.video ? SDL_GetCurrentVideoDriver() : nullptr;
  if (sdl.video && std::getenv("SDL_VIDEODRIVER") == nullptr && chosen != nullptr &&
      (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
    Close();
  }
  if (!sdl.video) {
    sdl.advice = UnreachableDisplayAdvice();
    return false;
  }
  if (chosen != nullptr && std::strcmp(chosen, "x11") == 0) {
    GuardXConnection();
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // to see the window's DestroyNotify
  }
  return true;
}

const char* Advice() {
  return sdl.advice.c_str();
}

// The socket of the window's X connection, or -1 when the window is not on X11.
//
// SDL_WaitEventTimeout wakes itself by sending an event to the window through a second X
// connection whenever an event arrives during the wait. The one sent for the key that ends the
// program can reach the X server after mode 3 has destroyed the window, and the BadWindow error
// that comes back ends the program with status 1 when SDL closes that connection (seen under
// load in the window test). Waiting on the socket ourselves sends nothing.
int XConnectionSocket() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl.window == nullptr || !SDL_GetWindowWMInfo(sdl.window, &info) ||
      info.subsystem != SDL_SYSWM_X11) {
    return -1;
  }
  sdl.x_window = info.info.x11.window;
  sdl.x_display = info.info.x11.display;
  using ConnectionNumber = int (*)(Display*);
  auto connection_number = reinterpret_cast<ConnectionNumber>(XlibSymbol("XConnectionNumber"));
  return connection_number ? connection_number(info.info.x11.display) : -1;
}

bool ShowWindow(const char* title) {
  if (!sdl.video) return false;
  if (sdl.window != nullptr) return true;
  sdl.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidthPx,
                                kHeightPx, SDL_WINDOW_RESIZABLE);
  if (sdl.window != nullptr) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
  if (sdl.renderer != nullptr) {
    SDL_RenderSetLogicalSize(sdl.renderer, kWidthPx, kHeightPx);
    SDL_RenderSetIntegerScale(sdl.renderer, SDL_TRUE);
    sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGB555,
                                    SDL_TEXTUREACCESS_STREAMING, kWidthPx, kHeightPx);
  }
  if (sdl.texture == nullptr) {
    HideWindow();
    return false;
  }
  sdl.x_socket = XConnectionSocket();
  x_window_watched = sdl.x_window;
  x_window_gone = 0;
  SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl.renderer);
  SDL_RenderPresent(sdl.renderer);
  return true;
}

bool WindowGone() {
  return sdl.x_window != 0 && x_window_gone == sdl.x_window;
}

void Present(const std::uint8_t* video, int pitch_bytes) {
  if (sdl.texture == nullptr || WindowGone()) return;
  SDL_UpdateTexture(sdl.texture, nullptr, video, pitch_bytes);
  SDL_RenderClear(sdl.renderer);
  SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
  SDL_RenderPresent(sdl.renderer);
}

// The shift state of a key event as the BIOS keeps it.
unsigned BiosModifiers(Uint16 mod) {
  unsigned modifiers = 0;
  if ((mod & KMOD_SHIFT) != 0) modifiers |= kModShift;
  if ((mod & KMOD_CTRL) != 0) modifiers |= kModCtrl;
  if ((mod & KMOD_ALT) != 0) modifiers |= kModAlt;
  if ((mod & KMOD_CAPS) != 0) modifiers |= kModCapsLock;
  if ((mod & KMOD_NUM) != 0) modifiers |= kModNumLock;
  return modifiers;
}

void Translate(const SDL_Event& e, std::vector<Event>& events) {
  switch (e.type) {
    case SDL_QUIT:
      events.push_back({Event::kClose, 0});
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        events.push_back({Event::kClose, 0});
      } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        events.push_back({Event::kExposed, 0});
      }
      break;
    case SDL_KEYDOWN:
      // SDL_Scancode values are the keys' USB HID usage ids.
      if (const std::uint16_t word =
              BiosKeyWordForUsage(e.key.keysym.scancode, BiosModifiers(e.key.keysym.mod))) {
        events.push_back({Event::kKey, word});
      }
      break;
    case SDL_SYSWMEVENT:
      if (e.syswm.msg != nullptr && e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
          e.syswm.msg->msg.x11.event.type == DestroyNotify && sdl.x_window != 0 &&
          e.syswm.msg->msg.x11.event.xdestroywindow.window == sdl.x_window) {
        x_window_gone = sdl.x_window;
      }
      break;
    default:
      break;
  }
}

void WaitForEvents(std::int64_t now_ns, std::int64_t deadline_ns, std::vector<Event>& events);

std::int64_t Wait(std::int64_t now_ns, std::int64_t deadline_ns, std::vector<Event>& events) {
  const bool gone_before = WindowGone();
  if (!gone_before) WaitForEvents(now_ns, deadline_ns, events);
  if (WindowGone()) {
    // Destroyed from outside: the same as the close button.
    events.push_back({Event::kClose, 0});
  }
  return RealNow();
}

void WaitForEvents(std::int64_t now_ns, std::int64_t deadline_ns, std::vector<Event>& events) {
  SDL_Event e;
  if (!sdl.video) {
    // No display: nothing to wait on but time.
    if (deadline_ns > now_ns)
      SDL_Delay(static_cast<Uint32>((deadline_ns - now_ns + 999999) / 1000000));
    return;
  }
  const std::int64_t ms = deadline_ns > now_ns ? (deadline_ns - now_ns + 999999) / 1000000 : 0;
  if (sdl.x_socket >= 0) {
    // SDL_PollEvent reads everything the X connection holds, so an empty queue means the
    // socket is where the next event comes from.
    bool any = false;
    while (SDL_PollEvent(&e)) {
      Translate(e, events);
      any = true;
    }
    if (!any && ms > 0) {
      pollfd socket{sdl.x_socket, POLLIN, 0};
      poll(&socket, 1, static_cast<int>(ms));
      while (SDL_PollEvent(&e)) Translate(e, events);
    }
    return;
  }
  if (ms > 0 ? SDL_WaitEventTimeout(&e, static_cast<int>(ms)) : SDL_PollEvent(&e)) {
    Translate(e, events);
    while (SDL_PollEvent(&e)) Translate(e, events);
  }
}

std::int64_t Now(std::int64_t) {
  return RealNow();
}

constexpr Backend kSdlBackend{
    .has_window = true,
    .virtual_clock = false,
    .open = Open,
    .now = Now,
    .show_window = ShowWindow,
    .present = Present,
    .wait = Wait,
    .hide_window = HideWindow,
    .close = Close,
    .advice = Advice,
};

}  // namespace

const Backend& WindowBackend() {
  return kSdlBackend;
}

}  // namespace platform::backend
