// The progress line of the commands that work through many frames (export, pack): one line on
// stderr that rewrites itself, "qrvtool: <name>: <done>/<total> <what>", only when stderr is a
// terminal. A message for the user clears it first, so lines never run into it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qrvtool {
using namespace qrv;

class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Redrawn at most every 50 ms, and for the last item: a terminal need not take a line an
  // item from thousands of them.
  void Show(const std::string& name, std::int64_t done, std::int64_t total,
            const char* what = "frames") {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (visible_ && done < total && now - last_shown_ < std::chrono::milliseconds(50)) return;
    last_shown_ = now;
    std::fprintf(stderr, "\r\033[Kqrvtool: %s: %lld/%lld %s", name.c_str(),
                 static_cast<long long>(done), static_cast<long long>(total), what);
    std::fflush(stderr);
    visible_ = true;
  }
  void Clear() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    visible_ = false;
  }

 private:
  bool shown_;
  bool visible_ = false;
  std::chrono::steady_clock::time_point last_shown_;
};

}  // namespace qrvtool
