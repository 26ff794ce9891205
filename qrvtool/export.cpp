// qrvtool export: writes the frames of sprite files as PNG or PCX files, one a frame (and
// hands sheets, GIF and WebP to their own files). Frames are read in order on one thread and
// encoded and saved on all cores; the messages come out in frame order all the same.
#include "qrvtool/export.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "formats/indexed_png.h"
#include "host/files.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "qrvtool/command.h"
#include "qrvtool/export_frames.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/progress.h"
#include "threads/ordered_work.h"

#if __has_include("qrvtool/export_animation.h")
#include "qrvtool/export_animation.h"
#define QRVTOOL_HAS_ANIMATION 1
#endif
#if __has_include("qrvtool/export_sheet.h")
#include "qrvtool/export_sheet.h"
#define QRVTOOL_HAS_SHEET 1
#endif

using namespace qrv;

namespace qrvtool {
namespace {

// One frame on its way out: loaded by the reading thread, encoded and saved by a worker.
struct FrameJob {
  std::int32_t index = 0;
  std::string name;     // output path
  std::string failure;  // set when the frame failed; printed in frame order
  std::string inexact;  // set when it was written, but not exactly
  // Both buffers keep their room when the job is used again for a later frame.
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> encoded;
  std::uint8_t palette[kPaletteBytes] = {};
  std::int32_t width = 0, height = 0, origin_x = 0, origin_y = 0;
};

void EncodeAndSave(FrameJob& job, const ExportOptions& options) {
  if (options.format == ExportFormat::kPcx) {
    PcxImage image;
    image.Assign(job.pixels.data(), job.width, job.height, job.palette);
    std::vector<std::uint8_t>& bytes = job.encoded;
    qrv::ByteSink memory(&bytes);
    if (!image.Write256(memory)) {
      job.failure = "a frame of " + std::to_string(job.width) + "x" + std::to_string(job.height) +
                    " cannot be written as PCX";
      return;
    }
    job.failure = SaveBytes(job.name, bytes.data(), bytes.size());
    return;
  }
  qrv::formats::IndexedPngOptions png;
  png.transparent_zero = !options.opaque;
  // grAb holds the negated origin; -2^31 has no negation in 32 bits.
  auto negate = [&](std::int32_t origin, const char* axis) {
    if (origin != INT32_MIN) return -origin;
    job.inexact = std::string("origin ") + axis +
                  " -2147483648 cannot be negated in 32 bits: grAb holds 2147483647";
    return INT32_MAX;
  };
  png.grab = qrv::formats::GrabOffset{negate(job.origin_x, "x"), negate(job.origin_y, "y")};
  std::vector<std::uint8_t>& bytes = job.encoded;
  if (!qrv::formats::EncodeIndexedPng(job.pixels.data(), job.width, job.height, job.palette, png,
                                      &bytes)) {
    job.failure = "cannot be encoded as PNG (" + std::to_string(job.width) + "x" +
                  std::to_string(job.height) + ")";
    return;
  }
  job.failure = SaveBytes(job.name, bytes.data(), bytes.size());
}

void ReportFrame(Progress& progress, const std::string& input, std::int32_t index,
                 const std::string& reason) {
  progress.Clear();
  std::fprintf(stderr, "qrvtool: %s: frame %d: %s\n", input.c_str(), index, reason.c_str());
}

void Report(Progress& progress, const std::string& input, const std::string& reason) {
  progress.Clear();
  std::fprintf(stderr, "qrvtool: %s: %s\n", input.c_str(), reason.c_str());
}

// PNG and PCX: one file a frame. 0 when every frame asked for was written, else 2.
int ExportFrames(const std::string& input, SpriteFile& sprite, const ExportOptions& options,
                 const std::string& prefix, std::int32_t first, std::int32_t last,
                 Progress& progress) {
  const char* ext = options.format == ExportFormat::kPcx ? "pcx" : "png";
  // No more threads than frames.
  const int threads = static_cast<int>(
      std::min<std::int64_t>(qrv::WorkerThreads(options.jobs), std::int64_t{last} - first + 1));
  // A few frames a thread in flight bound the memory, whatever the frame count.
  const std::size_t window = static_cast<std::size_t>(threads) * 2;
  std::vector<std::unique_ptr<FrameJob>> spare;  // finished jobs, their buffers kept
  int status = kExitOk;
  std::int64_t total = 0;
  for (std::int64_t i = first; i <= last; ++i) total += FrameChosen(options, i) ? 1 : 0;
  std::int64_t finished = 0;
  qrv::OrderedWork<FrameJob> pool(threads, [&options](FrameJob& job) {
    if (!job.failure.empty()) return;  // refused when it was read
    try {
      EncodeAndSave(job, options);
    } catch (const std::bad_alloc&) {
      job.failure = "out of memory, " + job.name + " not written";
    }
  });

  auto finish_oldest = [&] {
    std::unique_ptr<FrameJob> job = pool.PopOldest();
    for (const std::string* message : {&job->failure, &job->inexact}) {
      if (message->empty()) continue;
      ReportFrame(progress, input, job->index, *message);
      status = kExitFailed;
    }
    spare.push_back(std::move(job));
    progress.Show(input, ++finished, total);
  };

  for (std::int64_t i = first; i <= last; ++i) {
    if (!FrameChosen(options, i)) continue;
    if (pool.in_flight() >= window) finish_oldest();
    std::unique_ptr<FrameJob> job;
    if (spare.empty()) {
      job = std::make_unique<FrameJob>();
    } else {
      job = std::move(spare.back());
      spare.pop_back();
      job->failure.clear();
      job->inexact.clear();
    }
    job->index = static_cast<std::int32_t>(i);
    job->name = OutputName(options, prefix, i, ext);
    const std::string refused = LoadFrame(sprite, job->index);
    if (!refused.empty()) {
      job->failure = refused + ", not written";
    } else if (sprite.width == 0 || sprite.height == 0) {
      job->failure = EmptyFrameReason(sprite.width, sprite.height);
    } else {
      job->width = sprite.width;
      job->height = sprite.height;
      job->origin_x = sprite.origin_x;
      job->origin_y = sprite.origin_y;
      std::memcpy(job->palette, sprite.palette, kPaletteBytes);
      job->pixels.assign(sprite.pixels, sprite.pixels + std::int64_t{sprite.width} * sprite.height);
    }
    pool.Push(std::move(job));
  }
  while (pool.in_flight() > 0) finish_oldest();
  return status;
}

// Whether a --prefix keeps the names inside the output folder.
bool PrefixIsSafe(const std::string& prefix) {
  return !prefix.empty() && prefix.find('/') == std::string::npos &&
         prefix.find("..") == std::string::npos;
}

std::string DefaultPrefix(const std::string& input) {
  std::string stem = std::filesystem::path(input).filename().stem().string();
  if (stem.empty() || stem == "." || stem == ".." || input == kStandardStream) stem = "frames";
  return stem;
}

struct ExportRequest {
  std::vector<std::string> inputs;
  ExportOptions options;
  std::string format = "png";
  std::string layout = "hash";
  std::string frames;
  int speed = 0;
  double fps = 0;
  std::string fps_text;  // as given, for messages
};

// Parses --frames: "A-B", "A-" (to the end) or "A" (one frame); indices from 0.
bool ParseFrameRange(const std::string& text, std::int32_t* first, std::int32_t* last) {
  auto number = [](const std::string& digits, std::int32_t* value) {
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    const long long parsed = std::stoll(digits);
    if (parsed > INT32_MAX) return false;
    *value = static_cast<std::int32_t>(parsed);
    return true;
  };
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!number(text, first)) return false;
    *last = *first;
    return true;
  }
  if (!number(text.substr(0, dash), first)) return false;
  const std::string tail = text.substr(dash + 1);
  if (tail.empty()) {
    *last = -1;
    return true;
  }
  return number(tail, last) && *last >= *first;
}

