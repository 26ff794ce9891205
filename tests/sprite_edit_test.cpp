// What the C++ API tells of a sprite file beyond its frames, and an edit saved: a frame cut
// short by the end of the file is loaded and said to be cut; the version word, description
// and extra records are read as the file holds them; every frame loaded into images of their
// own and saved with the file's fields gives the file back byte for byte, an edit changes
// only what it edits, and a table that names one frame many times cannot make the frames
// held in memory much larger than the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "image/byte_sink.h"
#include "image/byte_source.h"
#include "image/sprite_edit.h"
#include "image/sprite_file.h"
#include "support/allocation_counter.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using sprite_fixtures::Bytes;
using sprite_fixtures::MakeFrame;
using sprite_fixtures::MakePalette;
using sprite_fixtures::SpriteFixture;
using sprite_fixtures::SpriteLayout;

ByteSource Memory(const Bytes& bytes) {
  return ByteSource::Memory(bytes.data(), bytes.size());
}

// Three frames: a plain one, one with a palette of its own, and a last one of 4 x 3.
SpriteFixture ThreeFrames() {
  SpriteFixture sprite;
  sprite.palette = MakePalette(1);
  sprite.frames.push_back(MakeFrame(3, 2, -1, 5, 2));
  sprite.frames.push_back(MakeFrame(2, 2, 7, -7, 3));
  sprite.frames.back().palette = MakePalette(4);
  sprite.frames.push_back(MakeFrame(4, 3, 0, 0, 5));
  return sprite;
}

TEST(SpriteEditTest, FramesCutShortByTheEndOfTheFileAreLoadedAndSaidToBe) {
  SpriteLayout layout;
  const Bytes whole = ThreeFrames().Build(&layout);
  const std::int64_t last_pixels = layout.frame_offsets[2] + 80;
  const std::int64_t own_palette = layout.palette_offsets[1];
  ASSERT_GT(own_palette, 0);
  const struct {
    const char* name;
    std::int64_t size;             // the file cut to this many bytes
    std::int32_t frame;            // the frame loaded
    std::int64_t pixels_missing;   // of its pixels, past the end
    std::int32_t palette_missing;  // of its own palette, past the end
  } cases[] = {
      {"whole", static_cast<std::int64_t>(whole.size()), 2, 0, 0},
      {"last frame cut by 5 pixels", last_pixels + 7, 2, 5, 0},
      {"last frame's pixels all past the end", last_pixels, 2, 12, 0},
      {"own palette cut by 100 bytes", own_palette + 668, 1, 0, 100},
      {"own palette wholly past the end", own_palette, 1, 0, 768},
      {"frame before the cut whole", own_palette, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes(whole.begin(), whole.begin() + c.size);
    SpriteFile sprite;
    ASSERT_EQ(1, sprite.Open(Memory(bytes)));
    const FrameHeaderRead header = sprite.ReadFrameHeader(c.frame);
    EXPECT_EQ(c.pixels_missing, header.pixel_bytes_missing);
    EXPECT_EQ(c.palette_missing, header.palette_bytes_missing);
    const bool cut = c.pixels_missing > 0 || c.palette_missing > 0;
    EXPECT_EQ(cut, header.CutShort());
    ASSERT_EQ(FrameLoad::kLoaded, sprite.LoadFrame(c.frame));
    EXPECT_EQ(cut, sprite.cut_short());
    if (c.pixels_missing > 0) {  // what is missing reads as 0
      EXPECT_EQ(0, sprite.pixels[sprite.PixelBytes() - 1]);
    }
    // A whole frame loaded after a cut one is not cut.
    ASSERT_EQ(FrameLoad::kLoaded, sprite.LoadFrame(0));
    EXPECT_FALSE(sprite.cut_short());
  }
}

TEST(SpriteEditTest, VersionDescriptionAndExtraRecordsAsTheFileHoldsThem) {
  SpriteFixture fixture = ThreeFrames();
  fixture.version = 7;
  fixture.description = "Made elsewhere!!";
  for (int r = 0; r < 2; ++r) {
    std::array<std::uint8_t, 32> record{};
    for (int i = 0; i < 32; ++i) record[i] = static_cast<std::uint8_t>(r * 32 + i + 1);
    fixture.extra_records.push_back(record);
  }
  const Bytes bytes = fixture.Build();
  SpriteFile sprite;
  ASSERT_EQ(1, sprite.Open(Memory(bytes)));
  EXPECT_EQ(7, sprite.Version());
  EXPECT_EQ("Made elsewhere!!", sprite.Description());
  ASSERT_EQ(2, sprite.ExtraRecordCount());
  ASSERT_NE(nullptr, sprite.ExtraRecords());
  EXPECT_EQ(1, sprite.ExtraRecords()[0]);
  EXPECT_EQ(64, sprite.ExtraRecords()[63]);

  // WriteSpriteFile's own: version 1, the format's description, no records.
  const Bytes plain = ThreeFrames().Build();
  ASSERT_EQ(1, sprite.Open(Memory(plain)));
  EXPECT_EQ(1, sprite.Version());
  EXPECT_EQ("KOVA Sprite File", sprite.Description());
  EXPECT_EQ(0, sprite.ExtraRecordCount());
  EXPECT_EQ(nullptr, sprite.ExtraRecords());
}

// Open, LoadFrames, save with FieldsOf: the same bytes; a moved origin changes that frame's
// origin words alone.
TEST(SpriteEditTest, FramesSavedWithTheFileFieldsGiveTheFileBack) {
  SpriteFixture fixture = ThreeFrames();
  fixture.version = 3;
  fixture.description = "Edited, kept....";
  fixture.reserved_word = 99;
  fixture.extra_records.push_back({});
  fixture.extra_records.back().fill(0xAB);
  SpriteLayout layout;
  const Bytes bytes = fixture.Build(&layout);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(layout.size));

  SpriteFile sprite;
  ASSERT_EQ(1, sprite.Open(Memory(bytes)));
  SpriteFrames frames;
  ASSERT_EQ(FrameLoad::kLoaded, LoadFrames(sprite, frames));
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(-7, frames[1]->origin_y);
  EXPECT_EQ(0, std::memcmp(frames[1]->palette, MakePalette(4).data(), kPaletteBytes));

  Bytes saved;
  ByteSink sink(&saved);
  ASSERT_EQ(1, WriteSpriteFile(sink, frames, FieldsOf(sprite)));
  ASSERT_TRUE(sink.Commit());
  EXPECT_EQ(bytes, saved);

  frames[2]->origin_x += 4;
  Bytes edited;
  ByteSink edit_sink(&edited);
  ASSERT_EQ(1, WriteSpriteFile(edit_sink, frames, FieldsOf(sprite)));
  ASSERT_TRUE(edit_sink.Commit());
  ASSERT_EQ(bytes.size(), edited.size());
  Bytes expected = bytes;
  sprite_fixtures::PutS32(expected, static_cast<std::size_t>(layout.frame_offsets[2] + 8), 4);
  EXPECT_EQ(expected, edited);

  // And through a file on disk.
  sprite_fixtures::TempDir dir;
  const std::string path = dir.Path("edited.qrv");
  ASSERT_EQ(1, WriteSpriteFile(path.c_str(), frames, FieldsOf(sprite)));
  EXPECT_EQ(expected, sprite_fixtures::ReadFile(path));
}

