// An X server of the test's own (Xvfb on a free display number, found with -displayfd) and the
// few X requests the window tests need. The one launcher of Xvfb for every window suite.
#pragma once

#include <string>

namespace viewer_x11 {

class Xvfb {
 public:
  // Starts Xvfb with one screen of `screen` (e.g. "800x600x24"); display() is empty when it
  // did not come up.
  explicit Xvfb(const std::string& screen = "800x600x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

  // Ends the server now (as when the X server goes away under its clients).
  void Stop();

 private:
  int pid_ = -1;
  std::string display_;
};

// Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
bool SendCloseRequest(const std::string& display, unsigned long window);

// Kills the X client that made `window` (XKillClient): the server closes that client's
// connection, as `xkill` does.
bool KillClient(const std::string& display, unsigned long window);

}  // namespace viewer_x11