// Parses --frames: items "A-B", "A-" (to the end) or "A", joined by commas: the chosen frames
// are those of any item, each once, in the file's order. Sets the spans and their hull.
bool ParseFrameList(const std::string& text, ExportOptions* options) {
  std::vector<FrameSpan> spans;
  for (std::size_t at = 0;;) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    FrameSpan span;
    if (!ParseFrameRange(text.substr(at, comma - at), &span.first, &span.last)) return false;
    spans.push_back(span);
    if (comma == text.size()) break;
    at = comma + 1;
  }
  options->first = spans.front().first;
  options->last = spans.front().last;
  for (const FrameSpan& span : spans) {
    options->first = std::min(options->first, span.first);
    if (options->last >= 0) options->last = span.last < 0 ? -1 : std::max(options->last, span.last);
  }
  options->spans = std::move(spans);
  return true;
}

int ExportOne(const std::string& input, const std::string& prefix, const ExportOptions& options,
              Progress& progress) {
  SpriteFile sprite;
  sprite.SetOpenLoadsFrame(false);  // every format loads the frames it writes itself
  std::int64_t size = 0;
  std::vector<std::uint8_t> bytes;  // standard input's, read whole: the reader seeks
  std::string reason;
  if (input == kStandardStream) {
    reason = ReadStandardInput(bytes, std::int64_t{1} << 31);
    if (reason.empty()) reason = OpenSpriteBytes(bytes, sprite, &size);
  } else {
    reason = OpenSprite(input, sprite, &size);
  }
  if (!reason.empty()) {
    Report(progress, input, reason);
    return kExitFailed;
  }
  const std::int32_t count = sprite.FrameCount();
  std::int32_t first = options.first;
  std::int32_t last = options.last < 0 ? count - 1 : std::min(options.last, count - 1);
  // All the frames of a file without frames are no files at all, as with the converter: in
  // every format a line says so, and it is no failure.
  if (count == 0 && options.first == 0 && options.last < 0) {
    Report(progress, input, "no frames, nothing written");
    return kExitOk;
  }
  // Each item of --frames that begins past the last frame gets a line; the others are written.
  int status = kExitOk;
  bool any_inside = false;
  for (const FrameSpan& span : options.spans) {
    if (span.first < count) {
      any_inside = true;
      continue;
    }
    const std::string asked = std::to_string(span.first) + "-" +
                              (span.last < 0 ? std::string() : std::to_string(span.last));
    Report(progress, input,
           count == 0 ? "no frames (frames " + asked + " asked for)"
                      : "frames " + asked + " asked for, but the file has " +
                            std::to_string(count) + " (0-" + std::to_string(count - 1) + ")");
    status = kExitFailed;
  }
  if (!options.spans.empty() && !any_inside) return kExitFailed;
  // The first frame chosen that the file holds.
  while (first <= last && !FrameChosen(options, first)) ++first;
  if (first > last) return status;
  ExportOptions range = options;
  range.first = first;
  range.last = last;
  switch (options.format) {
    case ExportFormat::kPng:
    case ExportFormat::kPcx:
      return std::max(status, ExportFrames(input, sprite, range, prefix, first, last, progress));
    case ExportFormat::kGif:
    case ExportFormat::kWebp:
#ifdef QRVTOOL_HAS_ANIMATION
      progress.Clear();
      return std::max(status, ExportAnimation(input, sprite, range, prefix));
#else
      break;
#endif
    case ExportFormat::kSheet:
#ifdef QRVTOOL_HAS_SHEET
      progress.Clear();
      return std::max(status, ExportSheet(input, sprite, range, prefix));
#else
      break;
#endif
  }
  Report(progress, input, "this build cannot write that format");
  return kExitFailed;
}

