// The sheet reader: frames cut from the sheet image by their JSON rectangles, with their
// origins; a rectangle outside the image, broken JSON and missing keys give reasons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "formats/indexed_png.h"
#include "formats/memory_budget.h"
#include "formats/sheet_reader.h"
#include "support/allocation_counter.h"
#include "support/png_fixtures.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using qrv::formats::Picture;
using sprite_fixtures::Bytes;

// The sheet has 9 * 7 = 63 pixels, so the indices 1 to 63 that SheetPixels() writes all differ,
// fit in a byte and are never 0. The sizes in the JSON texts and the literal pixel values expected
// further down are worked out from these two numbers, so they have to change together.
constexpr int kSheetWidth = 9, kSheetHeight = 7;

// The sheet image: an indexed 9 x 7 picture whose index at (x, y) is y * 9 + x + 1.
Bytes SheetPixels() {
  Bytes pixels(kSheetWidth * kSheetHeight);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i + 1);
  return pixels;
}

// The palette comes from MakePalette(2), and the first test calls it with the same argument to
// check the palette that a cut frame carries. The two calls must keep the same argument.
Bytes IndexedSheet() {
  const Bytes pixels = SheetPixels();
  const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(2);
  Bytes png;
  qrv::formats::EncodeIndexedPng(pixels.data(), kSheetWidth, kSheetHeight, palette.data(), {},
                                 &png);
  return png;
}

// The same as RGBA: pixel (x, y) is (x, y, x + y, 255).
Bytes RgbaSheet() {
  // Each row holds 9 * 4 = 36 bytes. No two pixels share both x and y, so a cut shifted by even
  // one pixel gives different bytes.
  png_fixtures::PngLayout layout;
  layout.width = kSheetWidth;
  layout.height = kSheetHeight;
  layout.colour_type = PNG_COLOR_TYPE_RGBA;
  for (int y = 0; y < kSheetHeight; ++y) {
    Bytes row;
    for (int x = 0; x < kSheetWidth; ++x) {
      row.insert(row.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y), 255});
    }
    layout.rows.push_back(row);
  }
  return png_fixtures::Encode(layout);
}

// What one Parse() call gave. image_asked stays empty if parsing fails before the loader is
// called.
struct Result {
  bool ok = false;
  std::vector<Picture> frames;
  std::string error;
  std::string image_asked;
};

// Parses JSON text without touching the disk: the loader hands over the given image bytes for
// "sheet.png" and fails for other names. The loader refers to this call's result and image, so it
// may only be used during the call.
Result Parse(const std::string& json, const Bytes& image) {
  Result result;
  const qrv::formats::SheetImageLoader loader = [&](const std::string& name, Bytes& bytes,
                                                    std::string& error) {
    result.image_asked = name;
    // The reason given here leaves out the file name. The "missing image" case looks for
    // "other.png" in the error, so the parser itself has to add the name.
    if (name != "sheet.png") {
      error = "cannot be opened: No such file or directory";
      return false;
    }
    bytes = image;
    return true;
  };
  result.ok = qrv::formats::ParseSheet(reinterpret_cast<const std::uint8_t*>(json.data()),
                                       json.size(), loader, result.frames, result.error);
  return result;
}

// One frame object of the array layout. The rectangle is pasted in as raw text, which lets a test
// pass a broken one. Extra keys follow the duration directly, so the text must begin with a comma.
// Tests of rotated or trimmed frames write their own object, because both flags are fixed to false
// here.
std::string Frame(const std::string& rect, const std::string& extra = "") {
  return R"({"filename": "f", "frame": )" + rect +
         R"(, "rotated": false, "trimmed": false, "duration": 133)" + extra + "}";
}

// Wraps comma-separated frame texts into a whole sheet. The text is not checked, so "3" gives a
// frame that is not an object.
std::string Sheet(const std::string& frames) {
  return R"({"frames": [)" + frames +
         R"(], "meta": {"app": "qrvtool", "version": "1", "image": "sheet.png", "format": "I8",
            "size": {"w": 9, "h": 7}, "scale": "1"}})";
}

