// qrvtool info and the program's own interface, end to end: the text and the JSON it prints
// about sprite files made in the test, broken ones included, and its exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "image/sprite_file.h"
#include "support/pcx_external.h"
#include "support/qrvtool_run.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
using pcx_external::ProcessResult;
using sprite_fixtures::SpriteFixture;
using sprite_fixtures::TempDir;

using qrvtool_run::Qrvtool;

// The JSON document of `info --json` for the given files; fails the test when it does not
// parse.
Json InfoJson(const std::vector<std::string>& files, int expected_status = 0) {
  // The files follow the two options in the order given, and that order is what lets callers index
  // document["files"] by argument position.
  std::vector<std::string> arguments = {"info", "--json"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const ProcessResult run = Qrvtool(arguments);
  EXPECT_TRUE(run.exited);
  // The status is checked but does not stop the helper. A run in which some files fail is expected
  // to exit 2 and still print a complete document, so callers pass 2 and go on to inspect the
  // entries.
  EXPECT_EQ(expected_status, run.exit_code) << run.err;
  // With exceptions off, bad JSON comes back as a discarded value instead of a throw, so the
  // expectation below can show the raw output that failed to parse.
  Json document = Json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(document.is_discarded()) << run.out;
  return document;
}

// Turns pairs of hex digits into bytes, so "B0A1" gives 0xB0, 0xA1. The bound i + 1 < size drops a
// lone last digit, and an empty string gives no bytes. std::stoi throws when a pair does not start
// like a number, which fails the test that called it.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Undoes the text form: "\\" and "\xHH" back to bytes.
Bytes Unescape(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The doubled backslash has to be tested first and consumed as a pair. Of the five characters
    // \\x41, the first two become one backslash and x41 stays plain text. Starting an escape at
    // the second backslash would wrongly yield the letter A.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      // Three here and one from the loop step over the four characters of \xHH.
      i += 3;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(text[i]));
    }
  }
  return bytes;
}

// Expected values come from the fixture and from the layout that Build fills in, not from the
// tool, so an offset that info gets wrong cannot agree with itself. Frame 1 carries a negative
// origin to check the sign, and frame 2 its own palette to check both values of the palette field.
TEST(Info, JsonHoldsTheHeaderTheExtraRecordsAndTheFrameTable) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(3);
  sprite.version = 7;
  sprite.frames[1].origin_x = -12;
  sprite.frames[1].origin_y = 34;
  sprite.frames[2].palette = sprite_fixtures::MakePalette(9);
  std::array<std::uint8_t, 32> record{};
  // The products pass 255 and wrap: 28 * 9 is 252, 29 * 9 is 261 and is stored as 5. The record
  // therefore mixes zero, control bytes, printable characters and bytes above 0x7F, which makes
  // the text form use its escapes.
  for (int i = 0; i < 32; ++i) record[i] = static_cast<std::uint8_t>(i * 9);
  sprite.extra_records.push_back(record);
  sprite_fixtures::SpriteLayout layout;
  const std::string path = dir.Write("three.qrv", sprite.Build(&layout));

  const Json document = InfoJson({path});
  // This is an ASSERT because the const operator[] of the JSON library does not check an index, so
  // reading files[0] of an empty array would be undefined behaviour.
  ASSERT_EQ(1u, document["files"].size());
  const Json& file = document["files"][0];
  EXPECT_EQ(path, file["path"]);
  EXPECT_EQ(layout.size, file["size"]);
  EXPECT_EQ(7, file["version"]);
  EXPECT_EQ(3, file["frame_count"]);
  EXPECT_EQ("KOVA Sprite File", file["description"]["text"]);
  EXPECT_EQ(Bytes(sprite.description.begin(), sprite.description.end()),
            FromHex(file["description"]["hex"]));
  EXPECT_EQ(1, file["extra_record_count"]);
  EXPECT_EQ(layout.extra_record_offset, file["extra_record_offset"]);
  ASSERT_EQ(1u, file["extra_records"].size());
  EXPECT_EQ(Bytes(record.begin(), record.end()), FromHex(file["extra_records"][0]["hex"]));
  // The hex form and the text form are decoded separately and compared with the same 32 bytes, so
  // neither of them may lose or alter one.
  EXPECT_EQ(Bytes(record.begin(), record.end()),
            Unescape(file["extra_records"][0]["text"].get<std::string>()));
  EXPECT_TRUE(file["shared_offsets"].empty());

  ASSERT_EQ(3u, file["frames"].size());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Json& frame = file["frames"][i];
    EXPECT_EQ(i, frame["index"]);
    EXPECT_EQ(layout.frame_offsets[i], frame["offset"]);
    EXPECT_EQ(sprite.frames[i].width, frame["width"]);
    EXPECT_EQ(sprite.frames[i].height, frame["height"]);
    EXPECT_EQ(sprite.frames[i].origin_x, frame["origin_x"]);
    EXPECT_EQ(sprite.frames[i].origin_y, frame["origin_y"]);
    EXPECT_EQ(i == 2 ? "own" : "header", frame["palette"]);
    EXPECT_EQ(layout.palette_offsets[i], frame["palette_offset"]);
    // A sound frame has loads true, refused null rather than an empty string, and an empty
    // problems array. The damage tests further down rely on the same three fields.
    EXPECT_TRUE(frame["loads"].get<bool>());
    EXPECT_TRUE(frame["refused"].is_null());
    EXPECT_TRUE(frame["problems"].empty());
  }
}

