// qrvtool pack: frames back into one sprite file, from PNG files (an export's, or edited in a
// paint program), PCX files, sprite sheets and other sprite files.
//
// Every input is read whole before anything is written: when any input fails, each failure
// gets one stderr line and no output is made. Indexed frames keep their indices and palette;
// true-colour frames are mapped together to one palette (or to --palette). The sprite file
// writer gives a frame its own palette where it differs from the first frame's, and saves
// through the library's safe path, so a failed save leaves no file or the old one intact.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formats/input_frames.h"
#include "formats/memory_budget.h"
#include "formats/palette_file.h"
#include "formats/picture.h"
#include "formats/quantise.h"
#include "host/files.h"
#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"
#include "qrvtool/command.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/progress.h"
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
  std::fprintf(stderr, "qrvtool: %s: %s\n", input.c_str(), reason.c_str());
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

// A frame on its way into the file: an indexed one is an Image already. A true-colour one
// waits until every frame of the call is known and its palette can be chosen; meanwhile it
// keeps its size and origin, and its pixels only when its input cannot be read again: the
// input is read once more when the frame is mapped. (600 frames of 320 x 200 held in RGBA
// took 154 MB, four times the indices they become.)
struct Frame {
  std::unique_ptr<Image> image;
  Picture true_colour;
  bool pixels_dropped = false;  // true colour: the input is to be read again
  bool has_origin = false;      // the input said where the origin is
  std::size_t input = 0;        // which input it comes from, and which of its frames it is
  std::size_t index_in_input = 0;
  // Where it first stands in the packed file: a frame that a sprite file lists several times
  // is held once and takes the palette and origin rules of its first place.
  std::size_t position = 0;
};

// The progress line, stepped by the threads that read and map: "qrvtool: out.qrv: 120/600
// inputs read", then "... frames mapped" for true-colour frames. Cleared before any message.
class PackProgress {
 public:
  explicit PackProgress(const std::string& name) : name_(name) {}
  void Start(std::int64_t total, const char* what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = 0;
    total_ = total;
    what_ = what;
  }
  void Step(std::int64_t items = 1) {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ += items;
    line_.Show(name_, done_, total_, what_);
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    line_.Clear();
  }

 private:
  const std::string name_;
  std::mutex mutex_;
  Progress line_;
  std::int64_t done_ = 0, total_ = 0;
  const char* what_ = "";
};

// Standard input is read once; a file can be read again.
bool CanReadAgain(const std::string& input) {
  return input != kStandardStream;
}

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

struct InputResult {
  bool ok = false;
  std::string error;
  std::vector<Frame> frames;         // each frame of the input once
  std::vector<std::uint32_t> order;  // which of them each frame of the input is; empty: in turn
};

// Where the true-colour frames' colours are counted, when a palette is to be chosen for them.
struct SharedCounts {
  qrv::formats::ColourCounts counts;
  std::mutex mutex;
};

// Reads one input and turns its indexed frames into images at once, on the reading thread; a
// true-colour frame has its colours counted into `shared` (when given) and its pixels let go.
// What it decodes is taken from `budget` until it is done.
void ReadOne(const std::string& input, std::int64_t max_pixels, qrv::formats::MemoryBudget& budget,
             SharedCounts* shared, InputResult& result) {
  try {
    qrv::formats::MemoryBudgetShare share(&budget);
    ReadLimits limits;
    limits.max_pixels = max_pixels;
    limits.budget = &share;
    std::vector<Picture> pictures;
    if (input == kStandardStream) {
      // Read whole first: the readers seek, and a sheet's JSON names its image.
      std::vector<std::uint8_t> bytes;
      result.error = ReadStandardInput(bytes, kMaxStdinBytes);
      result.ok =
          result.error.empty() &&
          qrv::formats::ReadInputFrames(input, qrv::ByteSource::Memory(bytes.data(), bytes.size()),
                                        pictures, result.error, limits, &result.order);
    } else {
      result.ok =
          qrv::formats::ReadInputFrames(input, pictures, result.error, limits, &result.order);
    }
    for (std::size_t i = 0; result.ok && i < pictures.size(); ++i) {
      Frame frame;
      frame.has_origin = pictures[i].has_origin;
      frame.index_in_input = i;
      if (pictures[i].indexed) {
        frame.image = MakeImage(pictures[i]);
        if (!frame.image) throw std::bad_alloc();
      } else {
        if (shared) {
          // Counted apart and merged, so the lock is held for the frame's colours only.
          qrv::formats::ColourCounts counts;
          counts.Add({pictures[i].pixels.data(), pictures[i].width, pictures[i].height});
          const std::lock_guard<std::mutex> lock(shared->mutex);
          shared->counts.Merge(counts);
        }
        if (CanReadAgain(input)) {
          pictures[i].pixels = std::vector<std::uint8_t>();
          frame.pixels_dropped = true;
        }
        frame.true_colour = std::move(pictures[i]);
      }
      result.frames.push_back(std::move(frame));
    }
  } catch (const std::bad_alloc&) {
    result.ok = false;
    result.error = "out of memory";
  }
  if (!result.ok) {
    result.frames.clear();
    result.order.clear();
  }
}

