// LoadFont from a byte source: memory and an open file give what the load of a path gives, for
// the English font and the Hangul glyph sets alike, and a source that cannot be read changes
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/byte_source.h"
#include "support/glyph_fixtures.h"
#include "support/sprite_fixtures.h"
#include "text/font.h"
#include "text/hangul.h"

using namespace qrv;

namespace {

using glyph_fixtures::Bytes;

constexpr std::size_t kHangulBytes =
    kInitialGlyphSetsBytes + kMedialGlyphSetsBytes + kFinalGlyphSetsBytes;

// What a load left behind: the English font as held, or the three glyph sets one after another.
Bytes LoadedState(int hangul) {
  if (hangul == 0) {
    const std::uint8_t* font = EnglishFont();
    return font ? Bytes(font, font + kEnglishFontBytes) : Bytes();
  }
  Bytes sets(InitialGlyphSets, InitialGlyphSets + kInitialGlyphSetsBytes);
  sets.insert(sets.end(), MedialGlyphSets, MedialGlyphSets + kMedialGlyphSetsBytes);
  sets.insert(sets.end(), FinalGlyphSets, FinalGlyphSets + kFinalGlyphSetsBytes);
  return sets;
}

// The state a load of `file` must leave: its first bytes (mirrored for the English font), the
// rest of the block zero.
Bytes ExpectedState(const Bytes& file, int hangul) {
  const std::size_t block = hangul == 0 ? kEnglishFontBytes : kHangulBytes;
  Bytes state(block, 0);
  for (std::size_t i = 0; i < block && i < file.size(); ++i) state[i] = file[i];
  if (hangul == 0) ReverseBits(state.data(), state.data(), static_cast<int>(block));
  return state;
}

// A file of `size` bytes: the synthetic font's bytes, then 0xEE past its end.
Bytes FontFile(int hangul, std::size_t size) {
  Bytes font =
      hangul == 0 ? glyph_fixtures::SyntheticEnglishFont(5) : glyph_fixtures::SyntheticHangulFont();
  font.resize(size, 0xEE);
  return font;
}

// Loads a different font first, so that a load that did nothing shows.
void LoadOther(const sprite_fixtures::TempDir& dir, int hangul) {
  Bytes other(hangul == 0 ? kEnglishFontBytes : kHangulBytes, 0x5A);
  ASSERT_EQ(LoadFont(dir.Write("other.fnt", other).c_str(), hangul), kFontLoaded);
}

TEST(FontSource, MemoryAndOpenFileLoadWhatThePathLoads) {
  struct Case {
    int hangul;
    std::size_t size;
  };
  const Case cases[] = {
      {0, 0}, {0, 1},    {0, kEnglishFontBytes - 1}, {0, kEnglishFontBytes}, {0, 9000},
      {1, 0}, {1, 4865}, {1, kHangulBytes - 1},      {1, kHangulBytes},      {1, 20000},
  };
  sprite_fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("hangul " + std::to_string(c.hangul) + ", " + std::to_string(c.size) + " bytes");
    const Bytes file = FontFile(c.hangul, c.size);
    const Bytes expected = ExpectedState(file, c.hangul);
    const std::string path = dir.Write("font.fnt", file);

    LoadOther(dir, c.hangul);
    ASSERT_EQ(LoadFont(path.c_str(), c.hangul), kFontLoaded);
    EXPECT_EQ(LoadedState(c.hangul), expected) << "from the path";

    LoadOther(dir, c.hangul);
    ASSERT_EQ(LoadFont(qrv::ByteSource::Memory(file.data(), file.size()), c.hangul), kFontLoaded);
    EXPECT_EQ(LoadedState(c.hangul), expected) << "from memory";

    LoadOther(dir, c.hangul);
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(LoadFont(qrv::ByteSource::File(stream), c.hangul), kFontLoaded);
    std::fclose(stream);
    EXPECT_EQ(LoadedState(c.hangul), expected) << "from an open file";
  }
}

TEST(FontSource, MemoryIsCopiedNotBorrowed) {
  for (int hangul : {0, 1}) {
    Bytes file = FontFile(hangul, hangul == 0 ? kEnglishFontBytes : kHangulBytes);
    const Bytes expected = ExpectedState(file, hangul);
    ASSERT_EQ(LoadFont(qrv::ByteSource::Memory(file.data(), file.size()), hangul), kFontLoaded);
    std::memset(file.data(), 0x77, file.size());
    EXPECT_EQ(LoadedState(hangul), expected) << "hangul " << hangul;
  }
}

TEST(FontSource, UnreadableSourceReturnsMinusOneAndKeepsWhatWasLoaded) {
  sprite_fixtures::TempDir dir;
  const std::string path = dir.Write("font.fnt", Bytes(kHangulBytes, 0x33));
  for (int hangul : {0, 1}) {
    SCOPED_TRACE("hangul " + std::to_string(hangul));
    LoadOther(dir, hangul);
    const Bytes before = LoadedState(hangul);

    EXPECT_EQ(LoadFont(qrv::ByteSource(), hangul), kFontCannotOpen) << "no source";
    EXPECT_EQ(LoadedState(hangul), before);

    // A stream open for writing only: it has a size, but every read of it fails.
    std::FILE* stream = std::fopen(path.c_str(), "ab");
    ASSERT_NE(stream, nullptr);
    const qrv::ByteSource unreadable = qrv::ByteSource::File(stream);
    ASSERT_TRUE(unreadable.valid());
    ASSERT_GT(unreadable.size(), 0);
    EXPECT_EQ(LoadFont(unreadable, hangul), kFontCannotOpen) << "a failing read";
    std::fclose(stream);
    EXPECT_EQ(LoadedState(hangul), before);
  }
}

}  // namespace
