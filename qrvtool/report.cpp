#include "qrvtool/report.h"

#include <cstdio>

#include "formats/byte_text.h"
#include "qrvtool/progress.h"

namespace qrvtool {

void Say(const std::string& subject, const std::string& text) {
  Progress::ClearShown();
  // Names come from the command line, from folders and from files: shown so, neither a subject
  // nor a name inside the text moves the cursor, colours the terminal or forges a line.
  std::fprintf(stderr, "qrvtool: %s: %s\n", qrv::formats::ShownName(subject).c_str(),
               qrv::formats::ShownName(text).c_str());
}

void Reporter::Frame(std::int64_t index, const std::string& reason) {
  Say(subject_, "frame " + std::to_string(index) + ": " + reason);
  failed_ = true;
}

void Reporter::File(const std::string& reason) {
  Say(subject_, reason);
  failed_ = true;
}

void Reporter::Note(const std::string& text) const {
  Say(subject_, text);
}

}  // namespace qrvtool
