// qrvtool export --format sheet end to end: the program runs as a process; Pillow cuts every
// frame out of the sheets by the rectangles of the JSON beside them, and each must equal the
// frame's own pixels through its palette. The JSON's layout, origins, pivots and durations are
// checked key by key, and the packing limits with frames too large for a sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/frame_timing.h"
#include "image/sprite_file.h"
#include "support/pcx_external.h"
#include "support/qrvtool_run.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace qrvtool_run;

FrameFixture Frame(int width, int height, int origin_x, int origin_y, int seed) {
  return sprite_fixtures::MakeFrameWithHoles(
      width, height, origin_x, origin_y, seed,
      [seed](int x, int y) { return (x * 5 + y + seed) % 6 == 0; });
}

// Odd sizes and origins of both signs, all on the header palette (one with a copy of it as a
// palette of its own, which is still the same palette).
SpriteFixture OnePaletteSprite() {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(4);
  const int sizes[][4] = {{5, 3, -2, -3}, {13, 7, 4, -9}, {17, 4, 0, 0}, {33, 9, -16, -9},
                          {8, 21, -7, 3}, {1, 1, 5, 5},   {29, 2, -1, 0}};
  int seed = 1;
  for (const auto& s : sizes) sprite.frames.push_back(Frame(s[0], s[1], s[2], s[3], seed++));
  sprite.frames[2].palette = sprite.palette;
  return sprite;
}

// The frames cut out of a sheet by Pillow, as RGBA; the JSON of the sheet.
struct Sheet {
  ordered_json document;
  int width = 0, height = 0;
  std::string mode;
  std::vector<std::string> names;  // the frames' names, in the document's order
  std::vector<json> entries;
  std::vector<Bytes> frames;
};

bool ReadSheet(const std::string& json_path, const std::string& png_path, Sheet* sheet) {
  const Bytes text = sprite_fixtures::ReadFile(json_path);
  sheet->document = ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (sheet->document.is_discarded()) {
    ADD_FAILURE() << json_path << " is not JSON";
    return false;
  }
  // The hash layout keys the frames by name; the array layout names them in "filename".
  for (auto item = sheet->document["frames"].begin(); item != sheet->document["frames"].end();
       ++item) {
    const bool hash = sheet->document["frames"].is_object();
    sheet->names.push_back(hash ? item.key() : (*item)["filename"].get<std::string>());
    sheet->entries.push_back(json::parse(item->dump()));
  }
  const ProcessResult result = pcx_external::RunProcess(
      {"/usr/bin/python3", "-c",
       "import sys, json\nfrom PIL import Image\nsheet = Image.open(sys.argv[2])\n"
       "doc = json.load(open(sys.argv[1]))\nout = open(sys.argv[3], 'wb')\n"
       "frames = doc['frames']\n"
       "for f in (frames.values() if isinstance(frames, dict) else frames):\n"
       "    r = f['frame']\n"
       "    out.write(sheet.crop((r['x'], r['y'], r['x'] + r['w'], r['y'] + r['h']))"
       ".convert('RGBA').tobytes())\n"
       "print(sheet.size[0], sheet.size[1], sheet.mode)\n",
       json_path, png_path, json_path + ".raw"});
  if (result.exit_code != 0) {
    ADD_FAILURE() << "Pillow: " << result.err;
    return false;
  }
  char mode[16] = {};
  if (std::sscanf(result.out.c_str(), "%d %d %15s", &sheet->width, &sheet->height, mode) != 3) {
    ADD_FAILURE() << result.out;
    return false;
  }
  sheet->mode = mode;
  const Bytes all = sprite_fixtures::ReadFile(json_path + ".raw");
  std::size_t at = 0;
  for (const json& f : sheet->entries) {
    const std::size_t size = std::size_t{f["frame"]["w"]} * std::size_t{f["frame"]["h"]} * 4;
    if (at + size > all.size()) {
      ADD_FAILURE() << "short cut-out";
      return false;
    }
    sheet->frames.emplace_back(all.begin() + at, all.begin() + at + size);
    at += size;
  }
  return true;
}