TEST(SheetReaderTest, FramesAreCutByTheirRectanglesWithTheirOrigins) {
  // The second rectangle ends exactly at the right and bottom edges (4 + 5 = 9, 1 + 6 = 7) and the
  // third is the last pixel alone, so the bounds check must accept a rectangle that touches the
  // edges. The first frame's pivot agrees with its origin: 0.33 * 3 = 0.99, rounded to 1, and 1.0
  // * 2 = 2.
  const std::string json =
      Sheet(Frame(R"({"x": 0, "y": 0, "w": 3, "h": 2})", R"(, "origin": {"x": -1, "y": -2},
            "pivot": {"x": 0.33, "y": 1.0})") +
            "," + Frame(R"({"x": 4, "y": 1, "w": 5, "h": 6})", R"(, "origin": {"x": 7, "y": 0})") +
            "," + Frame(R"({"x": 8, "y": 6, "w": 1, "h": 1})"));
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed sheet" : "RGBA sheet");
    const Result result = Parse(json, indexed ? IndexedSheet() : RgbaSheet());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ("sheet.png", result.image_asked);
    ASSERT_EQ(3u, result.frames.size());
    const struct {
      int x, y, w, h;
      bool has_origin;
      int origin_x, origin_y;
    } expected[] = {
        {0, 0, 3, 2, true, -1, -2}, {4, 1, 5, 6, true, 7, 0}, {8, 6, 1, 1, false, 0, 0}};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const Picture& frame = result.frames[i];
      const auto& e = expected[i];
      // A frame keeps the kind of its sheet, which decides whether its pixels take one byte or
      // four.
      EXPECT_EQ(indexed, frame.indexed);
      ASSERT_EQ(e.w, frame.width);
      ASSERT_EQ(e.h, frame.height);
      EXPECT_EQ(e.has_origin, frame.has_origin);
      EXPECT_EQ(e.origin_x, frame.origin_x);
      EXPECT_EQ(e.origin_y, frame.origin_y);
      for (int y = 0; y < e.h; ++y) {
        for (int x = 0; x < e.w; ++x) {
          // From a place in the frame to its place in the sheet: pixel (0, 0) of the second frame
          // is (4, 1) in the sheet, so its index is 1 * 9 + 4 + 1 = 14.
          const int sx = e.x + x, sy = e.y + y;
          if (indexed) {
            ASSERT_EQ(sy * kSheetWidth + sx + 1, frame.pixels[y * e.w + x]);
          } else {
            // Frame rows follow each other without padding, so a pixel starts at four times its
            // number in the frame.
            const std::uint8_t* p = &frame.pixels[(y * e.w + x) * 4];
            ASSERT_EQ(Bytes({std::uint8_t(sx), std::uint8_t(sy), std::uint8_t(sx + sy), 255}),
                      Bytes(p, p + 4));
          }
        }
      }
      if (indexed) {
        const sprite_fixtures::Palette palette = sprite_fixtures::MakePalette(2);
        EXPECT_EQ(palette, frame.palette);
      }
    }
  }
}

// The hash layout: frames keyed by name, taken in the order written (which is neither the
// names' sorted order nor their natural order here), each as in the array layout.
TEST(SheetReaderTest, HashFramesComeInTheOrderWritten) {
  // These frames have no "rotated", "trimmed" or "duration" key, so the reader must do without
  // them. It must also accept the additional "animations" and meta keys.
  const std::string json = R"({"frames": {
      "walk_10": {"frame": {"x": 2, "y": 0, "w": 1, "h": 1}, "origin": {"x": 3, "y": -4}},
      "walk_2": {"frame": {"x": 0, "y": 1, "w": 2, "h": 1}, "anchor": {"x": 0.5, "y": 1}},
      "a": {"frame": {"x": 5, "y": 6, "w": 1, "h": 1}}},
    "animations": {"walk": ["walk_2", "walk_10"]},
    "meta": {"image": "sheet.png", "frameTags": [], "related_multi_packs": []}})";
  const Result result = Parse(json, IndexedSheet());
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(3u, result.frames.size());
  // By y * 9 + x + 1: (2, 0) is 3, (0, 1) and (1, 1) are 10 and 11, and (5, 6) is 6 * 9 + 5 + 1 =
  // 60.
  EXPECT_EQ(Bytes{3}, result.frames[0].pixels);
  EXPECT_EQ((Bytes{10, 11}), result.frames[1].pixels);
  EXPECT_EQ(Bytes{60}, result.frames[2].pixels);
  EXPECT_TRUE(result.frames[0].has_origin);
  EXPECT_EQ(3, result.frames[0].origin_x);
  EXPECT_EQ(-4, result.frames[0].origin_y);
  // The anchor is a fraction of the frame's size, and the origin is that point negated: 0.5 * 2 =
  // 1 and 1 * 1 = 1 give (-1, -1).
  EXPECT_TRUE(result.frames[1].has_origin);  // from the anchor
  EXPECT_EQ(-1, result.frames[1].origin_x);
  EXPECT_EQ(-1, result.frames[1].origin_y);
  EXPECT_FALSE(result.frames[2].has_origin);
}

