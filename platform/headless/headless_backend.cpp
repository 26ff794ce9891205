// The null backend: no window, and a virtual clock whose time passes at once in waits.
#include "platform/backend.h"

namespace platform::backend {
namespace {

bool Open() {
  return true;
}
std::int64_t Now(std::int64_t virtual_now_ns) {
  return virtual_now_ns;
}
bool ShowWindow(const char*) {
  return true;
}
void Present(const std::uint8_t*, int) {}
std::int64_t Wait(std::int64_t, std::int64_t deadline_ns, std::vector<Event>&) {
  return deadline_ns;
}

// No window to hide or close, and nothing to advise: a headless display is always there.
constexpr Backend kHeadless{
    .has_window = false,
    .virtual_clock = true,
    .open = Open,
    .now = Now,
    .show_window = ShowWindow,
    .present = Present,
    .wait = Wait,
};

}  // namespace

const Backend& HeadlessBackend() {
  return kHeadless;
}

}  // namespace platform::backend
