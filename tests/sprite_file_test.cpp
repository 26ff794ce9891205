// SpriteFile: opening, frame selection, palettes, extra records, and files whose fields lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"
#include "support/allocation_counter.h"
#include "support/overlapping_sprites.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

// Live 768-byte nothrow array allocations: the frame-palette buffers, followed through the
// allocation counter, which also counts the bytes every operator new holds.
namespace {
// Builds sprite files byte by byte, opens them through SpriteFile, and compares what it holds with
// the fixture that described them. SpriteFixture::Build yields the bytes and, on request, a layout
// of where each part landed; tests about damaged files then patch fields at those offsets before
// opening. ExpectFrame is the common check of a loaded frame, while CountingStream and the
// allocation counter measure what a load reads and holds. The list of live palette blocks is
// global and shared by all tests, so its expected count of zero relies on earlier SpriteFile
// objects having been destroyed.
constexpr int kTracked = 64;
// A fixed array, so that recording a block inside the allocation hook doesn't itself allocate and
// enter the hook again.
void* live_palettes[kTracked];
int live_palette_count = 0;

// Called for array allocations and releases. The size selects what is recorded on allocation; on
// release the block is looked up by address alone, and an address not in the list is ignored, as
// it belongs to some other array. Once 64 blocks are listed, further ones are not recorded.
void FollowPalettes(void* block, std::size_t bytes, bool allocated) {
  if (allocated) {
    if (bytes == kPaletteBytes && live_palette_count < kTracked) {
      live_palettes[live_palette_count++] = block;
    }
    return;
  }
  for (int i = 0; i < live_palette_count; ++i) {
    if (live_palettes[i] == block) {
      // Removes by moving the last entry into the gap, as order doesn't matter. With three entries
      // and a match at 0, the count drops to 2 and slot 0 takes the entry from slot 2; a match on
      // the last entry just assigns it to itself.
      live_palettes[i] = live_palettes[--live_palette_count];
      return;
    }
  }
}
// Initialising this constant is what installs the hook, so it is in place before any test body
// runs. The comma expression supplies the value true, which nothing reads.
[[maybe_unused]] const bool palettes_followed =
    (allocation_counter::SetArrayHook(FollowPalettes), true);
}  // namespace

namespace {

using sprite_fixtures::Bytes;
using sprite_fixtures::FrameFixture;
using sprite_fixtures::MakeFrame;
using sprite_fixtures::MakePalette;
using sprite_fixtures::MakeSprite;
using sprite_fixtures::Palette;
using sprite_fixtures::PixelsOf;
using sprite_fixtures::SpriteFixture;
using sprite_fixtures::SpriteLayout;
using sprite_fixtures::TempDir;

// Copies the 768 bytes into a value, so that two palettes compare by content and not by address.
// The pointer must have that many bytes behind it.
Palette PaletteOf(const std::uint8_t* palette) {
  Palette copy;
  std::memcpy(copy.data(), palette, copy.size());
  return copy;
}

// The frame's pixels, size, origin and palette are in the Image part, with a derived table.
void ExpectFrame(const SpriteFile& sprite, const FrameFixture& frame, const Palette& palette) {
  EXPECT_EQ(sprite.width, frame.width);
  EXPECT_EQ(sprite.height, frame.height);
  EXPECT_EQ(sprite.origin_x, frame.origin_x);
  EXPECT_EQ(sprite.origin_y, frame.origin_y);
  EXPECT_EQ(PixelsOf(sprite), frame.pixels);
  EXPECT_EQ(PaletteOf(sprite.palette), palette);
  // A fatal failure here leaves this helper but not the test that called it; it keeps the next
  // line from reading through a null pointer.
  ASSERT_NE(sprite.frame_palette, nullptr);
  EXPECT_EQ(PaletteOf(sprite.frame_palette), palette);
  for (int i = 0; i < kPaletteEntries; ++i) {
    // Entry i comes from the three palette bytes at 3 * i, so entry 255 uses bytes 765 to 767.
    // Recomputing the whole table shows whether it was rebuilt when the palette changed.
    ASSERT_EQ(sprite.colour_table[i], PaletteEntryToRgb555(&palette[3 * i])) << "entry " << i;
  }
  EXPECT_EQ(sprite.colour_mode, kColourModeIndex8);
}

// Gives each test a temporary directory and writes fixtures or raw bytes into it, returning the
// path to open. GoogleTest makes a new object for each test, so directory and numbering start
// afresh each time.
class SpriteFileTest : public ::testing::Test {
 protected:
  // The layout, when given, receives the offsets at which Build placed the frames, palettes and
  // extra records, for tests that compare or patch them.
  std::string Write(const SpriteFixture& fixture, SpriteLayout* layout = nullptr) {
    return dir_.Write("sprite" + std::to_string(files_++) + ".qrv", fixture.Build(layout));
  }
  std::string Write(const Bytes& bytes) {
    return dir_.Write("sprite" + std::to_string(files_++) + ".qrv", bytes);
  }
  TempDir dir_;
  // Numbers the files sprite0, sprite1 and so on, so a second Write in one test doesn't overwrite
  // a file that a SpriteFile may still have open.
  int files_ = 0;
};

TEST_F(SpriteFileTest, ConstructionLeavesNoFileAndEmptyTables) {
  SpriteFile sprite;
  EXPECT_EQ(sprite.file, nullptr);
  EXPECT_EQ(sprite.extra_records, nullptr);
  EXPECT_EQ(sprite.frame_offsets, nullptr);
  EXPECT_EQ(sprite.frame_palette, nullptr);
  // The raw header is an array inside the object and starts as 80 zero bytes, while the tables
  // above are pointers and start as null.
  EXPECT_EQ(Bytes(sprite.frame_header, sprite.frame_header + 80), Bytes(80, 0));
  EXPECT_EQ(sprite.pixels, nullptr);
  EXPECT_EQ(sprite.width, 0);
  EXPECT_EQ(sprite.colour_mode, kColourModeIndex8);
  sprite.SelectFrame(0);  // no file: nothing happens
  EXPECT_EQ(sprite.pixels, nullptr);
}

TEST_F(SpriteFileTest, OpenSelectsFrameZeroAndEveryFrameLoads) {
  SpriteFixture fixture = MakeSprite(4);
  fixture.frames[2].palette = MakePalette(9);
  const std::string path = Write(fixture);

  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(path.c_str()), 1);
  ASSERT_NE(sprite.file, nullptr);
  EXPECT_EQ(sprite.FrameCount(), 4);
  EXPECT_EQ(sprite.current_frame, 0);
  ExpectFrame(sprite, fixture.frames[0], fixture.palette);
  // A frame without a palette of its own doesn't get a copy: frame_palette points straight into
  // the file header held by the object.
  EXPECT_EQ(sprite.frame_palette, sprite.header + SpriteHeaderLayout::kPalette);

  // The order jumps backwards and forwards and comes to frame 2, the one with its own palette,
  // twice, the second time straight after a frame on the shared palette.
  for (int i : {3, 1, 2, 0, 2}) {
    SCOPED_TRACE(i);
    sprite.SelectFrame(i);
    EXPECT_EQ(sprite.current_frame, i);
    ExpectFrame(sprite, fixture.frames[i], fixture.frames[i].palette.value_or(fixture.palette));
    // The raw header bytes must belong to the selected frame as well, not just the fields decoded
    // from them.
    EXPECT_EQ(qrv::LoadS32(sprite.frame_header + FrameHeaderLayout::kWidth),
              fixture.frames[i].width);
  }
}

