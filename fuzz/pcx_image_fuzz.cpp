// PcxImage::Load and ReadHeader of a PCX file of any kind, with Image::Draw of the result.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qrv_fuzz::InputFile input("pcx_image");
  const std::string problem =
      qrv_fuzz::RunPcxImage(input.Write(data, size), qrv_fuzz::FileBytes(data, size));
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
