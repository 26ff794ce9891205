// QRV_CAPTURE: the picture on the display as a PNG file at every keyboard BIOS call, and the
// picture itself as RGB for tests.
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/png/png_writer.h"
#include "image/byte_order.h"
#include "platform/machine_state.h"
#include "platform/vbe_blocks.h"

namespace platform {
namespace detail {

void Capture(Machine& m) {
  if (m.settings.capture_dir.empty() || m.card.mode != kMode110) return;
  if (m.capture_number == 0) {
    // A capture folder that does not exist yet is made, as a user asking for one expects.
    std::error_code error;
    std::filesystem::create_directories(m.settings.capture_dir, error);
  }
  char name[32];
  std::snprintf(name, sizeof name, "/%04d.png", m.capture_number++);
  const std::string path = m.settings.capture_dir + name;
  // Written beside its name and renamed into place, so that a script watching the folder (a
  // test waiting for the next picture) never reads a picture half written.
  const std::string partial = path + ".part";
  bool written =
      qrv::host::WritePngRgb(partial, DisplayedPictureRgb(), kModeWidthPx, kModeHeightPx);
  if (written && std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    written = false;
  }
  if (!written && !m.capture_failed) {
    std::fprintf(stderr, "QRV_CAPTURE: cannot write %s\n", path.c_str());
    m.capture_failed = true;  // one line, not one per picture
  }
}

}  // namespace detail

std::vector<std::uint8_t> DisplayedPictureRgb() {
  detail::Machine& m = detail::M();
  std::vector<std::uint8_t> rgb;
  if (m.card.mode != detail::kMode110) return rgb;
  rgb.resize(static_cast<std::size_t>(detail::kModeWidthPx) * detail::kModeHeightPx * 3);
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < detail::kModeHeightPx; ++y) {
    const std::uint8_t* line =
        m.card.video.data() + static_cast<std::size_t>(y) * detail::kModePitchBytes;
    for (int x = 0; x < detail::kModeWidthPx; ++x) {
      const unsigned pixel = qrv::LoadU16(line + 2 * x);
      const unsigned channels[3] = {(pixel >> 10) & 31, (pixel >> 5) & 31, pixel & 31};
      for (unsigned v : channels) *out++ = static_cast<std::uint8_t>((v << 3) | (v >> 2));
    }
  }
  return rgb;
}

}  // namespace platform
