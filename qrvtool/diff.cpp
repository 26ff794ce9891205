// qrvtool diff: what differs between two sprite files, field by field and frame by frame: the
// header's fields, the header palette's entries, and for each frame its size, origin, palette
// and how many pixels differ (with the box that holds them); frames added or removed at the
// end. Exit 0 when the files hold the same, 1 when they differ, 2 on trouble, as diff(1) does.
// One frame of each file is held at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/sprite_file.h"
#include "qrvtool/command.h"
#include "qrvtool/frame_source.h"
#include "qrvtool/report.h"
#include "qrvtool/sprite_text.h"

using namespace qrv;

namespace qrvtool {
namespace {

using Json = nlohmann::ordered_json;

// Shares its value with kExitUsage. RunDiff lets kExitFailed win over it, so 1 from a finished
// comparison means that every frame pair could be judged.
constexpr int kExitDiffer = 1;  // diff(1)'s status for files that differ

struct DiffRequest {
  std::string a, b;
  bool json = false;
};

// One side: the file and, for standard input, its bytes (the reader seeks).
struct Side {
  std::string path;
  SpriteFile sprite;
  std::vector<std::uint8_t> bytes;
};

// Returns an empty string when the side is open, else the reason it is not. Opening loads no
// frame, because RunDiff loads each one itself through LoadFrameFacts.
std::string Open(Side& side) {
  side.sprite.SetOpenLoadsFrame(false);
  std::int64_t size = 0;
  if (side.path != kStandardStream) return OpenSprite(side.path, side.sprite, &size);
  // The shift is done in 64 bits because 2^31 does not fit in a 32-bit int.
  std::string reason = ReadStandardInput(side.bytes, std::int64_t{1} << 31);
  if (reason.empty()) reason = OpenSpriteBytes(side.bytes, side.sprite, &size);
  return reason;
}

// Where the pixels of two frames of one size differ: how many, and the box that holds them.
struct PixelDifference {
  std::int64_t count = 0;
  // The defaults describe an empty box (right < left), so the box means something only when count
  // is above 0.
  std::int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive
};

// Both buffers must hold width * height bytes, one a pixel, with no padding between rows. The box
// starts inside out (left = width, right = -1), so the first differing pixel sets all four sides.
// Differences at (3,1) and (5,4) give count 2, x 3-5, y 1-4.
PixelDifference ComparePixels(const std::uint8_t* a, const std::uint8_t* b, std::int32_t width,
                              std::int32_t height) {
  PixelDifference d;
  d.left = width;
  d.top = height;
  for (std::int32_t y = 0; y < height; ++y) {
    // Widened before multiplying, since the offset of a late row in a large frame can exceed 32
    // bits.
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    // Equal rows are skipped whole, so only rows known to differ are walked pixel by pixel.
    if (std::memcmp(a + row, b + row, static_cast<std::size_t>(width)) == 0) continue;
    for (std::int32_t x = 0; x < width; ++x) {
      if (a[row + x] == b[row + x]) continue;
      ++d.count;
      d.left = std::min(d.left, x);
      d.right = std::max(d.right, x);
      d.top = std::min(d.top, y);
      d.bottom = std::max(d.bottom, y);
    }
  }
  return d;
}

// The differences found, said as lines on stdout as they are found, or gathered into one JSON
// document at the end.
class Differences {
 public:
  Differences(bool json, std::string a, std::string b)
      : json_(json), a_(std::move(a)), b_(std::move(b)) {}

  bool any() const { return any_; }
  bool trouble() const { return trouble_; }

