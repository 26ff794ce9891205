// What qrvtool pack reads: PNG files, sheet JSON with its image, palette files.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/pack_inputs_check.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = qrv_fuzz::RunPackInputs(qrv_fuzz::FileBytes(data, size));
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
