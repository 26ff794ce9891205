// qrvtool pack: frames back into one sprite file, from PNG files (an export's, or edited in a
// paint program), PCX files, sprite sheets and other sprite files.
//
// In stages: the options are checked and the palette and reference read; the inputs are
// planned (how many frames each gives, so the frame table's size is known); then one pass
// (qrvtool/pack_pass.h) reads the inputs on every core and writes their frames in order as
// they come, into the temporary the save renames into place only at the end. When any input
// fails, each failure gets one stderr line and the temporary goes: no output is made or
// changed. True-colour frames without a palette to map to have their colours counted in that
// pass; once the palette is chosen from every frame's colours, a second pass reads the inputs
// from the first of them again, maps and writes. Last, the lines that say what was not kept
// as it was.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/input_frames.h"
#include "formats/palette_file.h"
#include "host/files.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"
#include "qrvtool/command.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/pack_pass.h"
#include "qrvtool/pack_targets.h"
#include "qrvtool/pack_writer.h"
#include "qrvtool/report.h"

using namespace qrv;

namespace qrvtool {
namespace {

using qrv::formats::Picture;
using qrv::formats::ReadLimits;

// Standard input is read whole before it is decoded; no input of ours is larger.
constexpr std::int64_t kMaxStdinBytes = std::int64_t{1} << 31;
constexpr std::size_t kMaxFrames = INT32_MAX / kFrameOffsetEntryBytes;

// Names in the order people count: runs of digits compare by their value, so walk_2 comes
// before walk_10; everything else compares byte by byte. Equal values with more leading
// zeros come later, so no two different names compare equal.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  int zeros_tie = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ai = i, bj = j;
      while (ai < a.size() && a[ai] == '0') ++ai;
      while (bj < b.size() && b[bj] == '0') ++bj;
      std::size_t ae = ai, be = bj;
      while (ae < a.size() && digit(a[ae])) ++ae;
      while (be < b.size() && digit(b[be])) ++be;
      if (ae - ai != be - bj) return ae - ai < be - bj;
      const int order = a.compare(ai, ae - ai, b, bj, be - bj);
      if (order != 0) return order < 0;
      if (zeros_tie == 0 && (ai - i) != (bj - j)) zeros_tie = (ai - i) < (bj - j) ? -1 : 1;
      i = ae;
      j = be;
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    }
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  return zeros_tie < 0;
}

void Report(const std::string& input, const std::string& reason) {
  Say(input, reason);
}

// "frames 0, 3, 7" of up to kFramesNamed frames, "..." after them.
std::string FrameList(const std::vector<std::size_t>& frames, std::size_t total) {
  std::string text = total == 1 ? "frame" : "frames";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    text += (i == 0 ? " " : ", ") + std::to_string(frames[i]);
  }
  if (total > frames.size()) text += ", ...";
  return text;
}

// --- Stage 1: the options, the palette and the reference ------------------------------------

int CheckOptions(PackOptions& options) {
  // "-" is standard input as an input (once: it is read once) and standard output as -o.
  if (std::count(options.inputs.begin(), options.inputs.end(), kStandardStream) > 1) {
    Report(kStandardStream, "standard input can be given once");
    return kExitUsage;
  }
  if (options.output == kStandardStream && isatty(STDOUT_FILENO) == 1) {
    Report(kStandardStream,
           "standard output is a terminal: send the sprite file to a file or a pipe");
    return kExitUsage;
  }
  if (!options.in_order) {
    std::stable_sort(options.inputs.begin(), options.inputs.end(), NaturalLess);
  }
  return kExitOk;
}

// A palette or reference that cannot be used fails the call even when no frame needs it.
bool ReadTargets(const PackOptions& options, Targets& targets) {
  if (!options.palette_path.empty()) {
    qrv::formats::PaletteColours colours;
    std::string error;
    if (!qrv::formats::ReadPaletteFile(options.palette_path, colours, error)) {
      Report(options.palette_path, error);
      return false;
    }
    if (colours.count < 2) {
      Report(options.palette_path,
             "the palette has no colour besides entry 0, which is kept for transparency");
      return false;
    }
    if (qrv::formats::GivesUpFirstColour(colours)) {
      Report(options.palette_path,
             "its first colour, " + std::to_string(colours.first_rgb[0]) + " " +
                 std::to_string(colours.first_rgb[1]) + " " + std::to_string(colours.first_rgb[2]) +
                 ", becomes transparent index 0: no pixel takes it (list a colour you do not "
                 "use first)");
    }
    targets.given = colours;
    targets.given_name = options.palette_path;
  }
  if (!options.like_path.empty()) {
    targets.like.emplace();
    std::string error;
    if (!ReadReference(options.like_path, *targets.like, error)) {
      Report(options.like_path, error);
      return false;
    }
    targets.like_name = options.like_path;
  }
  return true;
}

