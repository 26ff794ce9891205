/*
 * Starts a program as a child process and collects its output and the way it ended. StartProgram
 * prepares the environment and arguments, forks, and sends the child's output to two temporary
 * files; WaitProgram waits for the end, then reads and closes them. ProgramEnded may be asked in
 * between, since it leaves the child to be collected by WaitProgram. Two small helpers read text
 * lines and list files by suffix.
 */
#include "viewer_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace viewer_run {

namespace {

std::string ReadAll(int fd) {
  std::string text;
  // The child's duplicated descriptor shares its file offset with this one, so after the child has
  // written, the offset stands at the end and reading must go back to 0.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

int TempFile() {
  char name[] = "/tmp/viewer_run_XXXXXX";
  const int fd = mkstemp(name);
  // The name is removed at once; the file itself lives until the last descriptor on it is closed,
  // so nothing is left in /tmp.
  if (fd >= 0) unlink(name);
  return fd;
}

}  // namespace

Process StartProgram(const Run& run) {
  Process process;
  // Everything the child needs is built before the fork.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(run.env.begin(), run.env.end(), [&](const auto& p) { return p.first == name; });
    const bool removed =
        std::find(run.unset_env.begin(), run.unset_env.end(), name) != run.unset_env.end();
    if (!replaced && !removed) env_strings.push_back(entry);
  }
  // Additions come after the filtering, so a name listed in both env and unset_env ends up set.
  for (const auto& [name, value] : run.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers refer into the strings, so env_strings must not grow or change from here until
  // the exec.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  arg_strings.push_back(run.argv0.empty() ? run.program : run.argv0);
  arg_strings.insert(arg_strings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // With files instead of pipes the child cannot block on a full pipe, which lets WaitProgram wait
  // first and read afterwards.
  const int out_fd = TempFile();
  const int err_fd = TempFile();
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    return process;
  }

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(out_fd);
    close(err_fd);
    return process;
  }
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    // The directory changes before the exec, so a relative program path is resolved from cwd. A
    // failure here gives exit code 127, just as a failed exec does, and the caller still sees
    // started as true.
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(127);
    if (run.search_path) {
      environ = envp.data();  // execvp looks the name up in the child's PATH
      execvp(run.program.c_str(), argv.data());
    } else {
      execve(run.program.c_str(), argv.data(), envp.data());
    }
    _exit(127);
  }
  process.pid = pid;
  process.out_fd = out_fd;
  process.err_fd = err_fd;
  return process;
}

bool ProgramEnded(const Process& process) {
  if (process.pid < 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the ended child waitable. While it still runs, WNOHANG makes the call succeed
  // with si_pid at 0, which is why info is zeroed beforehand.
  if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;
  }
  return info.si_pid == process.pid;
}

Result WaitProgram(Process& process) {
  Result result;
  if (process.pid < 0) return result;
  result.started = true;
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = ReadAll(process.out_fd);
  result.err = ReadAll(process.err_fd);
  close(process.out_fd);
  close(process.err_fd);
  // Clearing the handle makes a second call return a result that was not started, instead of
  // closing the descriptors again.
  process = Process{};
  return result;
}

Result RunProgram(const Run& run) {
  Process process = StartProgram(run);
  return WaitProgram(process);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> ListFiles(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because the subtraction would wrap around for a name shorter
    // than the suffix.
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace viewer_run
