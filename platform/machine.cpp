// The machine's life (power-on, reset, exit) and its link to the host backend: the clock, the
// presentation of video memory and the waits that deliver the window's events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine_state.h"

namespace platform {
namespace detail {
namespace {

Machine* machine = nullptr;

void CloseHost() {
  if (machine == nullptr) return;
  if (machine->backend != nullptr) machine->backend->close();
  CloseTrace(*machine);
}

void AtExit() {
  CloseHost();
}

}  // namespace

Machine& M() {
  if (machine == nullptr) ResetMachine();
  return *machine;
}

std::int64_t Now(Machine& m) {
  return m.backend->now(m.virtual_ns);
}

// The monitor refreshes 60 times a second, so showing video memory more often than once a
// refresh is work nobody sees (a program at full speed calls the keyboard thousands of times a
// second).
void PresentIfShown(Machine& m, bool force) {
  if (!m.window_open || m.mode != kMode110) return;
  if (!m.video_dirty && !force) return;
  const std::int64_t refresh = Now(m) / kFrameNs;
  if (!force && refresh == m.last_present_refresh) return;
  m.last_present_refresh = refresh;
  m.video_dirty = false;
  m.backend->present(m.video.data(), kModePitchBytes);
}

void WaitUntil(Machine& m, std::int64_t deadline, bool until_key) {
  std::vector<backend::Event> events;
  for (;;) {
    const std::int64_t now = Now(m);
    events.clear();
    m.virtual_ns = std::max(m.virtual_ns, m.backend->wait(now, std::max(now, deadline), events));
    bool got_key = false;
    for (const backend::Event& event : events) {
      switch (event.kind) {
        case backend::Event::kKey:
          TypeWindowKey(m, event.key_word);
          got_key = true;
          break;
        case backend::Event::kClose:
          // Closing the window types Esc; the window stays gone until the next mode set.
          if (m.window_open) m.backend->hide_window();
          m.window_open = false;
          TypeWindowKey(m, kKeyEsc);
          got_key = true;
          break;
        case backend::Event::kExposed:
          PresentIfShown(m, true);
          break;
      }
    }
    if (until_key && got_key) return;
    if (Now(m) >= deadline) return;
  }
}

}  // namespace detail

using detail::M;
using detail::Machine;

void ResetMachine() {
  ResetMachine(SettingsFromEnvironment());
}

void ResetMachine(const Settings& settings) {
  ResetMachine(settings, settings.display == Display::kHeadless ? backend::HeadlessBackend()
                                                                : backend::WindowBackend());
}

void ResetMachine(const Settings& settings, const backend::Backend& backend) {
  static bool exit_hook = false;
  if (!exit_hook) {
    std::atexit(detail::AtExit);
    exit_hook = true;
  }
  detail::CloseHost();
  delete detail::machine;
  detail::machine = new Machine;
  Machine& m = *detail::machine;
  m.settings = settings;
  switch (m.settings.granularity_kb) {
    case 64:
    case 32:
    case 16:
    case 8:
    case 4:
    case 2:
    case 1:
      break;
    default:
      m.settings.granularity_kb = 64;
  }
  detail::LoadKeyScript(m);
  m.backend = &backend;
  m.display_available = m.backend->open();
  detail::ResetDosMemory(m);
  detail::SetTextModeRegisters(m);
  detail::WriteVideoRom(m);
  detail::OpenTrace(m);
}

void SetWindowTitle(const std::string& title) {
  M().window_title = title;
}

std::string DisplayAdvice() {
  Machine& m = M();
  if (m.display_available) return std::string();
  const char* advice = m.backend->advice();
  return advice != nullptr ? std::string(advice) : std::string();
}

VideoState GetVideoState() {
  Machine& m = M();
  VideoState state;
  state.mode = m.mode;
  state.memory = m.video.data();
  state.memory_bytes = m.video.size();
  state.window_a_bytes = m.window_a_bytes;
  state.window_open = m.window_open;
  return state;
}

std::uint8_t CrtcRegister(int index) {
  return M().crtc[index & 0xFF];
}
std::uint8_t SequencerRegister(int index) {
  return M().sequencer[index & 7];
}
std::uint8_t MiscOutputRegister() {
  return M().misc_output;
}
std::uint64_t PortAccessCount() {
  return M().port_accesses;
}

}  // namespace platform