// --- Stage 2: the plan -------------------------------------------------------------------

// Runs `work(i)` for every i below `count` on `threads` threads, each taking the next i.
template <typename Work>
void ForEachIndex(std::size_t count, int threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> helpers;
  try {
    for (int t = 1; t < threads; ++t) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // Fewer threads: the ones started do the work.
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

// How many frames each input gives, where each begins, and how --like matches them. False
// when the file could not hold them (the line is printed).
bool MakePlan(const PackOptions& options, const Targets& targets, Plan& plan) {
  const std::vector<std::string>& inputs = options.inputs;
  plan.inputs.resize(inputs.size());
  std::mutex errors_mutex;
  ForEachIndex(inputs.size(), Threads(options, inputs.size() / 64 + 1), [&](std::size_t i) {
    InputPlan& input = plan.inputs[i];
    std::string error;
    try {
      if (inputs[i] == kStandardStream) {
        error = ReadStandardInput(plan.standard_input, kMaxStdinBytes);
        if (error.empty()) {
          qrv::formats::CountInputFrames(
              inputs[i],
              qrv::ByteSource::Memory(plan.standard_input.data(), plan.standard_input.size()),
              input.frames, error, LimitsOf(options));
        }
      } else {
        qrv::formats::CountInputFrames(inputs[i], input.frames, error, LimitsOf(options),
                                       &input.bytes);
      }
    } catch (const std::bad_alloc&) {
      error = "out of memory";
    }
    if (error.empty()) return;
    input.frames = 0;
    input.failed = true;
    const std::lock_guard<std::mutex> lock(errors_mutex);
    plan.errors.emplace_back(i, std::move(error));
  });
  std::sort(plan.errors.begin(), plan.errors.end());
  bool numbered = targets.like.has_value();
  std::vector<std::int64_t> numbers;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    InputPlan& input = plan.inputs[i];
    input.first = plan.frame_count;
    plan.frame_count += input.frames;
    if (plan.frame_count > kMaxFrames) {
      Report(options.output, "more frames than a sprite file can hold");
      return false;
    }
    if (!numbered) continue;
    if (inputs[i] != kStandardStream) input.number = FrameNumberOf(inputs[i]).value_or(-1);
    numbered = input.number >= 0 && (input.frames == 1 || input.failed);
    numbers.push_back(input.number);
  }
  std::sort(numbers.begin(), numbers.end());
  plan.by_number = numbered && std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
  return true;
}

// Where the file goes: the temporary beside the output, renamed into place by Commit, or
// memory for standard output, written out whole by Commit, so that a failure leaves nothing
// half written there either. Without Commit, nothing of it is left.
class Output {
 public:
  explicit Output(const std::string& name) : name_(name) {}

  // The packed file is the user's edited work, maybe its only copy: like every sprite file it
  // reaches the disk before it takes its name.
  bool Open() {
    if (name_ == kStandardStream) {
      sink_ = std::make_unique<qrv::ByteSink>(&bytes_);
      return true;
    }
    sink_ = std::make_unique<qrv::ByteSink>();
    if (!sink_->OpenFile(name_.c_str(), qrv::ByteSink::Durability::kPowerCut)) {
      Report(name_, std::string("cannot be created: ") + host::FileErrorText(sink_->error()));
      return false;
    }
    return true;
  }
  qrv::ByteSink& sink() { return *sink_; }

  bool Commit() {
    if (name_ != kStandardStream) {
      if (sink_->Commit()) return true;
      Report(name_, std::string("cannot be written: ") + host::FileErrorText(sink_->error()));
      return false;
    }
    errno = 0;
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), stdout) != bytes_.size() ||
        std::fflush(stdout) != 0) {
      Report(name_,
             std::string("standard output cannot be written: ") + host::FileErrorText(errno));
      return false;
    }
    return true;
  }

 private:
  const std::string name_;
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<qrv::ByteSink> sink_;
};

