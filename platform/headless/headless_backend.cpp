// The null backend: no window, and waiting lets the machine's virtual time pass at once.
#include "platform/host.h"

namespace platform::host {
namespace {

bool Open() {
  return true;
}
bool ShowWindow() {
  return true;
}
void Present(const std::uint8_t*, int) {}
std::int64_t Wait(std::int64_t, std::int64_t deadline_ns, std::vector<Event>&) {
  return deadline_ns;
}
std::int64_t Now(std::int64_t virtual_now_ns) {
  return virtual_now_ns;
}
void HideWindow() {}
void Close() {}

constexpr Backend kHeadless{Open, ShowWindow, Present, Wait, Now, HideWindow, Close};

}  // namespace

const Backend& HeadlessBackend() {
  return kHeadless;
}

}  // namespace platform::host
