// LoadFont of a file as the English font and as Hangul glyph sets, then DrawText of arbitrary
// bytes. Input: byte 0 gives the text length (mod 81), the text follows, the rest is the file.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks/font_check.h"
#include "fuzz/fuzz_input.h"

using namespace qrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qrv_fuzz::FontInput parts(qrv_fuzz::FileBytes(data, size));
  const std::uint8_t* font = data + parts.font_offset;
  const std::size_t font_size = size - parts.font_offset;
  // Every run is also held to the bound on what it may allocate for an input of its size.
  const std::string problem = qrv_fuzz::WithinCost(
      qrv_fuzz::FileBytes(data, size), qrv_fuzz::kFontCost,
      [&] { return qrv_fuzz::RunFont(qrv_fuzz::FileBytes(font, font_size), parts.text); });
  if (!problem.empty()) qrv_fuzz::Fail(problem);
  return 0;
}