TEST(Info, TextShowsTheSameTable) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(2);
  sprite.frames[1].origin_x = -321;
  sprite.frames[1].origin_y = 4567;
  sprite_fixtures::SpriteLayout layout;
  const std::string path = dir.Write("two.qrv", sprite.Build(&layout));
  const ProcessResult run = Qrvtool({"info", path});
  ASSERT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ("", run.err);
  // Comparing find with 0 demands that the output starts with this line, not merely that it occurs
  // somewhere.
  EXPECT_EQ(0u, run.out.find(path + ": 2 frames, " + std::to_string(layout.size) + " bytes\n"))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("description \"KOVA Sprite File\""));
  char row[128];
  // The expected row is formatted on its own with the table's column widths. They add up to 70
  // characters and a line feed for numbers that fit, well inside the 128 of the buffer, and
  // snprintf would cut a longer row rather than overrun it.
  std::snprintf(row, sizeof row, "  %6d %7d %7d %9d %9d %-14s %10lld\n", 1, sprite.frames[1].width,
                sprite.frames[1].height, -321, 4567, "header",
                static_cast<long long>(layout.frame_offsets[1]));
  EXPECT_NE(std::string::npos, run.out.find(row)) << run.out;
  // A file with nothing wrong must not print a problems section, not even an empty one.
  EXPECT_EQ(std::string::npos, run.out.find("problems"));
}

// A broken sprite: what `info` should name, in JSON and text, without failing.
struct ProblemCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. It runs
  // after Build, so it can write values into the bytes that contradict the layout, while the
  // layout still gives the undamaged positions to aim at.
  void (*damage)(SpriteFixture& sprite, Bytes& bytes, const sprite_fixtures::SpriteLayout&);
  int frame;            // the frame named, -1 for a problem of the file
  const char* refused;  // the reader's reason, or null when the frame loads
  const char* problem;  // a piece of the frame's problem text (or of the text form)
};

// GoogleTest finds this overload by argument type and prints the case's name, instead of dumping
// the raw bytes of the struct, pointers included.
void PrintTo(const ProblemCase& test, std::ostream* out) {
  *out << test.name;
}

const ProblemCase kProblems[] = {
    {"HeaderOutsideTheFile",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout&) {
       // The frame offset table follows the header with four bytes an entry, so kSize + 4 is the
       // entry of frame 1. The offset written, 1073741824, is far beyond the end of the small
       // file.
       sprite_fixtures::PutS32(bytes, SpriteHeaderLayout::kSize + 4, 1 << 30);
     },
     1, FrameLoadReason(FrameLoad::kHeaderOutsideFile), nullptr},
    {"HeaderCutByTheEnd",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout&) {
       // Here the frame header starts inside the file, but the 40 bytes left are too few for it.
       // Checking only the start offset would let this case through.
       sprite_fixtures::PutS32(bytes, SpriteHeaderLayout::kSize + 4,
                               static_cast<std::int32_t>(bytes.size()) - 40);
     },
     1, FrameLoadReason(FrameLoad::kHeaderOutsideFile), nullptr},
    {"NegativeWidth",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout& layout) {
       // In a frame header the width is at offset 0, the height at 4 and the palette offset at 16.
       // The other cases rely on the same positions.
       sprite_fixtures::PutS32(bytes, layout.frame_offsets[0], -3);
     },
     0, FrameLoadReason(FrameLoad::kNegativeSize), nullptr},
    {"LargerThanTheFile",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout& layout) {
       // Only the height is changed, to 1048576, so the refusal has to come from the size of the
       // whole frame and not from the width.
       sprite_fixtures::PutS32(bytes, layout.frame_offsets[1] + 4, 1 << 20);
     },
     1, FrameLoadReason(FrameLoad::kLargerThanFile), nullptr},
    {"PixelsCutShort",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout& layout) {
       // Frame 2 on the header palette, its last 5 pixels past the end.
       sprite_fixtures::PutS32(bytes, layout.frame_offsets[2] + 16, 0);
       // Frame 2's own palette lies straight after its pixels, so cutting 5 bytes before it
       // removes the palette and the last 5 pixels. The offset was set to 0 first because a frame
       // still pointing at the removed palette would be damaged in two ways, and the test wants
       // exactly one problem.
       bytes.resize(layout.palette_offsets[2] - 5);
     },
     2, nullptr, "cut short by the end of the file"},
    {"OwnPaletteOutsideTheFile",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout& layout) {
       // Frame 1 used the header palette until now. The new offset leaves 100 bytes for a palette
       // of 768, which is reported as a problem but does not stop the frame from loading.
       sprite_fixtures::PutS32(bytes, layout.frame_offsets[1] + 16,
                               static_cast<std::int32_t>(bytes.size()) - 100);
     },
     1, nullptr, "own palette at offset"},
    {"OwnPaletteAbove63",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout& layout) {
       // 63 is the largest component accepted, so 64 is the first value over the limit and 255 the
       // largest a byte can hold. Both indexes are below 768, which gives the count of 2 in the
       // expected text.
       bytes[layout.palette_offsets[2] + 5] = 64;
       bytes[layout.palette_offsets[2] + 700] = 255;
     },
     2, nullptr, "own palette: 2 components above 63"},
    {"HeaderPaletteAbove63",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout&) {
       // The header palette belongs to the file and not to one frame, hence frame -1. The test
       // then skips the frame checks and looks at header_palette_components_above_63 instead.
       bytes[SpriteHeaderLayout::kPalette + 3] = 100;
     },
     -1, nullptr, "header palette: 1 components above 63"},
    {"SharedOffsets",
     [](SpriteFixture&, Bytes& bytes, const sprite_fixtures::SpriteLayout& layout) {
       // Table entry 2 now repeats the offset of frame 0. Both frames remain readable, so sharing
       // is reported for the file as a whole and neither frame is refused.
       sprite_fixtures::PutS32(bytes, SpriteHeaderLayout::kSize + 2 * 4,
                               static_cast<std::int32_t>(layout.frame_offsets[0]));
     },
     -1, nullptr, "frames 0, 2 share offset"},
};

class InfoProblems : public testing::TestWithParam<ProblemCase> {};

