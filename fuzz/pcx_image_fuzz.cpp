// PcxImage::Load of a PCX file of any kind in memory, with the blitters on the result.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/pcx_image_check.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = qrv_fuzz::RunPcxImage(qrv_fuzz::FileBytes(data, size), nullptr);
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