void ReadAll(const std::vector<std::string>& inputs, std::int64_t max_pixels, SharedCounts* shared,
             PackProgress& progress, std::vector<InputResult>& results) {
  progress.Start(static_cast<std::int64_t>(inputs.size()), "inputs read");
  const int threads = static_cast<int>(
      std::min<std::size_t>(inputs.size(), static_cast<std::size_t>(qrv::WorkerThreads(0))));
  qrv::formats::MemoryBudget budget(kParallelDecodeBytes);
  {
    qrv::OrderedWork<std::size_t> work(threads, [&](std::size_t& i) {
      ReadOne(inputs[i], max_pixels, budget, shared, results[i]);
      progress.Step();
    });
    for (std::size_t i = 0; i < inputs.size(); ++i) work.Push(std::make_unique<std::size_t>(i));
  }  // every input pushed is read before the workers end
  progress.Clear();
}

// What --like takes from its sprite file: its header as it stands (the writer keeps the
// fields it does not decide: version word, description, reserved words), the extra records,
// and each frame's origin and palette.
struct Reference {
  std::uint8_t header[SpriteHeaderLayout::kSize] = {};
  std::vector<std::uint8_t> extra_records;
  // [0] the header palette, then the frames' own palettes.
  std::vector<qrv::formats::PaletteColours> palettes;
  struct FrameFacts {
    std::int32_t origin_x = 0, origin_y = 0;
    std::size_t palette = 0;  // into `palettes`
  };
  std::vector<FrameFacts> frames;
};

bool ReadReference(const std::string& path, Reference& reference, std::string& error) {
  SpriteFile sprite;
  if (!sprite.Open(path.c_str())) {
    error = OpenFailureReason(sprite.open_failure());
    if (sprite.open_failure() == OpenFailure::kCannotOpen) {
      error += std::string(": ") + host::FileErrorText(sprite.open_error());
    }
    return false;
  }
  std::memcpy(reference.header, sprite.header, sizeof reference.header);
  const std::int32_t records = qrv::LoadS32(sprite.header + SpriteHeaderLayout::kExtraRecordCount);
  if (records > 0 && sprite.extra_records) {
    reference.extra_records.assign(sprite.extra_records,
                                   sprite.extra_records + std::size_t(records) * kExtraRecordBytes);
  }
  qrv::formats::PaletteColours header;
  std::memcpy(header.palette.data(), sprite.header + SpriteHeaderLayout::kPalette, kPaletteBytes);
  header.count = kPaletteEntries;
  reference.palettes.push_back(header);
  for (std::int32_t i = 0; i < sprite.FrameCount(); ++i) {
    const FrameLoad result = sprite.LoadFrame(i);
    if (result != FrameLoad::kLoaded) {
      error = "frame " + std::to_string(i) + ": " + FrameLoadReason(result);
      return false;
    }
    Reference::FrameFacts facts;
    facts.origin_x = sprite.origin_x;
    facts.origin_y = sprite.origin_y;
    if (std::memcmp(sprite.palette, header.palette.data(), kPaletteBytes) != 0) {
      qrv::formats::PaletteColours own;
      std::memcpy(own.palette.data(), sprite.palette, kPaletteBytes);
      own.count = kPaletteEntries;
      facts.palette = reference.palettes.size();
      reference.palettes.push_back(own);
    }
    reference.frames.push_back(facts);
  }
  return true;
}

