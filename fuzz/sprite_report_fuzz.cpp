// What qrvtool info reads: the report of a sprite file in memory.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/sprite_report_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every run is also held to the bound on what it may allocate for an input of its size.
  const std::string problem = qrv_fuzz::WithinCost(
      qrv_fuzz::FileBytes(data, size), qrv_fuzz::kSpriteReportCost,
      [&] { return qrv_fuzz::RunSpriteReport(qrv_fuzz::FileBytes(data, size)); });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