// Builds the same three-frame sprite for each case, damages its bytes and checks both output
// forms. InfoJson is called with its default status 0, which holds the rule that damage inside a
// sprite is described in the output and is not a failure of the command.
TEST_P(InfoProblems, NamedWithoutFailing) {
  const ProblemCase& test = GetParam();
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(3);
  // Frame 2 needs a palette of its own because two of the cases use layout.palette_offsets[2] as
  // the place to cut or to overwrite.
  sprite.frames[2].palette = sprite_fixtures::MakePalette(4);
  sprite_fixtures::SpriteLayout layout;
  Bytes bytes = sprite.Build(&layout);
  test.damage(sprite, bytes, layout);
  const std::string path = dir.Write("broken.qrv", bytes);

  const Json document = InfoJson({path});
  const Json& file = document["files"][0];
  ASSERT_EQ(3u, file["frames"].size()) << file.dump();
  if (test.frame >= 0) {
    const Json& frame = file["frames"][test.frame];
    // A case with a reason must not load, and one without must load. The two outcomes exclude each
    // other, so each case sets either refused or problem and leaves the other null.
    EXPECT_EQ(test.refused == nullptr, frame["loads"].get<bool>());
    if (test.refused) {
      EXPECT_EQ(test.refused, frame["refused"]);
    } else {
      // Exactly one problem is wanted, so a single fault that sets off a second message fails the
      // test too.
      ASSERT_EQ(1u, frame["problems"].size()) << frame.dump();
      EXPECT_NE(std::string::npos, frame["problems"][0].get<std::string>().find(test.problem))
          << frame.dump();
    }
    // The other frames are sound.
    for (int i = 0; i < 3; ++i) {
      if (i == test.frame) continue;
      EXPECT_TRUE(file["frames"][i]["loads"].get<bool>()) << i;
      EXPECT_TRUE(file["frames"][i]["problems"].empty()) << i;
    }
  }
  if (std::string(test.name) == "HeaderPaletteAbove63") {
    EXPECT_EQ(1, file["header_palette_components_above_63"]);
  }
  if (std::string(test.name) == "SharedOffsets") {
    ASSERT_EQ(1u, file["shared_offsets"].size());
    EXPECT_EQ(layout.frame_offsets[0], file["shared_offsets"][0]["offset"]);
    EXPECT_EQ((std::vector<int>{0, 2}),
              file["shared_offsets"][0]["frames"].get<std::vector<int>>());
  }

  const ProcessResult text = Qrvtool({"info", path});
  EXPECT_EQ(0, text.exit_code);
  // A refusal is spelled out in full, as in "frame 0: refused by the reader: " and the reason,
  // while for a problem only the piece from the table is searched for. The frame number is
  // therefore checked in the text only for refusals.
  const std::string expected = test.refused ? "frame " + std::to_string(test.frame) +
                                                  ": refused by the reader: " + test.refused
                                            : std::string(test.problem);
  EXPECT_NE(std::string::npos, text.out.find(expected)) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Damage, InfoProblems, testing::ValuesIn(kProblems),
                         [](const testing::TestParamInfo<ProblemCase>& info) {
                           // The name becomes part of the test's name, as in
                           // Damage/InfoProblems.NamedWithoutFailing/NegativeWidth. GoogleTest
                           // requires such names to be unique and made of letters, digits and
                           // underscores.
                           return info.param.name;
                         });

// The counts of what the end of the file (or, for a palette, its start) cuts off are those the
// reader loads as zeros.
TEST(Info, CutShortCountsAreTheBytesTheReaderLoadsAsZero) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(2);
  sprite.frames[1].palette = sprite_fixtures::MakePalette(4);
  sprite_fixtures::SpriteLayout layout;
  const Bytes whole = sprite.Build(&layout);
  // One byte per pixel, so width times height is also the number of bytes. The product is taken in
  // 64 bits.
  const long long pixels = std::int64_t{sprite.frames[1].width} * sprite.frames[1].height;
  const std::int64_t pixels_start = layout.frame_offsets[1] + FrameHeaderLayout::kSize;
  // Returns a fresh copy of the sound file with only frame 1's palette offset changed, so the
  // cases do not affect one another.
  const auto palette_at = [&](std::int32_t offset) {
    Bytes bytes = whole;
    sprite_fixtures::PutS32(bytes, layout.frame_offsets[1] + 16, offset);
    return bytes;
  };
  const std::int32_t size = static_cast<std::int32_t>(whole.size());
  // The palette case at size - 100 keeps 100 of 768 bytes. The one at -5 counts as 0 bytes
  // present, although a range from -5 of that length would reach into the file: a palette that
  // starts before the file is not taken in part.
  const struct {
    const char* name;
    Bytes bytes;
    std::string problem;
  } cases[] = {
      {"pixels (on the header palette)",
       [&] {
         // Offset 0 selects the header palette, so dropping the tail, frame 1's own palette
         // included, leaves the 7 lost pixels as the only problem.
         Bytes bytes = palette_at(0);
         bytes.resize(static_cast<std::size_t>(pixels_start + pixels - 7));
         return bytes;
       }(),
       "cut short by the end of the file: " + std::to_string(pixels - 7) + " of " +
           std::to_string(pixels) + " pixel bytes present"},
      {"palette near the end", palette_at(size - 100),
       "own palette at offset " + std::to_string(size - 100) + ": 100 of its 768 bytes"},
      {"palette before the start", palette_at(-5), "own palette at offset -5: 0 of its 768 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("cut.qrv", c.bytes);
    // The frame is copied out of the document on purpose. InfoJson returns a temporary, and a
    // reference into it would dangle after this statement.
    const Json frame = InfoJson({path})["files"][0]["frames"][1];
    ASSERT_TRUE(frame["loads"].get<bool>()) << frame.dump();
    ASSERT_EQ(1u, frame["problems"].size()) << frame.dump();
    EXPECT_EQ(0u, frame["problems"][0].get<std::string>().find(c.problem)) << frame.dump();
  }
}

