// The page keeps no files of its own beyond the sprite file it was given, and QRV_CAPTURE has
// no environment to come from there: a capture is never written in the page.
#include "host/png/png_writer.h"

namespace qrv::host {

bool WritePngRgb(const std::string&, const std::vector<std::uint8_t>&, int, int) {
  return false;
}

}  // namespace qrv::host
