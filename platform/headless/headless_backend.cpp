// The null backend: no window, and a virtual clock whose time passes at once in waits.
#include "platform/backend.h"
#include "platform/backend_parts.h"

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

constexpr Backend kHeadless{/*has_window=*/false,
                            /*virtual_clock=*/true,
                            Open,
                            Now,
                            ShowWindow,
                            Present,
                            Wait,
                            NothingToDo,
                            NothingToDo,
                            NoAdvice,
                            /*waiting_for_key=*/nullptr,
                            /*key_read_returned=*/nullptr};

}  // namespace

const Backend& HeadlessBackend() {
  return kHeadless;
}

}  // namespace platform::backend