TEST(Info, BytesOfAnyValueRoundTripThroughBothForms) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(1);
  // Hangul in the text renderer's two-byte codes, a quote, a backslash, controls and 0xFF:
  // none of it UTF-8.
  const Bytes description = {0xB0, 0xA1, 0x88, 0x61, '"',  '\\', 'A', 0x00,
                             0x0A, 0x7F, 0xFF, 0xC3, 0x28, 0x1B, ' ', 'z'};
  // The range form copies the 16 bytes as they are. Passing them as a C string would end at the
  // 0x00 that follows the A.
  sprite.description.assign(description.begin(), description.end());
  std::array<std::uint8_t, 32> record{};
  // These are the values 0xE0 to 0xFF, each with the high bit set, so not one of them can be
  // printed as plain ASCII.
  for (int i = 0; i < 32; ++i) record[i] = static_cast<std::uint8_t>(0xE0 + i);
  sprite.extra_records.push_back(record);
  const std::string path = dir.Write("hangul.qrv", sprite.Build());

  const Json document = InfoJson({path});
  const Json& file = document["files"][0];
  EXPECT_EQ(description, FromHex(file["description"]["hex"]));
  EXPECT_EQ(description, Unescape(file["description"]["text"].get<std::string>()));
  EXPECT_EQ(Bytes(record.begin(), record.end()), FromHex(file["extra_records"][0]["hex"]));
  EXPECT_EQ(Bytes(record.begin(), record.end()),
            Unescape(file["extra_records"][0]["text"].get<std::string>()));

  const ProcessResult text = Qrvtool({"info", path});
  ASSERT_EQ(0, text.exit_code);
  const std::size_t start = text.out.find("description \"");
  ASSERT_NE(std::string::npos, start);
  // The description holds a quote itself, so the search is for a quote followed by a line feed.
  // The description's own 0x0A is written as an escape, which leaves the closing quote as the
  // first match. 13 is the length of the opening piece, its quote included.
  const std::size_t end = text.out.find("\"\n", start + 13);
  ASSERT_NE(std::string::npos, end);
  EXPECT_EQ(description, Unescape(text.out.substr(start + 13, end - start - 13)));
  EXPECT_NE(std::string::npos, text.out.find("\\xB0\\xA1"));
  // The loop variable is unsigned because, where char is signed, a raw byte such as 0xB0 would be
  // negative and pass the comparison.
  for (unsigned char c : text.out) EXPECT_LT(c, 0x80) << "raw byte in the text form";
}

TEST(Info, FilesItCannotReadFailButTheOthersAreShown) {
  TempDir dir;
  const std::string good = dir.Write("good.qrv", sprite_fixtures::MakeSprite(2).Build());
  // 900 bytes is more than the 872 that precede the frame table, so this file is not turned away
  // merely for being short.
  const std::string not_sprite = dir.Write("notes.txt", Bytes(900, 'x'));
  SpriteFixture bad_table = sprite_fixtures::MakeSprite(1);
  // With 268435456 frames of four bytes each the offset table alone would take 1073741824 bytes.
  // The count has to be checked against the file's size before a table is read or allocated.
  bad_table.frame_count = 1 << 28;
  const std::string table = dir.Write("table.qrv", bad_table.Build());
  const std::string missing = dir.Path("missing.qrv");

  // The good file stands second, so the run has to continue after a failure and also keep its
  // result when later files fail. Each failed file keeps its place in the array with an error
  // entry, and one failure is enough to make the status 2.
  const Json document = InfoJson({not_sprite, good, missing, table}, 2);
  ASSERT_EQ(4u, document["files"].size());
  EXPECT_TRUE(document["files"][0].contains("error"));
  EXPECT_EQ(2, document["files"][1]["frame_count"]);
  EXPECT_TRUE(document["files"][2].contains("error"));
  EXPECT_TRUE(document["files"][3].contains("error"));

  const ProcessResult text = Qrvtool({"info", not_sprite, good, missing, table});
  EXPECT_EQ(2, text.exit_code);
  EXPECT_NE(std::string::npos, text.out.find(good + ": 2 frames"));
  // In the text form the results go to stdout and the failures to stderr, each starting with the
  // program's name and the file's.
  for (const std::string& name : {not_sprite, missing, table}) {
    EXPECT_NE(std::string::npos, text.err.find("qrvtool: " + name + ": ")) << text.err;
  }
}

TEST(Info, BadSpriteFilesNeverCrashIt) {
  std::vector<fs::path> inputs;
  for (const fs::path& folder : {fs::path(QRV_SOURCE_DIR) / "fuzz" / "corpus" / "sprite_file",
                                 fs::path(QRV_TEST_DATA_DIR) / "fuzz" / "sprite_file"}) {
    // Either folder may be absent from a checkout and is then skipped. The assertion after the
    // loop fails when both give nothing, so the test cannot pass without having tried a file.
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) inputs.push_back(entry.path());
  }
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(input.string());
      std::vector<std::string> arguments = {"info", input.string()};
      if (json) arguments.push_back("--json");
      const ProcessResult run = Qrvtool(arguments);
      ASSERT_TRUE(run.exited) << run.err;
      // Both outcomes are fine for damaged input: 0 when the file could be described, 2 when it
      // was refused. Even a refusal has to leave a JSON document that parses.
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 2) << run.err;
      if (json) {
        EXPECT_FALSE(Json::parse(run.out, nullptr, false).is_discarded()) << run.out;
      }
    }
  }
}

// Headers and tables that lie: each file must be described or refused, and exported or
// refused, with a clear status, never a crash or an allocation beyond the file.
struct HostileCase {
  const char* name;
  // The cases take the layout as const auto&. Such a lambda still converts to this pointer type as
  // long as it captures nothing.
  void (*damage)(Bytes& bytes, const sprite_fixtures::SpriteLayout& layout);
};

void PrintTo(const HostileCase& test, std::ostream* out) {
  *out << test.name;
}

// Layout offsets are 64-bit signed while PutS32 takes an index, so the conversion is kept in one
// place. The offset must not be negative.
void Put(Bytes& bytes, std::int64_t offset, std::int32_t value) {
  sprite_fixtures::PutS32(bytes, static_cast<std::size_t>(offset), value);
}

