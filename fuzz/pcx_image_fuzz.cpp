// PcxImage::Load of a PCX file of any kind in memory, with the blitters on the result.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/pcx_image_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every run is also held to the bound on what it may allocate for an input of its size.
  const std::string problem = qrv_fuzz::WithinCost(
      qrv_fuzz::FileBytes(data, size), qrv_fuzz::kPcxImageCost,
      [&] { return qrv_fuzz::RunPcxImage(qrv_fuzz::FileBytes(data, size), nullptr); });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
