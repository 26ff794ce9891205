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
  if (machine->host.backend != nullptr && machine->host.backend->close != nullptr)
    machine->host.backend->close();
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
  return m.host.backend->now(m.clock.virtual_ns);
}

// The monitor refreshes 60 times a second, so showing video memory more often than once a
// refresh is work nobody sees (a program at full speed calls the keyboard thousands of times a
// second).
void PresentIfShown(Machine& m, bool force) {
  if (!m.host.window_open || m.card.mode != kMode110) return;
  if (!m.host.video_dirty && !force) return;
  const std::int64_t refresh = Now(m) / kFrameNs;
  if (!force && refresh == m.host.last_present_refresh) return;
  m.host.last_present_refresh = refresh;
  m.host.video_dirty = false;
  m.host.backend->present(m.card.video.data(), kModePitchBytes);
}

void WaitUntil(Machine& m, std::int64_t deadline, bool until_key) {
  std::vector<backend::Event> events;
  for (;;) {
    const std::int64_t now = Now(m);
    events.clear();
    m.clock.virtual_ns =
        std::max(m.clock.virtual_ns, m.host.backend->wait(now, std::max(now, deadline), events));
    bool got_key = false;
    for (const backend::Event& event : events) {
      switch (event.kind) {
        case backend::Event::kKey:
          TypeWindowKey(m, event.key_word);
          got_key = true;
          break;
        case backend::Event::kClose:
          // Closing the window types Esc; the window stays gone until the next mode set.
          if (m.host.window_open && m.host.backend->hide_window != nullptr)
            m.host.backend->hide_window();
          m.host.window_open = false;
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
  // A key script that is not understood is no run at all: its line, and the program ends
  // before anything is shown or typed.
  if (const std::string refusal = KeyScriptRefusal(settings.keys); !refusal.empty()) {
    std::fputs(refusal.c_str(), stderr);
    std::fflush(stderr);
    std::exit(kKeyScriptRefusedStatus);
  }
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
  m.host.backend = &backend;
  m.host.display_available = m.host.backend->open();
  detail::ResetDosMemory(m);
  detail::SetTextModeRegisters(m);
  detail::WriteVideoRom(m);
  detail::OpenTrace(m);
}

void SetWindowTitle(const std::string& title) {
  M().host.window_title = title;
}

std::string DisplayAdvice() {
  Machine& m = M();
  if (m.host.display_available) return std::string();
  const char* advice = m.host.backend->advice != nullptr ? m.host.backend->advice() : nullptr;
  return advice != nullptr ? std::string(advice) : std::string();
}

VideoState GetVideoState() {
  Machine& m = M();
  VideoState state;
  state.mode = m.card.mode;
  state.memory = m.card.video.data();
  state.memory_bytes = m.card.video.size();
  state.window_a_bytes = m.card.window_a_bytes;
  state.window_open = m.host.window_open;
  return state;
}

std::uint8_t CrtcRegister(int index) {
  return M().card.crtc[index & 0xFF];
}
std::uint8_t SequencerRegister(int index) {
  return M().card.sequencer[index & 7];
}
std::uint8_t MiscOutputRegister() {
  return M().card.misc_output;
}
std::uint64_t PortAccessCount() {
  return M().card.port_accesses;
}

}  // namespace platform
