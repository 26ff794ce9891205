// qrvtool pack's reading and writing (Packer): the inputs read on every core, a few ahead of the
// one being written, and their frames written in order as they come; with what the stages
// before and after it share: the options, the plan of the inputs and the progress line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/memory_budget.h"
#include "formats/palette_file.h"
#include "formats/picture.h"
#include "image/image.h"
#include "qrvtool/pack_targets.h"
#include "qrvtool/pack_writer.h"
#include "qrvtool/progress.h"

namespace qrvtool {

// Frames named in a line about some of them, at most.
inline constexpr std::size_t kFramesNamed = 8;

enum class Anchor { kBottomCentre, kCentre, kTopLeft };

struct PackOptions {
  std::string output;
  std::vector<std::string> inputs;
  std::string origin_text;
  std::string anchor_text = "bottom-centre";
  std::string palette_path;
  std::string like_path;
  bool origin_given = false;  // --origin or --anchor on the command line
  bool dither = false;
  bool in_order = false;
  int jobs = 0;
  std::int64_t max_pixels = qrv::formats::kDefaultMaxPixels;
};

std::optional<std::pair<std::int32_t, std::int32_t>> ParseOrigin(const std::string& text);
std::optional<Anchor> ParseAnchor(const std::string& text);

// The threads for `items` inputs, and the limits every read of an input has.
int Threads(const PackOptions& options, std::size_t items);
qrv::formats::ReadLimits LimitsOf(const PackOptions& options);

// What the plan keeps of every input: a few numbers, whatever the number of inputs.
struct InputPlan {
  std::int64_t bytes = 0;    // its size
  std::size_t frames = 0;    // the entries it gives the file
  std::size_t first = 0;     // the place of its first one
  std::int64_t number = -1;  // the frame number its name carries, with --like
  bool failed = false;       // planning found why it fails: Plan::ErrorOf says
};

struct Plan {
  std::vector<InputPlan> inputs;
  std::vector<std::pair<std::size_t, std::string>> errors;  // by input, of the failed ones
  const std::string& ErrorOf(std::size_t input) const {
    return std::lower_bound(errors.begin(), errors.end(), std::make_pair(input, std::string()))
        ->second;
  }
  std::vector<std::uint8_t> standard_input;  // read whole, once
  std::size_t frame_count = 0;
  // --like matches each frame to the reference frame of the number in its input's name;
  // otherwise to the frame at its position.
  bool by_number = false;
  std::size_t ReferenceOf(std::size_t input, std::size_t position) const {
    return by_number ? static_cast<std::size_t>(inputs[input].number) : position;
  }
};

// The progress line, stepped by the thread that writes: "qrvtool: out.qrv: 120/600 inputs
// read", then "... frames mapped" for true-colour frames mapped to a palette chosen for them.
class PackProgress {
 public:
  explicit PackProgress(const std::string& name) : name_(name) {}
  void Start(std::int64_t total, const char* what) {
    done_ = 0;
    total_ = total;
    what_ = what;
  }
  void Step(std::int64_t items = 1) {
    done_ += items;
    line_.Show(name_, done_, total_, what_);
  }
  void Clear() { line_.Clear(); }

 private:
  const std::string name_;
  Progress line_;
  std::int64_t done_ = 0, total_ = 0;
  const char* what_ = "";
};

struct ReadFrame;
struct InputResult;
struct WorkerState;

// One call's reading and writing, both passes.
class Packer {
 public:
  Packer(const PackOptions& options, const Targets& targets, const Plan& plan,
         StreamingSpriteWriter& writer, PackProgress& progress);
  ~Packer();

  // Reads every input, writing frames while they need no chosen palette; then, when some
  // do, chooses it and reads the inputs again from the first of them. False when anything
  // failed (the lines are printed).
  bool Run();

  // --- What the report stage says ---
  struct Said {
    std::int64_t inexact_pixels = 0;
    std::size_t inexact_frames = 0;
    std::int64_t made_transparent = 0, made_opaque = 0;
    std::size_t partial_frames = 0;
    std::size_t anchored = 0;
    std::size_t true_colour_chosen = 0;  // frames mapped to the chosen palette
    bool header_is_chosen = false;
    std::optional<std::size_t> header_frame;  // the indexed frame whose palette is the header's
    // The first of those frames that store the chosen palette as a palette of their own.
    std::vector<std::size_t> own_palette;
    std::size_t own_palette_frames = 0;
    // Lines about inputs whose origins disagree: the input and the text.
    std::vector<std::pair<std::string, std::string>> other_origins;
    std::vector<std::string> size_differs;  // the first frames whose size is not the reference's
    std::size_t size_differs_frames = 0;
  };
  const Said& said() const { return said_; }

 private:
  enum class Pass { kFirst, kChosen };

  void Read(InputResult& result, Pass pass, WorkerState& state);
  // Takes the next input's result in order: writes it, or notes what it needs.
  void Take(InputResult& result, Pass pass);
  void Write(const std::string& input, ReadFrame& frame, bool first_time);
  bool RunPass(std::size_t first, Pass pass);

  const PackOptions& options_;
  const Targets& targets_;
  const Plan& plan_;
  StreamingSpriteWriter& writer_;
  PackProgress& progress_;
  qrv::formats::MemoryBudget budget_;
  std::vector<WorkerState> states_;

  bool failed_ = false;
  bool writing_ = true;
  std::optional<std::size_t> resume_;  // the first input whose frames wait for the palette
  std::optional<qrv::formats::Palette6> first_indexed_palette_;
  std::size_t first_indexed_position_ = 0;
  std::size_t waiting_ = 0;  // frames the first pass left for the chosen palette
  std::optional<qrv::formats::PaletteColours> chosen_;
  Said said_;
};

}  // namespace qrvtool
