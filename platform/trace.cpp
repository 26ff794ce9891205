// QRV_TRACE: one line per BIOS interrupt with its entry registers, and RETRACE at each retrace
// start a program waits for.
#include <cstdio>

#include "host/files.h"
#include "platform/machine_state.h"

namespace platform::detail {

void OpenTrace(Machine& m) {
  if (m.settings.trace_path.empty()) return;
  // Opened without blocking: a FIFO at the name is refused at once, never waited on.
  int error = 0;
  m.trace = qrv::host::OpenOutputStream(m.settings.trace_path.c_str(), &error);
  if (m.trace != nullptr) {
    std::setvbuf(m.trace, nullptr, _IOLBF, 0);
  } else {
    std::fprintf(stderr, "QRV_TRACE: cannot write %s: %s\n", m.settings.trace_path.c_str(),
                 qrv::host::FileErrorText(error));
  }
}

void CloseTrace(Machine& m) {
  if (m.trace == nullptr) return;
  std::fclose(m.trace);
  m.trace = nullptr;
}

void TraceInterrupt(Machine& m, int number, const Registers& regs) {
  if (m.trace == nullptr) return;
  std::fprintf(m.trace, "INT %02X AX=%04X BX=%04X CX=%04X DX=%04X\n", number & 0xFF,
               Low16(regs.eax), Low16(regs.ebx), Low16(regs.ecx), Low16(regs.edx));
}

void TraceLine(Machine& m, const char* line) {
  if (m.trace != nullptr) std::fprintf(m.trace, "%s\n", line);
}

}  // namespace platform::detail