TEST_F(SpriteFileTest, FrameZeroWithItsOwnPaletteOpensWithIt) {
  SpriteFixture fixture = MakeSprite(2);
  fixture.frames[0].palette = MakePalette(5);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  ExpectFrame(sprite, fixture.frames[0], *fixture.frames[0].palette);
  // The content check above would also pass for a pointer into the header if the bytes agreed;
  // this one shows the palette lives in a buffer of its own.
  EXPECT_NE(sprite.frame_palette, sprite.header + SpriteHeaderLayout::kPalette);
}

TEST_F(SpriteFileTest, FramesMayLieAnywhereInAnyOrder) {
  SpriteFixture fixture = MakeSprite(3);
  SpriteLayout layout;
  Bytes bytes = fixture.Build(&layout);
  // Swap the table entries of frames 0 and 2: index 0 now names the last frame in the file.
  sprite_fixtures::PutS32(bytes, 872, static_cast<std::int32_t>(layout.frame_offsets[2]));
  // Table entry i lies at 872 + 4 * i, so frame 0 is at 872 and frame 2 at 880. The frames
  // themselves stay where they were built; just the two offsets are exchanged.
  sprite_fixtures::PutS32(bytes, 880, static_cast<std::int32_t>(layout.frame_offsets[0]));
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(bytes).c_str()), 1);
  // Open loads whatever entry 0 names, which is now the fixture's last frame.
  ExpectFrame(sprite, fixture.frames[2], fixture.palette);
  sprite.SelectFrame(2);
  ExpectFrame(sprite, fixture.frames[0], fixture.palette);
}

TEST_F(SpriteFileTest, MagicNeedsOnlyTheThreeLetters) {
  struct Case {
    int byte;
    std::uint8_t value;
    int result;
  };
  const Case cases[] = {
      {0, 'q', 0}, {0, 'X', 0}, {1, 'r', 0}, {1, 0, 0},    {2, 'v', 0},
      {2, 'W', 0}, {3, 0, 1},   {3, 'X', 1}, {3, 0xFF, 1},
  };
  // Bytes 0 to 2 must match exactly, so a lower-case letter or a zero is refused. Byte 3 may hold
  // anything, even 0 or 0xFF.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.byte << " = " << int{c.value});
    SpriteFixture fixture = MakeSprite(1);
    fixture.magic[c.byte] = c.value;
    SpriteFile sprite;
    EXPECT_EQ(sprite.Open(Write(fixture).c_str()), c.result);
    // Acceptance, an open file and a loaded frame go together here, because the single frame in
    // the fixture is sound.
    EXPECT_EQ(sprite.file != nullptr, c.result == 1);
    EXPECT_EQ(sprite.pixels != nullptr, c.result == 1);
  }
}

TEST_F(SpriteFileTest, VersionDescriptionAndReservedFieldsAreNotExamined) {
  SpriteFixture fixture = MakeSprite(2);
  fixture.version = -77;
  fixture.description = "anything at all!";
  fixture.reserved_word = 0x12345678;
  fixture.reserved_tail.fill(0xEE);
  fixture.frames[1].reserved.fill(0xAB);  // would look like a palette offset if misread
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  sprite.SelectFrame(1);
  ExpectFrame(sprite, fixture.frames[1], fixture.palette);
  EXPECT_EQ(sprite.frame_palette, sprite.header + SpriteHeaderLayout::kPalette);
  // Byte 79 is the last one of the frame header. Reserved bytes are not interpreted, but they are
  // kept in the raw copy.
  EXPECT_EQ(sprite.frame_header[79], 0xAB);
}

TEST_F(SpriteFileTest, ZeroFramesOpensAndLoadsNothing) {
  SpriteFixture fixture;
  fixture.palette = MakePalette(3);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  EXPECT_EQ(sprite.FrameCount(), 0);
  // With no frames, index 0 is out of range just like 1 and -1, so the object stays as it was
  // constructed.
  for (int index : {0, 1, -1}) sprite.SelectFrame(index);
  EXPECT_EQ(sprite.pixels, nullptr);
  EXPECT_EQ(sprite.width, 0);
  EXPECT_EQ(sprite.height, 0);
  EXPECT_EQ(PaletteOf(sprite.palette), Palette{});
  EXPECT_EQ(sprite.frame_palette, nullptr);
}

TEST_F(SpriteFileTest, IndexOutsideTheFramesChangesNothing) {
  SpriteFixture fixture = MakeSprite(3);
  fixture.frames[1].palette = MakePalette(4);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  sprite.SelectFrame(1);
  // The addresses are saved along with the content, so a refused index that freed and reloaded the
  // same frame would have to reuse both addresses to go unnoticed.
  const std::uint8_t* pixels = sprite.pixels;
  const std::uint8_t* frame_palette = sprite.frame_palette;
  const Bytes frame_header(sprite.frame_header, sprite.frame_header + 80);
  // The stream position shows whether a refused index caused a seek or a read: the range check has
  // to come before either.
  const long position = std::ftell(sprite.file);
  // Index 3 is the first one past the three frames. The smallest 32-bit value is written as
  // -2147483647 - 1 because 2147483648 on its own doesn't fit an int.
  for (int index : {-1, 3, 4, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(index);
    sprite.SelectFrame(index);
    EXPECT_EQ(sprite.current_frame, 1);
    EXPECT_EQ(sprite.pixels, pixels);
    EXPECT_EQ(sprite.frame_palette, frame_palette);
    EXPECT_EQ(Bytes(sprite.frame_header, sprite.frame_header + 80), frame_header);
    EXPECT_EQ(std::ftell(sprite.file), position);
    ExpectFrame(sprite, fixture.frames[1], *fixture.frames[1].palette);
  }
}

TEST_F(SpriteFileTest, AtMostOneFramePaletteBufferIsHeld) {
  SpriteFixture fixture = MakeSprite(4);
  fixture.frames[1].palette = MakePalette(11);
  fixture.frames[2].palette = MakePalette(12);
  const std::string path = Write(fixture);
  {
    SpriteFile sprite;
    ASSERT_EQ(sprite.Open(path.c_str()), 1);
    // Frame 0, loaded by Open, uses the header palette, so no buffer exists yet.
    EXPECT_EQ(live_palette_count, 0);
    for (int round = 0; round < 3; ++round) {
      // Both frames carry their own palette, so going from one to the other must replace or reuse
      // the buffer. If each load left one behind, the count would reach 2 at the second step.
      for (int i : {1, 2, 1}) {
        sprite.SelectFrame(i);
        EXPECT_EQ(live_palette_count, 1);
        ExpectFrame(sprite, fixture.frames[i], *fixture.frames[i].palette);
      }
      // A frame on the header palette releases the buffer.
      sprite.SelectFrame(3);
      EXPECT_EQ(live_palette_count, 0);
      ExpectFrame(sprite, fixture.frames[3], fixture.palette);
      EXPECT_EQ(sprite.frame_palette, sprite.header + SpriteHeaderLayout::kPalette);
    }
    // Ends the scope with a buffer held, so the count after the closing brace tests the destructor
    // and not an earlier release.
    sprite.SelectFrame(2);
    EXPECT_EQ(live_palette_count, 1);
  }
  EXPECT_EQ(live_palette_count, 0);  // released with the object
}

TEST_F(SpriteFileTest, ExtraRecordsAreReadFromTheirOffset) {
  SpriteFixture fixture = MakeSprite(2);
  // Built before any record is added, to serve below as the same sprite without extra records.
  const Bytes plain = fixture.Build();
  for (int r = 0; r < 3; ++r) {
    std::array<std::uint8_t, 32> record;
    // The three records hold the values 5 to 100 without a repeat, so a record read from the wrong
    // offset or in the wrong order would differ.
    for (int i = 0; i < 32; ++i) record[i] = static_cast<std::uint8_t>(r * 32 + i + 5);
    fixture.extra_records.push_back(record);
  }
  SpriteLayout layout;
  const std::string path = Write(fixture, &layout);
  ASSERT_GT(layout.extra_record_offset, 0);

  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(path.c_str()), 1);
  ASSERT_NE(sprite.extra_records, nullptr);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(0, std::memcmp(sprite.extra_records + 32 * r, fixture.extra_records[r].data(), 32));
  }
  // Frames must still load once the records have been read from another place in the file, so a
  // load can't rely on where the last read ended.
  for (int i : {1, 0}) {
    sprite.SelectFrame(i);
    ExpectFrame(sprite, fixture.frames[i], fixture.palette);
  }

  SpriteFile without;
  ASSERT_EQ(without.Open(Write(plain).c_str()), 1);
  // A count of zero leaves the pointer null; there is no empty allocation to look for.
  EXPECT_EQ(without.extra_records, nullptr);
}