TEST(SpriteEditTest, LoadFramesSaysWhichFrameFailedAndWhy) {
  SpriteFile closed;
  SpriteFrames frames;
  EXPECT_EQ(FrameLoad::kNoFile, LoadFrames(closed, frames));
  EXPECT_TRUE(frames.empty());

  SpriteFixture fixture = ThreeFrames();
  fixture.frames[2].width = -1;
  const Bytes bytes = fixture.Build();
  SpriteFile sprite;
  ASSERT_EQ(1, sprite.Open(Memory(bytes)));
  EXPECT_EQ(FrameLoad::kNegativeSize, LoadFrames(sprite, frames));
  EXPECT_EQ(2u, frames.size());  // the two before it
}

// One frame of 64 KiB named by 1000 table entries: each entry would be a copy of its own, 64 MB
// from a file of 70 KB. The frames held stop at three times the file.
TEST(SpriteEditTest, ATableNamingOneFrameManyTimesHoldsAtMostThreeFiles) {
  SpriteFixture fixture;
  fixture.palette = MakePalette(1);
  fixture.frames.push_back(MakeFrame(256, 256, 0, 0, 1));
  SpriteLayout layout;
  fixture.Build(&layout);
  fixture.frame_offsets =
      std::vector<std::int32_t>(1000, static_cast<std::int32_t>(layout.frame_offsets[0] + 4 * 999));
  fixture.frame_count = 1000;
  const Bytes bytes = fixture.Build();
  SpriteFile sprite;
  ASSERT_EQ(1, sprite.Open(Memory(bytes)));
  ASSERT_EQ(FrameLoad::kLoaded, sprite.LoadFrame(999));
  SpriteFrames frames;
  FrameLoad result = FrameLoad::kLoaded;
  const std::int64_t peak =
      allocation_counter::PeakDuring([&] { result = LoadFrames(sprite, frames); });
  EXPECT_EQ(FrameLoad::kOverBudget, result);
  EXPECT_LE(static_cast<std::int64_t>(frames.size()) * 65536, 3 * sprite.FileSize());
  EXPECT_GE(frames.size(), 2u);
  EXPECT_LT(peak, 3 * sprite.FileSize() + 2 * 65536 + 64 * 1024);
}

}  // namespace
