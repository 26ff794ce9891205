// qrvtool export: the frames of sprite files out as PNG, sprite sheets, GIF, WebP or PCX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/sheet_writer.h"

namespace qrvtool {

enum class ExportFormat { kPng, kSheet, kGif, kWebp, kPcx };

// One item of --frames: first..last inclusive; last -1 to the end.
struct FrameSpan {
  std::int32_t first = 0, last = -1;
};

struct ExportOptions {
  std::string output_dir;  // made when missing
  std::string prefix;      // empty: the input's file name without folder and extension
  ExportFormat format = ExportFormat::kPng;
  std::int32_t first = 0, last = -1;        // the span of all --frames, inclusive; -1: the end
  std::vector<FrameSpan> spans;             // --frames 0,2,5-9: the items; empty: all frames
  double frame_seconds = 8.0 / 60.0;        // --speed K: (9-K)/60; --fps N: 1/N; default key 1
  int retraces_per_frame = 8;               // when given by --speed (or default); 0 when --fps
  bool opaque = false;                      // --opaque: no tRNS
  int max_width = 4096, max_height = 4096;  // sheet limits
  qrv::formats::SheetLayout sheet_layout = qrv::formats::SheetLayout::kHash;  // --layout
  int jobs = 0;                                                               // 0: all cores
  bool clean = false;  // --clean: remove an earlier export's files first
};

// Whether --frames chose frame `index`.
bool FrameChosen(const ExportOptions& options, std::int64_t index);

// The file name of one output: <prefix>_<NNNN>.<ext>, the index with at least four digits.
std::string OutputFileName(const std::string& prefix, std::int64_t index, const char* ext);
// The same inside the output folder: <output_dir>/<prefix>_<NNNN>.<ext>.
std::string OutputName(const ExportOptions& options, const std::string& prefix, std::int64_t index,
                       const char* ext);

// The names an export of `format` gives the files of `prefix`, for messages: "walk_NNNN.png",
// "walk.gif", "walk_NNNN.png with walk_NNNN.json".
std::string ExportNames(ExportFormat format, const std::string& prefix);

// A sheet is <prefix>_NNNN.png with <prefix>_NNNN.json, and a PNG export's frames are
// <prefix>_NNNN.png: the one would replace the other's pictures. What the output folder holds
// of an export of the other kind under `prefix` ("a sheet export of walk (2 files: walk_0000.json,
// ...)"), or empty when nothing of this export's names is another's. The file being read,
// `input_path`, is none of them: saving over it is refused in its own words.
std::string OtherExportThere(const ExportOptions& options, const std::string& prefix,
                             const std::string& input_path);

// A file an earlier export left in the output folder: one this export would write under the
// same prefix and format (<prefix>_<digits>.<ext>; a sheet's .png and .json), and which file
// it is (so that one replaced since is told from one that stayed).
struct EarlierFile {
  std::string path;
  std::uint64_t device = 0, inode = 0;
};
std::vector<EarlierFile> EarlierExport(const ExportOptions& options, const std::string& prefix);
// How many of `earlier` are still the very files they were: not replaced by this export.
std::size_t StillThere(const std::vector<EarlierFile>& earlier);

// Saves `size` bytes under `name` through the library's safe path. Empty when saved, else the
// failure with the system's reason ("cannot write a.png: File too large").
std::string SaveBytes(const std::string& name, const void* data, std::size_t size);

}  // namespace qrvtool
