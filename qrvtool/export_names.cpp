// Names of exported files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/files.h"
#include "qrvtool/export.h"

namespace qrvtool {

// An empty list of spans chooses every frame. Both ends of a span count, and a negative last
// leaves it open: 3..5 takes 3, 4 and 5, while 3..-1 takes 3 and all above. Spans may overlap or
// come in any order, since the first match decides.
bool FrameChosen(const ExportOptions& options, std::int64_t index) {
  if (options.spans.empty()) return true;
  for (const FrameSpan& span : options.spans) {
    if (index >= span.first && (span.last < 0 || index <= span.last)) return true;
  }
  return false;
}

namespace {

// Whether `name` is <prefix>_<four or more digits>.<ext>.
bool IsFrameFileName(const std::string& name, const std::string& prefix, const std::string& ext) {
  // Each length counts its separator, the underscore or the dot. For prefix cat and extension png
  // both are 4, so the shortest match has 12 characters, as cat_0007.png has.
  const std::size_t head = prefix.size() + 1, tail = ext.size() + 1;
  // The length is tested first: it keeps the index of the underscore and the subtraction of tail
  // within the name.
  if (name.size() < head + 4 + tail || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '_' || name.compare(name.size() - tail, tail, "." + ext) != 0) {
    return false;
  }
  // Checks all digits between the separators, so cat_12345.png matches too, as OutputFileName pads
  // to four digits but never cuts.
  for (std::size_t i = head; i < name.size() - tail; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Uses lstat, so a symbolic link is judged as itself and refused, like a folder. Device and inode
// together tell one file from another whatever its path; on failure `file` is left as it was.
bool Identify(const std::string& path, EarlierFile* file) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  file->path = path;
  file->device = static_cast<std::uint64_t>(status.st_dev);
  file->inode = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

}  // namespace

std::vector<EarlierFile> EarlierExport(const ExportOptions& options, const std::string& prefix) {
  std::vector<std::string> extensions;
  switch (options.format) {
    case ExportFormat::kPng:
      extensions = {"png"};
      break;
    case ExportFormat::kPcx:
      extensions = {"pcx"};
      break;
    case ExportFormat::kSheet:
      extensions = {"png", "json"};
      break;
    case ExportFormat::kGif:
    case ExportFormat::kWebp:
      return {};  // one file, <prefix>.gif or .webp, which every export replaces
  }
  // A sheet is a .png with its .json beside it: such a .png belongs to a sheet export, and
  // any other to an export of PNG files.
  const bool sheet = options.format == ExportFormat::kSheet;
  // Errors count as no JSON, since the error_code overload does not throw.
  auto has_json = [](const std::filesystem::path& png) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(png).replace_extension(".json"),
                                            error);
  };
  std::vector<EarlierFile> files;
  std::error_code error;
  const std::string folder = options.output_dir.empty() ? "." : options.output_dir;
  // A folder that cannot be opened gives an empty list, and an error midway ends the loop with the
  // files found so far. The order is the directory's own, so callers that need one must sort.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (const std::string& ext : extensions) {
      if (!IsFrameFileName(name, prefix, ext)) continue;
      // Only a .png needs its partner looked up: a .json matches a sheet export by name alone,
      // even with no .png beside it.
      if (ext == "png" && has_json(it->path()) != sheet) continue;
      EarlierFile file;
      if (Identify(it->path().string(), &file)) files.push_back(std::move(file));
    }
  }
  return files;
}

std::string ExportNames(ExportFormat format, const std::string& prefix) {
  switch (format) {
    case ExportFormat::kPng:
      return prefix + "_NNNN.png";
    case ExportFormat::kPcx:
      return prefix + "_NNNN.pcx";
    case ExportFormat::kSheet:
      return prefix + "_NNNN.png with " + prefix + "_NNNN.json";
    case ExportFormat::kGif:
      return prefix + ".gif";
    case ExportFormat::kWebp:
      return prefix + ".webp";
  }
  return prefix;
}

// PNG and sheet exports both write <prefix>_NNNN.png, so each looks for the other's files by
// running EarlierExport with the format swapped. With cat_0000.png and cat_0000.json there, a PNG
// export gets "a sheet export of cat (2 files: cat_0000.json, ...)"; empty means nothing was
// found.
std::string OtherExportThere(const ExportOptions& options, const std::string& prefix,
                             const std::string& input_path) {
  ExportOptions other = options;
  switch (options.format) {
    case ExportFormat::kPng:
      other.format = ExportFormat::kSheet;
      break;
    case ExportFormat::kSheet:
      other.format = ExportFormat::kPng;
      break;
    case ExportFormat::kPcx:
    case ExportFormat::kGif:
    case ExportFormat::kWebp:
      return {};  // names of their own
  }
  std::vector<EarlierFile> files = EarlierExport(other, prefix);
  const qrv::host::FileIdentity input = qrv::host::IdentityOf(input_path.c_str());
  // The input file may itself bear a matching name; it is matched by device and inode, so a
  // different spelling of its path does not matter.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&input](const EarlierFile& file) {
                               return input.known && file.device == input.device &&
                                      file.inode == input.inode;
                             }),
              files.end());
  if (files.empty()) return {};
  std::sort(files.begin(), files.end(),
            [](const EarlierFile& a, const EarlierFile& b) { return a.path < b.path; });
  const std::string first = std::filesystem::path(files.front().path).filename().string();
  return std::string(other.format == ExportFormat::kSheet ? "a sheet" : "a png") + " export of " +
         prefix + " (" + std::to_string(files.size()) + " file" + (files.size() == 1 ? "" : "s") +
         ": " + first + (files.size() > 1 ? ", ...)" : ")");
}

// A path counts only while it names the same inode: a file replaced by a rename or deleted drops
// out, one rewritten in place still counts.
std::size_t StillThere(const std::vector<EarlierFile>& earlier) {
  std::size_t count = 0;
  for (const EarlierFile& file : earlier) {
    EarlierFile now;
    if (Identify(file.path, &now) && now.device == file.device && now.inode == file.inode) ++count;
  }
  return count;
}

std::string OutputFileName(const std::string& prefix, std::int64_t index, const char* ext) {
  char number[32];
  // Four digits is a minimum: 7 gives 0007 and 12345 stays whole. The buffer holds any 64-bit
  // number.
  std::snprintf(number, sizeof number, "%04lld", static_cast<long long>(index));
  return prefix + "_" + number + "." + ext;
}

std::string OutputName(const ExportOptions& options, const std::string& prefix, std::int64_t index,
                       const char* ext) {
  std::string name = OutputFileName(prefix, index, ext);
  if (options.output_dir.empty()) return name;
  // Folders out and out/ give the same path, with one slash.
  if (options.output_dir.back() == '/') return options.output_dir + name;
  return options.output_dir + "/" + name;
}

}  // namespace qrvtool
