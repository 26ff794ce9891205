// Drawing a chosen frame of a sprite file: the picture is that frame's, drawn like Draw
// or DrawTransparent, and the frame that was current stays current, with its pixels,
// size, origin, palette and colour table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/blitters.h"
#include "display/screen.h"
#include "image/sprite_file.h"
#include "support/blitter_model.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using sprite_fixtures::MakeImage;
using sprite_fixtures::MakePalette;

constexpr std::int64_t kStorageSize = kScreenStorageEnd - kScreenStorageFirst;
constexpr std::uint16_t kBackground = 0x2D2D;

std::vector<std::uint16_t> Storage() {
  return std::vector<std::uint16_t>(ScreenStorage, ScreenStorage + kStorageSize);
}
void FillStorage() {
  std::fill(ScreenStorage, ScreenStorage + kStorageSize, kBackground);
}

// Everything of the Image part and the frame state that a frame load sets.
struct FrameSnapshot {
  std::int32_t current_frame, width, height, origin_x, origin_y;
  std::vector<std::uint8_t> pixels, palette, frame_palette, frame_header;
  std::vector<std::uint16_t> colour_table;
  bool on_header_palette;

  explicit FrameSnapshot(const SpriteFile& s)
      : current_frame(s.current_frame),
        width(s.width),
        height(s.height),
        origin_x(s.origin_x),
        origin_y(s.origin_y),
        pixels(s.pixels, s.pixels + s.PixelBytes()),
        palette(s.palette, s.palette + kPaletteBytes),
        frame_palette(s.frame_palette ? std::vector<std::uint8_t>(s.frame_palette,
                                                                  s.frame_palette + kPaletteBytes)
                                      : std::vector<std::uint8_t>()),
        frame_header(s.frame_header, s.frame_header + FrameHeaderLayout::kSize),
        colour_table(s.colour_table, s.colour_table + kPaletteEntries),
        on_header_palette(s.frame_palette == s.header + SpriteHeaderLayout::kPalette) {}
  bool operator==(const FrameSnapshot&) const = default;
};

class SpriteFrameDrawingTest : public testing::Test {
 protected:
  // Seven frames of different sizes and origins; frame 3 is all index 0 and frame 4 has a
  // palette of its own.
  void SetUp() override {
    for (int i = 0; i < 7; ++i) {
      images_.push_back(MakeImage(4 + i, 3 + (i * 2) % 5, -i, 2 * i,
                                  i == 4 ? MakePalette(2) : MakePalette(1), 20 + i));
    }
    std::memset(images_[3]->pixels, 0, static_cast<std::size_t>(images_[3]->PixelBytes()));
    std::vector<Image*> list;
    for (auto& image : images_) list.push_back(image.get());
    path_ = dir_.Path("frames.qrv");
    ASSERT_EQ(WriteSpriteFile(path_.c_str(), list.data(), static_cast<std::int32_t>(list.size())),
              1);
    ASSERT_EQ(sprite_.Open(path_.c_str()), 1);
  }

  // The picture of images_[index] drawn on the background at (x, y), by the blitter model.
  std::vector<std::uint16_t> Picture(int index, int x, int y, bool transparent) {
    std::vector<std::uint16_t> storage(static_cast<std::size_t>(kStorageSize), kBackground);
    blitter_model::Apply(
        blitter_model::Writes(*images_[index],
                              transparent ? blitter_model::kDrawTransparent : blitter_model::kDraw,
                              x, y),
        storage);
    return storage;
  }

  sprite_fixtures::TempDir dir_;
  std::string path_;
  std::vector<std::unique_ptr<Image>> images_;
  SpriteFile sprite_;
};

struct DrawCase {
  const char* label;
  int current;  // selected before the call
  int index;    // passed to the call
  int drawn;    // the frame whose picture results
  bool transparent;
};

TEST_F(SpriteFrameDrawingTest, DrawsTheChosenFrameAndKeepsTheCurrentOne) {
  const DrawCase cases[] = {
      {"other_frame", 2, 5, 5, false},        {"other_frame_transparent", 2, 5, 5, true},
      {"same_frame", 2, 2, 2, false},         {"index_equal_to_count", 2, 7, 2, false},
      {"index_minus_one", 2, -1, 2, true},    {"own_palette_drawn", 1, 4, 4, false},
      {"own_palette_current", 4, 6, 6, true}, {"all_zero_transparent", 0, 3, 3, true},
      {"all_zero_opaque", 0, 3, 3, false},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.label);
    sprite_.SelectFrame(c.current);
    ASSERT_EQ(sprite_.current_frame, c.current);
    const FrameSnapshot before(sprite_);
    const auto expected = Picture(c.drawn, 100, 50, c.transparent);
    FillStorage();
    if (c.transparent) {
      DrawFrameTransparent(sprite_, c.index, 100, 50);
    } else {
      DrawFrame(sprite_, c.index, 100, 50);
    }
    EXPECT_EQ(Storage(), expected);
    EXPECT_TRUE(FrameSnapshot(sprite_) == before);
  }
}

TEST_F(SpriteFrameDrawingTest, TransparentAllZeroFrameLeavesTheScreen) {
  FillStorage();
  const auto before = Storage();
  DrawFrameTransparent(sprite_, 3, 10, 10);
  EXPECT_EQ(Storage(), before);
  DrawFrame(sprite_, 3, 10, 10);
  EXPECT_NE(Storage(), before);  // index 0 is drawn by the opaque member
}

TEST(SpriteFrameDrawingBrokenFileTest, CurrentFrameThatCannotBeLoadedAgainStaysAsItWas) {
  // Frame 0's table entry points far past the end of the file: Open accepts the file, frame 0
  // never loads, and the Image part stays empty. Drawing frame 1 must leave it so.
  sprite_fixtures::SpriteFixture fixture = sprite_fixtures::MakeSprite(2);
  sprite_fixtures::Bytes bytes = fixture.Build();
  sprite_fixtures::PutS32(bytes, SpriteHeaderLayout::kSize, 0x7FFFFF00);
  sprite_fixtures::TempDir dir;
  const std::string path = dir.Write("broken.qrv", bytes);
  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(path.c_str()), 1);
  ASSERT_EQ(sprite.pixels, nullptr);
  const FrameSnapshot before(sprite);

  FillStorage();
  const auto blank = Storage();
  DrawFrame(sprite, 1, 20, 20);
  EXPECT_NE(Storage(), blank);  // frame 1 was drawn
  EXPECT_TRUE(FrameSnapshot(sprite) == before);
  EXPECT_EQ(sprite.pixels, nullptr);
  EXPECT_EQ(sprite.current_frame, 0);

  // The frame that cannot be loaded draws what is current: nothing.
  FillStorage();
  DrawFrameTransparent(sprite, 0, 20, 20);
  EXPECT_EQ(Storage(), blank);
  EXPECT_TRUE(FrameSnapshot(sprite) == before);
}

}  // namespace