SpriteFileFields FieldsOf(const Targets& targets) {
  SpriteFileFields fields;
  if (targets.like) {
    fields.header = targets.like->header;
    fields.extra_records = targets.like->extra_records.data();
    fields.extra_record_count =
        static_cast<std::int32_t>(targets.like->extra_records.size() / kExtraRecordBytes);
  }
  return fields;
}

// --- Stage 4: what was not kept as it was --------------------------------------------------

std::string Plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// The origins first: where they came from when the inputs gave none, and how --like matched.
void ReportOrigins(const PackOptions& options, const Targets& targets, const Plan& plan,
                   const Packer::Said& said) {
  const std::size_t frames = plan.frame_count;
  // Unless the user chose the rule, one line says how many frames took it, for an editor that
  // drops the origin chunks drops every origin silently.
  if (said.anchored > 0 && !options.origin_given) {
    Progress::ClearShown();
    std::fprintf(stderr,
                 "qrvtool: %zu of %zu frames carry no origin: placed by --anchor %s (--like, "
                 "--origin or --anchor choose it)\n",
                 said.anchored, frames, options.anchor_text.c_str());
  }
  for (const auto& [input, text] : said.other_origins) Report(input, text);
  if (!targets.like) return;
  const std::size_t reference = targets.like->frames.size();
  const char* rule =
      plan.by_number ? "the frame of the number in its name" : "the frame at its position";
  if (reference != frames) {
    Report(targets.like_name, "it holds " + Plural(reference, "frame") + ", the inputs " +
                                  std::to_string(frames) + ": each frame takes the origin and " +
                                  "palette of " + rule + " in it");
  }
  if (said.size_differs_frames > 0) {
    std::string text = Plural(said.size_differs_frames, "frame") +
                       (said.size_differs_frames == 1 ? " differs" : " differ") +
                       " in size from the frame of it matched to (" + rule + "): ";
    for (std::size_t i = 0; i < said.size_differs.size(); ++i) {
      text += (i == 0 ? "" : "; ") + said.size_differs[i];
    }
    if (said.size_differs_frames > said.size_differs.size()) text += "; ...";
    Report(targets.like_name, text);
  }
}

// Then the colours: the pixels whose colour or transparency changed, and the palettes chosen.
void ReportColours(const PackOptions& options, const Targets& targets, const Packer::Said& said) {
  if (said.inexact_pixels > 0) {
    Report(targets.any() ? targets.Name() : options.output,
           std::to_string(said.inexact_pixels) + " pixels of " +
               Plural(said.inexact_frames, "frame") + " had colours not in the palette" +
               (targets.any() ? "" : " chosen for them") + ": each took the nearest");
  }
  if (said.partial_frames > 0) {
    Report(options.output,
           std::to_string(said.made_transparent + said.made_opaque) + " pixels of " +
               Plural(said.partial_frames, "frame") + " were partly transparent: " +
               std::to_string(said.made_transparent) + " became transparent (alpha below 128), " +
               std::to_string(said.made_opaque) + " opaque");
  }
  if (said.true_colour_chosen > 0) {
    std::string text = Plural(said.true_colour_chosen, "true-colour frame") +
                       (said.true_colour_chosen == 1 ? " was" : " were") +
                       " mapped to a palette chosen for them, ";
    if (said.header_is_chosen) {
      text += "now the header palette";
    } else {
      text += "stored as a palette of their own beside the header palette (frame " +
              std::to_string(said.header_frame.value_or(0)) +
              "'s): " + FrameList(said.own_palette, said.own_palette_frames);
    }
    Report(options.output, text + " (--like or --palette map them to a sprite file's)");
  }
}

int RunPack(PackOptions options) {
  if (const int status = CheckOptions(options); status != kExitOk) return status;
  Targets targets;
  if (!ReadTargets(options, targets)) return kExitFailed;
  Plan plan;
  if (!MakePlan(options, targets, plan)) return kExitFailed;
  // Opened once every input has been looked at, so a save onto one of them is refused here.
  Output output(options.output);
  if (!output.Open()) return kExitFailed;
  const SpriteFileFields fields = FieldsOf(targets);
  StreamingSpriteWriter writer(output.sink(), static_cast<std::int32_t>(plan.frame_count), fields);
  if (targets.given) {
    writer.SetHeaderPalette(targets.given->palette.data());  // every frame is mapped to it
  } else if (targets.like) {
    // The reference's header palette, so that its frames with palettes of their own keep them.
    writer.SetHeaderPalette(targets.like->header + SpriteHeaderLayout::kPalette);
  }
  PackProgress progress(options.output);
  Packer packer(options, targets, plan, writer, progress);
  if (!packer.Run()) return kExitFailed;  // the output is abandoned
  if (plan.frame_count == 0) {
    Report(options.output, "no frames to pack: the inputs hold none");
    return kExitFailed;
  }
  if (!writer.Finish()) {
    Report(options.output, output.sink().ok() ? std::string("the frames are too large for one "
                                                            "sprite file")
                                              : std::string("cannot be written: ") +
                                                    host::FileErrorText(output.sink().error()));
    return kExitFailed;
  }
  if (!output.Commit()) return kExitFailed;
  ReportOrigins(options, targets, plan, packer.said());
  ReportColours(options, targets, packer.said());
  return kExitOk;
}

