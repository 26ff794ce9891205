// Making PCX files with other programs in tests: small indexed pictures made in code, written
// as PPM or PGM, and handed to ImageMagick, netpbm, Pillow or ffmpeg, whose output the PCX
// reader then loads.
//
//   pcx_tools::Picture picture = pcx_tools::MakePicture(13, 4, 16);
//   pcx_tools::WritePpm(dir.Path("in.ppm"), picture);
//   ASSERT_EQ(0, pcx_tools::Run("ppmtopcx -planes 4 in.ppm > out.pcx"));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcx_tools {

// An indexed picture with an 8-bit RGB palette; pixel (x, y) has colour palette[index].
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;  // width x height, rows top to bottom
  std::vector<std::uint8_t> palette;  // 256 entries of red, green, blue, 0..255

  const std::uint8_t* Colour(int x, int y) const { return &palette[3 * indices[y * width + x]]; }
};

// A picture using palette indices 0..colours-1 of distinct colours (grey levels equal to the
// index when `grey`), with long runs (past 63 pixels on wide rows), single pixels and short
// runs on different rows.
Picture MakePicture(int width, int height, int colours, bool grey = false);

// Binary PPM (P6) of the picture's colours.
bool WritePpm(const std::string& path, const Picture& picture);
// Binary PGM (P5) of the picture's indices.
bool WritePgm(const std::string& path, const Picture& picture);
// The 768 palette bytes as they stand.
bool WritePalette(const std::string& path, const Picture& picture);

// Runs a shell command with its output hidden; its exit status (0 for success), -1 when it
// could not be run.
int Run(const std::string& command);
// `text` quoted for the shell.
std::string Quote(const std::string& text);

// The Python with Pillow.
inline constexpr const char* kPython = "/usr/bin/python3";

}  // namespace pcx_tools