// Browsers show a GIF frame of a delay under 2 hundredths, and a WebP frame of 10 ms or less,
// for a tenth of a second (Chromium and Firefox alike), so such rates play slower than written.
void WarnOfClampedDelays(const ExportOptions& options, const ExportRequest& request) {
  const bool gif = options.format == ExportFormat::kGif;
  if (!gif && options.format != ExportFormat::kWebp) return;
  const double fastest = gif ? 0.02 : 0.011;  // the shortest frame that every delay keeps
  if (options.frame_seconds >= fastest - 1e-9) return;
  const std::string rate =
      request.speed != 0 ? "--speed " + std::to_string(request.speed) : "--fps " + request.fps_text;
  std::fprintf(stderr,
               "qrvtool: %s: some %s frames last %s, which browsers show for 0.1 s, so the "
               "animation plays slower there; %s frames a second is the fastest rate they keep\n",
               rate.c_str(), gif ? "GIF" : "WebP",
               gif ? "under 2 hundredths of a second" : "10 ms or less", gif ? "50" : "90");
}

int RunExport(ExportRequest& request) {
  ExportOptions& options = request.options;
  static const std::map<std::string, ExportFormat> kFormats = {{"png", ExportFormat::kPng},
                                                               {"sheet", ExportFormat::kSheet},
                                                               {"gif", ExportFormat::kGif},
                                                               {"webp", ExportFormat::kWebp},
                                                               {"pcx", ExportFormat::kPcx}};
  // --format and --layout ignore case: PNG, Gif.
  for (std::string* name : {&request.format, &request.layout}) {
    for (char& c : *name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  options.format = kFormats.at(request.format);
  options.sheet_array_layout = request.layout == "array";
  if (!request.frames.empty() && !ParseFrameList(request.frames, &options)) {
    std::fprintf(stderr,
                 "qrvtool: --frames %s: give items A-B, A- or A, counted from 0, joined by "
                 "commas (0,2,5-9)\n",
                 request.frames.c_str());
    return kExitUsage;
  }
  if (options.opaque &&
      (options.format == ExportFormat::kGif || options.format == ExportFormat::kWebp)) {
    std::fprintf(stderr,
                 "qrvtool: --opaque: a %s animation keeps index 0 transparent, since its frames "
                 "stand at their origins on a clear canvas; --opaque is for png, sheet and pcx\n",
                 request.format.c_str());
    return kExitUsage;
  }
  if (request.speed != 0) {
    options.retraces_per_frame = 9 - request.speed;
    options.frame_seconds = options.retraces_per_frame / 60.0;
  } else if (request.fps > 0) {
    options.retraces_per_frame = 0;
    options.frame_seconds = 1.0 / request.fps;
  }
  WarnOfClampedDelays(options, request);
  if (!options.prefix.empty() && !PrefixIsSafe(options.prefix)) {
    std::fprintf(stderr,
                 "qrvtool: --prefix %s: a prefix names files inside the output folder; it may "
                 "hold neither '/' nor '..'\n",
                 options.prefix.c_str());
    return kExitUsage;
  }

  if (std::count(request.inputs.begin(), request.inputs.end(), kStandardStream) > 1) {
    std::fprintf(stderr, "qrvtool: -: standard input can be given once\n");
    return kExitUsage;
  }
  if (options.output_dir == kStandardStream) {
    std::fprintf(stderr,
                 "qrvtool: -o -: export writes files into a folder, which standard output cannot "
                 "hold; name a folder (./- for one called -)\n");
    return kExitUsage;
  }
  std::error_code error;
  std::filesystem::create_directories(options.output_dir, error);
  if (error || !std::filesystem::is_directory(options.output_dir)) {
    std::fprintf(stderr, "qrvtool: %s: cannot make the output folder%s\n",
                 options.output_dir.c_str(),
                 error ? (": " + error.message()).c_str() : ": a file of that name is there");
    return kExitFailed;
  }

  // Every input gets a prefix of its own, so no file of one input replaces one of another:
  // a second input with the same name (or the same --prefix) gets "-2", and so on.
  std::vector<std::string> prefixes;
  for (const std::string& input : request.inputs) {
    const std::string wanted = options.prefix.empty() ? DefaultPrefix(input) : options.prefix;
    std::string prefix = wanted;
    for (int n = 2; std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end(); ++n) {
      prefix = wanted + "-" + std::to_string(n);
    }
    if (prefix != wanted) {
      std::fprintf(stderr, "qrvtool: %s: written as %s_NNNN, since %s_NNNN is another input's\n",
                   input.c_str(), prefix.c_str(), wanted.c_str());
    }
    prefixes.push_back(prefix);
  }

  int status = kExitOk;
  Progress progress;
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    // The files an earlier export of this prefix and format left: removed first with --clean,
    // else counted once this one is written, so that none is mistaken for a new one.
    std::vector<EarlierFile> earlier = EarlierExport(options, prefixes[i]);
    if (options.clean) {
      for (const EarlierFile& file : earlier) {
        std::error_code error;
        if (!std::filesystem::remove(file.path, error) && error) {
          Report(progress, request.inputs[i],
                 "--clean: cannot remove " + file.path + ": " + error.message());
          status = kExitFailed;
        }
      }
      earlier.clear();
    }
    // Out of memory for one input (its frames, a sheet, an animation's frames in flight): a
    // line naming it, and the next input is tried, as after any other failure.
    try {
      if (ExportOne(request.inputs[i], prefixes[i], options, progress) != kExitOk) {
        status = kExitFailed;
      }
    } catch (const std::bad_alloc&) {
      Report(progress, request.inputs[i],
             "out of memory: the export of it into " + options.output_dir + " stopped");
      status = kExitFailed;
    }
    if (const std::size_t stayed = StillThere(earlier); stayed > 0) {
      Report(progress, request.inputs[i],
             std::to_string(stayed) + " file" + (stayed == 1 ? "" : "s") + " of an earlier " +
                 request.format + " export of " + prefixes[i] + "_NNNN stay" +
                 (stayed == 1 ? "s" : "") + " beside the new ones in " + options.output_dir +
                 " (--clean removes them first)");
    }
  }
  return status;
}

void SetUpExport(CLI::App& app) {
  auto request = std::make_shared<ExportRequest>();
  CLI::App* command = app.add_subcommand(
      "export", "Write the frames of sprite files as PNG, PCX, a sprite sheet, GIF or WebP");
  command->add_option("files", request->inputs, "Sprite files (- for one from standard input)")
      ->required();
  command
      ->add_option("-o,--output", request->options.output_dir, "Output folder (made when missing)")
      ->required();
  command
      ->add_option("--format", request->format,
                   "png: a PNG a frame with its origin; sheet: PNG sheets with JSON; gif, webp: "
                   "an animation; pcx: the converter's PCX files")
      ->check(CLI::IsMember({"png", "sheet", "gif", "webp", "pcx"}, CLI::ignore_case))
      ->capture_default_str();
  command->add_option("--prefix", request->options.prefix,
                      "Output names <prefix>_NNNN.<ext> (default: the input's name without "
                      "folder and extension)");
  command->add_option("--frames", request->frames,
                      "Frames counted from 0: A-B, A- (to the end) or A, several joined by commas "
                      "(0,2,5-9)");
  CLI::Option* speed =
      command
          ->add_option("--speed", request->speed,
                       "The viewer's speed key 1..8: a frame every 9-K retraces of 60 Hz "
                       "(default 1: 7.5 frames a second)")
          ->check(CLI::Validator(
              [](const std::string& text) -> std::string {
                if (text == "9") {
                  return "the viewer's key 9 waits no retrace: it plays as fast as it draws, "
                         "at no rate a file can hold; give --fps N for a fast rate";
                }
                if (text.size() != 1 || text[0] < '1' || text[0] > '8') {
                  return "give the viewer's speed key, 1 to 8";
                }
                return {};
              },
              "1..8", "speed key"));
  CLI::Option* fps =
      command
          ->add_option("--fps", request->fps_text,
                       "Frames a second, from 0.01 to 1000 (GIF keeps up to 50, WebP up to 90, "
                       "in browsers)")
          ->check(CLI::Validator(
              [](const std::string& text) -> std::string {
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0' || !(value >= 0.01 && value <= 1000)) {
                  return "give a rate from 0.01 to 1000 frames a second";
                }
                return {};
              },
              "0.01..1000", "frames a second"));
  speed->excludes(fps);
  command->add_flag("--clean", request->options.clean,
                    "Remove the files of an earlier export of the same prefix and format from "
                    "the output folder first (<prefix>_NNNN.<ext>; a sheet's .png and .json)");
  command->add_flag("--opaque", request->options.opaque,
                    "Index 0 shown as its colour, not transparent (png, sheet; pcx has no "
                    "transparency)");
  command->add_option("--max-width", request->options.max_width, "Widest sprite sheet")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  command->add_option("--max-height", request->options.max_height, "Tallest sprite sheet")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  command
      ->add_option("--layout", request->layout,
                   "The sheet JSON's frames: hash (keyed by name, as PixiJS, Phaser and "
                   "Aseprite read them) or array (a list with filenames)")
      ->check(CLI::IsMember({"hash", "array"}, CLI::ignore_case))
      ->capture_default_str();
  command->add_option("-j,--jobs", request->options.jobs, "Threads that encode (0: all cores)")
      ->check(CLI::Range(0, 1024));
  command->callback([request] {
    if (!request->fps_text.empty()) request->fps = std::strtod(request->fps_text.c_str(), nullptr);
    SetExitStatus(RunExport(*request));
  });
}

CommandRegistrar registrar("export", SetUpExport);

}  // namespace

std::string SaveBytes(const std::string& name, const void* data, std::size_t size) {
  qrv::ByteSink sink;
  if (!sink.OpenFile(name.c_str())) {
    return "cannot create " + name + ": " + host::FileErrorText(sink.error());
  }
  sink.Write(data, size);
  if (!sink.Commit()) return "cannot write " + name + ": " + host::FileErrorText(sink.error());
  return {};
}

}  // namespace qrvtool