// The offsets are written as plain numbers: 24 is the frame count, 796 the extra record count, 804
// the extra record offset and 872 the start of the frame table. They must change if the header
// layout does. Cutting at 500 ends inside the header, and cutting at 874 leaves two bytes of the
// first table entry.
const HostileCase kHostile[] = {
    {"NegativeFrameCount", [](Bytes& b, const auto&) { Put(b, 24, -1); }},
    {"HugeFrameCount", [](Bytes& b, const auto&) { Put(b, 24, INT32_MAX); }},
    {"NegativeExtraRecordCount", [](Bytes& b, const auto&) { Put(b, 796, -5); }},
    {"HugeExtraRecordCount", [](Bytes& b, const auto&) { Put(b, 796, INT32_MAX); }},
    {"NegativeExtraRecordOffset",
     [](Bytes& b, const auto&) {
       // The count is raised to 1 so that the offset below belongs to a record that is claimed to
       // exist.
       Put(b, 796, 1);
       Put(b, 804, INT32_MIN);
     }},
    {"NegativeFrameOffset", [](Bytes& b, const auto&) { Put(b, 872, INT32_MIN); }},
    {"SizeProductOverflows32Bits",
     [](Bytes& b, const auto& l) {
       // 65536 * 65536 is 2^32, which becomes 0 in 32 bits. A size check done at that width would
       // take the frame for an empty one.
       Put(b, l.frame_offsets[0], 65536);
       Put(b, l.frame_offsets[0] + 4, 65536);
     }},
    {"LargestSizes",
     [](Bytes& b, const auto& l) {
       // The product is just under 2^62, which still fits a signed 64-bit integer, so a 64-bit
       // size check sees its true value.
       Put(b, l.frame_offsets[1], INT32_MAX);
       Put(b, l.frame_offsets[1] + 4, INT32_MAX);
     }},
    {"SmallestSizes",
     [](Bytes& b, const auto& l) {
       // Two negative sizes multiply to a positive 2^62, so looking at the sign of the product
       // does not reveal them. Each size has to be checked by itself.
       Put(b, l.frame_offsets[1], INT32_MIN);
       Put(b, l.frame_offsets[1] + 4, INT32_MIN);
     }},
    {"PaletteOffsetNegative",
     [](Bytes& b, const auto& l) { Put(b, l.frame_offsets[0] + 16, -768); }},
    {"PaletteOffsetPastTheEnd",
     [](Bytes& b, const auto& l) { Put(b, l.frame_offsets[0] + 16, INT32_MAX); }},
    {"OneRowWiderThanAnyImage",
     [](Bytes& b, const auto& l) {
       // The pixel count equals the file's size and so does not exceed it, yet the pixels cannot
       // all be there because headers come before them.
       Put(b, l.frame_offsets[2], static_cast<std::int32_t>(b.size()));
       Put(b, l.frame_offsets[2] + 4, 1);
     }},
    {"EveryFrameAtTheSameOffset",
     [](Bytes& b, const auto& l) {
       for (int i = 0; i < 3; ++i)
         Put(b, 872 + 4 * i, static_cast<std::int32_t>(l.frame_offsets[2]));
     }},
    {"CutInTheHeader", [](Bytes& b, const auto&) { b.resize(500); }},
    {"CutInTheTable", [](Bytes& b, const auto&) { b.resize(874); }},
};

class HostileFiles : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, InfoAndExportEndWithAClearStatus) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(3);
  sprite_fixtures::SpriteLayout layout;
  Bytes bytes = sprite.Build(&layout);
  GetParam().damage(bytes, layout);
  const std::string path = dir.Write("hostile.qrv", bytes);
  // The first list is written out as a vector to give the loop its element type, and the remaining
  // lists convert to it. The exports go to separate folders so that neither meets the files of the
  // other.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"info", path},
        {"info", "--json", path},
        {"info", "--text", path},
        {"export", path, "-o", dir.Path("png")},
        {"export", path, "-o", dir.Path("pcx"), "--format", "pcx"}}) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    const ProcessResult run = Qrvtool(arguments);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 2) << run.exit_code << run.err;
    // Every failure is named; a success names none.
    EXPECT_EQ(run.exit_code == 2, run.err.find("qrvtool: " + path + ": ") == 0) << run.err;
    if (arguments[1] == "--json") {
      EXPECT_FALSE(Json::parse(run.out, nullptr, false).is_discarded()) << run.out;
    }
  }
  // diff against the file it was made from differs (1), or says why it cannot tell (2).
  const std::string whole = dir.Write("whole.qrv", sprite.Build());
  const ProcessResult diff = Qrvtool({"diff", whole, path});
  ASSERT_TRUE(diff.exited) << diff.err;
  EXPECT_TRUE(diff.exit_code == 1 || diff.exit_code == 2) << diff.exit_code << diff.err;
  EXPECT_EQ(diff.exit_code == 2, !diff.err.empty()) << diff.out << diff.err;
}

INSTANTIATE_TEST_SUITE_P(Headers, HostileFiles, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return info.param.name;
                         });

// An empty in_output or error places no demand on its stream, because searching for an empty
// string matches at position 0.
struct CliCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* in_output;   // a piece of stdout
  const char* error = "";  // the start of stderr: "" for any
};

void PrintTo(const CliCase& test, std::ostream* out) {
  *out << test.name;
}

class Program : public testing::TestWithParam<CliCase> {};

TEST_P(Program, ExitStatusAndOutput) {
  const ProcessResult run = Qrvtool(GetParam().arguments);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(GetParam().status, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find(GetParam().in_output)) << run.out;
  EXPECT_EQ(0u, run.err.find(GetParam().error)) << run.err;
  // Every line on stderr is the program's own.
  for (std::size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
    EXPECT_EQ(0u, run.err.compare(at, 9, "qrvtool: ")) << run.err;
    // Without this break a last line with no line feed would loop for ever: find returns npos,
    // adding 1 wraps it to 0, and the scan starts again.
    if (run.err.find('\n', at) == std::string::npos) break;
  }
}