// Files that cannot be accepted: Open answers 0 and keeps no file.
TEST_F(SpriteFileTest, OpenRejectsFilesWhoseTablesLieOutsideThem) {
  struct Case {
    const char* name;
    void (*change)(SpriteFixture&, Bytes&);
  };
  // The header is 872 bytes long, so 871 is one short. The patched fields are the frame count at
  // 24, the extra-record count at 796 and the extra-record offset at 804, each a signed 32-bit
  // value; the table of frame offsets follows the header.
  const Case cases[] = {
      {"shorter than the header", [](SpriteFixture&, Bytes& b) { b.resize(871); }},
      {"only the magic", [](SpriteFixture&, Bytes& b) { b.resize(4); }},
      {"empty", [](SpriteFixture&, Bytes& b) { b.clear(); }},
      {"negative frame count",
       [](SpriteFixture&, Bytes& b) { sprite_fixtures::PutS32(b, 24, -1); }},
      {"most negative frame count",
       [](SpriteFixture&, Bytes& b) { sprite_fixtures::PutS32(b, 24, -2147483647 - 1); }},
      {"table past the end",
       [](SpriteFixture&, Bytes& b) {
         // (size - 872) / 4 is the number of whole entries that fit behind the header, so one more
         // is the smallest count whose table passes the end.
         sprite_fixtures::PutS32(b, 24, static_cast<std::int32_t>((b.size() - 872) / 4 + 1));
       }},
      {"huge frame count",
       [](SpriteFixture&, Bytes& b) { sprite_fixtures::PutS32(b, 24, 0x7FFFFFFF); }},
      {"negative extra-record count",
       [](SpriteFixture&, Bytes& b) { sprite_fixtures::PutS32(b, 796, -3); }},
      {"huge extra-record count",
       [](SpriteFixture&, Bytes& b) { sprite_fixtures::PutS32(b, 796, 0x7FFFFFFF); }},
      {"negative extra-record offset",
       [](SpriteFixture&, Bytes& b) {
         // The count must be raised from zero as well, or there would be no record for the bad
         // offset to apply to.
         sprite_fixtures::PutS32(b, 796, 1);
         sprite_fixtures::PutS32(b, 804, -32);
       }},
      {"extra records past the end",
       [](SpriteFixture&, Bytes& b) {
         sprite_fixtures::PutS32(b, 796, 1);
         // Starting 31 bytes before the end leaves one byte too few for a single 32-byte record.
         sprite_fixtures::PutS32(b, 804, static_cast<std::int32_t>(b.size() - 31));
       }},
      {"extra records wrapping past 2^31",
       [](SpriteFixture&, Bytes& b) {
         sprite_fixtures::PutS32(b, 796, 2);
         // 2147483632 plus two records of 32 bytes is 2147483696, beyond the signed 32-bit range.
         // In 32-bit arithmetic the end could turn negative and pass a comparison with the file
         // size.
         sprite_fixtures::PutS32(b, 804, 0x7FFFFFF0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteFixture fixture = MakeSprite(2);
    Bytes bytes = fixture.Build();
    c.change(fixture, bytes);
    SpriteFile sprite;
    // The object is new for each case, so the null pointers below show that a refused Open leaves
    // nothing half set up.
    EXPECT_EQ(sprite.Open(Write(bytes).c_str()), 0);
    EXPECT_EQ(sprite.file, nullptr);
    EXPECT_EQ(sprite.frame_offsets, nullptr);
    EXPECT_EQ(sprite.extra_records, nullptr);
    EXPECT_EQ(sprite.pixels, nullptr);
  }
}

TEST_F(SpriteFileTest, OpenAcceptsTablesThatEndExactlyAtTheEnd) {
  // Extra records as the very last bytes, and a frame count whose table fills the file.
  SpriteFixture fixture = MakeSprite(1);
  fixture.extra_records.resize(2);
  fixture.extra_records[1].fill(0x5A);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  // Index 63 is 32 + 31, the last byte of the second record and of the file.
  EXPECT_EQ(sprite.extra_records[63], 0x5A);

  SpriteFixture table_only;
  // The entries are all -1, so the file needs no frame data: it is the 872-byte header and three
  // 4-byte entries, 884 bytes, and the table ends exactly at the end.
  table_only.frame_offsets = std::vector<std::int32_t>{-1, -1, -1};
  table_only.frame_count = 3;
  const Bytes bytes = table_only.Build();
  ASSERT_EQ(bytes.size(), 872u + 12u);
  ASSERT_EQ(sprite.Open(Write(bytes).c_str()), 1);  // every frame is refused, the open is not
  EXPECT_EQ(sprite.FrameCount(), 3);
}

TEST_F(SpriteFileTest, OpenOfAMissingFileFails) {
  SpriteFile sprite;
  EXPECT_EQ(sprite.Open(dir_.Path("absent.qrv").c_str()), 0);
  // On Linux fopen can succeed on a directory opened for reading, with the error coming at the
  // first read, so a null check on the stream isn't enough to refuse this.
  EXPECT_EQ(sprite.Open(dir_.path().c_str()), 0);  // a directory
  EXPECT_EQ(sprite.file, nullptr);
}

TEST_F(SpriteFileTest, FailedOpenKeepsTheFrameButNoFile) {
  SpriteFixture fixture = MakeSprite(2);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  SpriteFixture other = MakeSprite(1);
  other.magic[0] = 'K';
  // The wrong magic is found after the previous file has been given up. The result is a mixed
  // state: no file to select from, yet the last loaded frame remains intact.
  EXPECT_EQ(sprite.Open(Write(other).c_str()), 0);
  EXPECT_EQ(sprite.file, nullptr);
  ExpectFrame(sprite, fixture.frames[0], fixture.palette);
  sprite.SelectFrame(1);  // no file: ignored
  ExpectFrame(sprite, fixture.frames[0], fixture.palette);

  // A later Open of a good file works on the same object.
  SpriteFixture third = MakeSprite(3);
  third.palette = MakePalette(8);
  ASSERT_EQ(sprite.Open(Write(third).c_str()), 1);
  sprite.SelectFrame(2);
  ExpectFrame(sprite, third.frames[2], third.palette);
}

// Frames that cannot be loaded: the frame that was current stays, untouched.
TEST_F(SpriteFileTest, SelectFrameRefusesFramesThatDoNotFit) {
  struct Case {
    const char* name;
    FrameLoad expected;
    void (*change)(Bytes&, const SpriteLayout&);
  };
  // Width and height are the first two 32-bit fields of a frame header, at +0 and +4, and 876 is
  // the table entry of frame 1. Each case damages just that frame, leaving frame 0 to be held and
  // frame 2 to be loaded afterwards.
  const Case cases[] = {
      {"negative width", FrameLoad::kNegativeSize,
       [](Bytes& b, const SpriteLayout& l) {
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1]), -4);
       }},
      {"negative height", FrameLoad::kNegativeSize,
       [](Bytes& b, const SpriteLayout& l) {
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1] + 4), -1);
       }},
      {"width x height larger than the file", FrameLoad::kLargerThanFile,
       [](Bytes& b, const SpriteLayout& l) {
         // 100 x 100 asks for 10000 pixels, more bytes than this small file has in total.
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1]), 100);
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1] + 4), 100);
       }},
      {"width x height past 32 bits", FrameLoad::kLargerThanFile,
       [](Bytes& b, const SpriteLayout& l) {
         // 65536 x 65536 is 2^32, which becomes 0 in 32-bit arithmetic and would pass as an empty
         // frame. The product has to be formed in 64 bits.
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1]), 65536);
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1] + 4), 65536);
       }},
      {"largest width and height", FrameLoad::kLargerThanFile,
       [](Bytes& b, const SpriteLayout& l) {
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1]), 0x7FFFFFFF);
         // The square of 2^31 - 1 is just below 2^62, so even the largest pair of fields fits a
         // signed 64-bit product.
         sprite_fixtures::PutS32(b, static_cast<std::size_t>(l.frame_offsets[1] + 4), 0x7FFFFFFF);
       }},
      {"negative offset", FrameLoad::kHeaderOutsideFile,
       [](Bytes& b, const SpriteLayout&) { sprite_fixtures::PutS32(b, 876, -80); }},
      {"header past the end", FrameLoad::kHeaderOutsideFile,
       [](Bytes& b, const SpriteLayout&) {
         sprite_fixtures::PutS32(b, 876, static_cast<std::int32_t>(b.size()));
       }},
      {"header cut by the end", FrameLoad::kHeaderOutsideFile,
       [](Bytes& b, const SpriteLayout&) {
         // Leaves 79 of the 80 header bytes inside the file, the nearest miss.
         sprite_fixtures::PutS32(b, 876, static_cast<std::int32_t>(b.size() - 79));
       }},
      {"offset 2^31-1", FrameLoad::kHeaderOutsideFile,
       [](Bytes& b, const SpriteLayout&) { sprite_fixtures::PutS32(b, 876, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteFixture fixture = MakeSprite(3);
    // Gives the held frame a palette buffer of its own, so a refused load that released it too
    // early would show up.
    fixture.frames[0].palette = MakePalette(6);
    SpriteLayout layout;
    Bytes bytes = fixture.Build(&layout);
    c.change(bytes, layout);
    SpriteFile sprite;
    ASSERT_EQ(sprite.Open(Write(bytes).c_str()), 1);
    const std::uint8_t* pixels = sprite.pixels;
    const Bytes frame_header(sprite.frame_header, sprite.frame_header + 80);
    const long position = std::ftell(sprite.file);
    // The header alone gives the same verdict; it comes with the fields once the header is read.
    const FrameHeaderRead read = sprite.ReadFrameHeader(1);
    EXPECT_EQ(read.verdict, c.expected);
    // Wherever the header lies inside the file it counts as read, even if its fields are then
    // refused. Just the offset cases have nothing to read.
    EXPECT_EQ(read.header_read, c.expected != FrameLoad::kHeaderOutsideFile);
    EXPECT_EQ(sprite.LoadFrame(1), c.expected);
    EXPECT_EQ(sprite.current_frame, 0);
    EXPECT_EQ(sprite.pixels, pixels);
    EXPECT_EQ(Bytes(sprite.frame_header, sprite.frame_header + 80), frame_header);
    // The position is the same as before both calls, so ReadFrameHeader and a refused LoadFrame
    // put the stream back even when they had to read the header.
    EXPECT_EQ(std::ftell(sprite.file), position);
    ExpectFrame(sprite, fixture.frames[0], *fixture.frames[0].palette);
    EXPECT_EQ(sprite.LoadFrame(2), FrameLoad::kLoaded);  // the good frame behind it still loads
    ExpectFrame(sprite, fixture.frames[2], fixture.palette);
  }
}

TEST_F(SpriteFileTest, RefusedFrameZeroStillOpens) {
  SpriteFixture fixture = MakeSprite(2);
  fixture.frames[0].width = -1;
  SpriteFile sprite;
  // The answer of Open depends on the header and tables alone; a frame 0 that can't be loaded
  // leaves an open file without a picture.
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  EXPECT_EQ(sprite.pixels, nullptr);
  EXPECT_EQ(sprite.width, 0);
  sprite.SelectFrame(1);
  ExpectFrame(sprite, fixture.frames[1], fixture.palette);
}

// A frame larger than the limit is refused before anything is allocated, frame 0 in Open too;
// one exactly at the limit loads.
TEST_F(SpriteFileTest, FramesAboveTheMaxPixelsAreRefused) {
  const SpriteFixture fixture = MakeSprite(2);
  // One factor is widened before multiplying, so the product is formed in 64 bits.
  const std::int64_t pixels_0 = std::int64_t{fixture.frames[0].width} * fixture.frames[0].height;
  const std::int64_t pixels_1 = std::int64_t{fixture.frames[1].width} * fixture.frames[1].height;
  // The test needs frame 1 to be the larger one; otherwise a limit set to frame 0's size wouldn't
  // refuse it.
  ASSERT_LT(pixels_0, pixels_1);
  SpriteFile sprite;
  // Set before Open, because Open loads frame 0 and applies the limit to it. The limit equals that
  // frame's size, so it is inclusive.
  sprite.SetMaxFramePixels(pixels_0);
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  ExpectFrame(sprite, fixture.frames[0], fixture.palette);
  EXPECT_EQ(sprite.LoadFrame(1), FrameLoad::kTooManyPixels);
  ExpectFrame(sprite, fixture.frames[0], fixture.palette);  // the frame held stays
  sprite.SetMaxFramePixels(pixels_0 - 1);
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  EXPECT_EQ(sprite.pixels, nullptr);
  // A new limit applies to the file already open: the frame refused above now loads without
  // another Open.
  sprite.SetMaxFramePixels(pixels_1);
  EXPECT_EQ(sprite.LoadFrame(1), FrameLoad::kLoaded);
}

TEST_F(SpriteFileTest, FrameCutShortByTheEndLoadsWithZeros) {
  SpriteFixture fixture = MakeSprite(1);
  fixture.frames[0] = MakeFrame(10, 8, 1, 2, 3);
  Bytes bytes = fixture.Build();
  const std::size_t kept = 25;  // of the 80 pixels
  // The pixels of the single frame are the last bytes of the file, so cutting 55 bytes leaves 25
  // of the 80.
  bytes.resize(bytes.size() - (80 - kept));
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(bytes).c_str()), 1);
  FrameFixture expected = fixture.frames[0];
  std::fill(expected.pixels.begin() + kept, expected.pixels.end(), 0);
  ExpectFrame(sprite, expected, fixture.palette);

  // 872 for the header, 4 for the one table entry and 80 for the frame header make 956 bytes, so
  // the file ends where the pixels would begin.
  bytes.resize(872 + 4 + 80);  // no pixel bytes at all
  // The same object still holds the 10 x 8 frame loaded above, so its 25 real pixels must be
  // cleared and not left over in a buffer of equal size.
  ASSERT_EQ(sprite.Open(Write(bytes).c_str()), 1);
  std::fill(expected.pixels.begin(), expected.pixels.end(), 0);
  ExpectFrame(sprite, expected, fixture.palette);
}

