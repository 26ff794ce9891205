/*
 * Has an outside program decode a PCX file and returns the picture as 8-bit RGB. Decode builds the
 * command for the chosen decoder, RunProcess runs it without a shell and gathers its exit state
 * and both output streams, and ParsePnm reads the PNM that comes back through a scratch file or
 * standard output. A decoder that fails or gives an unreadable picture makes Decode return false
 * with the reason in `error`. Running the process relies on POSIX fork, exec and pipes.
 */
#include "pcx_external.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace pcx_external {
namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which ParsePnm turns down as too short.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// Reads one whitespace-separated decimal number of a PNM header, skipping comments.
bool ReadHeaderNumber(const std::vector<std::uint8_t>& bytes, std::size_t* at, int* value) {
  // Works on a copy of the position, so `at` and `value` stay as they were when no number is
  // found.
  std::size_t i = *at;
  // Goes round again after each comment, since more whitespace or another comment may follow it.
  for (;;) {
    while (i < bytes.size() && std::isspace(bytes[i])) ++i;
    if (i < bytes.size() && bytes[i] == '#') {
      while (i < bytes.size() && bytes[i] != '\n') ++i;
      continue;
    }
    break;
  }
  if (i >= bytes.size() || !std::isdigit(bytes[i])) return false;
  long number = 0;
  // Stops after at most seven significant digits, so the value fits an int however long the digits
  // run.
  while (i < bytes.size() && std::isdigit(bytes[i]) && number < 1000000) {
    number = number * 10 + (bytes[i] - '0');
    ++i;
  }
  *value = static_cast<int>(number);
  *at = i;
  return true;
}

}  // namespace

const char* DecoderName(Decoder decoder) {
  switch (decoder) {
    case Decoder::kImageMagick:
      return "ImageMagick";
    case Decoder::kNetpbm:
      return "netpbm";
    case Decoder::kFfmpeg:
      return "ffmpeg";
    case Decoder::kPillow:
      return "Pillow";
  }
  return "?";
}

bool ParsePnm(const std::vector<std::uint8_t>& bytes, RgbPicture* picture) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '6' && bytes[1] != '5')) return false;
  // P6 holds three bytes a pixel and P5 one grey byte, which the copy below repeats for red, green
  // and blue. A maximum of 255 is required because samples then take one byte and need no scaling.
  const int components = bytes[1] == '6' ? 3 : 1;
  std::size_t at = 2;
  int width = 0, height = 0, maxval = 0;
  if (!ReadHeaderNumber(bytes, &at, &width) || !ReadHeaderNumber(bytes, &at, &height) ||
      !ReadHeaderNumber(bytes, &at, &maxval) || maxval != 255 || at >= bytes.size()) {
    return false;
  }
  ++at;  // the single whitespace byte before the raster
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Checked before `picture` is touched, so a short raster leaves it unchanged. A 640x480 P6 needs
  // 921600 bytes; extra bytes at the end are ignored.
  if (bytes.size() - at < pixels * components) return false;
  picture->width = width;
  picture->height = height;
  picture->rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      picture->rgb[3 * i + c] = bytes[at + i * components + (components == 3 ? c : 0)];
    }
  }
  return true;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& working_dir) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (argv.empty() || pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlive the call to execvp. The list must
  // end with a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // With no input to read, a decoder that waits for an answer gets end of file instead of
    // hanging on the terminal.
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // _exit leaves without flushing the stdio buffers copied from the parent, which would
    // otherwise be written twice. Code 126 means the directory could not be entered, 127 that the
    // program did not start.
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    const std::string message = "cannot start " + argv[0] + "\n";
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) _exit(127);
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would not see end of file after the
  // child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  // Drain both pipes together so that neither can fill up and block the child.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  char buffer[65536];
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips entries whose descriptor is negative, which is how a finished pipe is retired.
      // Any event leads to a read, so a hang-up without data is seen as end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Descriptors are still open here if poll itself failed.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Collects the child so that it does not stay a zombie, trying again when a signal interrupts
  // the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal does not set `exited`, so Decode can tell it from one that returned
  // a code.
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

bool Decode(Decoder decoder, const std::string& pcx_path, const std::string& scratch_dir,
            RgbPicture* picture, std::string* error) {
  const std::string ppm = scratch_dir + "/decoded-" + DecoderName(decoder) + ".ppm";
  // Removes the picture of an earlier run, so that a decoder that writes nothing cannot pass with
  // an old file.
  std::remove(ppm.c_str());
  std::vector<std::string> argv;
  bool to_stdout = false;
  switch (decoder) {
    case Decoder::kImageMagick:
      // Debian's ImageMagick itself, by its full path.
      argv = {"/usr/bin/convert", pcx_path, "-depth", "8", "ppm:" + ppm};
      break;
    case Decoder::kNetpbm:
      argv = {"/usr/bin/pcxtoppm", pcx_path};
      to_stdout = true;
      break;
    case Decoder::kFfmpeg:
      argv = {"/usr/bin/ffmpeg", "-nostdin", "-v",       "error", "-y",   "-i",  pcx_path,
              "-frames:v",       "1",        "-pix_fmt", "rgb24", "-c:v", "ppm", "-f",
              "image2",          ppm};
      break;
    case Decoder::kPillow:
      // After -c, sys.argv[0] is "-c" itself, so the two paths are arguments 1 and 2. Converting
      // to RGB turns palette images into three bytes a pixel, saved as P6.
      argv = {"/usr/bin/python3", "-c",
              "import sys\nfrom PIL import Image\n"
              "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')",
              pcx_path, ppm};
      break;
  }
  const ProcessResult run = RunProcess(argv);
  if (!run.exited || run.exit_code != 0) {
    *error = std::string(DecoderName(decoder)) + " failed (exit " + std::to_string(run.exit_code) +
             "): " + run.err;
    return false;
  }
  // Standard output is kept with its length, so zero bytes in the raster survive in the string.
  const std::vector<std::uint8_t> bytes =
      to_stdout ? std::vector<std::uint8_t>(run.out.begin(), run.out.end()) : ReadAll(ppm);
  if (!ParsePnm(bytes, picture)) {
    *error = std::string(DecoderName(decoder)) + " gave no readable picture: " + run.err;
    return false;
  }
  return true;
}

}  // namespace pcx_external