  // Line is called in JSON mode too, because it is what records that the files differ. The
  // push_back turns a key not yet in document_ from null into an array.
  void Header(const std::string& field, const std::string& a, const std::string& b) {
    Line(field + ": " + a + " -> " + b);
    if (json_) document_["header"].push_back({{"field", field}, {"a", a}, {"b", b}});
  }
  // The absent side is null in the JSON, which keeps a missing field apart from one whose text is
  // empty.
  void HeaderOnOneSide(const std::string& field, const std::string& value, bool in_a) {
    Line(field + ": " + (in_a ? value + " -> (none)" : "(none) -> " + value));
    if (json_) {
      document_["header"].push_back({{"field", field},
                                     {"a", in_a ? Json(value) : Json()},
                                     {"b", in_a ? Json() : Json(value)}});
    }
  }
  // Takes the two whole palettes, not the entries: entry 2 is bytes 6, 7 and 8 of each.
  void PaletteEntry(int index, const std::uint8_t* a, const std::uint8_t* b) {
    Line("palette " + std::to_string(index) + ": " + PaletteEntryText(a, index) + " -> " +
         PaletteEntryText(b, index));
    if (json_) {
      document_["palette"].push_back({{"index", index},
                                      {"a", {a[3 * index], a[3 * index + 1], a[3 * index + 2]}},
                                      {"b", {b[3 * index], b[3 * index + 1], b[3 * index + 2]}}});
    }
  }
  // Compares one frame pair. sa and sb must still hold the frame that a and b were taken from,
  // since the pixels are read from the sprites and not from the facts.
  void Frame(std::int32_t index, const FrameFacts& a, const FrameFacts& b, const SpriteFile& sa,
             const SpriteFile& sb) {
    // Starts with the index alone; each difference below adds a key, and the size check at the end
    // relies on that.
    Json frame = {{"frame", index}};
    const std::string head = "frame " + std::to_string(index) + ": ";
    if (!a.refused.empty() || !b.refused.empty()) {
      if (a.refused == b.refused) {
        // Neither can be read: whether they differ is not known, which is trouble.
        Say(a_ + " and " + b_, head + "cannot be compared: refused in both (" + a.refused + ")");
        trouble_ = true;
      } else {
        // A frame refused on one side only, or for different reasons, counts as a difference and
        // not as trouble.
        Line(head + (a.refused.empty() ? "read" : "refused (" + a.refused + ")") + " -> " +
             (b.refused.empty() ? "read" : "refused (" + b.refused + ")"));
      }
      frame["refused"] = {{"a", a.refused.empty() ? Json() : Json(a.refused)},
                          {"b", b.refused.empty() ? Json() : Json(b.refused)}};
      Add(std::move(frame));
      // A refused frame has no contents to compare, so the checks below are left out.
      return;
    }
    if (a.width != b.width || a.height != b.height) {
      Line(head + "size " + Size(a) + " -> " + Size(b));
      frame["size"] = {{"a", {a.width, a.height}}, {"b", {b.width, b.height}}};
    }
    if (a.origin_x != b.origin_x || a.origin_y != b.origin_y) {
      Line(head + "origin " + Origin(a) + " -> " + Origin(b));
      frame["origin"] = {{"a", {a.origin_x, a.origin_y}}, {"b", {b.origin_x, b.origin_y}}};
    }
    if (a.own_palette != b.own_palette) {
      Line(head + "palette " + PaletteKind(a) + " -> " + PaletteKind(b));
      frame["palette"] = {{"a", PaletteKind(a)}, {"b", PaletteKind(b)}};
    }
    // Compared whichever palette each side uses: a frame may move from the header's palette to its
    // own without a colour changing, and the reverse.
    std::vector<int> entries;
    for (int i = 0; i < kPaletteEntries; ++i) {
      if (std::memcmp(a.palette + 3 * i, b.palette + 3 * i, 3) != 0) entries.push_back(i);
    }
    if (!entries.empty()) {
      std::string shown;
      // The text names at most eight entries and then an ellipsis; the JSON gets the full list.
      for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
        shown += (i ? ", " : "") + std::to_string(entries[i]);
      }
      if (entries.size() > 8) shown += ", ...";
      Line(head + std::to_string(entries.size()) + " palette entr" +
           (entries.size() == 1 ? "y differs" : "ies differ") + " (" + shown + ")");
      frame["palette_entries"] = entries;
    }
    if (a.cut_short != b.cut_short) {
      Line(head + (a.cut_short ? "cut short" : "whole") + " -> " +
           (b.cut_short ? "cut short" : "whole"));
      frame["cut_short"] = {{"a", a.cut_short}, {"b", b.cut_short}};
    }
    // Pixels are walked only when the hashes differ. Frames of unequal size are left out, because
    // their row offsets would not line up.
    if (a.width == b.width && a.height == b.height && a.pixel_hash != b.pixel_hash) {
      const PixelDifference d = ComparePixels(sa.pixels, sb.pixels, a.width, a.height);
      if (d.count > 0) {
        Line(head + std::to_string(d.count) + " pixel" + (d.count == 1 ? " differs" : "s differ") +
             ", within x " + std::to_string(d.left) + "-" + std::to_string(d.right) + ", y " +
             std::to_string(d.top) + "-" + std::to_string(d.bottom));
        // The box's sides are inclusive, hence the + 1: x 3-5 is a width of 3.
        frame["pixels"] = {{"differ", d.count},
                           {"box",
                            {{"x", d.left},
                             {"y", d.top},
                             {"width", d.right - d.left + 1},
                             {"height", d.bottom - d.top + 1}}}};
      }
    }
    // A size of 1 means only the index is there, so an unchanged frame stays out of the document.
    if (frame.size() > 1) Add(std::move(frame));
  }
  // Both ends are inclusive, and first > last means no frames. RunDiff calls it once in each
  // direction: with 5 frames against 8, the added range is 5-7 and the removed range 8-4, which is
  // empty.
  void FramesAtTheEnd(std::int32_t first, std::int32_t last, bool added) {
    if (first > last) return;
    Line((first == last ? "frame " + std::to_string(first)
                        : "frames " + std::to_string(first) + "-" + std::to_string(last)) +
         (added ? ": added" : ": removed"));
    if (json_) {
      for (std::int32_t i = first; i <= last; ++i)
        document_[added ? "added" : "removed"].push_back(i);
    }
  }