// A frame's pixels through its palette, index 0 transparent: what its cut-out must show.
std::string CompareFrame(const SpriteFixture& sprite, const FrameFixture& f, const Bytes& rgba) {
  if (rgba.size() != static_cast<std::size_t>(f.width) * f.height * 4) return "wrong size";
  const Palette& palette = f.palette ? *f.palette : sprite.palette;
  for (int i = 0; i < f.width * f.height; ++i) {
    const std::uint8_t index = f.pixels[i];
    const std::uint8_t* got = &rgba[4 * static_cast<std::size_t>(i)];
    if (index == 0) {
      if (got[3] != 0) return "pixel " + std::to_string(i) + " is not transparent";
      continue;
    }
    const std::uint8_t want[4] = {Expand(palette[3 * index]), Expand(palette[3 * index + 1]),
                                  Expand(palette[3 * index + 2]), 255};
    if (!std::equal(want, want + 4, got)) return "pixel " + std::to_string(i) + " differs";
  }
  return {};
}

TEST(SheetExport, FramesCutByTheirRectanglesEqualTheFrames) {
  struct Case {
    const char* name;
    bool own_palettes;   // frames with palettes that differ: an RGBA sheet
    const char* layout;  // nullptr: the default
    const char* mode;
    const char* format;
  };
  for (const Case& c : {Case{"one palette, hash", false, nullptr, "P", "I8"},
                        Case{"own palettes, hash", true, "hash", "RGBA", "RGBA8888"},
                        Case{"one palette, array", false, "array", "P", "I8"},
                        Case{"own palettes, array", true, "array", "RGBA", "RGBA8888"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SpriteFixture sprite = OnePaletteSprite();
    if (c.own_palettes) {
      sprite.frames[1].palette = sprite_fixtures::MakePalette(9);
      sprite.frames[4].palette = sprite_fixtures::MakePalette(10);
    }
    const std::string input = dir.Write("walk.qrv", sprite.Build());
    std::vector<std::string> arguments = {"export",   input,   "-o",    dir.Path("out"),
                                          "--format", "sheet", "--fps", "10"};
    if (c.layout) arguments.insert(arguments.end(), {"--layout", c.layout});
    const ProcessResult result = Qrvtool(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.List().size(), 2u);  // the input and the folder
    Sheet sheet;
    ASSERT_TRUE(ReadSheet(dir.Path("out/walk_0000.json"), dir.Path("out/walk_0000.png"), &sheet));
    const bool array = c.layout && std::string(c.layout) == "array";
    EXPECT_EQ(sheet.document["frames"].is_array(), array);
    EXPECT_EQ(sheet.document["frames"].is_object(), !array);
    EXPECT_EQ(sheet.mode, c.mode);
    const json meta = json::parse(sheet.document["meta"].dump());
    EXPECT_EQ(meta["app"], array ? "qrvtool (array layout, as texturepacker lists frames)"
                                 : "qrvtool (hash layout, as aseprite keys frames)");
    EXPECT_EQ(meta["image"], "walk_0000.png");
    EXPECT_EQ(meta["format"], c.format);
    EXPECT_EQ(meta["size"]["w"], sheet.width);
    EXPECT_EQ(meta["size"]["h"], sheet.height);
    EXPECT_EQ(meta["scale"], "1");
    EXPECT_EQ(meta["related_multi_packs"], json::array());
    // One animation of every frame in order, as PixiJS reads it, and the same as a frame tag
    // of a sprite editor.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "walk_%04zu", i);
      names.push_back(name);
    }
    EXPECT_EQ(json::parse(sheet.document["animations"].dump()), (json{{"walk", names}}));
    EXPECT_EQ(meta["frameTags"],
              json::parse(R"([{"name": "walk", "from": 0, "to": 6, "direction": "forward"}])"));
    EXPECT_EQ(sheet.names, names);
    ASSERT_EQ(sheet.frames.size(), sprite.frames.size());
    for (std::size_t i = 0; i < sprite.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const FrameFixture& f = sprite.frames[i];
      const json& entry = sheet.entries[i];
      EXPECT_EQ(entry.contains("filename"), array);
      EXPECT_EQ(entry["frame"]["w"], f.width);
      EXPECT_EQ(entry["frame"]["h"], f.height);
      EXPECT_EQ(entry["rotated"], false);
      EXPECT_EQ(entry["trimmed"], false);
      EXPECT_EQ(entry["spriteSourceSize"],
                (json{{"x", 0}, {"y", 0}, {"w", f.width}, {"h", f.height}}));
      EXPECT_EQ(entry["sourceSize"], (json{{"w", f.width}, {"h", f.height}}));
      EXPECT_EQ(entry["duration"], 100);
      EXPECT_EQ(entry["origin"], (json{{"x", f.origin_x}, {"y", f.origin_y}}));
      EXPECT_TRUE(entry["origin"]["x"].is_number_integer());
      EXPECT_DOUBLE_EQ(entry["pivot"]["x"].get<double>(), -double(f.origin_x) / f.width);
      EXPECT_DOUBLE_EQ(entry["pivot"]["y"].get<double>(), -double(f.origin_y) / f.height);
      EXPECT_EQ(entry["anchor"], entry["pivot"]);
      EXPECT_EQ(CompareFrame(sprite, f, sheet.frames[i]), "");
    }
    // No two rectangles touch: at least one pixel between them.
    const std::vector<json>& frames = sheet.entries;
    for (std::size_t a = 0; a < frames.size(); ++a) {
      for (std::size_t b = a + 1; b < frames.size(); ++b) {
        const json &p = frames[a]["frame"], &q = frames[b]["frame"];
        const bool apart =
            int(p["x"]) + int(p["w"]) < int(q["x"]) || int(q["x"]) + int(q["w"]) < int(p["x"]) ||
            int(p["y"]) + int(p["h"]) < int(q["y"]) || int(q["y"]) + int(q["h"]) < int(p["y"]);
        EXPECT_TRUE(apart) << "frames " << a << " and " << b;
      }
    }
  }
}

TEST(SheetExport, FramesBeyondTheLimitsGoOnNextSheetsOrAreNamed) {
  TempDir dir;
  const SpriteFixture sprite = OnePaletteSprite();  // the widest frame is 33, the tallest 21
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  const ProcessResult result = Qrvtool({"export", input, "-o", dir.Path("out"), "--format", "sheet",
                                        "--max-width", "32", "--max-height", "12"});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 2);
  // Frame 3 (33 x 9) and frame 4 (8 x 21) fit on no sheet: one line each.
  std::vector<std::string> lines;
  std::istringstream stream(result.err);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0].rfind("qrvtool: " + input + ": frame 3: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("qrvtool: " + input + ": frame 4: ", 0), 0u) << lines[1];

  // Every other frame is on some sheet, each sheet within the limits, cut-outs equal.
  std::vector<bool> seen(sprite.frames.size(), false);
  int sheets = 0;
  for (int s = 0;; ++s) {
    char base[64];
    std::snprintf(base, sizeof base, "out/walk_%04d", s);
    if (!sprite_fixtures::FileExists(dir.Path(std::string(base) + ".json"))) break;
    ++sheets;
    Sheet sheet;
    ASSERT_TRUE(ReadSheet(dir.Path(std::string(base) + ".json"),
                          dir.Path(std::string(base) + ".png"), &sheet));
    EXPECT_LE(sheet.width, 32);
    EXPECT_LE(sheet.height, 12);
    for (std::size_t k = 0; k < sheet.frames.size(); ++k) {
      const std::string name = sheet.names[k];
      const std::size_t i = std::stoul(name.substr(name.size() - 4));
      ASSERT_LT(i, sprite.frames.size());
      seen[i] = true;
      EXPECT_EQ(CompareFrame(sprite, sprite.frames[i], sheet.frames[k]), "") << name;
    }
  }
  EXPECT_GE(sheets, 2);
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true, false, false, true, true}));
}

