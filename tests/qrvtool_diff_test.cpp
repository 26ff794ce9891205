// qrvtool diff and the text form of info for git: the program runs as a process on sprite files
// made here, each changed in one way from a base; and a git repository that shows a moved
// origin through the diff driver the README sets up.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/qrvtool_run.h"

using namespace qrv;

namespace {

using namespace qrvtool_run;
using Json = nlohmann::json;

SpriteFixture Base() {
  SpriteFixture sprite = sprite_fixtures::MakeSprite(4);
  sprite.frames[3].palette = sprite_fixtures::MakePalette(9);
  return sprite;
}

struct DiffCase {
  const char* name;
  std::function<void(SpriteFixture&)> change;
  std::string lines;  // stdout: one line a difference
};

void PrintTo(const DiffCase& test, std::ostream* out) {
  *out << test.name;
}

class Diff : public testing::TestWithParam<DiffCase> {};

// Each change of a file is said in its own words, and the other way round with the sides
// swapped; a file is the same as itself.
TEST_P(Diff, SaysWhatChanged) {
  const DiffCase& test = GetParam();
  TempDir dir;
  const std::string a = dir.Write("a.qrv", Base().Build());
  SpriteFixture changed = Base();
  test.change(changed);
  const std::string b = dir.Write("b.qrv", changed.Build());
  const ProcessResult run = Qrvtool({"diff", a, b});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(test.lines, run.out);
  EXPECT_EQ(test.lines.empty() ? 0 : 1, run.exit_code);
}

const DiffCase kDiffCases[] = {
    {"Same", [](SpriteFixture&) {}, ""},
    {"Description", [](SpriteFixture& s) { s.description = "Hero"; },
     "description: \"KOVA Sprite File\" -> \"Hero\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
     "\\x00\\x00\\x00\"\n"},
    {"MagicAndVersion",
     [](SpriteFixture& s) {
       s.magic[3] = 1;
       s.version = 2;
     },
     "magic: \"QRV\\x00\" -> \"QRV\\x01\"\nversion: 1 -> 2\n"},
    {"HeaderPaletteEntry",
     [](SpriteFixture& s) {
       s.palette[3 * 7] = 1;
       s.palette[3 * 7 + 1] = 2;
       s.palette[3 * 7 + 2] = 3;
     },
     "palette 7: " + std::to_string(Base().palette[21]) + " " + std::to_string(Base().palette[22]) +
         " " + std::to_string(Base().palette[23]) +
         " -> 1 2 3\n"
         // The frames on the header palette see it too.
         "frame 0: 1 palette entry differs (7)\nframe 1: 1 palette entry differs (7)\n"
         "frame 2: 1 palette entry differs (7)\n"},
    {"MovedOrigin", [](SpriteFixture& s) { s.frames[1].origin_x = 40; },
     "frame 1: origin -1,-3 -> 40,-3\n"},
    {"Pixels",
     [](SpriteFixture& s) {
       FrameFixture& f = s.frames[2];  // 5 x 3
       f.pixels[1] ^= 1;               // (1, 0)
       f.pixels[2 * 5 + 3] ^= 1;       // (3, 2)
     },
     "frame 2: 2 pixels differ, within x 1-3, y 0-2\n"},
    {"Size", [](SpriteFixture& s) { s.frames[0] = sprite_fixtures::MakeFrame(4, 2, 0, -2, 10); },
     "frame 0: size 3x2 -> 4x2\n"},
    {"OwnPalette",
     [](SpriteFixture& s) {
       s.frames[1].palette = s.palette;
       (*s.frames[1].palette)[3 * 200] ^= 1;
       (*s.frames[1].palette)[3 * 201] ^= 1;
     },
     "frame 1: palette header -> own\nframe 1: 2 palette entries differ (200, 201)\n"},
    {"FramesAdded",
     [](SpriteFixture& s) {
       s.frames.push_back(s.frames[0]);
       s.frames.push_back(s.frames[1]);
     },
     "frames: 4 -> 6\nframes 4-5: added\n"},
    {"FrameRemoved", [](SpriteFixture& s) { s.frames.pop_back(); },
     "frames: 4 -> 3\nframe 3: removed\n"},
    {"ExtraRecord",
     [](SpriteFixture& s) {
       std::array<std::uint8_t, 32> record{};
       record[0] = 'x';
       s.extra_records.push_back(record);
     },
     "extra records: 0 -> 1\nextra record 0: (none) -> \"x" +
         [] {
           std::string zeros;
           for (int i = 0; i < 31; ++i) zeros += "\\x00";
           return zeros;
         }() +
         "\"\n"},
};

INSTANTIATE_TEST_SUITE_P(Changes, Diff, testing::ValuesIn(kDiffCases),
                         [](const testing::TestParamInfo<DiffCase>& info) {
                           return info.param.name;
                         });

// The JSON form holds the same differences by key, for scripts.
TEST(DiffJson, HoldsEveryDifferenceByKey) {
  TempDir dir;
  SpriteFixture changed = Base();
  changed.frames[1].origin_y = 9;
  changed.frames[2].pixels[4] ^= 3;
  changed.palette[0] = 5;
  changed.frames.pop_back();
  const std::string a = dir.Write("a.qrv", Base().Build());
  const std::string b = dir.Write("b.qrv", changed.Build());
  const ProcessResult run = Qrvtool({"diff", "--json", a, b});
  EXPECT_EQ(1, run.exit_code) << run.err;
  const Json json = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << run.out;
  EXPECT_EQ(a, json["a"]);
  EXPECT_EQ(b, json["b"]);
  EXPECT_EQ(false, json["same"]);
  EXPECT_EQ(Json::parse(R"([{"field": "frames", "a": "4", "b": "3"}])"), json["header"]);
  ASSERT_EQ(1u, json["palette"].size());
  EXPECT_EQ(0, json["palette"][0]["index"]);
  EXPECT_EQ(5, json["palette"][0]["b"][0]);
  EXPECT_EQ(Json::parse("[3]"), json["removed"]);
  EXPECT_EQ(Json::array(), json["added"]);
  bool origin = false, pixels = false;
  for (const Json& frame : json["frames"]) {
    if (frame["frame"] == 1 && frame.contains("origin")) {
      EXPECT_EQ(Json::parse(R"({"a": [-1, -3], "b": [-1, 9]})"), frame["origin"]);
      origin = true;
    }
    if (frame["frame"] == 2 && frame.contains("pixels")) {
      EXPECT_EQ(Json::parse(R"({"differ": 1, "box": {"x": 4, "y": 0, "width": 1, "height": 1}})"),
                frame["pixels"]);
      pixels = true;
    }
  }
  EXPECT_TRUE(origin && pixels) << run.out;

  const ProcessResult same = Qrvtool({"diff", "--json", a, a});
  EXPECT_EQ(0, same.exit_code);
  EXPECT_EQ(true, Json::parse(same.out)["same"]);
}

// 2 for trouble, as diff(1): a file that cannot be read, a missing argument, frames that
// neither side can read (whether they differ is not known).
TEST(DiffTrouble, IsExitTwo) {
  TempDir dir;
  const std::string a = dir.Write("a.qrv", Base().Build());
  SpriteFixture broken = Base();
  broken.frames[2].width = -1;
  const std::string b = dir.Write("b.qrv", broken.Build());
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // the start of stderr
  };
  const Case cases[] = {
      {{"diff", a, dir.Path("none.qrv")}, "qrvtool: "},
      {{"diff", a}, "qrvtool: diff: b is required"},
      {{"diff", a, "-", "--colour"}, "qrvtool: diff: "},
      {{"diff", "-", "-"}, "qrvtool: -: standard input can be given once"},
      {{"diff", b, b}, "qrvtool: " + b + " and " + b + ": frame 2: cannot be compared: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ProcessResult run = Qrvtool(c.arguments);
    EXPECT_EQ(2, run.exit_code) << run.out << run.err;
    EXPECT_EQ(0u, run.err.find(c.error)) << run.err;
  }
  // One side refused and the other read is a difference, not trouble.
  const ProcessResult one_side = Qrvtool({"diff", a, b});
  EXPECT_EQ(1, one_side.exit_code) << one_side.err;
  EXPECT_EQ(0u, one_side.out.find("frame 2: read -> refused (")) << one_side.out;
}

// The text form: one line a header field, a palette entry and a frame, with a hash of each
// frame's pixels that changes with any of them.
TEST(InfoText, OneLineAFieldAndAFrame) {
  TempDir dir;
  const SpriteFixture base = Base();
  const ProcessResult run = Qrvtool({"info", "--text", dir.Write("a.qrv", base.Build())});
  ASSERT_EQ(0, run.exit_code) << run.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    lines.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(5u + 256u + 4u, lines.size()) << run.out;
  EXPECT_EQ("magic \"QRV\\x00\"", lines[0]);
  EXPECT_EQ("version 1", lines[1]);
  EXPECT_EQ("description \"KOVA Sprite File\"", lines[2]);
  EXPECT_EQ("frames 4", lines[3]);
  EXPECT_EQ("extra records 0", lines[4]);
  EXPECT_EQ("palette 255: " + std::to_string(base.palette[765]) + " " +
                std::to_string(base.palette[766]) + " " + std::to_string(base.palette[767]),
            lines[5 + 255]);
  EXPECT_EQ(0u, lines[261].find("frame 0: size 3x2 origin 0,-2 palette header pixels "))
      << lines[261];
  EXPECT_EQ(0u, lines[264].find("frame 3: size 6x6 origin -3,-5 palette own ")) << lines[264];

  // One pixel changed changes that frame's line alone.
  SpriteFixture changed = base;
  changed.frames[2].pixels.back() ^= 1;
  const ProcessResult other = Qrvtool({"info", "--text", dir.Write("b.qrv", changed.Build())});
  std::vector<std::string> other_lines;
  for (std::size_t at = 0; at < other.out.size();) {
    const std::size_t end = other.out.find('\n', at);
    other_lines.push_back(other.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), other_lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(i == 263, lines[i] != other_lines[i]) << i << ": " << lines[i];
  }
  EXPECT_EQ(1, Qrvtool({"info", "--text", "--json", dir.Path("a.qrv")}).exit_code);
}

// The README's diff driver: a sprite file in a repository, an origin moved by packing its
// exported frames again, and `git diff` shows the frame's line before and after.
TEST(GitDiff, ShowsAMovedOriginLineByLine) {
  TempDir dir;
  const std::string repo = dir.Path("repo");
  auto git = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@t", "-c",
                                         "init.defaultBranch=main"});
    return pcx_external::RunProcess(arguments, repo);
  };
  std::filesystem::create_directories(repo);
  ASSERT_EQ(0, git({"init", "-q"}).exit_code);
  dir.Write("repo/.gitattributes",
            Bytes{'*', '.', 'q', 'r', 'v', ' ', 'd', 'i', 'f', 'f', '=', 'q', 'r', 'v', '\n'});
  ASSERT_EQ(0, git({"config", "diff.qrv.textconv", std::string(QRV_QRVTOOL_PATH) + " info --text"})
                   .exit_code);
  const std::string sprite = dir.Write("repo/hero.qrv", sprite_fixtures::MakeSprite(3).Build());
  ASSERT_EQ(0, git({"add", "hero.qrv", ".gitattributes"}).exit_code);
  ASSERT_EQ(0, git({"commit", "-q", "-m", "hero"}).exit_code);

  // Export, take frame 1's origin out of its PNG (grAb and oFFs), and pack with --origin.
  ASSERT_EQ(0, Qrvtool({"export", sprite, "-o", dir.Path("png")}).exit_code);
  const std::string frame1 = dir.Path("png/hero_0001.png");
  Bytes png = sprite_fixtures::ReadFile(frame1), stripped(png.begin(), png.begin() + 8);
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type != "grAb" && type != "oFFs") {
      stripped.insert(stripped.end(), png.begin() + at, png.begin() + at + 12 + length);
    }
    at += 12 + length;
  }
  ASSERT_LT(stripped.size(), png.size());
  ASSERT_TRUE(sprite_fixtures::WriteFile(frame1, stripped));
  const ProcessResult pack =
      Qrvtool({"pack", dir.Path("png/hero_0000.png"), frame1, dir.Path("png/hero_0002.png"),
               "--origin", "7,-30", "-o", sprite});
  ASSERT_EQ(0, pack.exit_code) << pack.err;

  const ProcessResult diff = git({"diff", "--no-color"});
  ASSERT_EQ(0, diff.exit_code) << diff.err;
  EXPECT_NE(std::string::npos, diff.out.find("\n-frame 1: size 4x5 origin -1,-3 palette header "))
      << diff.out;
  EXPECT_NE(std::string::npos, diff.out.find("\n+frame 1: size 4x5 origin 7,-30 palette header "))
      << diff.out;
  // The other frames are the same lines, so no line of theirs is changed.
  EXPECT_EQ(std::string::npos, diff.out.find("\n-frame 0")) << diff.out;
  EXPECT_EQ(std::string::npos, diff.out.find("\n-frame 2")) << diff.out;
}

}  // namespace