  // Call it once, after the last comparison. "same" is false on trouble as well, since frames that
  // could not be read are not known to match.
  void PrintJson(const std::string& a, const std::string& b) {
    Json out = {{"a", a}, {"b", b}, {"same", !any_ && !trouble_}};
    for (const char* key : {"header", "palette", "frames", "added", "removed"}) {
      // Looked up with contains first, because operator[] would insert a null; a reader thus finds
      // an array under each key, empty when nothing was found.
      out[key] = document_.contains(key) ? document_[key] : Json::array();
    }
    // Compact output on one line. The replace handler puts U+FFFD for bytes that are not UTF-8,
    // such as in a file name, where the default handler would throw.
    std::printf("%s\n", out.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  }

 private:
  static std::string Size(const FrameFacts& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height);
  }
  static std::string Origin(const FrameFacts& f) {
    return std::to_string(f.origin_x) + "," + std::to_string(f.origin_y);
  }
  static std::string PaletteKind(const FrameFacts& f) { return f.own_palette ? "own" : "header"; }

  // The one place that sets any_, so a difference recorded without passing through here would not
  // reach the exit status.
  void Line(const std::string& text) {
    any_ = true;
    if (!json_) std::printf("%s\n", text.c_str());
  }
  void Add(Json frame) {
    if (json_) document_["frames"].push_back(std::move(frame));
  }

