// What qrvtool pack reads: PNG files, sheet JSON with its image, palette files.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/pack_inputs_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every run is also held to the bound on what it may allocate for an input of its size.
  const std::string problem = qrv_fuzz::WithinCost(
      qrv_fuzz::FileBytes(data, size), qrv_fuzz::kPackInputsCost,
      [&] { return qrv_fuzz::RunPackInputs(qrv_fuzz::FileBytes(data, size)); });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
