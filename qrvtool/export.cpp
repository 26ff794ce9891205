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
#include "qrvtool/export_animation.h"
#include "qrvtool/export_frames.h"
#include "qrvtool/export_sheet.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/progress.h"
#include "qrvtool/report.h"
#include "threads/ordered_work.h"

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
  // grAb holds the negated origin, oFFs the origin itself (GIMP keeps it as the layer's
  // offset). -2^31 has no negation in 32 bits, and PNG's signed numbers stop at -(2^31 - 1).
  auto nearest = [&](std::int32_t origin, const char* axis) {
    if (origin != INT32_MIN) return origin;
    job.inexact = std::string("origin ") + axis +
                  " -2147483648 cannot be negated in 32 bits: grAb holds 2147483647 and oFFs "
                  "-2147483647";
    return -INT32_MAX;
  };
  const std::int32_t x = nearest(job.origin_x, "x"), y = nearest(job.origin_y, "y");
  png.grab = qrv::formats::GrabOffset{-x, -y};
  png.offset = qrv::formats::PageOffset{x, y};
  std::vector<std::uint8_t>& bytes = job.encoded;
  if (!qrv::formats::EncodeIndexedPng(job.pixels.data(), job.width, job.height, job.palette, png,
                                      &bytes)) {
    job.failure = "cannot be encoded as PNG (" + std::to_string(job.width) + "x" +
                  std::to_string(job.height) + ")";
    return;
  }
  job.failure = SaveBytes(job.name, bytes.data(), bytes.size());
}

// PNG and PCX: one file a frame. 0 when every frame asked for was written, else 2.
int ExportFrames(const std::string& input, SpriteFile& sprite, const ExportOptions& options,
                 const std::string& prefix, std::int32_t first, std::int32_t last,
                 Progress& progress) {
  const char* ext = options.format == ExportFormat::kPcx ? "pcx" : "png";
  Reporter report(input);
  // No more threads than frames, and no more than frames of their size keep busy.
  const std::int64_t frame_pixels = LargestFramePixels(sprite, options, first, last);
  const int threads = static_cast<int>(
      std::min<std::int64_t>(ExportThreads(options, frame_pixels), std::int64_t{last} - first + 1));
  // A few frames a thread in flight bound the memory, whatever the frame count.
  const std::size_t window = FramesInFlight(options, threads, frame_pixels);
  std::vector<std::unique_ptr<FrameJob>> spare;  // finished jobs, their buffers kept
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
      if (!message->empty()) report.Frame(job->index, *message);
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
  return report.status();
}

std::string DefaultPrefix(const std::string& input) {
  std::string stem = std::filesystem::path(input).filename().stem().string();
  if (stem.empty() || stem == "." || stem == ".." || input == kStandardStream) stem = "frames";
  return stem;
}

// The options as given, with the ones that only some formats use, to say when one does nothing.
struct ExportRequest {
  std::vector<std::string> inputs;
  ExportOptions options;
  std::string format = "png";
  std::string layout = "hash";
  std::string frames;
  int speed = 0;
  double fps = 0;
  std::string fps_text;  // as given, for messages
  CLI::Option* frames_option = nullptr;
  CLI::Option* prefix_option = nullptr;
  struct FormatOption {
    CLI::Option* option;
    std::vector<ExportFormat> formats;  // the formats it does something for
    const char* what;                   // what it is for, in the line that says it is not used
  };
  std::vector<FormatOption> format_options;
};

enum class RangeParse { kOk, kBad, kReversed };

// Parses one item of --frames: "A-B", "A-" (to the end) or "A" (one frame); indices from 0.
RangeParse ParseFrameRange(const std::string& text, std::int32_t* first, std::int32_t* last) {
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
    if (!number(text, first)) return RangeParse::kBad;
    *last = *first;
    return RangeParse::kOk;
  }
  if (!number(text.substr(0, dash), first)) return RangeParse::kBad;
  const std::string tail = text.substr(dash + 1);
  if (tail.empty()) {
    *last = -1;
    return RangeParse::kOk;
  }
  if (!number(tail, last)) return RangeParse::kBad;
  return *last >= *first ? RangeParse::kOk : RangeParse::kReversed;
}

