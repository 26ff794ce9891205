// What the animation and sheet exports share: the frames asked for and the stderr lines that
// name what failed (frames load through LoadFrame, frame_source.h).
#pragma once

#include <cstdint>
#include <string>

#include "image/sprite_file.h"
#include "qrvtool/export.h"

namespace qrvtool {
using namespace qrv;

// The frames first..last (inclusive) of a file that --frames chose, cut to the file.
struct FrameRange {
  std::int32_t first = 0;
  std::int32_t last = -1;
  std::int64_t count() const { return last < first ? 0 : std::int64_t{last} - first + 1; }
};
FrameRange ChosenFrames(const SpriteFile& sprite, const ExportOptions& options);

// Why a frame of 0 columns or rows is left out, in the same words in every format:
// "empty frame (0 x 5), left out".
std::string EmptyFrameReason(std::int32_t width, std::int32_t height);

// One stderr line per failure, "qrvtool: <input>: frame N: <reason>" or
// "qrvtool: <input>: <reason>"; status() is 2 after any of them, else 0.
class FrameReporter {
 public:
  explicit FrameReporter(std::string input) : input_(std::move(input)) {}
  void Frame(std::int64_t index, const std::string& reason);
  void File(const std::string& reason);
  int status() const { return failed_ ? 2 : 0; }

 private:
  std::string input_;
  bool failed_ = false;
};

}  // namespace qrvtool
