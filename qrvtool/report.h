// The lines qrvtool writes on stderr about what it reads and writes: "qrvtool: <subject>: <text>",
// the subject an input or output name, a command-line option or the command itself. A progress
// line on the terminal is cleared first, so that messages never run into it.
#pragma once

#include <cstdint>
#include <string>

#include "qrvtool/command.h"

namespace qrvtool {

// Writes "qrvtool: <subject>: <text>" and a line feed on stderr, both shown as names are
// (qrv::formats::ShownName): control bytes, bytes of no UTF-8 and the backslash as "\xHH".
void Say(const std::string& subject, const std::string& text);

// The lines about one input (or output), and whether any of them was a failure: status() is
// kExitFailed after Frame or File, kExitOk otherwise. Note says what is worth knowing without
// failing (a file left from an earlier export, a value written nearest).
class Reporter {
 public:
  explicit Reporter(std::string subject) : subject_(std::move(subject)) {}
  // "qrvtool: <subject>: frame N: <reason>"
  void Frame(std::int64_t index, const std::string& reason);
  // "qrvtool: <subject>: <reason>"
  void File(const std::string& reason);
  void Note(const std::string& text) const;
  int status() const { return failed_ ? kExitFailed : kExitOk; }
  bool failed() const { return failed_; }
  const std::string& subject() const { return subject_; }

 private:
  std::string subject_;
  bool failed_ = false;
};

}  // namespace qrvtool
