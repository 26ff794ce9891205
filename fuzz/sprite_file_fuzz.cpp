// SpriteFile of a sprite file in memory: Open, LoadFrame of each frame drawn as the viewer draws
// it, and frame 0 exported as the converter does.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/sprite_file_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qrv_fuzz::InputFile exported("sprite_file_export");
  // Every run is also held to the bound on what it may allocate for an input of its size.
  const std::string problem = qrv_fuzz::WithinCost(
      qrv_fuzz::FileBytes(data, size), qrv_fuzz::kSpriteFileCost,
      [&] { return qrv_fuzz::RunSpriteFile(qrv_fuzz::FileBytes(data, size), exported.path()); });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
