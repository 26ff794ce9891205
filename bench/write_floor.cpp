// The floor under QRV2PCX's time: the same bytes into the same number of files, one write
// each, with nothing encoded and nothing made safe. bench/convert.sh times it beside the
// converter and gives the converter's time as a ratio to it.
//
//   write_floor <pack> <directory>
//
// The pack holds the files one after another, each as a 32-bit little-endian name length, the
// name, a 32-bit little-endian size and the bytes. It is read with one read, as the converter
// reads its sprite file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/byte_order.h"

using namespace qrv;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_floor <pack> <directory>\n");
    return 1;
  }
  const int in = open(argv[1], O_RDONLY);
  struct stat status;
  if (in < 0 || fstat(in, &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> pack(static_cast<std::size_t>(status.st_size));
  if (read(in, pack.data(), pack.size()) != static_cast<ssize_t>(pack.size())) {
    std::perror(argv[1]);
    return 1;
  }
  close(in);
  const std::string directory = std::string(argv[2]) + "/";
  std::size_t at = 0;
  while (at + 4 <= pack.size()) {
    const std::size_t name_length = qrv::LoadU32(&pack[at]);
    if (at + 4 + name_length + 4 > pack.size()) break;
    const std::string name(reinterpret_cast<const char*>(&pack[at + 4]), name_length);
    const std::size_t size = qrv::LoadU32(&pack[at + 4 + name_length]);
    const std::size_t data = at + 8 + name_length;
    if (data + size > pack.size()) break;
    const int out = open((directory + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || write(out, &pack[data], size) != static_cast<ssize_t>(size) || close(out) != 0) {
      std::perror(name.c_str());
      return 1;
    }
    at = data + size;
  }
  return 0;
}
