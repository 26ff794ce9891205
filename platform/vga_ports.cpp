// The VGA ports of the card (CRT controller 0x3D4/0x3D5, sequencer 0x3C4/0x3C5, Miscellaneous
// Output 0x3C2/0x3CC, Input Status 1 0x3DA) and the monitor's retrace clock behind Input
// Status 1.
#include <cstring>

#include "platform/machine_state.h"

namespace platform {
namespace detail {
namespace {

// The ports and CRT controller registers are named in platform/dos.h, for the driver too.
constexpr std::uint8_t kDisplayDisabled = 0x01;  // Input Status 1, bit 0

// Register values of text mode 3 (80x25 colour, 400 lines).
constexpr std::uint8_t kMode3Crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                         0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                         0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr std::uint8_t kMode3Sequencer[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr std::uint8_t kMode3Misc = 0x67;
constexpr std::uint8_t kMode110Misc = 0xE3;

// The vertical retrace is the last 2 of the 525 lines of a refresh.
constexpr std::int64_t kRetraceNs = kFrameNs * 2 / 525;
// On a virtual clock: the time one read of Input Status 1 takes.
constexpr std::int64_t kStatusReadNs = kRetraceNs / 4;

bool InRetrace(std::int64_t t) {
  return t % kFrameNs >= kFrameNs - kRetraceNs;
}
// The first time after `t` at which the retrace bit changes.
std::int64_t NextRetraceEdge(std::int64_t t) {
  const std::int64_t frame_start = t - t % kFrameNs;
  const std::int64_t retrace_start = frame_start + kFrameNs - kRetraceNs;
  return t < retrace_start ? retrace_start : frame_start + kFrameNs;
}

std::uint8_t ReadInputStatus1(Machine& m) {
  std::int64_t now = Now(m);
  bool in_retrace = InRetrace(now);
  if (m.host.backend->virtual_clock) {
    // Each read takes a little virtual time, so a polling loop runs the clock on: a retrace
    // lasts a few reads and a refresh about a thousand, with no real time spent.
    m.clock.virtual_ns += kStatusReadNs;
  } else if (m.clock.have_last_status && in_retrace == m.clock.last_status_in_retrace) {
    // A read that would give the same retrace bit as the read before it is a program polling
    // for the bit to change: it sleeps until it does, so polling never spins a core. The read
    // gives the value just after the edge, even when the sleep overshot a retrace that is
    // shorter than a host sleep can be exact.
    WaitUntil(m, NextRetraceEdge(now), false);
    in_retrace = !in_retrace;
  }
  if (in_retrace && (!m.clock.have_last_status || !m.clock.last_status_in_retrace)) {
    TraceLine(m, "RETRACE");
    PresentIfShown(m, false);
  }
  m.clock.have_last_status = true;
  m.clock.last_status_in_retrace = in_retrace;
  return in_retrace ? (kVerticalRetrace | kDisplayDisabled) : 0;
}

void WritePort(Machine& m, std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case kCrtcIndex:
      m.card.crtc_index = value;
      break;
    case kCrtcData:
      // Registers 0..7 are write-protected while bit 7 of register 0x11 is set.
      if (m.card.crtc_index <= 7 && (m.card.crtc[kCrtcVerticalRetraceEnd] & kCrtcProtect) != 0)
        break;
      m.card.crtc[m.card.crtc_index] = value;
      break;
    case kSequencerIndex:
      m.card.sequencer_index = value;
      break;
    case kSequencerData:
      m.card.sequencer[m.card.sequencer_index & 7] = value;
      break;
    case kMiscOutputWrite:
      m.card.misc_output = value;
      break;
    default:
      break;
  }
}

}  // namespace

void SetTextModeRegisters(Machine& m) {
  std::memset(m.card.crtc, 0, sizeof m.card.crtc);
  std::memcpy(m.card.crtc, kMode3Crtc, sizeof kMode3Crtc);
  std::memset(m.card.sequencer, 0, sizeof m.card.sequencer);
  std::memcpy(m.card.sequencer, kMode3Sequencer, sizeof kMode3Sequencer);
  m.card.misc_output = kMode3Misc;
}

void SetMode110Registers(Machine& m) {
  m.card.crtc[kCrtcOffset] = kModePitchBytes / 8;
  m.card.misc_output = kMode110Misc;
}

}  // namespace detail

using detail::M;
using detail::Machine;

std::uint8_t Inp(std::uint16_t port) {
  Machine& m = M();
  ++m.card.port_accesses;
  switch (port) {
    case kInputStatus1:
      return detail::ReadInputStatus1(m);
    case kCrtcIndex:
      return m.card.crtc_index;
    case kCrtcData:
      return m.card.crtc[m.card.crtc_index];
    case kSequencerIndex:
      return m.card.sequencer_index;
    case kSequencerData:
      return m.card.sequencer[m.card.sequencer_index & 7];
    case kMiscOutputRead:
      return m.card.misc_output;
    default:
      return 0xFF;
  }
}

void Outp(std::uint16_t port, std::uint8_t value) {
  Machine& m = M();
  ++m.card.port_accesses;
  detail::WritePort(m, port, value);
}

void Outpw(std::uint16_t port, std::uint16_t value) {
  Machine& m = M();
  ++m.card.port_accesses;
  detail::WritePort(m, port, static_cast<std::uint8_t>(value));
  detail::WritePort(m, static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace platform