// 600 frames over 3 sheets: every name is unique across them, each sheet names the others,
// and the sheets' animations one after the other are all the frames in order.
TEST(SheetExport, FramesSpreadOverSheetsHaveUniqueNamesAndKnowTheOtherSheets) {
  TempDir dir;
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(3);
  for (int i = 0; i < 600; ++i) sprite.frames.push_back(Frame(3, 2, -1, -2, i));
  const std::string input = dir.Write("many.qrv", sprite.Build());
  // 25 frames of 3 + 1 pixels a row, 8 rows of 2 + 1 a sheet: 200 frames each.
  const ProcessResult result = Qrvtool({"export", input, "-o", dir.Path("out"), "--format", "sheet",
                                        "--max-width", "100", "--max-height", "24"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> names, animation;
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    char base[64];
    std::snprintf(base, sizeof base, "out/many_%04d", s);
    Sheet sheet;
    ASSERT_TRUE(ReadSheet(dir.Path(std::string(base) + ".json"),
                          dir.Path(std::string(base) + ".png"), &sheet));
    EXPECT_EQ(sheet.names.size(), 200u);
    names.insert(names.end(), sheet.names.begin(), sheet.names.end());
    const std::vector<std::string> part = sheet.document["animations"]["many"];
    animation.insert(animation.end(), part.begin(), part.end());
    std::vector<std::string> others;
    for (int o = 0; o < 3; ++o) {
      if (o != s) others.push_back("many_000" + std::to_string(o) + ".json");
    }
    EXPECT_EQ(sheet.document["meta"]["related_multi_packs"].get<std::vector<std::string>>(),
              others);
    EXPECT_EQ(sheet.document["meta"]["frameTags"][0]["to"], 199);
  }
  EXPECT_FALSE(sprite_fixtures::FileExists(dir.Path("out/many_0003.json")));
  EXPECT_EQ(animation, names);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  ASSERT_EQ(names.size(), 600u);
  EXPECT_EQ(names[0], "many_0000");
  EXPECT_EQ(names[599], "many_0599");
}

// A sheet exported from a file whose name is not UTF-8 packs again: meta.image cannot hold the
// name in JSON, so its bytes stand beside it in meta.image_hex, which pack reads. The frames come
// back as they were.
TEST(SheetExport, SheetOfAFileWhoseNameIsNotUtf8PacksAgain) {
  sprite_fixtures::TempDir dir;
  const sprite_fixtures::SpriteFixture fixture = sprite_fixtures::MakeSprite(3);
  const std::string input = dir.Write("w\xFF\xFE.qrv", fixture.Build());
  const std::string out = dir.Path("out");
  for (const char* layout : {"hash", "array", "aseprite"}) {
    SCOPED_TRACE(layout);
    const ProcessResult exported =
        Qrvtool({"export", input, "-o", out, "--format", "sheet", "--layout", layout, "--clean"});
    ASSERT_EQ(0, exported.exit_code) << exported.err;
    const std::string sheet_json = out + "/w\xFF\xFE_0000.json";
    const sprite_fixtures::Bytes text = sprite_fixtures::ReadFile(sheet_json);
    const json document = json::parse(text.begin(), text.end());
    EXPECT_EQ("77fffe5f303030302e706e67", document["meta"]["image_hex"]);
    const std::string packed = dir.Path("packed.qrv");
    const ProcessResult pack = Qrvtool({"pack", "-o", packed, sheet_json});
    ASSERT_EQ(0, pack.exit_code) << pack.err;
    SpriteFile sprite;
    ASSERT_EQ(1, sprite.Open(packed.c_str()));
    ASSERT_EQ(3, sprite.FrameCount());
    // The aseprite layout puts every frame on a common canvas: its frames are larger.
    if (std::string(layout) == "aseprite") continue;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(FrameLoad::kLoaded, sprite.LoadFrame(i));
      EXPECT_EQ(sprite_fixtures::PixelsOf(sprite), fixture.frames[i].pixels) << i;
      EXPECT_EQ(sprite.origin_x, fixture.frames[i].origin_x) << i;
    }
  }
}