// Parses --frames: items "A-B", "A-" (to the end) or "A", joined by commas: the chosen frames
// are those of any item, each once, in the file's order. Sets the spans and their hull; else
// says what is wrong and returns false.
bool ParseFrameList(const std::string& text, ExportOptions* options) {
  const std::string option = "--frames " + (text.empty() ? std::string("''") : text);
  if (text.empty()) {
    Say(option, "no frames given; leave --frames out to export every frame");
    return false;
  }
  std::vector<FrameSpan> spans;
  for (std::size_t at = 0;;) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    FrameSpan span;
    switch (ParseFrameRange(item, &span.first, &span.last)) {
      case RangeParse::kOk:
        break;
      case RangeParse::kReversed:
        Say(option, "the range " + item + " is reversed; give " + std::to_string(span.last) + "-" +
                        std::to_string(span.first));
        return false;
      case RangeParse::kBad:
        Say(option, "give items A-B, A- or A, counted from 0, joined by commas (0,2,5-9)");
        return false;
    }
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

// --- Stage 1: the request checked, the options settled -----------------------------------

const char* FormatName(ExportFormat format) {
  switch (format) {
    case ExportFormat::kPng:
      return "png";
    case ExportFormat::kSheet:
      return "sheet";
    case ExportFormat::kGif:
      return "gif";
    case ExportFormat::kWebp:
      return "webp";
    case ExportFormat::kPcx:
      return "pcx";
  }
  return "?";
}

// A prefix names files inside the output folder, and files that show in a listing.
bool CheckPrefix(const ExportRequest& request) {
  const std::string& prefix = request.options.prefix;
  if (request.prefix_option->count() == 0) return true;
  const std::string option = "--prefix " + (prefix.empty() ? std::string("''") : prefix);
  if (prefix.empty()) {
    Say(option, "no prefix given; leave --prefix out for the input's name");
  } else if (prefix.find('/') != std::string::npos || prefix.find("..") != std::string::npos) {
    Say(option, "a prefix names files inside the output folder; it may hold neither '/' nor '..'");
  } else if (prefix.front() == '.') {
    Say(option,
        "names that begin with '.' are hidden files; begin the prefix with another "
        "character");
  } else {
    return true;
  }
  return false;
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
  Say(rate, std::string("some ") + (gif ? "GIF" : "WebP") + " frames last " +
                (gif ? "under 2 hundredths of a second" : "10 ms or less") +
                ", which browsers show for 0.1 s, so the animation plays slower there; " +
                (gif ? "50" : "90") + " frames a second is the fastest rate they keep");
}

// An option given that the chosen format does not use gets a line; the export goes on.
void NoteUnusedOptions(const ExportRequest& request) {
  const ExportFormat format = request.options.format;
  for (const ExportRequest::FormatOption& used : request.format_options) {
    if (used.option->count() == 0) continue;
    if (std::find(used.formats.begin(), used.formats.end(), format) != used.formats.end()) {
      continue;
    }
    Say(used.option->get_name(), std::string("does nothing for --format ") + FormatName(format) +
                                     "; it is for " + used.what);
  }
}

// The options of the request checked and settled; false (after a line) for a usage error.
bool CheckRequest(ExportRequest& request) {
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
  options.sheet_layout = request.layout == "array"      ? qrv::formats::SheetLayout::kArray
                         : request.layout == "aseprite" ? qrv::formats::SheetLayout::kAseprite
                                                        : qrv::formats::SheetLayout::kHash;
  if (request.frames_option->count() > 0 && !ParseFrameList(request.frames, &options)) {
    return false;
  }
  if (options.opaque &&
      (options.format == ExportFormat::kGif || options.format == ExportFormat::kWebp)) {
    Say("--opaque", "a " + request.format +
                        " animation keeps index 0 transparent, since its frames stand at their "
                        "origins on a clear canvas; --opaque is for png and sheet");
    return false;
  }
  if (!CheckPrefix(request)) return false;
  if (std::count(request.inputs.begin(), request.inputs.end(), kStandardStream) > 1) {
    Say(kStandardStream, "standard input can be given once");
    return false;
  }
  if (options.output_dir == kStandardStream) {
    Say("-o -",
        "export writes files into a folder, which standard output cannot hold; name a folder "
        "(./- for one called -)");
    return false;
  }
  if (request.speed != 0) {
    options.retraces_per_frame = 9 - request.speed;
    options.frame_seconds = options.retraces_per_frame / 60.0;
  } else if (request.fps > 0) {
    options.retraces_per_frame = 0;
    options.frame_seconds = 1.0 / request.fps;
  }
  NoteUnusedOptions(request);
  WarnOfClampedDelays(options, request);
  return true;
}

// --- Stage 2: the output folder made ----------------------------------------------------

bool MakeOutputFolder(const ExportOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(options.output_dir, error);
  if (error || !std::filesystem::is_directory(options.output_dir)) {
    Say(options.output_dir,
        "cannot make the output folder" +
            (error ? ": " + error.message() : std::string(": a file of that name is there")));
    return false;
  }
  return true;
}

// --- Stage 3: the names planned --------------------------------------------------------

// Every input gets a prefix of its own, so no file of one input replaces one of another: a
// second input with the same name (or the same --prefix) gets "-2", and so on.
std::vector<std::string> PlanPrefixes(const ExportRequest& request) {
  const ExportOptions& options = request.options;
  std::vector<std::string> prefixes;
  for (const std::string& input : request.inputs) {
    const std::string wanted = options.prefix.empty() ? DefaultPrefix(input) : options.prefix;
    std::string prefix = wanted;
    for (int n = 2; std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end(); ++n) {
      prefix = wanted + "-" + std::to_string(n);
    }
    if (prefix != wanted) {
      Say(input, "written as " + ExportNames(options.format, prefix) + ", since " +
                     ExportNames(options.format, wanted) + " is another input's");
    }
    prefixes.push_back(prefix);
  }
  return prefixes;
}

// --- Stage 4: each input written -------------------------------------------------------

// Opens an input (standard input read whole into `bytes`, since the reader seeks). Empty when
// open, else why not.
std::string OpenInput(const std::string& input, SpriteFile& sprite,
                      std::vector<std::uint8_t>& bytes) {
  sprite.SetOpenLoadsFrame(false);  // every format loads the frames it writes itself
  std::int64_t size = 0;
  if (input != kStandardStream) return OpenSprite(input, sprite, &size);
  std::string reason = ReadStandardInput(bytes, std::int64_t{1} << 31);
  if (reason.empty()) reason = OpenSpriteBytes(bytes, sprite, &size);
  return reason;
}

// The frames of the file that --frames chose, cut to the file: false when none is left. Each
// item of --frames that begins past the last frame gets a line (a failure); the others are
// written. All the frames of a file without frames are no files at all, as with the
// converter: in every format a line says so, and it is no failure.
bool ChooseFrames(const SpriteFile& sprite, const ExportOptions& options, Reporter& report,
                  ExportOptions* range) {
  const std::int32_t count = sprite.FrameCount();
  if (count == 0 && options.first == 0 && options.last < 0) {
    report.Note("no frames, nothing written");
    return false;
  }
  bool any_inside = false;
  for (const FrameSpan& span : options.spans) {
    if (span.first < count) {
      any_inside = true;
      continue;
    }
    const std::string asked = std::to_string(span.first) + "-" +
                              (span.last < 0 ? std::string() : std::to_string(span.last));
    report.File(count == 0 ? "no frames (frames " + asked + " asked for)"
                           : "frames " + asked + " asked for, but the file has " +
                                 std::to_string(count) + " (0-" + std::to_string(count - 1) + ")");
  }
  if (!options.spans.empty() && !any_inside) return false;
  *range = options;
  range->last = options.last < 0 ? count - 1 : std::min(options.last, count - 1);
  range->first = options.first;
  // The first frame chosen that the file holds.
  while (range->first <= range->last && !FrameChosen(options, range->first)) ++range->first;
  return range->first <= range->last;
}

int ExportOne(const std::string& input, const std::string& prefix, const ExportOptions& options,
              Progress& progress) {
  Reporter report(input);
  SpriteFile sprite;
  std::vector<std::uint8_t> bytes;  // standard input's, read whole: the reader seeks
  if (const std::string reason = OpenInput(input, sprite, bytes); !reason.empty()) {
    report.File(reason);
    return report.status();
  }
  ExportOptions range;
  if (!ChooseFrames(sprite, options, report, &range)) return report.status();
  int written = kExitOk;
  switch (options.format) {
    case ExportFormat::kPng:
    case ExportFormat::kPcx:
      written = ExportFrames(input, sprite, range, prefix, range.first, range.last, progress);
      break;
    case ExportFormat::kGif:
    case ExportFormat::kWebp:
      progress.Clear();
      written = ExportAnimation(input, sprite, range, prefix);
      break;
    case ExportFormat::kSheet:
      progress.Clear();
      written = ExportSheet(input, sprite, range, prefix);
      break;
  }
  return std::max(report.status(), written);
}

// One input into the folder: an earlier export's files of its names removed first with
// --clean, else counted once this one is written, so that none is mistaken for a new one; an
// export of another format whose names this one would take is left alone, and the input not
// written.
int ExportInput(const std::string& input, const std::string& prefix, const ExportOptions& options,
                Progress& progress) {
  Reporter report(input);
  if (const std::string other = OtherExportThere(options, prefix, input); !other.empty()) {
    report.File(options.output_dir + " holds " + other + ", whose names this " +
                FormatName(options.format) +
                " export would take: nothing written (give another -o or --prefix, or remove "
                "those files)");
    return report.status();
  }
  std::vector<EarlierFile> earlier = EarlierExport(options, prefix);
  if (options.clean) {
    for (const EarlierFile& file : earlier) {
      // An input of this export (this one, or one read before or after it) is never removed,
      // whatever its name.
      if (host::IsReadByThisRun(host::IdentityOf(file.path.c_str()))) {
        report.Note("--clean: keeps " + file.path + ", an input of this export");
        continue;
      }
      std::error_code error;
      if (!std::filesystem::remove(file.path, error) && error) {
        report.File("--clean: cannot remove " + file.path + ": " + error.message());
      }
    }
    earlier.clear();
  }
  int written = kExitOk;
  // Out of memory for one input (its frames, a sheet, an animation's frames in flight): a line
  // naming it, and the next input is tried, as after any other failure.
  try {
    written = ExportOne(input, prefix, options, progress);
  } catch (const std::bad_alloc&) {
    report.File("out of memory: the export of it into " + options.output_dir + " stopped");
  }
  if (const std::size_t stayed = StillThere(earlier); stayed > 0) {
    report.Note(std::to_string(stayed) + " file" + (stayed == 1 ? "" : "s") + " of an earlier " +
                FormatName(options.format) + " export of " + prefix + "_NNNN stay" +
                (stayed == 1 ? "s" : "") + " beside the new ones in " + options.output_dir +
                " (--clean removes them first)");
  }
  return std::max(report.status(), written);
}

int RunExport(ExportRequest& request) {
  if (!CheckRequest(request)) return kExitUsage;
  if (!MakeOutputFolder(request.options)) return kExitFailed;
  const std::vector<std::string> prefixes = PlanPrefixes(request);
  // Every input is one --clean never removes, also the ones exported later.
  for (const std::string& input : request.inputs) {
    if (input != "-") host::ProtectInput(host::IdentityOf(input.c_str()));
  }
  int status = kExitOk;
  Progress progress;
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    status =
        std::max(status, ExportInput(request.inputs[i], prefixes[i], request.options, progress));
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
  request->prefix_option =
      command->add_option("--prefix", request->options.prefix,
                          "Output names <prefix>_NNNN.<ext>, <prefix>.gif, <prefix>.webp "
                          "(default: the input's name without folder and extension; frames "
                          "for -)");
  request->frames_option =
      command->add_option("--frames", request->frames,
                          "Frames counted from 0: A-B, A- (to the end) or A, several joined by "
                          "commas (0,2,5-9)");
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
  CLI::Option* clean =
      command->add_flag("--clean", request->options.clean,
                        "Remove the files of an earlier export of the same prefix and format "
                        "from the output folder first (<prefix>_NNNN.<ext>; a sheet's .png and "
                        ".json)");
  CLI::Option* opaque =
      command->add_flag("--opaque", request->options.opaque,
                        "Index 0 shown as its colour, not transparent (png, sheet; pcx has no "
                        "transparency)");
  CLI::Option* max_width =
      command->add_option("--max-width", request->options.max_width, "Widest sprite sheet")
          ->check(CLI::Range(1, 1 << 20))
          ->capture_default_str();
  CLI::Option* max_height =
      command->add_option("--max-height", request->options.max_height, "Tallest sprite sheet")
          ->check(CLI::Range(1, 1 << 20))
          ->capture_default_str();
  CLI::Option* layout =
      command
          ->add_option("--layout", request->layout,
                       "The sheet JSON's frames: hash (keyed by name: PixiJS, Phaser, "
                       "melonJS), array (a list with filenames: Phaser, melonJS) or aseprite "
                       "(Aseprite's JSON, each frame on the animation's canvas centred on the "
                       "point: Excalibur, kaplay, Phaser's load.aseprite)")
          ->check(CLI::IsMember({"hash", "array", "aseprite"}, CLI::ignore_case))
          ->capture_default_str();
  command
      ->add_option("-j,--jobs", request->options.jobs,
                   "Threads that encode (0: as many as frames of their size keep busy, at most "
                   "one a core)")
      ->check(CLI::Range(0, 1024));
  const std::vector<ExportFormat> sheet = {ExportFormat::kSheet};
  const std::vector<ExportFormat> timed = {ExportFormat::kGif, ExportFormat::kWebp,
                                           ExportFormat::kSheet};
  request->format_options = {
      {max_width, sheet, "sheets"},
      {max_height, sheet, "sheets"},
      {layout, sheet, "sheets"},
      {speed, timed, "animations and the frame durations of sheets"},
      {fps, timed, "animations and the frame durations of sheets"},
      {opaque,
       {ExportFormat::kPng, ExportFormat::kSheet},
       "png and sheet (pcx has no transparency)"},
      {clean,
       {ExportFormat::kPng, ExportFormat::kSheet, ExportFormat::kPcx},
       "the files of a frame each and sheets (an animation's one file is replaced whole)"},
  };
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