  bool json_;
  std::string a_, b_;
  bool any_ = false;
  // Kept apart from any_, since a run can meet both real differences and frames that cannot be
  // compared.
  bool trouble_ = false;
  Json document_ = Json::object();
};

// Pairs fields by position, not by name, and labels a pair with the name from a. With 12 fields
// against 14, the last two of b are reported as present on one side.
void CompareHeaders(const SpriteFile& a, const SpriteFile& b, Differences& out) {
  const auto fields_a = HeaderFields(a), fields_b = HeaderFields(b);
  // The fields come in one order on both sides; extra records may be more on one.
  const std::size_t common = std::min(fields_a.size(), fields_b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (fields_a[i].second != fields_b[i].second) {
      out.Header(fields_a[i].first, fields_a[i].second, fields_b[i].second);
    }
  }
  for (std::size_t i = common; i < fields_a.size(); ++i) {
    out.HeaderOnOneSide(fields_a[i].first, fields_a[i].second, true);
  }
  for (std::size_t i = common; i < fields_b.size(); ++i) {
    out.HeaderOnOneSide(fields_b[i].first, fields_b[i].second, false);
  }
  // The palette is compared as raw bytes inside the header, three to an entry.
  const std::uint8_t* palette_a = a.header + SpriteHeaderLayout::kPalette;
  const std::uint8_t* palette_b = b.header + SpriteHeaderLayout::kPalette;
  for (int i = 0; i < kPaletteEntries; ++i) {
    if (std::memcmp(palette_a + 3 * i, palette_b + 3 * i, 3) != 0) {
      out.PaletteEntry(i, palette_a, palette_b);
    }
  }
}

int RunDiff(const DiffRequest& request) {
  // Standard input can be read through only once, so the second side would find nothing left.
  if (request.a == kStandardStream && request.b == kStandardStream) {
    Say(kStandardStream, "standard input can be given once");
    return kExitFailed;
  }
  auto a = std::make_unique<Side>(), b = std::make_unique<Side>();
  a->path = request.a;
  b->path = request.b;
  bool opened = true;
  // Both sides are tried before giving up, so one run reports the reason for each file that fails.
  for (Side* side : {a.get(), b.get()}) {
    if (const std::string reason = Open(*side); !reason.empty()) {
      Say(side->path, reason);
      opened = false;
    }
  }
  if (!opened) return kExitFailed;

  Differences out(request.json, request.a, request.b);
  CompareHeaders(a->sprite, b->sprite, out);
  const std::int32_t frames_a = a->sprite.FrameTableEntries();
  const std::int32_t frames_b = b->sprite.FrameTableEntries();
  for (std::int32_t i = 0; i < std::min(frames_a, frames_b); ++i) {
    const FrameFacts frame_a = LoadFrameFacts(a->sprite, i);
    const FrameFacts frame_b = LoadFrameFacts(b->sprite, i);
    // Must come before the next pass of the loop, whose loads replace the frames the sprites hold.
    out.Frame(i, frame_a, frame_b, a->sprite, b->sprite);
  }
  out.FramesAtTheEnd(frames_a, frames_b - 1, true);
  out.FramesAtTheEnd(frames_b, frames_a - 1, false);
  if (request.json) out.PrintJson(request.a, request.b);
  // Trouble is tested first: a run with both differences and an unreadable pair exits 2, not 1.
  if (out.trouble()) return kExitFailed;
  return out.any() ? kExitDiffer : kExitOk;
}

void SetUpDiff(CLI::App& app) {
  // Shared because the options write into it and the callback reads it during parsing, after this
  // function has returned; the callback's copy keeps it alive.
  auto request = std::make_shared<DiffRequest>();
  CLI::App* command = app.add_subcommand(
      "diff",
      "Show what differs between two sprite files: header, palette, and each frame's size, "
      "origin, palette and pixels (exit 0 same, 1 different, 2 trouble)");
  command->add_option("a", request->a, "The first sprite file (- for standard input)")->required();
  command->add_option("b", request->b, "The second sprite file")->required();
  command->add_flag("--json", request->json, "One JSON document (keys: README)");
  command->callback([request] { SetExitStatus(RunDiff(*request)); });
}

CommandRegistrar registrar("diff", SetUpDiff);

}  // namespace
}  // namespace qrvtool
