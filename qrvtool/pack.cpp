// qrvtool pack: frames back into one sprite file, from PNG files (an export's, or edited in a
// paint program), PCX files, sprite sheets and other sprite files.
//
// Every input is read whole before anything is written: when any input fails, each failure
// gets one stderr line and no output is made. Indexed frames keep their indices and palette;
// true-colour frames are mapped together to one palette (or to --palette). The sprite file
// writer gives a frame its own palette where it differs from the first frame's, and saves
// through the library's safe path, so a failed save leaves no file or the old one intact.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/input_frames.h"
#include "formats/palette_file.h"
#include "formats/picture.h"
#include "formats/quantise.h"
#include "formats/run_threads.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"
#include "qrvtool/command.h"

namespace qrvtool {
namespace {

using qrv::formats::Picture;

enum class Anchor { kBottomCentre, kCentre, kTopLeft };

struct PackOptions {
  std::string output;
  std::vector<std::string> inputs;
  std::string origin_text;
  std::string anchor_text = "bottom-centre";
  std::string palette_path;
  bool dither = false;
  bool in_order = false;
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

std::string SystemReason(int error) {
  return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

void Report(const std::string& input, const std::string& reason) {
  std::fprintf(stderr, "qrvtool: %s: %s\n", input.c_str(), reason.c_str());
}

void SetAnchoredOrigin(Picture& frame, const PackOptions& options) {
  if (frame.has_origin) return;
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

// A frame on its way into the file: an indexed one is an Image already; a true-colour one
// waits as a Picture until every frame of the call is known and one palette can be chosen.
struct Frame {
  std::unique_ptr<Image> image;
  Picture true_colour;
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

struct InputResult {
  bool ok = false;
  std::string error;
  std::vector<Frame> frames;
};

// Reads one input and turns its indexed frames into images at once, on the reading thread.
void ReadOne(const std::string& input, const PackOptions& options, InputResult& result) {
  try {
    std::vector<Picture> pictures;
    result.ok = qrv::formats::ReadInputFrames(input, pictures, result.error);
    for (std::size_t i = 0; result.ok && i < pictures.size(); ++i) {
      Frame frame;
      SetAnchoredOrigin(pictures[i], options);
      if (pictures[i].indexed) {
        frame.image = MakeImage(pictures[i]);
        if (!frame.image) throw std::bad_alloc();
      } else {
        frame.true_colour = std::move(pictures[i]);
      }
      result.frames.push_back(std::move(frame));
    }
  } catch (const std::bad_alloc&) {
    result.ok = false;
    result.error = "out of memory";
  }
  if (!result.ok) result.frames.clear();
}

void ReadAll(const std::vector<std::string>& inputs, const PackOptions& options,
             std::vector<InputResult>& results) {
  const std::size_t threads =
      std::min<std::size_t>(inputs.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    for (std::size_t i = next++; i < inputs.size(); i = next++) {
      ReadOne(inputs[i], options, results[i]);
    }
  };
  qrv::formats::RunOnThreads(threads, work);
}

// Maps every true-colour frame to palette indices, all with one palette. False when it
// failed; the line is printed.
bool MapTrueColour(std::vector<Frame>& frames, const PackOptions& options) {
  std::vector<qrv::formats::RgbaView> views;
  std::vector<Picture*> targets;
  for (Frame& frame : frames) {
    if (frame.image) continue;
    Picture& picture = frame.true_colour;
    views.push_back({picture.pixels.data(), picture.width, picture.height});
    targets.push_back(&picture);
  }
  if (views.empty()) return true;
  std::vector<std::vector<std::uint8_t>> indices;
  qrv::formats::Palette6 palette{};
  std::string error;
  if (!options.palette_path.empty()) {
    qrv::formats::PaletteColours colours;
    if (!qrv::formats::ReadPaletteFile(options.palette_path, colours, error) ||
        !qrv::formats::MapFramesToPalette(views, colours, options.dither, indices, error)) {
      Report(options.palette_path, error);
      return false;
    }
    palette = colours.palette;
  } else if (!qrv::formats::QuantiseFrames(views, options.dither, palette, indices, error)) {
    Report(options.output, error);
    return false;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    targets[i]->pixels = std::move(indices[i]);
    targets[i]->indexed = true;
    targets[i]->palette = palette;
    targets[i]->palette_entries = kPaletteEntries;
  }
  return true;
}

int RunPack(PackOptions options) {
  if (!options.in_order) {
    std::stable_sort(options.inputs.begin(), options.inputs.end(), NaturalLess);
  }
  if (!options.palette_path.empty()) {
    // A palette that cannot be used fails the call even when no frame needs it.
    qrv::formats::PaletteColours colours;
    std::string error;
    if (!qrv::formats::ReadPaletteFile(options.palette_path, colours, error)) {
      Report(options.palette_path, error);
      return kExitFailed;
    }
  }

  // The inputs are read on all cores (PNG decoding is most of the work); the frames and the
  // messages keep the inputs' order.
  std::vector<InputResult> results(options.inputs.size());
  ReadAll(options.inputs, options, results);
  std::vector<Frame> frames;
  bool failed = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].ok) {
      Report(options.inputs[i], results[i].error);
      failed = true;
    } else if (!failed) {
      for (Frame& frame : results[i].frames) frames.push_back(std::move(frame));
    }
    results[i] = InputResult();
  }
  if (failed) return kExitFailed;
  if (frames.empty()) {
    Report(options.output, "no frames to pack: the inputs hold none");
    return kExitFailed;
  }
  if (frames.size() > static_cast<std::size_t>(INT32_MAX / kFrameOffsetEntryBytes)) {
    Report(options.output, "more frames than a sprite file can hold");
    return kExitFailed;
  }

  if (!MapTrueColour(frames, options)) return kExitFailed;
  std::vector<Image*> pointers;
  pointers.reserve(frames.size());
  for (Frame& frame : frames) {
    if (!frame.image) frame.image = MakeImage(frame.true_colour);
    if (!frame.image) {
      Report(options.output, "out of memory for the frames");
      return kExitFailed;
    }
    pointers.push_back(frame.image.get());
  }

  // The packed file is the user's edited work, maybe its only copy: like every sprite file it
  // reaches the disk before it takes its name.
  errno = 0;
  qrv::ByteSink sink;
  if (!sink.OpenFile(options.output.c_str(), qrv::ByteSink::Durability::kPowerCut)) {
    Report(options.output, "cannot be created" + SystemReason(errno));
    return kExitFailed;
  }
  if (!WriteSpriteFile(sink, pointers.data(), static_cast<std::int32_t>(pointers.size()))) {
    const int write_errno = errno;
    Report(options.output, sink.ok() ? std::string("the frames are too large for one sprite file")
                                     : "cannot be written" + SystemReason(write_errno));
    return kExitFailed;  // the sink removes what it wrote
  }
  errno = 0;
  if (!sink.Commit()) {
    Report(options.output, "cannot be written" + SystemReason(errno));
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
      "own (their frames are copied as they are); other frames take --origin or --anchor.\n"
      "Inputs are taken in natural order (walk_2 before walk_10; --in-order keeps the order "
      "given). Indexed frames keep their indices and palette; true-colour frames are mapped "
      "together to one palette of 255 colours (index 0 is transparency, for alpha below 128), "
      "or to --palette. Nothing is written when any input fails.");
  pack->add_option("-o,--output", options->output, "The sprite file to write")->required();
  pack->add_option("inputs", options->inputs, "PNG, PCX, sheet JSON or sprite files")->required();
  CLI::Option* origin =
      pack->add_option("--origin", options->origin_text,
                       "X,Y: the origin offset of every frame whose file gives none")
          ->check([](const std::string& text) {
            return ParseOrigin(text) ? std::string() : std::string("wants X,Y (two integers)");
          });
  pack->add_option("--anchor", options->anchor_text,
                   "Where the origin of a frame whose file gives none is: bottom-centre "
                   "(default: the feet on the crosshair), centre or top-left")
      ->check([](const std::string& text) {
        return ParseAnchor(text) ? std::string()
                                 : std::string("is one of bottom-centre, centre, top-left");
      })
      ->excludes(origin);
  pack->add_option("--palette", options->palette_path,
                   "Map true-colour frames to this palette: a PNG, PCX or sprite file, a GIMP "
                   ".gpl or a JASC .pal");
  pack->add_flag("--dither", options->dither,
                 "Spread the colour error when mapping true-colour frames (off: sprite art is "
                 "drawn pixel by pixel)");
  pack->add_flag("--in-order", options->in_order, "Keep the inputs in the order given");
  pack->callback([options]() { SetExitStatus(RunPack(*options)); });
}

const CommandRegistrar registrar("pack", SetUpPack);

}  // namespace
}  // namespace qrvtool
