// ParseKeyScript of arbitrary text, as the stand-in reads QRV_KEYS.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/checks/key_script_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every run is also held to the bound on what it may allocate for an input of its size.
  const std::string problem =
      qrv_fuzz::WithinCost(qrv_fuzz::FileBytes(data, size), qrv_fuzz::kKeyScriptCost, [&] {
        return qrv_fuzz::RunKeyScript(std::string_view(reinterpret_cast<const char*>(data), size));
      });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
