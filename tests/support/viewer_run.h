// Running a program as a process in tests: its own argv[0], environment additions, working
// directory; standard output, standard error and the exit status come back.
//
//   viewer_run::Run run;
//   run.program = QRV_QRVVIEW_PATH;
//   run.args = {sprite_path};
//   run.env = {{"QRV_DISPLAY", "headless"}, {"QRV_KEYS", "Space,Esc"}};
//   viewer_run::Result result = viewer_run::RunProgram(run);
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace viewer_run {

struct Run {
  std::string program;  // a path, or a bare name looked up in PATH when `search_path`
  std::string argv0;    // empty: the program as given
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set over the test's environment
  std::vector<std::string> unset_env;                    // removed from it
  std::string cwd;                                       // empty: the test's own
  bool search_path = false;
};

struct Result {
  bool started = false;
  bool exited = false;  // false: ended by a signal (or not started)
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs the program to its end.
Result RunProgram(const Run& run);

// A program started in the background; Wait collects its end.
struct Process {
  int pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};
Process StartProgram(const Run& run);
Result WaitProgram(Process& process);
// True once the process has ended (it is then collected by WaitProgram without waiting).
bool ProgramEnded(const Process& process);

// The lines of a text file; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path);
// Names in a directory ending in `suffix`, sorted.
std::vector<std::string> ListFiles(const std::string& dir, const std::string& suffix);

}  // namespace viewer_run