// A command line that cannot be acted on exits 1, which keeps it apart from the 2 that the tests
// above expect for a file that fails.
INSTANTIATE_TEST_SUITE_P(
    Cli, Program,
    testing::Values(
        CliCase{"Help", {"--help"}, 0, "export"}, CliCase{"HelpListsInfo", {"--help"}, 0, "info"},
        CliCase{"Version", {"--version"}, 0, "qrvtool "},
        CliCase{"CommandHelp", {"info", "--help"}, 0, "--json"},
        CliCase{"ExportHelp", {"export", "--help"}, 0, "--frames"},
        CliCase{"NoCommand", {}, 1, "", "qrvtool: A subcommand is required"},
        // A word that names no command is named, with the nearest command.
        CliCase{"MisspeltCommand",
                {"exprot", "w.qrv"},
                1,
                "",
                "qrvtool: exprot: no such command; the nearest is export"},
        CliCase{"UnknownCommand", {"frobnicate"}, 1, "", "qrvtool: frobnicate: no such command"},
        CliCase{"MisspeltAfterAnOption", {"--help-me", "ifno"}, 1, "", "qrvtool: "},
        // The parser's own messages say which command they are about.
        CliCase{"InfoWithoutFiles", {"info"}, 1, "", "qrvtool: info: files is required"},
        CliCase{"ExportWithoutOutput",
                {"export", "w.qrv"},
                1,
                "",
                "qrvtool: export: --output is required"},
        CliCase{"UnknownOption", {"info", "--colour", "x.qrv"}, 1, "", "qrvtool: info: "},
        CliCase{"HelpCommand", {"help"}, 0, "Subcommands:"},
        CliCase{"HelpOfACommand", {"help", "pack"}, 0, "--anchor"},
        CliCase{"HelpOfNoCommand", {"help", "frobnicate"}, 1, "", "qrvtool: help frobnicate"}),
    [](const testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// `qrvtool help [command]` prints what `qrvtool [command] --help` does, byte for byte.
TEST(Cli, HelpCommandIsTheHelpOption) {
  for (const char* command : {"", "info", "export", "pack"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> help = {"help"}, option = {"--help"};
    if (*command != '\0') {
      help.push_back(command);
      // The option goes after the command, giving "info --help". The empty entry in the list
      // stands for the bare forms, "help" and "--help".
      option.insert(option.begin(), command);
    }
    const ProcessResult by_command = Qrvtool(help);
    const ProcessResult by_option = Qrvtool(option);
    EXPECT_EQ(0, by_command.exit_code);
    EXPECT_EQ(by_option.out, by_command.out);
    // Two empty outputs would compare equal, so the help has to contain something as well.
    EXPECT_NE("", by_command.out);
  }
}

// The frame table stays aligned whatever its numbers: every row's columns end where the
// headings do, with origins, sizes and offsets of ten digits and a sign.
TEST(Info, TableStaysAlignedForTenDigitNumbers) {
  TempDir dir;
  SpriteFixture sprite = sprite_fixtures::MakeSprite(3);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would not be an int expression. The value takes 11 characters, more than the 9 the origin
  // columns have in TextShowsTheSameTable, so the columns must widen for it.
  sprite.frames[0].origin_x = -2147483647 - 1;
  sprite.frames[0].origin_y = 2147483647;
  sprite.frames[1].origin_x = 1234567890;
  sprite.frames[1].origin_y = -1;
  Bytes bytes = sprite.Build();
  // Frame 2 gets a ten-digit offset outside the file. It cannot load, but it must still have a row
  // with the same columns as the others.
  sprite_fixtures::PutS32(bytes, SpriteHeaderLayout::kSize + 2 * 4, 2000000000);  // outside
  const std::string path = dir.Write("far.qrv", bytes);
  const ProcessResult run = Qrvtool({"info", path});
  ASSERT_EQ(0, run.exit_code) << run.err;
  std::istringstream lines(run.out);
  std::string line, heading;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) {
    // The first line with "frame" and three spaces is taken as the heading. The next three lines
    // that do not open the problems section are the rows, and what follows them is ignored.
    if (line.find("frame   ") != std::string::npos && heading.empty()) {
      heading = line;
    } else if (!heading.empty() && line.rfind("  problems:", 0) != 0 && rows.size() < 3) {
      rows.push_back(line);
    }
  }
  ASSERT_FALSE(heading.empty()) << run.out;
  ASSERT_EQ(3u, rows.size()) << run.out;
  // Where the right-aligned columns end, and where the palette column begins.
  const std::vector<std::size_t> ends = {heading.find("frame") + 5, heading.find("width") + 5,
                                         heading.find("height") + 6, heading.find("origin x") + 8,
                                         heading.find("origin y") + 8};
  const std::size_t palette = heading.find("palette");
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    // Equal lengths also cover the last column, the offset, which is not in the list of ends.
    EXPECT_EQ(heading.size(), row.size()) << "\n" << heading;
    std::vector<std::pair<std::size_t, std::size_t>> words;  // begin, end
    for (std::size_t at = 0; at < row.size();) {
      const std::size_t begin = row.find_first_not_of(' ', at);
      if (begin == std::string::npos) break;
      // The last word has no space after it, so find returns npos and the minimum turns that into
      // the end of the row.
      const std::size_t end = std::min(row.find(' ', begin), row.size());
      words.emplace_back(begin, end);
      at = end;
    }
    // Five right-aligned numbers, the palette word and the offset. A column that ran into its
    // neighbour would lower the count. Word 5 is the palette, which is left-aligned and so is
    // compared by where it begins.
    ASSERT_EQ(7u, words.size());
    for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(ends[i], words[i].second) << i;
    EXPECT_EQ(palette, words[5].first);
  }
  EXPECT_NE(std::string::npos, run.out.find("-2147483648")) << run.out;
}

// "-" is standard input for an input and standard output for pack's -o: the same results as
// through files, and never a file named "-".
TEST(Streams, DashIsStandardInputAndOutput) {
  TempDir dir;
  const std::string made = dir.Write("made.qrv", sprite_fixtures::MakeSprite(3).Build());
  // A shell is needed for the pipes and redirections. The command lines use bare names such as
  // walk.qrv, so they depend on running in the temporary folder.
  auto shell = [&dir](const std::string& line) {
    return pcx_external::RunProcess({"/bin/sh", "-c", line}, dir.path());
  };
  const std::string tool = QRV_QRVTOOL_PATH;
  // A file our writer made, and a PNG of one of its frames.
  ASSERT_EQ(0, shell(tool + " pack made.qrv -o walk.qrv").exit_code);
  ASSERT_EQ(0, shell(tool + " export walk.qrv -o png").exit_code);
  // Kept as the reference for the byte comparisons below. It is pack's own output and not the
  // fixture's, so packing it again has to give the same bytes.
  const Bytes walk = sprite_fixtures::ReadFile(dir.Path("walk.qrv"));

  const ProcessResult by_name = shell(tool + " info walk.qrv");
  const ProcessResult by_stdin = shell(tool + " info - < walk.qrv");
  EXPECT_EQ(0, by_stdin.exit_code) << by_stdin.err;
  // Only the name at the front may differ: "walk.qrv: 3 frames" becomes "-: 3 frames", and the
  // rest, the size in bytes included, must be the same.
  EXPECT_EQ("-" + by_name.out.substr(std::string("walk.qrv").size()), by_stdin.out);
  const ProcessResult json = shell("cat walk.qrv | " + tool + " info --json -");
  EXPECT_EQ(0, json.exit_code) << json.err;
  // The search text has no spaces, so it also fixes the compact form of the JSON and that size
  // comes right after path.
  EXPECT_NE(std::string::npos, json.out.find("\"path\":\"-\",\"size\":")) << json.out;

  EXPECT_EQ(0, shell(tool + " pack - -o from_stdin.qrv < walk.qrv").exit_code);
  EXPECT_EQ(walk, sprite_fixtures::ReadFile(dir.Path("from_stdin.qrv")));
  const ProcessResult to_stdout = shell(tool + " pack walk.qrv -o - > to_stdout.qrv");
  EXPECT_EQ(0, to_stdout.exit_code) << to_stdout.err;
  EXPECT_EQ(walk, sprite_fixtures::ReadFile(dir.Path("to_stdout.qrv")));
  // A PNG is piped through with both ends as "-", and the result is compared with packing the same
  // file by name, so the input's name must not influence the bytes written.
  EXPECT_EQ(0, shell("cat png/walk_0001.png | " + tool + " pack - -o - > png.qrv").exit_code);
  EXPECT_EQ(0, shell(tool + " pack png/walk_0001.png -o png_by_name.qrv").exit_code);
  EXPECT_EQ(sprite_fixtures::ReadFile(dir.Path("png_by_name.qrv")),
            sprite_fixtures::ReadFile(dir.Path("png.qrv")));
  EXPECT_EQ(0, shell(tool + " export - -o fromstdin --format gif < walk.qrv").exit_code);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.Path("fromstdin/frames.gif")));

  // Standard input is read once; export's output is a folder, which standard output is not.
  for (const std::string& line :
       {tool + " pack - - -o twice.qrv < walk.qrv", tool + " info walk.qrv - - < walk.qrv",
        tool + " export - - -o twice < walk.qrv", tool + " export walk.qrv -o -"}) {
    SCOPED_TRACE(line);
    const ProcessResult run = shell(line);
    EXPECT_NE(0, run.exit_code);
    EXPECT_NE("", run.err);
  }
  // These checks come last to cover the whole test: no run may have created a file called "-", and
  // the refused commands must have stopped before writing their outputs.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("-")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("twice.qrv")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("twice")));
}

