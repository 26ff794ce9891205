#include "qrvtool/pack_pass.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "formats/input_frames.h"
#include "formats/quantise.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/report.h"
#include "threads/ordered_work.h"

using namespace qrv;

namespace qrvtool {
namespace {

using qrv::formats::Picture;
using qrv::formats::ReadLimits;

// What the inputs read at the same time may decode together; an input that needs more is read
// alone. One frame at the pixel limit takes 683 MiB as RGBA.
constexpr std::int64_t kParallelDecodeBytes = std::int64_t{1} << 30;
// Inputs read ahead of the one being written, for each thread: enough to keep every thread
// busy while the writer takes one, few enough that memory holds a few frames, whatever N.
constexpr std::size_t kInFlightPerThread = 4;
// A thread takes consecutive inputs together up to this many, or this many bytes of them.
constexpr std::size_t kBatchInputs = 4;
constexpr std::int64_t kBatchBytes = 64 << 10;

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

}  // namespace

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

int Threads(const PackOptions& options, std::size_t items) {
  return static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(items, static_cast<std::size_t>(qrv::WorkerThreads(options.jobs)))));
}

ReadLimits LimitsOf(const PackOptions& options) {
  ReadLimits limits;
  limits.max_pixels = options.max_pixels;
  return limits;
}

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

Packer::Packer(const PackOptions& options, const Targets& targets, const Plan& plan,
               StreamingSpriteWriter& writer, PackProgress& progress)
    : options_(options),
      targets_(targets),
      plan_(plan),
      writer_(writer),
      progress_(progress),
      budget_(kParallelDecodeBytes) {}

Packer::~Packer() = default;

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

}  // namespace qrvtool