TEST(SheetReaderTest, PivotGivesTheOriginWhenThereIsNoOrigin) {
  // The pivot is scaled by the 5 x 4 frame and negated: 0.4 * 5 = 2 and 1 * 4 = 4 give (-2, -4).
  const Result result =
      Parse(Sheet(Frame(R"({"x": 0, "y": 0, "w": 5, "h": 4})", R"(, "pivot": {"x": 0.4, "y": 1})")),
            IndexedSheet());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.frames[0].has_origin);
  EXPECT_EQ(-2, result.frames[0].origin_x);
  EXPECT_EQ(-4, result.frames[0].origin_y);
}

TEST(SheetReaderTest, TrimmedFrameIsPutBackIntoItsSourceSize) {
  // The 2 x 2 pixels cut at (2, 3) belong at (1, 2) of a 4 x 5 frame, as spriteSourceSize and
  // sourceSize say.
  const Result result = Parse(Sheet(R"({"filename": "t", "frame": {"x": 2, "y": 3, "w": 2, "h": 2},
      "rotated": false, "trimmed": true, "spriteSourceSize": {"x": 1, "y": 2, "w": 2, "h": 2},
      "sourceSize": {"w": 4, "h": 5}, "origin": {"x": -2, "y": -5}})"),
                              IndexedSheet());
  ASSERT_TRUE(result.ok) << result.error;
  const Picture& frame = result.frames[0];
  ASSERT_EQ(4, frame.width);
  ASSERT_EQ(5, frame.height);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 2 && y < 4;
      // Frame pixel (1, 2) is sheet pixel (2, 3), index 3 * 9 + 2 + 1 = 30. Everything around the
      // cut part must be 0, a value no sheet pixel has, so padding can't be mistaken for picture.
      const int expected = inside ? (3 + y - 2) * kSheetWidth + (2 + x - 1) + 1 : 0;
      EXPECT_EQ(expected, frame.pixels[y * 4 + x]) << x << "," << y;
    }
  }
}

