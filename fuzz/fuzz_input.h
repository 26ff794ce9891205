// For the export written as a file, the way the converter writes it: a file of its own for
// each process (libFuzzer's workers are processes), removed when the process ends. The
// readers (sprite, PCX, fonts) are fed from memory.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qrv_fuzz {
using namespace qrv;

class InputFile {
 public:
  explicit InputFile(const char* tag)
      : path_(std::string("/tmp/qrv_fuzz_") + tag + "_" + std::to_string(getpid()) + ".bin") {}
  ~InputFile() { std::remove(path_.c_str()); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Replaces the file's contents with `size` bytes; aborts when it cannot, since every later
  // result would be meaningless.
  const char* Write(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
      std::fprintf(stderr, "cannot write the fuzz input to %s\n", path_.c_str());
      std::abort();
    }
    return path_.c_str();
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Reports a broken expectation as a finding: libFuzzer keeps the input that caused it.
inline void Fail(const std::string& problem) {
  std::fprintf(stderr, "fuzz check failed: %s\n", problem.c_str());
  std::abort();
}

}  // namespace qrv_fuzz