TEST_F(SpriteFileTest, FramePaletteOutsideTheFileReadsAsZeros) {
  struct Case {
    const char* name;
    std::int32_t offset_from_end;  // palette offset relative to the file size
    int bytes_inside;              // palette bytes that lie inside the file
  };
  const Case cases[] = {
      {"behind the end", 0, 0},
      {"far beyond", 1 << 20, 0},
      {"half inside", -384, 384},
      {"last byte inside", -1, 1},
      {"whole palette at the end", -768, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteFixture fixture = MakeSprite(1);
    Palette tail = MakePalette(21);
    Bytes bytes = fixture.Build();
    bytes.insert(bytes.end(), tail.begin(), tail.end());  // the last 768 bytes are `tail`
    const std::int32_t size = static_cast<std::int32_t>(bytes.size());
    // The palette offset is at +16 in the frame header, which follows the 872-byte file header and
    // the single table entry. The base is the file size, so -384 puts the first half of the
    // palette inside the file and the second half past its end.
    sprite_fixtures::PutS32(bytes, 872 + 4 + 16, size + c.offset_from_end);
    SpriteFile sprite;
    ASSERT_EQ(sprite.Open(Write(bytes).c_str()), 1);
    Palette expected{};
    // For "half inside" this is 768 - 384 = 384, so tail bytes 384 to 767 become palette bytes 0
    // to 383 and the rest stay 0. For "last byte inside" it is 767. With nothing inside, start is
    // 768 or more, but the loop below doesn't run.
    const int start = 768 + c.offset_from_end;  // where in `tail` the palette begins
    for (int i = 0; i < c.bytes_inside; ++i) expected[i] = tail[start + i];
    ExpectFrame(sprite, fixture.frames[0], expected);
  }
}

TEST_F(SpriteFileTest, NegativePaletteOffsetReadsOnlyTheFileBytes) {
  SpriteFixture fixture = MakeSprite(1);
  Bytes bytes = fixture.Build();
  sprite_fixtures::PutS32(bytes, 872 + 4 + 16, -700);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(bytes).c_str()), 1);
  Palette expected{};
  // A palette starting at -700 has its first 700 bytes before the file, which read as 0. Palette
  // byte 700 is file byte 0, and the last, 767, is file byte 67, so 68 bytes are real.
  for (int i = 700; i < 768; ++i) expected[i] = bytes[i - 700];
  ExpectFrame(sprite, fixture.frames[0], expected);
}