TEST(SheetReaderTest, BrokenSheetsGiveReasons) {
  // Some numbers are chosen to catch overflow: 4294967297 is 2^32 + 1 and would pass as a height
  // of 1 if cut to 32 bits, and 2147483647 + 2147483647 does not fit a 32-bit int, so a plain x +
  // w check could let it through. In "hash name twice" both frames also lack a rectangle, yet the
  // repeated name is what must be reported.
  const struct {
    const char* name;
    std::string json;
    // A part the error must contain, not the whole text. Frames are numbered from 0, so "frame 1:"
    // is the second.
    const char* reason;
  } cases[] = {
      {"not JSON", "{\"frames\": [", "broken JSON"},
      {"not an object", "[1, 2]", "not an object"},
      {"no frames", R"({"meta": {"image": "sheet.png"}})", "\"frames\""},
      {"frames a number", R"({"frames": 3, "meta": {"image": "sheet.png"}})", "\"frames\""},
      {"hash frame without rectangle", R"({"frames": {"a": {}}, "meta": {"image": "sheet.png"}})",
       "frame 0 (\"a\"): \"frame\""},
      {"hash name twice", R"({"frames": {"a": {}, "a": {}}, "meta": {"image": "sheet.png"}})",
       "\"a\" appears twice"},
      {"frames twice",
       R"({"frames": {"a": {}}, "frames": {"b": {}}, "meta": {"image": "sheet.png"}})",
       "\"frames\" appears twice"},
      {"no image", R"({"frames": [], "meta": {}})", "meta.image"},
      {"image number", R"({"frames": [], "meta": {"image": 5}})", "meta.image"},
      {"missing image", R"({"frames": [], "meta": {"image": "other.png"}})", "other.png"},
      {"frame not an object", Sheet("3"), "frame 0: not an object"},
      {"frame without rectangle", Sheet(R"({"filename": "x"})"), "\"frame\""},
      {"rectangle without h", Sheet(Frame(R"({"x": 0, "y": 0, "w": 1})")), "frame.h"},
      {"rectangle string", Sheet(Frame(R"({"x": "0", "y": 0, "w": 1, "h": 1})")), "frame.x"},
      {"rectangle fraction", Sheet(Frame(R"({"x": 0.5, "y": 0, "w": 1, "h": 1})")), "frame.x"},
      {"rectangle beyond 32 bits", Sheet(Frame(R"({"x": 0, "y": 0, "w": 1, "h": 4294967297})")),
       "frame.h"},
      {"negative size", Sheet(Frame(R"({"x": 0, "y": 0, "w": -1, "h": 1})")), "negative"},
      {"left of the image", Sheet(Frame(R"({"x": -1, "y": 0, "w": 2, "h": 2})")), "outside"},
      {"above the image", Sheet(Frame(R"({"x": 0, "y": -3, "w": 2, "h": 2})")), "outside"},
      {"past the right edge", Sheet(Frame(R"({"x": 8, "y": 0, "w": 2, "h": 1})")), "outside"},
      {"past the bottom", Sheet(Frame(R"({"x": 0, "y": 6, "w": 1, "h": 2})")), "outside"},
      {"far past", Sheet(Frame(R"({"x": 2147483647, "y": 0, "w": 2147483647, "h": 1})")),
       "outside"},
      {"second frame outside",
       Sheet(Frame(R"({"x": 0, "y": 0, "w": 1, "h": 1})") + "," +
             Frame(R"({"x": 0, "y": 0, "w": 10, "h": 1})")),
       "frame 1:"},
      {"rotated", Sheet(R"({"frame": {"x": 0, "y": 0, "w": 1, "h": 1}, "rotated": true})"),
       "rotated"},
      {"origin not numbers",
       Sheet(Frame(R"({"x": 0, "y": 0, "w": 1, "h": 1})", R"(, "origin": {"x": "a", "y": 0})")),
       "origin"},
      {"trimmed without source size",
       Sheet(R"({"frame": {"x": 0, "y": 0, "w": 1, "h": 1}, "trimmed": true,
                 "spriteSourceSize": {"x": 0, "y": 0, "w": 1, "h": 1}})"),
       "sourceSize"},
      {"trimmed place outside the source",
       Sheet(R"({"frame": {"x": 0, "y": 0, "w": 2, "h": 2}, "trimmed": true,
                 "spriteSourceSize": {"x": 3, "y": 0, "w": 2, "h": 2}, "sourceSize": {"w": 4, "h": 4}})"),
       "does not fit"},
      {"trimmed source above 65535",
       Sheet(R"({"frame": {"x": 0, "y": 0, "w": 1, "h": 1}, "trimmed": true,
                 "spriteSourceSize": {"x": 0, "y": 0, "w": 1, "h": 1}, "sourceSize": {"w": 65536, "h": 1}})"),
       "wider or taller than 65535"},
      // 65535 x 65535 from a 9 x 7 sheet would be 4 GiB of pixels from a few bytes.
      {"trimmed source far larger than the sheet",
       Sheet(R"({"frame": {"x": 0, "y": 0, "w": 1, "h": 1}, "trimmed": true,
                 "spriteSourceSize": {"x": 0, "y": 0, "w": 1, "h": 1}, "sourceSize": {"w": 65535, "h": 65535}})"),
       "far more pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The image is a good one in each case, so the failure has to come from the JSON.
    const Result result = Parse(c.json, IndexedSheet());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.error.find(c.reason)) << result.error;
  }
  // A sheet image that is not a PNG.
  const Result result =
      Parse(Sheet(Frame(R"({"x": 0, "y": 0, "w": 1, "h": 1})")), Bytes{'G', 'I', 'F'});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(std::string::npos, result.error.find("sheet.png: not a PNG")) << result.error;
}