// A file's name is shown as it is, but for the bytes that would act on a terminal or are no
// part of UTF-8: escape sequences and line feeds in a name never reach the terminal, on
// standard output or in the error line of a file that cannot be opened. In the JSON a name that
// is not UTF-8 keeps its bytes in "path_hex", so two names never read the same.
TEST(Info, NamesAreShownAsTheyAreWithControlBytesEscaped) {
  struct Case {
    const char* name;
    const char* shown;
  };
  // Each name is paired with the text it must be shown as. The bytes C2 9B are valid UTF-8 but
  // encode a terminal control character, so they are escaped. That literal is split because "2"
  // would otherwise be read as another hex digit. A backslash becomes \x5C, so a name that really
  // contains \x41 cannot be mistaken for an escaped letter.
  const Case cases[] = {
      {"plain.qrv", "plain.qrv"},
      {"\xEA\xB1\xB7\xEA\xB8\xB0.qrv", "\xEA\xB1\xB7\xEA\xB8\xB0.qrv"},  // Hangul, as it is
      {"a\x1B[31mred\nb.qrv", "a\\x1B[31mred\\x0Ab.qrv"},
      {"cr\rback\x7F.qrv", "cr\\x0Dback\\x7F.qrv"},
      {"c1\xC2\x9B"
       "2J.qrv",
       "c1\\xC2\\x9B2J.qrv"},
      {"w\xFF.qrv", "w\\xFF.qrv"},
      {"slash\\x41.qrv", "slash\\x5Cx41.qrv"},
  };
  TempDir dir;
  const Bytes sprite = sprite_fixtures::MakeSprite(1).Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string path = dir.Write(c.name, sprite);
    const ProcessResult text = Qrvtool({"info", path});
    EXPECT_EQ(0, text.exit_code);
    EXPECT_EQ(0u, text.out.find(dir.path() + "/" + c.shown + ": 1 frame, ")) << text.out;
    // The cast matters where char is signed, since the Hangul bytes would otherwise be negative
    // and fail. 0x7F passes here and is covered by the exact comparison above.
    for (char ch : text.out) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20);
    const ProcessResult missing = Qrvtool({"info", path + ".gone"});
    EXPECT_EQ("qrvtool: " + dir.path() + "/" + c.shown + ".gone: cannot open: No such file or " +
                  "directory\n",
              missing.err);
  }
  // The two names differ in one byte, and neither is valid UTF-8. In path both bytes turn into the
  // same replacement character, so only path_hex can tell the files apart.
  const std::string ff = dir.Write("w\xFF.qrv", sprite), fe = dir.Write("w\xFE.qrv", sprite);
  const Json document = InfoJson({ff, fe});
  ASSERT_EQ(2u, document["files"].size());
  const Json& first = document["files"][0];
  const Json& second = document["files"][1];
  EXPECT_EQ(first["path"], second["path"]);  // U+FFFD for each
  EXPECT_EQ(Bytes(ff.begin(), ff.end()), FromHex(first["path_hex"].get<std::string>()));
  EXPECT_EQ(Bytes(fe.begin(), fe.end()), FromHex(second["path_hex"].get<std::string>()));
  // A name that is valid UTF-8 gets no path_hex. The file is still there from the loop above.
  EXPECT_FALSE(InfoJson({dir.Path("plain.qrv")})["files"][0].contains("path_hex"));
  // The entry of a file that could not be opened has to carry path_hex too, because it is just as
  // ambiguous without it.
  const Json gone = InfoJson({ff + ".gone"}, 2);
  const std::string gone_name = ff + ".gone";
  EXPECT_EQ(Bytes(gone_name.begin(), gone_name.end()),
            FromHex(gone["files"][0]["path_hex"].get<std::string>()));
}

}  // namespace

