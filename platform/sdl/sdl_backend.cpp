// The SDL2 backend: a resizable window showing the 640x480 picture with integer scaling, and
// the window's keys as BIOS key words. Every wait sleeps: on the X connection's socket under
// X11, in SDL_WaitEventTimeout elsewhere.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/keys.h"

namespace platform::host {
namespace {

constexpr int kWidthPx = 640;
constexpr int kHeightPx = 480;

struct Sdl {
  bool video = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;  // RGB555: takes video memory as it is
  int x_socket = -1;               // the window's X connection, waited on directly
  std::chrono::steady_clock::time_point epoch;
};
Sdl sdl;

std::int64_t RealNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              sdl.epoch)
      .count();
}

void HideWindow() {
  if (sdl.texture != nullptr) SDL_DestroyTexture(sdl.texture);
  if (sdl.renderer != nullptr) SDL_DestroyRenderer(sdl.renderer);
  if (sdl.window != nullptr) SDL_DestroyWindow(sdl.window);
  sdl.texture = nullptr;
  sdl.renderer = nullptr;
  sdl.window = nullptr;
  sdl.x_socket = -1;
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

bool Open() {
  Close();
  sdl.epoch = std::chrono::steady_clock::now();
  if (!HaveDisplay()) return false;
  // SDL's software renderer on an unaccelerated window framebuffer (shared memory on X11):
  // a 640x480 picture costs about 1.4 ms a presentation there, against 5 ms through OpenGL on
  // a software rasteriser (measured under Xvfb). The environment may still choose others.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  sdl.video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (sdl.video && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    const char* chosen = SDL_GetCurrentVideoDriver();
    if (chosen != nullptr &&
        (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
      Close();
    }
  }
  return sdl.video;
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
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return -1;
  using ConnectionNumber = int (*)(void*);
  auto connection_number = reinterpret_cast<ConnectionNumber>(dlsym(xlib, "XConnectionNumber"));
  const int fd = connection_number ? connection_number(info.info.x11.display) : -1;
  dlclose(xlib);  // SDL keeps its own reference
  return fd;
}

bool ShowWindow() {
  if (!sdl.video) return false;
  if (sdl.window != nullptr) return true;
  sdl.window = SDL_CreateWindow("QRV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidthPx,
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
  SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl.renderer);
  SDL_RenderPresent(sdl.renderer);
  return true;
}

void Present(const std::uint8_t* video, int pitch_bytes) {
  if (sdl.texture == nullptr) return;
  SDL_UpdateTexture(sdl.texture, nullptr, video, pitch_bytes);
  SDL_RenderClear(sdl.renderer);
  SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
  SDL_RenderPresent(sdl.renderer);
}

std::optional<std::uint16_t> KeyWord(const SDL_KeyboardEvent& key) {
  const SDL_Keycode sym = key.keysym.sym;
  if (sym >= SDLK_F1 && sym <= SDLK_F10) return KeyWordForFunctionKey(sym - SDLK_F1 + 1);
  switch (sym) {
    case SDLK_UP:
      return kKeyUp;
    case SDLK_DOWN:
      return kKeyDown;
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyEnter;
    default:
      break;
  }
  if (sym >= SDLK_a && sym <= SDLK_z) {
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    const bool caps = (key.keysym.mod & KMOD_CAPS) != 0;
    const char c = static_cast<char>(sym);
    return KeyWordForChar(shift != caps ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if ((sym >= SDLK_0 && sym <= SDLK_9) || sym == SDLK_SPACE || sym == SDLK_ESCAPE ||
      sym == SDLK_BACKSPACE || sym == SDLK_TAB) {
    return KeyWordForChar(static_cast<char>(sym));
  }
  return std::nullopt;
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
      if (auto word = KeyWord(e.key)) events.push_back({Event::kKey, *word});
      break;
    default:
      break;
  }
}

std::int64_t Wait(std::int64_t now_ns, std::int64_t deadline_ns, std::vector<Event>& events) {
  SDL_Event e;
  if (!sdl.video) {
    // No display: nothing to wait on but time.
    if (deadline_ns > now_ns)
      SDL_Delay(static_cast<Uint32>((deadline_ns - now_ns + 999999) / 1000000));
    return RealNow();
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
    return RealNow();
  }
  if (ms > 0 ? SDL_WaitEventTimeout(&e, static_cast<int>(ms)) : SDL_PollEvent(&e)) {
    Translate(e, events);
    while (SDL_PollEvent(&e)) Translate(e, events);
  }
  return RealNow();
}

std::int64_t Now(std::int64_t) {
  return RealNow();
}

constexpr Backend kSdlBackend{Open, ShowWindow, Present, Wait, Now, HideWindow, Close};

}  // namespace

const Backend& SdlBackend() {
  return kSdlBackend;
}

}  // namespace platform::host
