// qrvtool pack: frames back into one sprite file, from PNG files (an export's, or edited in a
// paint program), PCX files, sprite sheets and other sprite files.
//
// In stages: the options are checked and the palette and reference read; the inputs are
// planned (how many frames each gives, so the frame table's size is known); then one pass
// reads the inputs on every core and writes their frames in order as they come, into the
// temporary the save renames into place only at the end. When any input fails, each failure
// gets one stderr line and the temporary goes: no output is made or changed. True-colour
// frames without a palette to map to have their colours counted in that pass; once the
// palette is chosen from every frame's colours, a second pass reads the inputs from the first
// of them again, maps and writes. Last, the lines that say what was not kept as it was.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/input_frames.h"
#include "formats/memory_budget.h"
#include "formats/palette_file.h"
#include "formats/picture.h"
#include "formats/quantise.h"
#include "host/files.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"
#include "qrvtool/command.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/pack_targets.h"
#include "qrvtool/pack_writer.h"
#include "qrvtool/progress.h"
#include "qrvtool/report.h"
#include "threads/ordered_work.h"

using namespace qrv;

namespace qrvtool {
namespace {

using qrv::formats::Picture;
using qrv::formats::ReadLimits;

// What the inputs read at the same time may decode together; an input that needs more is read
// alone. One frame at the pixel limit takes 683 MiB as RGBA.
// Standard input is read whole before it is decoded; no input of ours is larger.
constexpr std::int64_t kMaxStdinBytes = std::int64_t{1} << 31;
constexpr std::int64_t kParallelDecodeBytes = std::int64_t{1} << 30;
// Inputs read ahead of the one being written, for each thread: enough to keep every thread
// busy while the writer takes one, few enough that memory holds a few frames, whatever N.
constexpr std::size_t kInFlightPerThread = 4;
// A thread takes consecutive inputs together up to this many, or this many bytes of them.
constexpr std::size_t kBatchInputs = 4;
constexpr std::int64_t kBatchBytes = 64 << 10;
constexpr std::size_t kMaxFrames = INT32_MAX / kFrameOffsetEntryBytes;
// Frames named in a line about some of them, at most.
constexpr std::size_t kFramesNamed = 8;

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

std::optional<std::pair<std::int32_t, std::int32_t>> ParseOrigin(const std::string& text) {
  long long x = 0, y = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%lld,%lld%c", &x, &y, &rest) != 2) return std::nullopt;
  constexpr long long kMin = -2147483648LL, kMax = 2147483647LL;
  if (x < kMin || x > kMax || y < kMin || y > kMax) return std::nullopt;
  return std::make_pair(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

std::optional<Anchor> ParseAnchor(const std::string& text) {
  if (text == "bottom-centre" || text == "bottom-center") return Anchor::kBottomCentre;
  if (text == "centre" || text == "center") return Anchor::kCentre;
  if (text == "top-left") return Anchor::kTopLeft;
  return std::nullopt;
}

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

void SetAnchoredOrigin(Image& frame, const PackOptions& options) {
  if (const auto origin = ParseOrigin(options.origin_text)) {
    frame.origin_x = origin->first;
    frame.origin_y = origin->second;
    return;
  }
  switch (ParseAnchor(options.anchor_text).value_or(Anchor::kBottomCentre)) {
    case Anchor::kBottomCentre:
      frame.origin_x = -(frame.width / 2);
      frame.origin_y = -frame.height;
      break;
    case Anchor::kCentre:
      frame.origin_x = -(frame.width / 2);
      frame.origin_y = -(frame.height / 2);
      break;
    case Anchor::kTopLeft:
      frame.origin_x = 0;
      frame.origin_y = 0;
      break;
  }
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

int Threads(const PackOptions& options, std::size_t items) {
  return static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(items, static_cast<std::size_t>(qrv::WorkerThreads(options.jobs)))));
}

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

ReadLimits LimitsOf(const PackOptions& options) {
  ReadLimits limits;
  limits.max_pixels = options.max_pixels;
  return limits;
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

// --- Stage 3: reading and writing --------------------------------------------------------

// A frame read, on its way into the file. A true-colour frame waiting for the palette chosen
// for all of them has no image yet: its input is read again in the second pass.
struct ReadFrame {
  std::unique_ptr<Image> image;
  bool true_colour = false;
  bool has_origin = false;  // the input said where the origin is
  bool other_origin = false;
  std::int32_t other_origin_x = 0, other_origin_y = 0;
  std::size_t position = 0;   // its first place in the file
  std::size_t reference = 0;  // the --like frame it is matched to
  qrv::formats::MapCounts map;
};

struct InputResult {
  std::size_t input = 0;
  bool ok = false;
  std::string error;
  std::vector<ReadFrame> frames;     // each frame of the input once
  std::vector<std::uint32_t> order;  // which of them each entry is; empty: in turn
  std::size_t waiting = 0;           // true-colour frames without a palette yet
};

// What a thread keeps across the inputs it reads: a mapper for each palette it maps to (each
// remembers the colours it has seen), and the colours counted.
struct WorkerState {
  std::vector<std::pair<const qrv::formats::PaletteColours*, qrv::formats::PaletteMapper>> mappers;
  qrv::formats::ColourCounts counts;

  qrv::formats::PaletteMapper& MapperFor(const qrv::formats::PaletteColours* target) {
    auto found = std::find_if(mappers.begin(), mappers.end(),
                              [&](const auto& entry) { return entry.first == target; });
    if (found == mappers.end()) {
      found = mappers.insert(mappers.end(),
                             {target, qrv::formats::PaletteMapper(target->palette, target->count)});
    }
    return found->second;
  }
};

// The frame's pixels, palette and origin as an Image; the picture is emptied. Null when there
// is no memory for it.
std::unique_ptr<Image> MakeImage(Picture& picture) {
  auto image = std::make_unique<Image>();
  image->Assign(picture.pixels.data(), picture.width, picture.height, picture.palette.data());
  if (std::int64_t{image->width} * image->height != std::int64_t{picture.width} * picture.height) {
    return nullptr;
  }
  image->origin_x = picture.origin_x;
  image->origin_y = picture.origin_y;
  picture = Picture();
  return image;
}

// True colour mapped to `target`: an image of its indices with the target's palette.
std::unique_ptr<Image> MapTrueColour(const Picture& picture,
                                     const qrv::formats::PaletteColours& target, bool dither,
                                     qrv::formats::PaletteMapper& mapper,
                                     qrv::formats::MapCounts& counts) {
  const std::size_t area = std::size_t(picture.width) * std::size_t(picture.height);
  std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[area]);
  counts = mapper.Map({picture.pixels.data(), picture.width, picture.height}, dither, pixels.get());
  auto image = std::make_unique<Image>();
  image->AdoptPixels(pixels.release(), static_cast<std::int64_t>(area));
  image->width = picture.width;
  image->height = picture.height;
  image->origin_x = picture.origin_x;
  image->origin_y = picture.origin_y;
  image->SetPalette(target.palette.data());
  return image;
}

// One call's reading and writing, both passes.
class Packer {
 public:
  Packer(const PackOptions& options, const Targets& targets, const Plan& plan,
         StreamingSpriteWriter& writer, PackProgress& progress)
      : options_(options),
        targets_(targets),
        plan_(plan),
        writer_(writer),
        progress_(progress),
        budget_(kParallelDecodeBytes) {}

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

void Packer::Read(InputResult& result, Pass pass, WorkerState& state) {
  const std::string& input = options_.inputs[result.input];
  const InputPlan& planned = plan_.inputs[result.input];
  if (planned.failed) {
    result.error = plan_.ErrorOf(result.input);
    return;
  }
  try {
    qrv::formats::MemoryBudgetShare share(&budget_);
    ReadLimits limits = LimitsOf(options_);
    limits.budget = &share;
    std::vector<Picture> pictures;
    const bool ok =
        input == kStandardStream
            ? qrv::formats::ReadInputFrames(
                  input,
                  qrv::ByteSource::Memory(plan_.standard_input.data(), plan_.standard_input.size()),
                  pictures, result.error, limits, &result.order)
            : qrv::formats::ReadInputFrames(input, pictures, result.error, limits, &result.order);
    if (!ok) return;
    const std::size_t entries = result.order.empty() ? pictures.size() : result.order.size();
    if (entries != planned.frames) {
      result.error = pass == Pass::kFirst ? "changed while it was being read"
                                          : "cannot be read again: it changed while being packed";
      return;
    }
    // Each frame's first place: frames are numbered in the order of their first entries.
    std::vector<std::size_t> first_entry(pictures.size(), 0);
    for (std::size_t k = 0, next = 0; k < entries && next < pictures.size(); ++k) {
      if ((result.order.empty() ? k : result.order[k]) == next) first_entry[next++] = k;
    }
    result.frames.resize(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      Picture& picture = pictures[i];
      ReadFrame& frame = result.frames[i];
      frame.has_origin = picture.has_origin;
      frame.other_origin = picture.other_origin;
      frame.other_origin_x = picture.other_origin_x;
      frame.other_origin_y = picture.other_origin_y;
      frame.position = planned.first + first_entry[i];
      frame.reference = plan_.ReferenceOf(result.input, frame.position);
      frame.true_colour = !picture.indexed;
      const qrv::formats::PaletteColours* target = targets_.For(frame.reference);
      if (picture.indexed) {
        frame.map.made_transparent = picture.made_transparent;
        frame.map.made_opaque = picture.made_opaque;
        frame.image = MakeImage(picture);
        if (!frame.image) throw std::bad_alloc();
        if (target) {
          Image& image = *frame.image;
          qrv::formats::Palette6 from;
          std::copy(image.palette, image.palette + kPaletteBytes, from.begin());
          std::string error;
          qrv::formats::MapIndexedToPalette(image.pixels, std::size_t(image.PixelBytes()), from,
                                            *target, frame.map.inexact, error);
          image.SetPalette(target->palette.data());
        }
        continue;
      }
      if (!target && pass == Pass::kChosen) {
        target = &*chosen_;
        ++result.waiting;
      }
      if (target) {
        frame.image =
            MapTrueColour(picture, *target, options_.dither, state.MapperFor(target), frame.map);
      } else {
        state.counts.Add({picture.pixels.data(), picture.width, picture.height});
        ++result.waiting;
      }
      picture = Picture();
    }
    result.ok = true;
  } catch (const std::bad_alloc&) {
    result.error =
        pass == Pass::kFirst ? "out of memory" : "out of memory while mapping its frames";
  }
  if (!result.ok) {
    result.frames.clear();
    result.order.clear();
  }
}

void Packer::Write(const std::string& input, ReadFrame& frame, bool first_time) {
  Image& image = *frame.image;
  if (first_time) {
    if (frame.other_origin && frame.has_origin) {
      said_.other_origins.push_back(
          {input, "its grAb chunk puts the origin at (" + std::to_string(image.origin_x) + ", " +
                      std::to_string(image.origin_y) + "), its oFFs chunk at (" +
                      std::to_string(frame.other_origin_x) + ", " +
                      std::to_string(frame.other_origin_y) + "): grAb's is taken"});
    }
    if (!frame.has_origin) {
      if (const Reference::FrameFacts* like = targets_.LikeFrame(frame.reference)) {
        image.origin_x = like->origin_x;
        image.origin_y = like->origin_y;
      } else {
        SetAnchoredOrigin(image, options_);
        ++said_.anchored;
      }
    }
    if (const Reference::FrameFacts* like = targets_.LikeFrame(frame.reference);
        like && (like->width != image.width || like->height != image.height)) {
      if (said_.size_differs.size() < 3) {
        said_.size_differs.push_back(
            "frame " + std::to_string(frame.position) + " is " + std::to_string(image.width) +
            " x " + std::to_string(image.height) + ", its frame " +
            std::to_string(frame.reference) + " " + std::to_string(like->width) + " x " +
            std::to_string(like->height));
      }
      ++said_.size_differs_frames;
    }
    said_.inexact_pixels += frame.map.inexact;
    said_.inexact_frames += frame.map.inexact > 0 ? 1 : 0;
    said_.made_transparent += frame.map.made_transparent;
    said_.made_opaque += frame.map.made_opaque;
    said_.partial_frames += frame.map.made_transparent + frame.map.made_opaque > 0 ? 1 : 0;
    if (frame.true_colour && chosen_ && !targets_.For(frame.reference)) {
      ++said_.true_colour_chosen;
    }
  }
  if (!writer_.has_header_palette()) {
    // The indexed frames' palette stays the header palette, wherever the first of them is.
    if (first_indexed_palette_) {
      writer_.SetHeaderPalette(first_indexed_palette_->data());
      said_.header_frame = first_indexed_position_;
    } else {
      writer_.SetHeaderPalette(image.palette);
      said_.header_is_chosen = frame.true_colour && chosen_.has_value();
      if (!frame.true_colour) said_.header_frame = frame.position;
    }
  }
  if (!writer_.Add(image)) {
    failed_ = true;
    Report(options_.output, "the frames are too large for one sprite file");
    return;
  }
  if (writer_.last_has_own_palette() && frame.true_colour && chosen_ &&
      !targets_.For(frame.reference)) {
    const std::size_t place = static_cast<std::size_t>(writer_.written() - 1);
    if (said_.own_palette.size() < kFramesNamed) said_.own_palette.push_back(place);
    ++said_.own_palette_frames;
  }
}

void Packer::Take(InputResult& result, Pass pass) {
  const std::string& input = options_.inputs[result.input];
  if (!result.ok) {
    Report(input, result.error);
    failed_ = true;
    return;
  }
  if (pass == Pass::kFirst) {
    progress_.Step();
    waiting_ += result.waiting;
    for (const ReadFrame& frame : result.frames) {
      if (frame.true_colour || first_indexed_palette_) continue;
      first_indexed_palette_.emplace();
      std::copy(frame.image->palette, frame.image->palette + kPaletteBytes,
                first_indexed_palette_->begin());
      first_indexed_position_ = frame.position;
      break;
    }
    if (result.waiting > 0 && writing_) {
      writing_ = false;
      resume_ = result.input;
    }
    // Once a frame waits for the palette, nothing more is written in this pass: the file keeps
    // the frames' order, and the second pass writes from that frame's input on.
    if (!writing_) return;
  } else {
    progress_.Step(static_cast<std::int64_t>(result.waiting));
  }
  if (failed_) return;
  std::vector<bool> written(result.frames.size(), false);
  const std::size_t entries = result.order.empty() ? result.frames.size() : result.order.size();
  for (std::size_t k = 0; k < entries && !failed_; ++k) {
    const std::size_t index = result.order.empty() ? k : result.order[k];
    Write(input, result.frames[index], !written[index]);
    written[index] = true;
  }
}

bool Packer::RunPass(std::size_t first, Pass pass) {
  const std::size_t count = options_.inputs.size() - first;
  const int threads = Threads(options_, count);
  if (states_.size() < static_cast<std::size_t>(threads)) states_.resize(std::size_t(threads));
  {
    // Small inputs go to a thread a few at a time, so that handing them out costs little
    // beside reading them.
    using Batch = std::vector<InputResult>;
    qrv::OrderedWork<Batch> work(threads, [&](Batch& batch, std::size_t worker) {
      for (InputResult& result : batch) Read(result, pass, states_[worker]);
    });
    // Only a few batches ahead of the writer: the memory holds the frames in flight, whatever
    // the number of inputs.
    const std::size_t limit = kInFlightPerThread * work.threads();
    std::size_t in_flight = 0;  // inputs pushed and not taken
    auto take = [&](std::unique_ptr<Batch> batch) {
      for (InputResult& result : *batch) Take(result, pass);
      in_flight -= batch->size();
    };
    for (std::size_t i = first; i < options_.inputs.size();) {
      auto batch = std::make_unique<Batch>();
      std::int64_t bytes = 0;
      do {
        batch->emplace_back().input = i;
        bytes += plan_.inputs[i].bytes;
        ++i;
      } while (i < options_.inputs.size() && batch->size() < kBatchInputs &&
               bytes + plan_.inputs[i].bytes <= kBatchBytes);
      in_flight += batch->size();
      work.Push(std::move(batch));
      while (std::unique_ptr<Batch> done = work.PopOldestIfDone()) take(std::move(done));
      while (in_flight >= limit) take(work.PopOldest());
    }
    while (std::unique_ptr<Batch> done = work.PopOldest()) take(std::move(done));
  }
  progress_.Clear();
  return !failed_;
}

bool Packer::Run() {
  progress_.Start(static_cast<std::int64_t>(options_.inputs.size()), "inputs read");
  if (!RunPass(0, Pass::kFirst)) return false;
  if (!resume_) return true;
  // Every true-colour frame is counted: the palette for them all. The counts merged give the
  // same palette however the frames were shared out among the threads.
  qrv::formats::ColourCounts all;
  try {
    for (WorkerState& state : states_) {
      all.Merge(state.counts);
      state.counts = qrv::formats::ColourCounts();
    }
  } catch (const std::bad_alloc&) {
    Report(options_.output, "out of memory while counting colours");
    return false;
  }
  chosen_.emplace();
  chosen_->count = 1;
  std::string error;
  if (!qrv::formats::ChoosePalette(all, chosen_->palette, chosen_->count, error)) {
    Report(options_.output, error);
    return false;
  }
  all = qrv::formats::ColourCounts();
  progress_.Start(static_cast<std::int64_t>(waiting_), "frames mapped");
  return RunPass(*resume_, Pass::kChosen);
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