TEST_F(SpriteFileTest, EmptyFramesKeepTheirSizeAndHaveNoPixels) {
  SpriteFixture fixture = MakeSprite(1);
  fixture.frames.push_back(MakeFrame(0, 7, -1, -1, 2));
  fixture.frames.push_back(MakeFrame(9, 0, 3, 4, 2));
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  // Either dimension may be zero while the other is kept: 0 x 7 and 9 x 0 both load with their
  // size, origin and palette but without a pixel buffer.
  for (int i : {1, 2}) {
    sprite.SelectFrame(i);
    ExpectFrame(sprite, fixture.frames[i], fixture.palette);
    EXPECT_EQ(sprite.pixels, nullptr);
  }
}

// LoadFrame says whether the frame loaded; SelectFrame is the same load without the answer.
TEST_F(SpriteFileTest, LoadFrameAnswersWhetherTheFrameLoaded) {
  SpriteFile closed;
  EXPECT_EQ(closed.LoadFrame(0), FrameLoad::kNoFile);

  SpriteFixture fixture = MakeSprite(3);
  fixture.frames[1].palette = MakePalette(4);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(fixture).c_str()), 1);
  struct Case {
    std::int32_t index;
    FrameLoad expected;
    std::int32_t current_after;  // the frame the Image part holds afterwards
  };
  // A refused index leaves the current frame as it was, so current_after repeats the last index
  // that loaded. Frame 1 is asked for twice in a row to cover reloading the frame already held,
  // including its own palette.
  const Case cases[] = {
      {2, FrameLoad::kLoaded, 2},      {3, FrameLoad::kOutOfRange, 2},
      {-1, FrameLoad::kOutOfRange, 2}, {1, FrameLoad::kLoaded, 1},
      {1, FrameLoad::kLoaded, 1},      {INT32_MIN, FrameLoad::kOutOfRange, 1},
      {0, FrameLoad::kLoaded, 0},      {INT32_MAX, FrameLoad::kOutOfRange, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(sprite.LoadFrame(c.index), c.expected);
    EXPECT_EQ(sprite.current_frame, c.current_after);
    const FrameFixture& frame = fixture.frames[static_cast<std::size_t>(c.current_after)];
    ExpectFrame(sprite, frame, frame.palette ? *frame.palette : fixture.palette);
  }

  // A file of no frames: every index is out of range.
  SpriteFixture empty = MakeSprite(1);
  // The frame's data is still in the file, but the count in the header decides which indices
  // exist.
  empty.frame_count = 0;
  ASSERT_EQ(sprite.Open(Write(empty).c_str()), 1);
  EXPECT_EQ(sprite.LoadFrame(0), FrameLoad::kOutOfRange);
}

// A stream over bytes in memory that counts what is read through it (fopencookie): unbuffered,
// so the count is what the reader asked for.
class CountingStream {
 public:
  // Keeps a reference to the bytes and hands its own address to the stream as the cookie, so the
  // bytes must outlive the object and the object must stay where it is while the stream is open.
  explicit CountingStream(const Bytes& bytes) : bytes_(bytes) {
    cookie_io_functions_t io{};
    // The callback is a plain C function pointer, so the lambda can't capture anything and gets
    // the object back through the cookie.
    io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
      auto* self = static_cast<CountingStream*>(cookie);
      // The position may have been moved past the end by a seek. Taking the minimum first keeps
      // the unsigned subtraction from wrapping: at position 120 of 100 bytes, left is 100 - 100 =
      // 0, and the read returns 0, which means end of file.
      const std::size_t left = self->bytes_.size() - std::min(self->bytes_.size(), self->at_);
      const std::size_t n = std::min(size, left);
      std::memcpy(buffer, self->bytes_.data() + self->at_, n);
      self->at_ += n;
      // Counts the bytes delivered, which can be fewer than were asked for near the end.
      self->read_ += static_cast<std::int64_t>(n);
      return static_cast<ssize_t>(n);
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) {
      auto* self = static_cast<CountingStream*>(cookie);
      const off64_t base = whence == SEEK_SET   ? 0
                           : whence == SEEK_CUR ? static_cast<off64_t>(self->at_)
                                                : static_cast<off64_t>(self->bytes_.size());
      // A position before the start is an error and leaves the old position in place; one past the
      // end is allowed.
      if (base + *offset < 0) return -1;
      // The position is stored before *offset is replaced by the result, since both are computed
      // from the requested offset. fopencookie expects the new absolute position back in *offset.
      self->at_ = static_cast<std::size_t>(base + *offset);
      *offset = base + *offset;
      return 0;
    };
    stream_ = fopencookie(this, "rb", io);
    // Has to come before the first read: with buffering on, the library would fetch whole blocks
    // and the count would no longer match the requests.
    if (stream_) setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ~CountingStream() {
    if (stream_) std::fclose(stream_);
  }
  std::FILE* stream() const { return stream_; }
  std::int64_t read() const { return read_; }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
  std::int64_t read_ = 0;
  std::FILE* stream_ = nullptr;
};