// The palettes the frames are mapped to: --palette for every frame; else, with --like, the
// palette of the reference's frame at the same position (its header palette past its last
// frame); else none, and the true-colour frames get one chosen for them.
struct Targets {
  std::optional<qrv::formats::PaletteColours> given;
  std::string given_name;
  std::optional<Reference> like;
  std::string like_name;

  const qrv::formats::PaletteColours* For(std::size_t position) const {
    if (given) return &*given;
    if (!like) return nullptr;
    return &like->palettes[position < like->frames.size() ? like->frames[position].palette : 0];
  }
  const std::string& Name() const { return given ? given_name : like_name; }
};

// Maps the indexed frames to their target palettes; one line counts the pixels whose colour
// was not in it.
bool MapIndexed(std::vector<Frame>& frames, const Targets& targets) {
  std::int64_t inexact_pixels = 0;
  std::size_t inexact_frames = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const qrv::formats::PaletteColours* target = targets.For(frames[i].position);
    Image* image = frames[i].image.get();
    if (!target || !image) continue;
    qrv::formats::Palette6 from;
    std::copy(image->palette, image->palette + kPaletteBytes, from.begin());
    std::int64_t inexact = 0;
    std::string error;
    if (!qrv::formats::MapIndexedToPalette(image->pixels, std::size_t(image->PixelBytes()), from,
                                           *target, inexact, error)) {
      Report(targets.Name(), error);
      return false;
    }
    image->SetPalette(target->palette.data());
    inexact_pixels += inexact;
    inexact_frames += inexact > 0 ? 1 : 0;
  }
  if (inexact_pixels > 0) {
    std::fprintf(stderr,
                 "qrvtool: %s: %lld pixels of %zu frame%s had colours not in the palette: each "
                 "took the nearest\n",
                 targets.Name().c_str(), static_cast<long long>(inexact_pixels), inexact_frames,
                 inexact_frames == 1 ? "" : "s");
  }
  return true;
}

// Maps the true-colour frames of one input, at `indices` among the frames, each to its
// target palette (or `chosen`); the input is read again, with the same limits, for the pixels
// it let go.
bool MapInput(
    const std::string& input, const std::vector<std::size_t>& indices, std::vector<Frame>& frames,
    const Targets& targets, const qrv::formats::PaletteColours& chosen, bool dither,
    std::int64_t max_pixels, qrv::formats::MemoryBudget& budget,
    std::vector<std::pair<const qrv::formats::PaletteColours*, qrv::formats::PaletteMapper>>&
        mappers,
    std::string& error) {
  qrv::formats::MemoryBudgetShare share(&budget);
  std::vector<Picture> again;
  if (frames[indices.front()].pixels_dropped) {
    ReadLimits limits;
    limits.max_pixels = max_pixels;
    limits.budget = &share;
    std::vector<std::uint32_t> order;
    if (!qrv::formats::ReadInputFrames(input, again, error, limits, &order)) {
      error = "cannot be read again: " + error;
      return false;
    }
  }
  for (const std::size_t index : indices) {
    Frame& frame = frames[index];
    const Picture* picture = &frame.true_colour;
    if (frame.pixels_dropped) {
      const std::size_t j = frame.index_in_input;
      if (j >= again.size() || again[j].indexed || again[j].width != picture->width ||
          again[j].height != picture->height) {
        error = "changed while it was being packed";
        return false;
      }
      picture = &again[j];
    }
    const qrv::formats::PaletteColours* target = targets.For(frame.position);
    if (!target) target = &chosen;
    auto mapper = std::find_if(mappers.begin(), mappers.end(),
                               [&](const auto& entry) { return entry.first == target; });
    if (mapper == mappers.end()) {
      mapper = mappers.insert(
          mappers.end(), {target, qrv::formats::PaletteMapper(target->palette, target->count)});
    }
    const std::size_t area = std::size_t(picture->width) * std::size_t(picture->height);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[area]);
    mapper->second.Map({picture->pixels.data(), picture->width, picture->height}, dither,
                       pixels.get());
    auto image = std::make_unique<Image>();
    image->AdoptPixels(pixels.release(), static_cast<std::int64_t>(area));
    image->width = picture->width;
    image->height = picture->height;
    image->origin_x = picture->origin_x;
    image->origin_y = picture->origin_y;
    image->SetPalette(target->palette.data());
    frame.image = std::move(image);
    frame.true_colour = Picture();
    if (frame.pixels_dropped) again[frame.index_in_input] = Picture();
  }
  return true;
}

