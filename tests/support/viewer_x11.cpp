/*
 * Runs a private Xvfb server for window tests and sends single requests to an X display. The
 * constructor forks Xvfb and blocks until the server reports its display number through a pipe, or
 * gives up and leaves the display name empty. Stop, which the destructor also calls, ends the
 * server and collects it. The two request functions each load Xlib, open a connection of their
 * own, send one request and close everything again.
 */
#include "viewer_x11.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Xlib is loaded when needed (it is there wherever SDL's X11 video driver is), so the tests
// link nothing of X; only its types come from the header.
#include <X11/Xlib.h>

namespace viewer_x11 {

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    close(fds[0]);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    // Xvfb gets the number of the pipe's write end as an argument; a descriptor made by pipe stays
    // open across the exec.
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its write end, or the read below would not see end of file when Xvfb
  // exits early, and the loop would sit out the timeout.
  close(fds[1]);
  pid_ = pid;
  // Xvfb writes the display number it took, then a line feed, once it accepts clients.
  std::string number;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The 30 seconds apply to each byte, not to the whole wait. Having read "99" and a line feed,
    // the loop ends and the display becomes ":99".
    if (poll(&p, 1, 30000) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  Stop();
}

void Xvfb::Stop() {
  // After Stop, or when no child was started, pid_ is -1, and kill with -1 would signal every
  // process the test is allowed to signal. The check also lets the destructor follow an explicit
  // Stop.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool SendCloseRequest(const std::string& display, unsigned long window) {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!xlib) return false;
  auto open_display = reinterpret_cast<::Display* (*)(const char*)>(dlsym(xlib, "XOpenDisplay"));
  auto intern_atom =
      reinterpret_cast<Atom (*)(::Display*, const char*, int)>(dlsym(xlib, "XInternAtom"));
  auto send_event =
      reinterpret_cast<int (*)(::Display*, Window, int, long, XEvent*)>(dlsym(xlib, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(::Display*)>(dlsym(xlib, "XFlush"));
  auto close_display = reinterpret_cast<int (*)(::Display*)>(dlsym(xlib, "XCloseDisplay"));
  bool sent = false;
  // Each symbol is checked before use; if one is missing, the function returns false without
  // opening a connection.
  if (open_display && intern_atom && send_event && flush && close_display) {
    if (::Display* connection = open_display(display.c_str())) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern_atom(connection, "WM_PROTOCOLS", 0);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(connection, "WM_DELETE_WINDOW", 0));
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the server delivers the event to the client that created the
      // window. A nonzero return means only that the event was sent, not that the window has
      // closed.
      sent = send_event(connection, window, 0, NoEventMask, &event) != 0;
      flush(connection);
      close_display(connection);
    }
  }
  dlclose(xlib);
  return sent;
}

bool KillClient(const std::string& display, unsigned long window) {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!xlib) return false;
  auto open_display = reinterpret_cast<::Display* (*)(const char*)>(dlsym(xlib, "XOpenDisplay"));
  auto kill_client = reinterpret_cast<int (*)(::Display*, XID)>(dlsym(xlib, "XKillClient"));
  auto sync = reinterpret_cast<int (*)(::Display*, int)>(dlsym(xlib, "XSync"));
  auto close_display = reinterpret_cast<int (*)(::Display*)>(dlsym(xlib, "XCloseDisplay"));
  bool sent = false;
  if (open_display && kill_client && sync && close_display) {
    if (::Display* connection = open_display(display.c_str())) {
      kill_client(connection, window);
      // XSync waits until the server has handled the kill request, so it has been processed by the
      // time this function returns true. That is not proof that the window existed.
      sync(connection, 0);
      sent = true;
      close_display(connection);
    }
  }
  dlclose(xlib);
  return sent;
}

}  // namespace viewer_x11