TEST(SheetReaderTest, ImageIsFoundBesideTheJson) {
  sprite_fixtures::TempDir dir;
  dir.Write("sheet.png", IndexedSheet());
  const std::string json = Sheet(Frame(R"({"x": 1, "y": 1, "w": 2, "h": 2})"));
  const std::string path = dir.Write("sheet.json", Bytes(json.begin(), json.end()));
  std::vector<Picture> frames;
  std::string error;
  ASSERT_TRUE(qrv::formats::ReadSheet(path, frames, error)) << error;
  ASSERT_EQ(1u, frames.size());
  // The 2 x 2 cut at (1, 1) takes 11 and 12 from row 1, and 20 and 21 from row 2, nine further on.
  EXPECT_EQ((Bytes{11, 12, 20, 21}), frames[0].pixels);
}

// A sheet's image is looked at before it is read: a file that is not a PNG, or a PNG whose
// header asks for more pixels than allowed, is refused from its first bytes, whatever its size
// (here 256 MB of a file with holes, which holds no disk); a PNG that is read is taken whole
// from the memory budget that inputs read at once share, before it is read.
TEST(SheetReaderTest, ImageIsCheckedBeforeItIsReadAndReadThroughTheBudget) {
  sprite_fixtures::TempDir dir;
  const std::string json = Sheet(Frame(R"({"x": 1, "y": 1, "w": 2, "h": 2})"));
  const std::string path = dir.Write("sheet.json", Bytes(json.begin(), json.end()));
  constexpr off_t kLarge = off_t{256} << 20;
  struct Case {
    const char* name;
    Bytes head;
    const char* reason;
  };
  const Case cases[] = {
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "sheet.png: not a PNG"},
      {"a PNG header of 100000 x 100000",
       png_fixtures::SignatureAndHeader(100000, 100000, 8, PNG_COLOR_TYPE_RGBA),
       "sheet.png: the image is 100000 x 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir.Write("sheet.png", c.head);
    // Lengthening the file leaves the head in place and makes the rest read as zeros.
    ASSERT_EQ(0, truncate(image.c_str(), kLarge));
    std::vector<Picture> frames;
    std::string error;
    qrv::formats::ReadLimits limits;
    // Staying under 1 MiB shows that neither the 256 MiB file nor the 100000 * 100000 pixels the
    // header asks for were given memory.
    const std::int64_t peak = allocation_counter::PeakDuring(
        [&] { EXPECT_FALSE(qrv::formats::ReadSheet(path, frames, error, limits)); });
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    EXPECT_LT(peak, 1 << 20);
  }
  const Bytes png = IndexedSheet();
  dir.Write("sheet.png", png);
  // 1 GiB is far more than this sheet needs, so the budget only measures here. The share points to
  // the budget and the limits to the share, so they are declared in that order and destroyed in
  // reverse.
  qrv::formats::MemoryBudget budget(std::int64_t{1} << 30);
  qrv::formats::MemoryBudgetShare share(&budget);
  qrv::formats::ReadLimits limits;
  limits.budget = &share;
  std::vector<Picture> frames;
  std::string error;
  ASSERT_TRUE(qrv::formats::ReadSheet(path, frames, error, limits)) << error;
  // The share still holds its memory after ReadSheet() returns: at least the PNG's bytes plus one
  // byte for each of the 63 decoded pixels. The reader may take more, hence no exact figure.
  EXPECT_GE(share.held(), static_cast<std::int64_t>(png.size()) + kSheetWidth * kSheetHeight);
}

}  // namespace
