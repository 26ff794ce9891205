#include "qrvtool/report.h"

#include <cstdio>

#include "qrvtool/progress.h"

namespace qrvtool {

void Say(const std::string& subject, const std::string& text) {
  Progress::ClearShown();
  std::fprintf(stderr, "qrvtool: %s: %s\n", subject.c_str(), text.c_str());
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
