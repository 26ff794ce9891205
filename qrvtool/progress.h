// The progress line of the commands that work through many frames (export, pack): one line on
// stderr that rewrites itself, "qrvtool: <name>: <done>/<total> <what>", only when stderr is a
// terminal. Every message (report.h) clears the line shown first, so lines never run into it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace qrvtool {

class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1) {
    const std::lock_guard<std::mutex> lock(Mutex());
    previous_ = Active();
    Active() = this;
  }
  ~Progress() {
    const std::lock_guard<std::mutex> lock(Mutex());
    ClearLocked();
    Active() = previous_;
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Redrawn at most every 50 ms, and for the last item: a terminal need not take a line an
  // item from thousands of them.
  void Show(const std::string& name, std::int64_t done, std::int64_t total,
            const char* what = "frames") {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(Mutex());
    if (visible_ && done < total && now - last_shown_ < std::chrono::milliseconds(50)) return;
    last_shown_ = now;
    std::fprintf(stderr, "\r\033[Kqrvtool: %s: %lld/%lld %s", name.c_str(),
                 static_cast<long long>(done), static_cast<long long>(total), what);
    std::fflush(stderr);
    visible_ = true;
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(Mutex());
    ClearLocked();
  }
  // Clears the line of the progress shown now, if any: before a message.
  static void ClearShown() {
    const std::lock_guard<std::mutex> lock(Mutex());
    if (Active() != nullptr) Active()->ClearLocked();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static Progress*& Active() {
    static Progress* active = nullptr;
    return active;
  }
  void ClearLocked() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    visible_ = false;
  }

  bool shown_;
  bool visible_ = false;
  Progress* previous_ = nullptr;
  std::chrono::steady_clock::time_point last_shown_;
};

}  // namespace qrvtool
