/*
 * Produces small indexed test pictures and puts them on disk in forms other programs can read.
 * MakePicture fills the palette and the index grid from fixed formulas, so equal arguments give
 * equal bytes. The writers turn that picture into a header string and a body and leave the file
 * handling to WriteBytes. Quote makes a path fit for a command line, and Run executes the finished
 * command and reduces its outcome to one number.
 */
#include "pcx_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace pcx_tools {

namespace {

bool WriteBytes(const std::string& path, const std::string& head,
                const std::vector<std::uint8_t>& body) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
  ok = ok && std::fwrite(body.data(), 1, body.size(), file) == body.size();
  // fclose comes first in the condition so that the file is closed even after a failed write. Its
  // result counts too, because buffered bytes may only reach the disk here.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

// `colours` must be at least 1, since each value is reduced modulo it, and at most 256 to match
// the palette.
Picture MakePicture(int width, int height, int colours, bool grey) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.palette.resize(3 * 256);
  for (int i = 0; i < 256; ++i) {
    // Odd multipliers keep every channel a permutation of 0..255, so the colours differ.
    picture.palette[3 * i] = static_cast<std::uint8_t>(grey ? i : i * 53 + 11);
    picture.palette[3 * i + 1] = static_cast<std::uint8_t>(grey ? i : i * 97 + 31);
    picture.palette[3 * i + 2] = static_cast<std::uint8_t>(grey ? i : i * 151 + 7);
  }
  picture.indices.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int value = 0;
      switch (y % 3) {
        case 0:  // one long run, broken near the end
          // With width 13 and 16 colours, row 0 is eleven pixels of 0 followed by two of 1.
          value = x < width - 2 ? y : y + 1;
          break;
        case 1:  // every pixel differs from its neighbours
          value = x * 7 + y;
          break;
        default:  // runs of three
          value = (x / 3) * 5 + y;
          break;
      }
      picture.indices[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(value % colours);
    }
  }
  return picture;
}

bool WritePpm(const std::string& path, const Picture& picture) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(picture.indices.size() * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* colour = picture.Colour(x, y);
      rgb.insert(rgb.end(), colour, colour + 3);
    }
  }
  const std::string head =
      "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  return WriteBytes(path, head, rgb);
}

// The indices are written as grey samples without going through the palette, so the file shows the
// picture's colours only when it was made with `grey`.
bool WritePgm(const std::string& path, const Picture& picture) {
  const std::string head =
      "P5\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  return WriteBytes(path, head, picture.indices);
}

bool WritePalette(const std::string& path, const Picture& picture) {
  return WriteBytes(path, "", picture.palette);
}

int Run(const std::string& command) {
  // The parentheses make the redirection cover the whole command, including each part of a
  // pipeline or list.
  const std::string quiet = "(" + command + ") >/dev/null 2>&1";
  const int status = std::system(quiet.c_str());
  // A shell ended by a signal also gives -1, while a program the shell cannot find comes back as
  // its status 127.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace pcx_tools