// A frame of the Aseprite layout is a whole cell of the common canvas: the frame's pixels at
// half the canvas plus its origin, transparent around them.
std::string CompareCell(const SpriteFixture& sprite, const FrameFixture& f, const Bytes& cell,
                        int width, int height) {
  if (cell.size() != static_cast<std::size_t>(width) * height * 4) return "wrong size";
  const Palette& palette = f.palette ? *f.palette : sprite.palette;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int fx = x - (width / 2 + f.origin_x), fy = y - (height / 2 + f.origin_y);
      const bool inside = fx >= 0 && fy >= 0 && fx < f.width && fy < f.height;
      const std::uint8_t index = inside ? f.pixels[fy * f.width + fx] : 0;
      const std::uint8_t* got = &cell[4 * (static_cast<std::size_t>(y) * width + x)];
      if (index == 0) {
        if (got[3] != 0) return "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows";
        continue;
      }
      const std::uint8_t want[4] = {Expand(palette[3 * index]), Expand(palette[3 * index + 1]),
                                    Expand(palette[3 * index + 2]), 255};
      if (!std::equal(want, want + 4, got)) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
      }
    }
  }
  return {};
}

// The Aseprite layout, on one sheet and on several: a list of frames named by their place in
// their sheet, every one the canvas of even size that holds each frame at its origin about its
// centre and no larger, cells cut out of the sheet showing each frame there.
TEST(SheetExport, AsepriteLayoutPutsEveryFrameOnTheCommonCanvas) {
  SpriteFixture sprite = OnePaletteSprite();
  sprite.frames[4].palette = sprite_fixtures::MakePalette(10);
  // Half the canvas: the farthest any frame reaches from the point, left or right, up or down.
  int half_width = 0, half_height = 0;
  for (const FrameFixture& f : sprite.frames) {
    half_width = std::max({half_width, -f.origin_x, f.origin_x + f.width});
    half_height = std::max({half_height, -f.origin_y, f.origin_y + f.height});
  }
  const int width = 2 * half_width, height = 2 * half_height;  // 56 x 48 for these frames
  struct Case {
    const char* name;
    std::vector<std::string> limits;
    std::vector<std::size_t> frames_a_sheet;
  };
  for (const Case& c :
       {Case{"one sheet", {}, {7}}, Case{"three a row, one row a sheet",
                                         {"--max-width", "200", "--max-height", "60"},
                                         {3, 3, 1}}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.Write("walk.qrv", sprite.Build());
    std::vector<std::string> arguments = {"export",   input,   "-o",       dir.Path("out"),
                                          "--format", "sheet", "--layout", "aseprite",
                                          "--fps",    "7"};
    arguments.insert(arguments.end(), c.limits.begin(), c.limits.end());
    const ProcessResult result = Qrvtool(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::size_t next = 0;
    std::vector<int> durations;
    for (std::size_t s = 0; s < c.frames_a_sheet.size(); ++s) {
      SCOPED_TRACE(s);
      char base[64];
      std::snprintf(base, sizeof base, "out/walk_%04zu", s);
      Sheet sheet;
      ASSERT_TRUE(ReadSheet(dir.Path(std::string(base) + ".json"),
                            dir.Path(std::string(base) + ".png"), &sheet));
      ASSERT_TRUE(sheet.document["frames"].is_array());
      EXPECT_FALSE(sheet.document.contains("animations"));
      const json meta = json::parse(sheet.document["meta"].dump());
      EXPECT_EQ(meta["app"], "qrvtool (aseprite layout, every frame on a common canvas)");
      EXPECT_EQ(meta["size"], (json{{"w", sheet.width}, {"h", sheet.height}}));
      const std::size_t count = c.frames_a_sheet[s];
      // Frame 4, with a palette of its own, makes its sheet RGBA.
      EXPECT_EQ(meta["format"], next <= 4 && 4 < next + count ? "RGBA8888" : "I8");
      EXPECT_EQ(meta["scale"], "1");
      EXPECT_EQ(
          meta["frameTags"],
          (json::array(
              {{{"name", "walk"}, {"from", 0}, {"to", count - 1}, {"direction", "forward"}}})));
      ASSERT_EQ(sheet.entries.size(), count);
      for (std::size_t k = 0; k < count; ++k, ++next) {
        SCOPED_TRACE(k);
        const json& entry = sheet.entries[k];
        EXPECT_EQ(entry["filename"], std::to_string(k));
        EXPECT_EQ(entry["frame"]["w"], width);
        EXPECT_EQ(entry["frame"]["h"], height);
        EXPECT_EQ(entry["trimmed"], false);
        EXPECT_EQ(entry["rotated"], false);
        EXPECT_EQ(entry["spriteSourceSize"],
                  (json{{"x", 0}, {"y", 0}, {"w", width}, {"h", height}}));
        EXPECT_EQ(entry["sourceSize"], (json{{"w", width}, {"h", height}}));
        EXPECT_EQ(entry["origin"], (json{{"x", -half_width}, {"y", -half_height}}));
        EXPECT_FALSE(entry.contains("pivot") || entry.contains("anchor"));
        durations.push_back(entry["duration"]);
        ASSERT_LT(next, sprite.frames.size());
        EXPECT_EQ(CompareCell(sprite, sprite.frames[next], sheet.frames[k], width, height), "");
      }
    }
    EXPECT_EQ(next, sprite.frames.size());
    // 7 frames a second: the first n frames last n / 7 s, cut to whole milliseconds.
    for (std::size_t n = 0; n <= durations.size(); ++n) {
      int total = 0;
      for (std::size_t k = 0; k < n; ++k) total += durations[k];
      EXPECT_EQ(total, static_cast<int>(n * 1000 / 7)) << n;
    }
  }
}

// A canvas larger than a sheet holds no frame at all: one line, nothing written.
TEST(SheetExport, AsepriteCanvasLargerThanASheetIsRefused) {
  TempDir dir;
  const SpriteFixture sprite = OnePaletteSprite();  // a canvas of 56 x 48
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  const ProcessResult result =
      Qrvtool({"export", input, "-o", dir.Path("out"), "--format", "sheet", "--layout", "aseprite",
               "--max-width", "100", "--max-height", "47"});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "qrvtool: " + input +
                            ": the frames' common canvas, 56 x 48 with every frame at its origin "
                            "about the centre, is larger than a sheet of 100 x 47 (--max-width, "
                            "--max-height): nothing written\n");
  EXPECT_FALSE(sprite_fixtures::FileExists(dir.Path("out/walk_0000.json")));
  EXPECT_FALSE(sprite_fixtures::FileExists(dir.Path("out/walk_0000.png")));
}

// A loader that draws a frame at point - pivot * size and cuts that to whole pixels lands on
// point + origin: 87 * (88 / 87) is a hair above 88, which cut one pixel up.
TEST(SheetExport, PivotsTimesTheSizeGiveTheOriginBack) {
  SpriteFixture sprite;
  sprite.palette = sprite_fixtures::MakePalette(2);
  const int cases[][2] = {{-88, 87}, {-90, 88}, {-1, 49},  {-16, 27}, {-100, 3},
                          {5, 7},    {0, 9},    {-13, 13}, {-7, 98},  {-77, 51}};
  int seed = 1;
  for (const auto& c : cases) sprite.frames.push_back(Frame(c[1], c[1], c[0], c[0], seed++));
  TempDir dir;
  const std::string input = dir.Write("walk.qrv", sprite.Build());
  const ProcessResult result =
      Qrvtool({"export", input, "-o", dir.Path("out"), "--format", "sheet"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  Sheet sheet;
  ASSERT_TRUE(ReadSheet(dir.Path("out/walk_0000.json"), dir.Path("out/walk_0000.png"), &sheet));
  ASSERT_EQ(sheet.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const int origin = cases[i][0], size = cases[i][1];
    SCOPED_TRACE(std::to_string(origin) + " / " + std::to_string(size));
    const json& entry = sheet.entries[i];
    for (const char* key : {"pivot", "anchor"}) {
      const double pivot = entry[key]["x"].get<double>();
      EXPECT_LE(pivot * size, -origin);
      EXPECT_DOUBLE_EQ(pivot, -double(origin) / size);
      for (const double point : {1000.0, 12.0}) {
        EXPECT_EQ(std::floor(point - pivot * size), point + origin);
      }
    }
    // melonJS's copy inside "frame" is the same.
    EXPECT_EQ(entry["frame"]["pivot"], entry["pivot"]);
    EXPECT_EQ(entry["frame"]["sourceSize"], entry["sourceSize"]);
  }
}

// One rule for every format's frame times: frame n starts at n x the frame time, cut to the
// unit, so the first n frames last exactly that, cut, whatever the rate and the unit.
TEST(FrameTiming, StartsAreCutOnceSoTheTotalNeverDrifts) {
  for (const double seconds : {8.0 / 60, 1.0 / 60, 1.0 / 7, 0.1, 1.0 / 3, 1.0 / 1000, 100.0}) {
    for (const int units : {qrv::formats::kMilliseconds, qrv::formats::kHundredths}) {
      SCOPED_TRACE(std::to_string(seconds) + " s in 1/" + std::to_string(units));
      std::int64_t total = 0;
      for (std::int64_t n = 0; n < 400; ++n) {
        ASSERT_EQ(total, qrv::formats::FrameStart(n, seconds, units));
        const double exact = n * seconds * units;
        ASSERT_LE(total, exact + 1e-6);
        ASSERT_GT(total, exact - 1);
        total += qrv::formats::FrameDuration(n, seconds, units);
      }
    }
  }
  // The viewer's default rate: 13, 13, 14 hundredths; 133, 133, 134 ms.
  EXPECT_EQ(qrv::formats::FrameDuration(0, 8.0 / 60, 100), 13);
  EXPECT_EQ(qrv::formats::FrameDuration(2, 8.0 / 60, 100), 14);
  EXPECT_EQ(qrv::formats::FrameDuration(2, 8.0 / 60, 1000), 134);
  // Exact products are not cut below the whole: 3 frames of 8/60 s are 40 hundredths.
  EXPECT_EQ(qrv::formats::FrameStart(3, 8.0 / 60, 100), 40);
  EXPECT_EQ(qrv::formats::FrameStart(-1, 0.1, 1000), 0);
  EXPECT_EQ(qrv::formats::FrameDuration(5, 0.0, 1000), 0);
}

}  // namespace