// Maps every true-colour frame to palette indices: those with a target palette to it, the
// others to `chosen`, the palette chosen for them all. The inputs are mapped on all cores, each
// thread with its own mappers. False when it failed; the lines are printed.
bool MapTrueColour(std::vector<Frame>& frames, const std::vector<std::string>& inputs,
                   const Targets& targets, const qrv::formats::PaletteColours& chosen,
                   const PackOptions& options, PackProgress& progress) {
  std::vector<std::vector<std::size_t>> indices(inputs.size());
  std::vector<std::size_t> pending;  // the inputs with frames to map
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].image) continue;
    if (indices[frames[i].input].empty()) pending.push_back(frames[i].input);
    indices[frames[i].input].push_back(i);
  }
  std::vector<std::string> errors(inputs.size());
  qrv::formats::MemoryBudget budget(kParallelDecodeBytes);
  std::size_t total = 0;
  for (const std::size_t input : pending) total += indices[input].size();
  progress.Start(static_cast<std::int64_t>(total), "frames mapped");
  const int threads = static_cast<int>(
      std::min<std::size_t>(pending.size(), static_cast<std::size_t>(qrv::WorkerThreads(0))));
  using Mappers =
      std::vector<std::pair<const qrv::formats::PaletteColours*, qrv::formats::PaletteMapper>>;
  std::vector<Mappers> mappers(static_cast<std::size_t>(std::max(threads, 1)));
  {
    qrv::OrderedWork<std::size_t> work(threads, [&](std::size_t& input, std::size_t worker) {
      try {
        MapInput(inputs[input], indices[input], frames, targets, chosen, options.dither,
                 options.max_pixels, budget, mappers[worker], errors[input]);
      } catch (const std::bad_alloc&) {
        errors[input] = "out of memory while mapping its frames";
      }
      progress.Step(static_cast<std::int64_t>(indices[input].size()));
    });
    for (std::size_t input : pending) work.Push(std::make_unique<std::size_t>(input));
  }  // every input pushed is mapped before the workers end
  progress.Clear();
  bool ok = true;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    if (errors[input].empty()) continue;
    Report(inputs[input], errors[input]);
    ok = false;
  }
  return ok;
}

// Gives every frame whose input carried no origin one: the origin of the reference's frame at
// the same position, else --origin or --anchor. Unless the user chose the rule, one line says
// how many frames took it, for an editor that drops the grAb chunk drops every origin silently.
void PlaceOrigins(std::vector<Frame>& frames, std::size_t frame_count, const Targets& targets,
                  const PackOptions& options) {
  std::size_t anchored = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].has_origin) continue;
    Image& image = *frames[i].image;
    const std::size_t position = frames[i].position;
    if (targets.like && position < targets.like->frames.size()) {
      image.origin_x = targets.like->frames[position].origin_x;
      image.origin_y = targets.like->frames[position].origin_y;
      continue;
    }
    SetAnchoredOrigin(image, options);
    ++anchored;
  }
  if (anchored > 0 && !options.origin_given) {
    std::fprintf(stderr,
                 "qrvtool: %zu of %zu frames carry no origin: placed by --anchor %s (--like, "
                 "--origin or --anchor choose it)\n",
                 anchored, frame_count, options.anchor_text.c_str());
  }
}

