#include "qrvtool/export_frames.h"

#include <algorithm>
#include <cstdio>

using namespace qrv;

namespace qrvtool {

FrameRange ChosenFrames(const SpriteFile& sprite, const ExportOptions& options) {
  const std::int32_t count = std::max<std::int32_t>(sprite.FrameCount(), 0);
  FrameRange range;
  range.first = std::max<std::int32_t>(options.first, 0);
  range.last = (options.last < 0 || options.last >= count) ? count - 1 : options.last;
  return range;
}

std::string EmptyFrameReason(std::int32_t width, std::int32_t height) {
  return "empty frame (" + std::to_string(width) + " x " + std::to_string(height) + "), left out";
}

void FrameReporter::Frame(std::int64_t index, const std::string& reason) {
  std::fprintf(stderr, "qrvtool: %s: frame %lld: %s\n", input_.c_str(),
               static_cast<long long>(index), reason.c_str());
  failed_ = true;
}

void FrameReporter::File(const std::string& reason) {
  std::fprintf(stderr, "qrvtool: %s: %s\n", input_.c_str(), reason.c_str());
  failed_ = true;
}

}  // namespace qrvtool
