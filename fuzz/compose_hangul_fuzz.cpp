// ComposeHangul of codes from the input with glyph sets loaded from the input. Input: byte 0
// is a count k, the next 2k bytes are the codes, the rest is the Hangul glyph file.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/compose_hangul_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qrv_fuzz::HangulInput parts(qrv_fuzz::FileBytes(data, size));
  const std::uint8_t* font = data + parts.font_offset;
  const std::size_t font_size = size - parts.font_offset;
  // Every run is also held to the bound on what it may allocate for an input of its size.
  const std::string problem =
      qrv_fuzz::WithinCost(qrv_fuzz::FileBytes(data, size), qrv_fuzz::kComposeHangulCost, [&] {
        return qrv_fuzz::RunComposeHangul(qrv_fuzz::FileBytes(font, font_size), parts, false);
      });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