// Writes the packed file to standard output: whole, after every frame is known, so that a
// failure leaves nothing half written there either.
int WriteToStandardOutput(Image* const* frames, std::int32_t count,
                          const SpriteFileFields& fields) {
  std::vector<std::uint8_t> bytes;
  qrv::ByteSink memory(&bytes);
  if (!WriteSpriteFile(memory, frames, count, fields)) {
    Report(kStandardStream, "the frames are too large for one sprite file");
    return kExitFailed;
  }
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    Report(kStandardStream,
           std::string("standard output cannot be written: ") + host::FileErrorText(errno));
    return kExitFailed;
  }
  return kExitOk;
}

int RunPack(PackOptions options) {
  // "-" is standard input as an input (once: it is read once) and standard output as -o.
  if (std::count(options.inputs.begin(), options.inputs.end(), kStandardStream) > 1) {
    Report(kStandardStream, "standard input can be given once");
    return kExitUsage;
  }
  const bool to_stdout = options.output == kStandardStream;
  if (to_stdout && isatty(STDOUT_FILENO) == 1) {
    Report(kStandardStream,
           "standard output is a terminal: send the sprite file to a file or a pipe");
    return kExitUsage;
  }
  if (!options.in_order) {
    std::stable_sort(options.inputs.begin(), options.inputs.end(), NaturalLess);
  }
  // A palette or reference that cannot be used fails the call even when no frame needs it.
  Targets targets;
  if (!options.palette_path.empty()) {
    qrv::formats::PaletteColours colours;
    std::string error;
    if (!qrv::formats::ReadPaletteFile(options.palette_path, colours, error)) {
      Report(options.palette_path, error);
      return kExitFailed;
    }
    if (colours.count < 2) {
      Report(options.palette_path,
             "the palette has no colour besides entry 0, which is kept for transparency");
      return kExitFailed;
    }
    if (qrv::formats::GivesUpFirstColour(colours)) {
      std::fprintf(stderr,
                   "qrvtool: %s: its first colour, %d %d %d, becomes transparent index 0: no "
                   "pixel takes it (list a colour you do not use first)\n",
                   options.palette_path.c_str(), colours.first_rgb[0], colours.first_rgb[1],
                   colours.first_rgb[2]);
    }
    targets.given = colours;
    targets.given_name = options.palette_path;
  }
  if (!options.like_path.empty()) {
    targets.like.emplace();
    std::string error;
    if (!ReadReference(options.like_path, *targets.like, error)) {
      Report(options.like_path, error);
      return kExitFailed;
    }
    targets.like_name = options.like_path;
  }

  // The inputs are read on all cores (PNG decoding is most of the work); the frames and the
  // messages keep the inputs' order.
  // Without a palette given, one is chosen from the colours of every true-colour frame,
  // counted as the frames are read.
  std::unique_ptr<SharedCounts> shared;
  if (!targets.given && !targets.like) shared = std::make_unique<SharedCounts>();
  std::vector<InputResult> results(options.inputs.size());
  PackProgress progress(options.output);
  ReadAll(options.inputs, options.max_pixels, shared.get(), progress, results);
  // Each distinct frame once, and the frames of the file as indices into them.
  std::vector<Frame> frames;
  std::vector<std::size_t> sequence;
  bool failed = false;
  constexpr std::size_t kMaxFrames = INT32_MAX / kFrameOffsetEntryBytes;
  for (std::size_t i = 0; i < results.size(); ++i) {
    InputResult& result = results[i];
    if (!result.ok) {
      Report(options.inputs[i], result.error);
      failed = true;
    } else if (!failed) {
      const std::size_t first = frames.size();
      const std::size_t count = result.order.empty() ? result.frames.size() : result.order.size();
      if (sequence.size() + count > kMaxFrames) {
        Report(options.output, "more frames than a sprite file can hold");
        return kExitFailed;
      }
      for (Frame& frame : result.frames) {
        frame.input = i;
        frames.push_back(std::move(frame));
      }
      // An input's frames are numbered in the order of their first entries.
      std::size_t next_new = first;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t index = first + (result.order.empty() ? k : result.order[k]);
        if (index == next_new) {
          frames[index].position = sequence.size();
          ++next_new;
        }
        sequence.push_back(index);
      }
    }
    result = InputResult();
  }
  if (failed) return kExitFailed;
  if (sequence.empty()) {
    Report(options.output, "no frames to pack: the inputs hold none");
    return kExitFailed;
  }

  qrv::formats::PaletteColours chosen;
  chosen.count = 1;
  if (shared) {
    std::string error;
    if (!qrv::formats::ChoosePalette(shared->counts, chosen.palette, chosen.count, error)) {
      Report(options.output, error);
      return kExitFailed;
    }
    shared.reset();
  }
  if (!MapIndexed(frames, targets) ||
      !MapTrueColour(frames, options.inputs, targets, chosen, options, progress)) {
    return kExitFailed;
  }
  PlaceOrigins(frames, sequence.size(), targets, options);
  std::vector<Image*> pointers;
  pointers.reserve(sequence.size());
  for (std::size_t index : sequence) pointers.push_back(frames[index].image.get());

  SpriteFileFields fields;
  if (targets.like) {
    fields.header = targets.like->header;
    // The reference's header palette, so that its frames with palettes of their own keep
    // them; frames all mapped to --palette share that one.
    if (!targets.given) fields.palette = targets.like->header + SpriteHeaderLayout::kPalette;
    fields.extra_records = targets.like->extra_records.data();
    fields.extra_record_count =
        static_cast<std::int32_t>(targets.like->extra_records.size() / kExtraRecordBytes);
  }
  if (to_stdout) {
    return WriteToStandardOutput(pointers.data(), static_cast<std::int32_t>(pointers.size()),
                                 fields);
  }
  // The packed file is the user's edited work, maybe its only copy: like every sprite file it
  // reaches the disk before it takes its name.
  qrv::ByteSink sink;
  if (!sink.OpenFile(options.output.c_str(), qrv::ByteSink::Durability::kPowerCut)) {
    Report(options.output, std::string("cannot be created: ") + host::FileErrorText(sink.error()));
    return kExitFailed;
  }
  if (!WriteSpriteFile(sink, pointers.data(), static_cast<std::int32_t>(pointers.size()), fields)) {
    Report(options.output,
           sink.ok() ? std::string("the frames are too large for one sprite file")
                     : std::string("cannot be written: ") + host::FileErrorText(sink.error()));
    return kExitFailed;  // the sink removes what it wrote
  }
  if (!sink.Commit()) {
    Report(options.output, std::string("cannot be written: ") + host::FileErrorText(sink.error()));
    return kExitFailed;
  }
  return kExitOk;
}

