// Names of exported files.
#include <cstdio>
#include <string>

#include "qrvtool/export.h"

namespace qrvtool {

bool FrameChosen(const ExportOptions& options, std::int64_t index) {
  if (options.spans.empty()) return true;
  for (const FrameSpan& span : options.spans) {
    if (index >= span.first && (span.last < 0 || index <= span.last)) return true;
  }
  return false;
}

std::string OutputFileName(const std::string& prefix, std::int64_t index, const char* ext) {
  char number[32];
  std::snprintf(number, sizeof number, "%04lld", static_cast<long long>(index));
  return prefix + "_" + number + "." + ext;
}

std::string OutputName(const ExportOptions& options, const std::string& prefix, std::int64_t index,
                       const char* ext) {
  std::string name = OutputFileName(prefix, index, ext);
  if (options.output_dir.empty()) return name;
  if (options.output_dir.back() == '/') return options.output_dir + name;
  return options.output_dir + "/" + name;
}

}  // namespace qrvtool