// ReadFrameHeader gives each frame's fields and the verdict LoadFrame reaches from its 80 header
// bytes alone: no pixel or palette byte is read, and the object keeps what it held.
TEST_F(SpriteFileTest, ReadFrameHeaderReadsOnlyTheHeader) {
  SpriteFile closed;
  EXPECT_EQ(closed.ReadFrameHeader(0).verdict, FrameLoad::kNoFile);

  SpriteFixture fixture = MakeSprite(3);
  fixture.frames[1].palette = MakePalette(4);
  SpriteLayout layout;
  const Bytes bytes = fixture.Build(&layout);
  // Declared before the SpriteFile that reads through it, so it is destroyed after it and the
  // stream stays open for as long as the sprite can use it.
  CountingStream counting(bytes);
  ASSERT_NE(counting.stream(), nullptr);
  SpriteFile sprite;
  // Without this Open would load frame 0, and the checks below that no pixels are held could not
  // tell that load from one made by ReadFrameHeader.
  sprite.SetOpenLoadsFrame(false);
  ASSERT_EQ(sprite.Open(qrv::ByteSource::File(counting.stream())), 1);
  // What Open reads for the header and tables is taken as the baseline, so the later difference
  // belongs to the three header reads alone.
  const std::int64_t read_by_open = counting.read();
  for (std::int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FrameFixture& frame = fixture.frames[static_cast<std::size_t>(i)];
    const FrameHeaderRead read = sprite.ReadFrameHeader(i);
    EXPECT_EQ(read.verdict, FrameLoad::kLoaded);
    ASSERT_TRUE(read.header_read);
    const std::int64_t offset = layout.frame_offsets[static_cast<std::size_t>(i)];
    EXPECT_EQ(read.offset, offset);
    EXPECT_EQ(Bytes(read.bytes, read.bytes + 80),
              Bytes(bytes.begin() + offset, bytes.begin() + offset + 80));
    EXPECT_EQ(read.width, frame.width);
    EXPECT_EQ(read.height, frame.height);
    EXPECT_EQ(read.origin_x, frame.origin_x);
    EXPECT_EQ(read.origin_y, frame.origin_y);
    EXPECT_EQ(read.palette_offset, layout.palette_offsets[static_cast<std::size_t>(i)]);
  }
  // Exactly 240 bytes: three headers, with no reading ahead into pixels, and nothing read twice.
  EXPECT_EQ(counting.read() - read_by_open, 3 * 80);
  EXPECT_EQ(sprite.pixels, nullptr);  // nothing was loaded
  EXPECT_EQ(sprite.width, 0);
  EXPECT_EQ(sprite.ReadFrameHeader(3).verdict, FrameLoad::kOutOfRange);
  EXPECT_EQ(sprite.ReadFrameHeader(-1).verdict, FrameLoad::kOutOfRange);

  // The frame loads with the header read.
  const FrameHeaderRead read = sprite.ReadFrameHeader(1);
  ASSERT_EQ(sprite.LoadFrame(1), FrameLoad::kLoaded);
  // The header returned earlier and the one LoadFrame stores must be the same 80 bytes, so a
  // caller can inspect a frame first and load it afterwards.
  EXPECT_EQ(Bytes(sprite.frame_header, sprite.frame_header + 80),
            Bytes(read.bytes, read.bytes + 80));
  ExpectFrame(sprite, fixture.frames[1], *fixture.frames[1].palette);
}

TEST(FrameLoadReasonTest, EveryResultHasItsOwnPhrase) {
  const FrameLoad results[] = {FrameLoad::kLoaded,       FrameLoad::kNoFile,
                               FrameLoad::kOutOfRange,   FrameLoad::kHeaderOutsideFile,
                               FrameLoad::kNegativeSize, FrameLoad::kLargerThanFile,
                               FrameLoad::kOutOfMemory,  FrameLoad::kTooManyPixels,
                               FrameLoad::kOverBudget};
  std::vector<std::string> phrases;
  for (FrameLoad result : results) {
    const std::string phrase = FrameLoadReason(result);
    EXPECT_FALSE(phrase.empty());
    // No phrase may contain an ASCII capital, so each can follow other text within a sentence.
    for (char ch : phrase) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << phrase;
    phrases.push_back(phrase);
  }
  EXPECT_EQ(std::string(FrameLoadReason(FrameLoad::kHeaderOutsideFile)),
            "frame header lies outside the file");
  EXPECT_EQ(std::string(FrameLoadReason(FrameLoad::kLargerThanFile)),
            "width x height is larger than the file");
  std::sort(phrases.begin(), phrases.end());
  // Sorting brings equal phrases next to each other, and unique returns the end unchanged when
  // there are none. Two results sharing a phrase would move it forward.
  EXPECT_EQ(std::unique(phrases.begin(), phrases.end()), phrases.end());
}

// A successful Open whose frame 0 cannot be loaded holds no frame, not the last file's.
TEST_F(SpriteFileTest, OpenWhoseFrameZeroIsRefusedHoldsNoFrame) {
  SpriteFixture good = MakeSprite(2);
  // The first file's frame has a palette buffer of its own, so that pixels, origin, palette and
  // buffer would all be visible if the second Open failed to clear them.
  good.frames[0].palette = MakePalette(3);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(Write(good).c_str()), 1);
  ASSERT_NE(sprite.pixels, nullptr);
  SpriteFixture broken = MakeSprite(2);
  broken.frames[0].height = -3;
  ASSERT_EQ(sprite.Open(Write(broken).c_str()), 1);
  EXPECT_EQ(sprite.pixels, nullptr);
  EXPECT_EQ(sprite.width, 0);
  EXPECT_EQ(sprite.height, 0);
  EXPECT_EQ(sprite.origin_x, 0);
  EXPECT_EQ(sprite.origin_y, 0);
  EXPECT_EQ(sprite.frame_palette, nullptr);
  // The 768-byte buffer of the earlier file is released by the Open itself, without waiting for
  // the next load or the destructor.
  EXPECT_EQ(live_palette_count, 0);
  EXPECT_EQ(PaletteOf(sprite.palette), Palette{});
  EXPECT_EQ(Bytes(sprite.frame_header, sprite.frame_header + 80), Bytes(80, 0));
  // The file is open although frame 0 was refused, so the reason can still be asked for by loading
  // it again, and frame 1 remains available.
  EXPECT_EQ(sprite.LoadFrame(0), FrameLoad::kNegativeSize);
  EXPECT_EQ(sprite.LoadFrame(1), FrameLoad::kLoaded);
  ExpectFrame(sprite, broken.frames[1], broken.palette);
}