void SetUpPack(CLI::App& app) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* pack = app.add_subcommand(
      "pack", "Pack PNG, PCX, sprite sheet and sprite file frames into one sprite file");
  pack->footer(
      "PNG files give their origin in a grAb chunk, sheets in their JSON, sprite files their "
      "own (their frames are copied as they are); other frames take the origin of --like's "
      "frame at the same position, else --origin or --anchor.\n"
      "Inputs are taken in natural order (walk_2 before walk_10; --in-order keeps the order "
      "given). Indexed frames keep their indices and palette; true-colour frames are mapped "
      "together to one palette of 255 colours (index 0 is transparency, for alpha below 128). "
      "With --palette or --like every frame is mapped to that palette instead, indexed ones "
      "too: a colour takes its entry in it, else the nearest entry (a line counts those "
      "pixels). Nothing is written when any input fails.");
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
                   "palettes (each frame that of the frame at its position), version, "
                   "description, extra records, and the origins of frames that carry none");
  pack->add_flag("--dither", options->dither,
                 "Spread the colour error when mapping true-colour frames (off: sprite art is "
                 "drawn pixel by pixel)");
  pack->add_flag("--in-order", options->in_order, "Keep the inputs in the order given");
  pack->add_option("--max-pixels", options->max_pixels,
                   "Refuse a frame of more pixels than this, before decoding it (default "
                   "178956970, twice Pillow's limit; such a frame takes 683 MiB as RGBA); 0 for "
                   "no limit")
      ->check(CLI::NonNegativeNumber);
  pack->callback([options, origin, anchor]() {
    options->origin_given = origin->count() > 0 || anchor->count() > 0;
    SetExitStatus(RunPack(*options));
  });
}

const CommandRegistrar registrar("pack", SetUpPack);

}  // namespace
}  // namespace qrvtool