void SetUpPack(CLI::App& app) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* pack = app.add_subcommand(
      "pack", "Pack PNG, PCX, sprite sheet and sprite file frames into one sprite file");
  pack->footer(
      "PNG files give their origin in a grAb chunk (else an oFFs chunk in pixels), sheets in "
      "their JSON, sprite files their own (their frames are copied as they are); other frames "
      "take the origin of --like's frame of the number in their file's name (walk_0004.png: "
      "its frame 4; by position when the names carry none), else --origin or --anchor.\n"
      "Inputs are taken in natural order (walk_2 before walk_10; --in-order keeps the order "
      "given). Indexed frames keep their indices and palette; true-colour frames are mapped "
      "together to one palette of 255 colours (index 0 is transparency, for alpha below 128). "
      "With --palette or --like every frame is mapped to that palette instead, indexed ones "
      "too: a colour takes its entry in it, else the nearest entry. One line counts the pixels "
      "whose colour no entry holds, whatever the mapping, one the partly transparent pixels. "
      "Nothing is written when any input fails.");
  pack->add_option("-o,--output", options->output,
                   "The sprite file to write (- for standard output)")
      ->required();
  pack->add_option("inputs", options->inputs,
                   "PNG, PCX, sheet JSON or sprite files (- for one from standard input)")
      ->required();
  CLI::Option* origin =
      pack->add_option("--origin", options->origin_text,
                       "X,Y: the origin offset of every frame whose file gives none")
          ->check([](const std::string& text) {
            return ParseOrigin(text) ? std::string() : std::string("wants X,Y (two integers)");
          });
  CLI::Option* anchor =
      pack->add_option("--anchor", options->anchor_text,
                       "Where the origin of a frame whose file gives none is: bottom-centre "
                       "(default: the feet on the crosshair), centre or top-left")
          ->check([](const std::string& text) {
            return ParseAnchor(text) ? std::string()
                                     : std::string("is one of bottom-centre, centre, top-left");
          })
          ->excludes(origin);
  pack->add_option("--palette", options->palette_path,
                   "Map every frame to this palette: a PNG, PCX or sprite file (its entry 0 is "
                   "transparency), a GIMP .gpl or a JASC .pal (its first colour becomes "
                   "transparent index 0 and is given up, the next ones are 1, 2, ...)");
  pack->add_option("--like", options->like_path,
                   "A sprite file to match, such as the one the frames were exported from: its "
                   "palettes (each frame that of its frame of the same number, or position), "
                   "version, description, extra records, and the origins of frames that carry "
                   "none");
  pack->add_flag("--dither", options->dither,
                 "Spread the colour error when mapping true-colour frames (off: sprite art is "
                 "drawn pixel by pixel)");
  pack->add_flag("--in-order", options->in_order, "Keep the inputs in the order given");
  pack->add_option("-j,--jobs", options->jobs,
                   "Threads that read and map (0, the default: one a core); the file is the same "
                   "whatever their number")
      ->check(CLI::Range(0, 1024));
  pack->add_option("--max-pixels", options->max_pixels,
                   "Refuse a frame of more pixels than this, before decoding it (default "
                   "178956970, twice Pillow's limit; such a frame takes 683 MiB as RGBA); 0 for "
                   "no limit")
      ->check(CLI::NonNegativeNumber);
  pack->callback([options, origin, anchor]() {
    options->origin_given = origin->count() > 0 || anchor->count() > 0;
    SetExitStatus(RunPack(std::move(*options)));  // the call's only run
  });
}

const CommandRegistrar registrar("pack", SetUpPack);

}  // namespace
}  // namespace qrvtool