// At most one frame's pixels are held at any time: reloading the frame held reads into its
// buffer, and a frame of another size is allocated only once the old pixels are gone.
TEST_F(SpriteFileTest, OneFrameInMemoryAtATime) {
  SpriteFixture fixture = MakeSprite(1);
  fixture.frames[0] = MakeFrame(300, 200, 0, 0, 5);
  fixture.frames.push_back(MakeFrame(250, 240, 1, 1, 6));
  fixture.frames.push_back(MakeFrame(300, 200, 2, 2, 7));
  fixture.frames[2].palette = MakePalette(8);
  const std::string path = Write(fixture);
  // 300 x 200 and 250 x 240 both come to 60000 bytes, so one bound serves every load here. Holding
  // the old and new pixels together would reach about 120000, far above 60000 plus the slack.
  const std::size_t largest = 250 * 240;
  const std::size_t slack = 4096;  // the tables and a frame palette

  // Bytes the sprite file held beyond its frame's pixels before a load, and at its peak during
  // it: the pixels of the frame that goes count as gone.
  SpriteFile sprite;
  auto peak_during = [&](auto&& load) {
    // Subtracts the pixels held now, so the result counts all pixel bytes alive during the load,
    // old and new. A reload into the same buffer gives about 60000, and so does freeing first and
    // then allocating.
    const std::int64_t before = allocation_counter::Live() - sprite.PixelBytes();
    // Brings the peak down to the present level; otherwise building the fixture or an earlier load
    // could supply the maximum.
    allocation_counter::ResetPeak();
    load();
    return static_cast<std::size_t>(allocation_counter::Peak() - before);
  };
  EXPECT_LE(peak_during([&] { ASSERT_EQ(sprite.Open(path.c_str()), 1); }), largest + slack);
  // Covers reloading the same frame, changing between the two shapes in both directions, and
  // moving to and from frame 2, which adds a palette buffer.
  for (std::int32_t index : {0, 0, 1, 1, 0, 2, 1, 2, 2, 0}) {
    SCOPED_TRACE(index);
    EXPECT_LE(peak_during([&] { ASSERT_EQ(sprite.LoadFrame(index), FrameLoad::kLoaded); }),
              largest + slack);
    const FrameFixture& frame = fixture.frames[static_cast<std::size_t>(index)];
    ExpectFrame(sprite, frame, frame.palette ? *frame.palette : fixture.palette);
  }
  const std::uint8_t* held = sprite.pixels;
  // Frame 0 is held at this point, with the same 300 x 200 shape as frame 2, so the buffer address
  // must not change although the pixels do.
  sprite.SelectFrame(2);  // the same size again: the same buffer, read again
  EXPECT_EQ(sprite.pixels, held);
  ExpectFrame(sprite, fixture.frames[2], *fixture.frames[2].palette);
}

// The same bytes open and load alike from a file and from memory, broken files included.
TEST_F(SpriteFileTest, MemoryAndFileReadTheSame) {
  struct Case {
    const char* name;
    void (*change)(SpriteFixture&);
  };
  const Case cases[] = {
      {"sound", [](SpriteFixture&) {}},
      {"own palettes",
       [](SpriteFixture& f) {
         f.frames[1].palette = MakePalette(5);
         f.frames[2].palette = MakePalette(6);
       }},
      {"wrong magic", [](SpriteFixture& f) { f.magic[2] = 'X'; }},
      {"table past the end", [](SpriteFixture& f) { f.frame_count = 1 << 20; }},
      {"extra records",
       [](SpriteFixture& f) { f.extra_records.resize(2, std::array<std::uint8_t, 32>{7}); }},
      {"frame header outside",
       [](SpriteFixture& f) {
         // Entry 0 names byte 876, which lies inside the offset table itself, so table bytes are
         // read as a header; -5 lies before the file and 2^30 far behind it. Whatever comes of
         // each, both sources must agree.
         f.frame_offsets = std::vector<std::int32_t>{876, -5, 1 << 30};
       }},
      {"negative height", [](SpriteFixture& f) { f.frames[1].height = -2; }},
      {"frame larger than the file", [](SpriteFixture& f) { f.frames[2].width = 1 << 16; }},
      {"pixels cut short", [](SpriteFixture& f) { f.frames[2].pixels.resize(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteFixture fixture = MakeSprite(3);
    c.change(fixture);
    const Bytes bytes = fixture.Build();
    SpriteFile from_file;
    SpriteFile from_memory;
    const int opened = from_file.Open(Write(bytes).c_str());
    ASSERT_EQ(from_memory.Open(qrv::ByteSource::Memory(bytes.data(), bytes.size())), opened);
    // The file member is for streams, so it stays null for a source in memory even after a
    // successful Open and can't be used to tell whether such a sprite is open.
    EXPECT_EQ(from_memory.file, nullptr);
    if (!opened) {
      // A refused Open leaves no source, so loading reports a missing file and not an index out of
      // range.
      EXPECT_EQ(from_memory.LoadFrame(0), FrameLoad::kNoFile);
      continue;
    }
    EXPECT_EQ(from_memory.FileSize(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(from_memory.FileSize(), from_file.FileSize());
    EXPECT_EQ(from_memory.FrameTableEntries(), from_file.FrameTableEntries());
    // Includes both neighbours of the valid range and returns to frame 0 at the end. The state is
    // compared after refused loads as well, where both objects must still hold the same earlier
    // frame.
    for (std::int32_t i : {0, 2, 1, -1, 3, 0}) {
      SCOPED_TRACE(i);
      EXPECT_EQ(from_memory.LoadFrame(i), from_file.LoadFrame(i));
      EXPECT_EQ(from_memory.current_frame, from_file.current_frame);
      EXPECT_EQ(from_memory.width, from_file.width);
      EXPECT_EQ(from_memory.height, from_file.height);
      EXPECT_EQ(from_memory.origin_x, from_file.origin_x);
      EXPECT_EQ(from_memory.origin_y, from_file.origin_y);
      EXPECT_EQ(PixelsOf(from_memory), PixelsOf(from_file));
      EXPECT_EQ(PaletteOf(from_memory.palette), PaletteOf(from_file.palette));
      EXPECT_EQ(Bytes(from_memory.frame_header, from_memory.frame_header + 80),
                Bytes(from_file.frame_header, from_file.frame_header + 80));
    }
  }
}

}  // namespace

namespace {

// The committed sample: an animation whose frames all stand on the drawing position.
TEST(SampleFileTest, WalkHasFramesStandingOnTheirOrigin) {
  const std::string path = std::string(QRV_SOURCE_DIR) + "/samples/walk.qrv";
  const Bytes bytes = sprite_fixtures::ReadFile(path);
  // The raw bytes are read first, so a missing sample is reported as such before SpriteFile comes
  // into it.
  ASSERT_FALSE(bytes.empty());
  EXPECT_LT(bytes.size(), 64u * 1024);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(path.c_str()), 1);
  ASSERT_GE(sprite.FrameCount(), 8);
  int own_palettes = 0;
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < sprite.FrameCount(); ++i) {
    SCOPED_TRACE(i);
    sprite.SelectFrame(i);
    ASSERT_EQ(sprite.current_frame, i);
    ASSERT_GT(sprite.width, 0);
    ASSERT_GT(sprite.height, 0);
    ASSERT_EQ(sprite.PixelBytes(), std::int64_t{sprite.width} * sprite.height);
    sizes.emplace_back(sprite.width, sprite.height);
    // The anchor lies within the frame's columns, and the frame ends at or above it.
    EXPECT_LT(sprite.origin_x, 0);
    // A negative origin_x with a positive right edge puts column 0 of the drawing position inside
    // the frame. The bottom edge, origin_y + height, may be from -20 to 0, which leaves room for
    // frames lifted off the ground.
    EXPECT_GT(sprite.origin_x + sprite.width, 0);
    EXPECT_LE(sprite.origin_y + sprite.height, 0);
    EXPECT_GE(sprite.origin_y + sprite.height, -20);
    const Bytes pixels = PixelsOf(sprite);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), 0) << "no background";
    // More than a quarter of the pixels must be nonzero, so a frame that is nearly all background
    // fails.
    EXPECT_GT(std::count_if(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p; }),
              sprite.width * sprite.height / 4);
    // Palette components are 6-bit values as the VGA palette registers take them, 0 to 63.
    for (int c = 0; c < kPaletteBytes; ++c) ASSERT_LE(sprite.palette[c], 63) << c;
    // The OR of the three components is 0 just when each of them is, so entry 0 must be black.
    EXPECT_EQ(sprite.palette[0] | sprite.palette[1] | sprite.palette[2], 0);
    if (sprite.frame_palette != sprite.header + SpriteHeaderLayout::kPalette) ++own_palettes;
  }
  EXPECT_GE(own_palettes, 1);
  std::sort(sizes.begin(), sizes.end());
  // Works on the sorted list: the distance to the end returned by unique is the number of distinct
  // sizes, and at least three are required.
  EXPECT_GE(std::unique(sizes.begin(), sizes.end()) - sizes.begin(), 3);
}

