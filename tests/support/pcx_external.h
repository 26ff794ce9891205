// Reading PCX files back with programs of other authors (ImageMagick, netpbm, ffmpeg, Pillow),
// so that tests compare what independent readers see with what was meant to be written; and
// running a program as a process with its output captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcx_external {

// A decoded picture: width x height pixels, rows from the top, 3 bytes (red, green, blue) each.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

enum class Decoder { kImageMagick, kNetpbm, kFfmpeg, kPillow };
inline constexpr Decoder kAllDecoders[] = {Decoder::kImageMagick, Decoder::kNetpbm,
                                           Decoder::kFfmpeg, Decoder::kPillow};
const char* DecoderName(Decoder decoder);

// Decodes `pcx_path` with the decoder, writing its intermediate PPM into `scratch_dir`. False,
// with the reason in `error` (a missing program included), when no picture came out.
bool Decode(Decoder decoder, const std::string& pcx_path, const std::string& scratch_dir,
            RgbPicture* picture, std::string* error);

// Parses a binary PPM (P6) or PGM (P5, grey copied to all three components) of maxval 255.
bool ParsePnm(const std::vector<std::uint8_t>& bytes, RgbPicture* picture);

struct ProcessResult {
  bool exited = false;  // ended by exit(), not by a signal or a failed start
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path, or a name looked up in PATH) with its arguments in `working_dir` (the
// current directory when empty), standard input from /dev/null; captures standard output and
// standard error byte for byte.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& working_dir = "");

}  // namespace pcx_external