// Every command's lines on stderr show the names in them as info shows a name: a name made to
// look like a line of its own, or to colour the terminal, stays inside its one line.
TEST(Inputs, NamesInEveryCommandsLinesHaveTheirControlBytesEscaped) {
  TempDir dir;
  // The text after the line feed copies the program's own prefix, so if the line feed got through,
  // the second line would look genuine and pass the prefix check below. Finding the whole escaped
  // name in stderr is what shows that it stayed in one piece.
  const std::string name = "a\x1B[31mred\nqrvtool: forged\r.qrv";
  const std::string shown = "a\\x1B[31mred\\x0Aqrvtool: forged\\x0D.qrv";
  const std::string good = dir.Write("good.qrv", sprite_fixtures::MakeSprite(1).Build());
  const std::string missing = dir.Path(name);
  // A regular file where a folder is wanted.
  const std::string file = dir.Write("in " + name, sprite_fixtures::MakeSprite(1).Build());
  // A sheet whose names a PNG export would take: the folder is named in the line's text.
  const std::string folder = dir.Path("out " + name);
  ASSERT_EQ(0, Qrvtool({"export", good, "-o", folder, "--format", "sheet"}).exit_code);
  // The name is used in turn as an input, an output folder, a path below a regular file, a command
  // and a help topic, so the different places that build an error line are each reached.
  const std::vector<std::vector<std::string>> commands = {
      {"info", missing},
      {"export", good, "-o", folder, "--format", "png"},
      {"export", missing, "-o", dir.Path("out")},
      {"export", good, "-o", file},
      {"pack", "-o", dir.Path("packed.qrv"), good, missing},
      {"pack", "-o", file + "/packed.qrv", good},
      {"diff", good, missing},
      {"diff", missing, good},
      {name},
      {"help", name},
  };
  for (const std::vector<std::string>& command : commands) {
    // The address difference is the index of the command, which tells the several exports and
    // packs apart. It works only because the loop variable is a reference into the vector.
    SCOPED_TRACE(command[0] + " " + std::to_string(&command - commands.data()));
    const ProcessResult run = Qrvtool(command);
    EXPECT_NE(0, run.exit_code);
    EXPECT_NE(std::string::npos, run.err.find(shown)) << run.err;
    // The first two characters are the letter a and the raw escape byte, a pair that the escaped
    // form does not contain.
    EXPECT_EQ(std::string::npos, run.err.find(name.substr(0, 2))) << run.err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(0u, line.find("qrvtool: ")) << line;
      // getline has already removed the line feeds, so a byte below 0x20 in what remains is a
      // control byte that was let through.
      for (char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
    }
  }
}

// A FIFO (no writer ever comes) given to any command is refused at once with its reason, as the
// other programs refuse it, instead of blocking in the open for ever. `timeout` ends a run that
// blocks, so a regression fails here rather than hanging the suite.
TEST(Inputs, FifoIsRefusedByEveryCommandWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.Path("pipe.qrv");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string good = dir.Write("good.qrv", sprite_fixtures::MakeSprite(1).Build());
  const std::vector<std::vector<std::string>> commands = {
      {"info", fifo},
      {"export", fifo, "-o", dir.Path("out")},
      {"pack", "-o", dir.Path("packed.qrv"), good, fifo},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    // When the 20 seconds run out, timeout ends the program and exits 124, which fails the
    // comparison with 2 below.
    std::vector<std::string> argv = {"timeout", "20", QRV_QRVTOOL_PATH};
    argv.insert(argv.end(), command.begin(), command.end());
    const ProcessResult run = pcx_external::RunProcess(argv, "");
    EXPECT_EQ(2, run.exit_code) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(fifo)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("not a regular file")) << run.err;
  }
  // The readable file stands before the FIFO, so this shows that pack writes nothing when one of
  // its inputs is refused.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("packed.qrv")));
}

// Under a file-size limit a write fails like one on a full disk: every command reports the file
// with the reason and exits 2, is not ended by SIGXFSZ, and leaves no file, whole or part. Every
// output here holds a 768-byte palette, larger than the one 512-byte block.
TEST(Outputs, FileSizeLimitIsReportedNotFatal) {
  TempDir dir;
  const std::string input = dir.Write("hero.qrv", sprite_fixtures::MakeSprite(2).Build());
  const std::vector<std::vector<std::string>> commands = {
      {"export", input, "-o", dir.Path("png")},
      {"export", input, "-o", dir.Path("gif"), "--format", "gif"},
      {"export", input, "-o", dir.Path("sheet"), "--format", "sheet"},
      {"pack", "-o", dir.Path("packed.qrv"), input},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    // exec replaces the shell with the tool. Otherwise the shell could turn a death by signal into
    // an ordinary exit status, and the check of run.exited would not notice SIGXFSZ.
    std::string line = std::string("ulimit -f 1 && exec ") + QRV_QRVTOOL_PATH;
    // The quotes keep a path with spaces as one word. They do not protect a word that contains a
    // single quote.
    for (const std::string& word : command) line += " '" + word + "'";
    const ProcessResult run = pcx_external::RunProcess({"/bin/sh", "-c", line}, "");
    ASSERT_TRUE(run.exited) << "ended by a signal";
    EXPECT_EQ(2, run.exit_code) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("File too large")) << run.err;
  }
  for (const char* folder : {"png", "gif", "sheet"}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> left;
    // The iterator throws when the folder is missing, so the export must have created it and may
    // only have removed the files.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(folder))) {
      left.push_back(entry.path().filename().string());
    }
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // name.
    EXPECT_TRUE(left.empty()) << left.front();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("packed.qrv")));
}