// Frames whose pixels lie on other frames, on the tables or past the end: whoever holds every
// frame that loads holds at most about three times the file, however many frames it describes.
// The frames refused are the last ones in the table's order, whatever the order in the file,
// each with its own reason; the frames before them load with their bytes.
TEST(FrameBudgetTest, FramesThatBorrowMoreThanTheFileAreRefusedInTableOrder) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "table in reverse" : "table in file order");
    constexpr std::int32_t kFrames = 300;
    Bytes bytes = overlapping_sprites::HeadersBackToBack(kFrames);
    // Reverses whole 4-byte entries in place, so the bytes within an entry keep their order and
    // each offset still names the same frame. What changes is which frame comes first in the
    // table.
    if (reversed) {
      std::reverse(reinterpret_cast<std::int32_t*>(bytes.data() + 872),
                   reinterpret_cast<std::int32_t*>(bytes.data() + 872 + 4 * kFrames));
    }
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    SpriteFile sprite;
    ASSERT_EQ(sprite.Open(ByteSource::Memory(bytes.data(), bytes.size())), 1);
    // The frame is as wide as the whole file, yet its pixels begin behind a header, so some of
    // them must run past the end.
    EXPECT_EQ(sprite.width, size);  // frame 0 borrows and still loads
    std::int64_t held = 0;
    std::int32_t first_refused = -1;
    for (std::int32_t i = 0; i < kFrames; ++i) {
      const FrameLoad load = sprite.LoadFrame(i);
      if (load == FrameLoad::kLoaded) {
        // Refusals must form one unbroken run at the end of the table. A load that succeeds after
        // a refusal would mean the budget is handed out in some other order.
        ASSERT_EQ(first_refused, -1) << "frame " << i << " loads after frame " << first_refused;
        held += sprite.PixelBytes();
        // The pixels are the file's bytes behind the header, zeros past the end.
        const std::int64_t at = LoadS32(bytes.data() + 872 + 4 * i) + 80;
        for (std::int64_t p = 0; p < sprite.PixelBytes(); p += 997) {
          // Samples every 997th pixel. A position at + p inside the file must give the file's own
          // byte, even when that byte belongs to another frame's header.
          ASSERT_EQ(sprite.pixels[p], at + p < size ? bytes[at + p] : 0) << p;
        }
      } else {
        ASSERT_EQ(load, FrameLoad::kOverBudget) << "frame " << i;
        // The header read must reach the same verdict, so the refusal is known without trying to
        // load the frame.
        EXPECT_EQ(sprite.ReadFrameHeader(i).verdict, FrameLoad::kOverBudget);
        if (first_refused < 0) first_refused = i;
      }
    }
    EXPECT_GE(first_refused, 1);
    EXPECT_LE(held, 3 * size);
    // As every frame from the first refused one onwards is refused, the count follows from it: if
    // frame 3 were the first, 297 of the 300 would be counted.
    EXPECT_EQ(sprite.Budget().RefusedFrames(), kFrames - first_refused);
    EXPECT_LE(sprite.Budget().BorrowedPixels(), 2 * size);
  }
}

// Files as writers lay them out, and the ways they are cut or shared, lose no frame.
TEST(FrameBudgetTest, OrdinaryFilesKeepEveryFrame) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  SpriteFixture palettes = MakeSprite(6);
  palettes.frames[2].palette = MakePalette(4);
  palettes.frames[5].palette = MakePalette(5);
  palettes.extra_records.assign(3, {});
  Bytes cut = MakeSprite(4).Build();
  cut.resize(cut.size() - 20);  // the last frame runs past the end
  SpriteFixture big_last = MakeSprite(2);
  big_last.frames[0] = MakeFrame(300, 200, 0, 0, 2);
  big_last.frames[1] = MakeFrame(300, 200, 0, 0, 3);
  Bytes mostly_missing = big_last.Build();
  // Each frame has 60000 pixels, so this leaves 1000 of the last one. The file is still about
  // 62000 bytes long, so width x height stays below its size and the frame isn't refused as larger
  // than the file.
  mostly_missing.resize(mostly_missing.size() - 59000);  // nearly all of its pixels are gone
  std::vector<Case> cases = {
      {"frame palettes and extra records", palettes.Build()},
      {"last frame cut", cut},
      {"last frame mostly past the end", mostly_missing},
      {"one frame for 5000 entries", overlapping_sprites::OneFrameEveryEntry(5000)},
      {"two frames that overlap, within the budget", overlapping_sprites::HeadersBackToBack(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteFile sprite;
    ASSERT_EQ(sprite.Open(ByteSource::Memory(c.bytes.data(), c.bytes.size())), 1);
    // Checked before any frame is loaded: the budget is settled while opening, and the loop then
    // confirms it frame by frame.
    EXPECT_EQ(sprite.Budget().RefusedFrames(), 0);
    for (std::int32_t i = 0; i < sprite.FrameCount(); ++i) {
      ASSERT_EQ(sprite.LoadFrame(i), FrameLoad::kLoaded) << "frame " << i;
    }
  }
}

// Measuring takes one pass over the table: a file of 200000 entries of one frame opens with its
// tables and a few bytes an entry besides, all let go once it is open.
TEST(FrameBudgetTest, MeasuringHoldsLittleBeyondTheTables) {
  const Bytes bytes = overlapping_sprites::OneFrameEveryEntry(200000);
  SpriteFile sprite;
  // Taken after the file's bytes are built, so those don't count towards either bound.
  const std::int64_t before = allocation_counter::Live();
  allocation_counter::ResetPeak();
  ASSERT_EQ(sprite.Open(ByteSource::Memory(bytes.data(), bytes.size())), 1);
  // The peak may reach 16 bytes for each entry plus 64 KB, 3265536 bytes in all; that includes the
  // 4 bytes an entry that the offset table itself needs.
  EXPECT_LE(allocation_counter::Peak() - before, 16 * 200000 + (1 << 16));
  // What remains is the offset table at 4 bytes for each entry, 800000 bytes, with just 64 bytes
  // to spare, so any other list with an element per entry must be gone by now.
  EXPECT_LE(allocation_counter::Live() - before, 4 * 200000 + 64);
}

}  // namespace
