// The page's workbench module on a sprite file in memory: its headers, pictures and thumbnails
// against the reader's, and the file saved with moved origins read back.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/workbench_module_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = qrv_fuzz::WithinCost(
      qrv_fuzz::FileBytes(data, size), qrv_fuzz::kWorkbenchModuleCost,
      [&] { return qrv_fuzz::RunWorkbenchModule(qrv_fuzz::FileBytes(data, size)); });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
