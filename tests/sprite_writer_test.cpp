// WriteSpriteFile: the bytes it lays out, round trips through SpriteFile, and failed saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using sprite_fixtures::Bytes;
using sprite_fixtures::GetS32;
using sprite_fixtures::MakeImage;
using sprite_fixtures::MakePalette;
using sprite_fixtures::Palette;
using sprite_fixtures::ReadFile;
using sprite_fixtures::TempDir;

using Images = std::vector<std::unique_ptr<Image>>;

// The pointers are borrowed, in the order of the list, so the result is usable only while `images`
// keeps its elements. It gives WriteSpriteFile the plain array it takes.
std::vector<Image*> Pointers(const Images& images) {
  std::vector<Image*> pointers;
  for (const auto& image : images) pointers.push_back(image.get());
  return pointers;
}

// Gives the reference bytes that the file saves are compared with. It uses EXPECT, since ASSERT
// returns without a value and cannot be used in a function that returns Bytes; after a failure the
// caller still gets whatever the sink left. The result is read after Commit.
Bytes WriteToMemory(const Images& images) {
  Bytes bytes;
  qrv::ByteSink sink(&bytes);
  const std::vector<Image*> list = Pointers(images);
  EXPECT_EQ(WriteSpriteFile(sink, list.data(), static_cast<std::int32_t>(list.size())), 1);
  EXPECT_TRUE(sink.Commit());
  return bytes;
}

// A range that runs past the end gives an empty result, so comparing a file that came out too
// short fails the expectation instead of reading outside the vector.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
  if (offset + count > bytes.size()) return {};
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + count);
}

Bytes PixelBytesOf(const Image& image) {
  return Bytes(image.pixels, image.pixels + image.PixelBytes());
}

// One image is enough to fix each offset by hand: the header takes 872 bytes, the frame table 4,
// the frame header 80 and the 7 x 5 pixels 35, which makes 991.
TEST(SpriteWriterTest, OneImageFileLayout) {
  const Palette palette = MakePalette(3);
  Images images;
  images.push_back(MakeImage(7, 5, -3, -5, palette, 1));
  const Bytes bytes = WriteToMemory(images);

  // ASSERT, because the checks below read at fixed offsets and mean nothing if the size is wrong.
  ASSERT_EQ(bytes.size(), 872u + 4 + 80 + 35);
  // Starting from zeros and filling in the known fields makes the single comparison below also
  // catch a stray byte in any field not set here.
  Bytes header_expected(872, 0);
  std::memcpy(header_expected.data(), "QRV\0", 4);
  qrv::StoreS32(header_expected.data() + 4, 1);
  std::memcpy(header_expected.data() + 8, "KOVA Sprite File", 16);
  qrv::StoreS32(header_expected.data() + 24, 1);
  std::memcpy(header_expected.data() + 28, palette.data(), 768);
  EXPECT_EQ(Slice(bytes, 0, 872), header_expected);  // counts, offsets and reserved bytes zero

  // The table has one entry, so the first frame header follows it at 872 + 4 = 876.
  EXPECT_EQ(GetS32(bytes, 872), 876);
  Bytes frame_expected(80, 0);
  qrv::StoreS32(frame_expected.data() + 0, 7);
  qrv::StoreS32(frame_expected.data() + 4, 5);
  qrv::StoreS32(frame_expected.data() + 8, -3);
  qrv::StoreS32(frame_expected.data() + 12, -5);
  EXPECT_EQ(Slice(bytes, 876, 80), frame_expected);  // palette offset 0, reserved zero
  // Pixels follow the frame header directly: 876 + 80 = 956.
  EXPECT_EQ(Slice(bytes, 956, 35), PixelBytesOf(*images[0]));
}

// A frame stores a palette when its own differs from the first image's, whatever the frame before
// it had. That is why the third image of {-1, 400, -1} must store none, and why both changed
// images of {-1, 5, 6, -1} must store one.
TEST(SpriteWriterTest, FramePalettesOnlyWhereThePaletteDiffers) {
  struct Case {
    const char* name;
    std::vector<int> palette_changes;  // per image: -1 keeps the first palette, else a byte
                                       // index to change
  };
  const Case cases[] = {
      {"identical palettes", {-1, -1}},
      {"second differs in its first byte", {-1, 0}},
      {"second differs in its last byte", {-1, 767}},
      {"third equals the first after one of its own", {-1, 400, -1}},
      {"two of their own in a row", {-1, 5, 6, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Palette first = MakePalette(1);
    Images images;
    for (std::size_t i = 0; i < c.palette_changes.size(); ++i) {
      Palette palette = first;
      // Flipping the lowest bit always changes the byte, and by just 1, so the writer has to
      // compare whole palettes exactly. Indexes 0 and 767 test the two ends of that comparison.
      if (c.palette_changes[i] >= 0) palette[c.palette_changes[i]] ^= 1;
      images.push_back(MakeImage(2 + static_cast<int>(i), 3, 0, 0, palette, static_cast<int>(i)));
    }
    const Bytes bytes = WriteToMemory(images);
    const std::int32_t count = static_cast<std::int32_t>(images.size());
    // Walks the file as the writer should have laid it out. For {-1, 0} the images are 2 x 3 and 3
    // x 3: the frames start at 872 + 8 = 880 and 880 + 80 + 6 = 966, the second palette at 966 +
    // 80 + 9 = 1055, and the file ends at 1055 + 768 = 1823.
    std::int64_t position = 872 + 4 * count;
    for (std::int32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const Image& image = *images[i];
      const std::int32_t pixel_count = image.width * image.height;
      // Stops at the first wrong table entry, since the reads below and the positions of later
      // frames all build on this one.
      ASSERT_EQ(GetS32(bytes, 872 + 4 * i), position);
      // The palette offset sits 16 bytes into the frame header, counts from the start of the file,
      // and is 0 for a frame that uses the header palette.
      const std::int32_t palette_offset = GetS32(bytes, position + 16);
      if (c.palette_changes[i] < 0) {
        EXPECT_EQ(palette_offset, 0);
        position += 80 + pixel_count;
      } else {
        EXPECT_EQ(palette_offset, position + 80 + pixel_count);
        EXPECT_EQ(Slice(bytes, palette_offset, 768),
                  Bytes(image.palette, image.palette + kPaletteBytes));
        position += 80 + pixel_count + 768;
      }
    }
    // The walk must end exactly at the end of the file, so nothing may trail the last frame.
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), position);
  }
}

// Frames are packed without padding: the first starts at 872 + 2 * 4 = 880, its 24 pixels at 960,
// and the second frame at 984. With 80 + 9 bytes more the file ends at 1073.
TEST(SpriteWriterTest, TwoImagesWithOnePaletteAreBackToBack) {
  const Palette palette = MakePalette(2);
  Images images;
  images.push_back(MakeImage(6, 4, 0, 0, palette, 1));
  images.push_back(MakeImage(3, 3, 0, 0, palette, 2));
  const Bytes bytes = WriteToMemory(images);
  EXPECT_EQ(GetS32(bytes, 872), 880);
  EXPECT_EQ(GetS32(bytes, 876), 960 + 24);
  EXPECT_EQ(bytes.size(), 960u + 24 + 80 + 9);
}

TEST(SpriteWriterTest, RoundTripThroughTheReader) {
  TempDir dir;
  const Palette first = MakePalette(4);
  Palette other = first;
  // 63 is odd, so no byte equals 63 minus itself and the two palettes are sure to differ.
  other[100] = 63 - other[100];
  Images images;
  images.push_back(MakeImage(16, 9, -8, -9, first, 1));
  images.push_back(MakeImage(1, 1, 0, 0, other, 2));
  // The origins are the two ends of the 32-bit range. The smallest is written as a subtraction
  // because 2147483648 does not fit an int, so negating that literal would give a wider type.
  images.push_back(MakeImage(33, 2, -2147483647 - 1, 2147483647, first, 3));
  // Zero width with a height of 4: a frame without pixels still has to keep its size, origin and
  // palette.
  images.push_back(MakeImage(0, 4, -1, -2, other, 4));
  images.push_back(MakeImage(5, 7, 12, -30, MakePalette(9), 5));
  const std::vector<Image*> list = Pointers(images);
  const std::string path = dir.Path("round.qrv");
  ASSERT_EQ(WriteSpriteFile(path.c_str(), list.data(), 5), 1);
  EXPECT_EQ(ReadFile(path), WriteToMemory(images));  // the file and memory sinks agree

  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(path.c_str()), 1);
  EXPECT_EQ(sprite.FrameCount(), 5);
  // Going back to 1 and 0 after the last frame checks that selecting does not depend on rising
  // order, and that frame 0 gets the shared palette back after frame 1's own.
  for (int i : {0, 1, 2, 3, 4, 1, 0}) {
    SCOPED_TRACE(i);
    sprite.SelectFrame(i);
    const Image& image = *images[i];
    EXPECT_EQ(sprite.width, image.width);
    EXPECT_EQ(sprite.height, image.height);
    EXPECT_EQ(sprite.origin_x, image.origin_x);
    EXPECT_EQ(sprite.origin_y, image.origin_y);
    EXPECT_EQ(PixelBytesOf(sprite), PixelBytesOf(image));
    EXPECT_EQ(0, std::memcmp(sprite.palette, image.palette, kPaletteBytes));
    EXPECT_EQ(0, std::memcmp(sprite.colour_table, image.colour_table, sizeof image.colour_table));
  }
}

TEST(SpriteWriterTest, ReplacesAnExistingFile) {
  TempDir dir;
  // The old file is longer than the new one, which takes 872 + 4 + 80 + 4 = 960 bytes, so any old
  // tail left behind would show in the comparison. The listing then shows that no helper file
  // remains.
  const std::string path = dir.Write("old.qrv", Bytes(5000, 0x77));
  Images images;
  images.push_back(MakeImage(2, 2, 0, 0, MakePalette(1), 1));
  const std::vector<Image*> list = Pointers(images);
  ASSERT_EQ(WriteSpriteFile(path.c_str(), list.data(), 1), 1);
  EXPECT_EQ(ReadFile(path), WriteToMemory(images));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"old.qrv"});
}

// Images whose pixels a caller set directly (the fields are plain) are saved as width x height
// says, as if they had been assigned.
TEST(SpriteWriterTest, SavesPixelsACallerSetDirectly) {
  TempDir dir;
  Images assigned;
  assigned.push_back(MakeImage(5, 3, -1, 2, MakePalette(1), 1));
  assigned.push_back(MakeImage(7, 2, 3, -4, MakePalette(2), 2));
  Images direct;
  for (const auto& image : assigned) {
    auto copy = std::make_unique<Image>();
    copy->SetPalette(image->palette);
    // Widened before multiplying, so the product is computed as size_t and not as a 32-bit int.
    const std::size_t bytes = static_cast<std::size_t>(image->width) * image->height;
    copy->pixels = new std::uint8_t[bytes];
    std::memcpy(copy->pixels, image->pixels, bytes);
    copy->width = image->width;
    copy->height = image->height;
    copy->origin_x = image->origin_x;
    copy->origin_y = image->origin_y;
    direct.push_back(std::move(copy));
  }
  const std::vector<Image*> list = Pointers(direct);
  const std::string path = dir.Path("direct.qrv");
  ASSERT_EQ(WriteSpriteFile(path.c_str(), list.data(), 2), 1);
  EXPECT_EQ(ReadFile(path), WriteToMemory(assigned));
  EXPECT_EQ(WriteToMemory(direct), WriteToMemory(assigned));
  // A null buffer is still refused.
  delete[] direct[1]->pixels;
  // The test has just freed this buffer itself, so the field must not keep the old address when
  // the image is saved or destroyed.
  direct[1]->pixels = nullptr;
  EXPECT_EQ(WriteSpriteFile(dir.Path("null.qrv").c_str(), list.data(), 2), 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"direct.qrv"});
}

// Saves that cannot be made: 0, and neither a new file nor a change to the one standing there.
TEST(SpriteWriterTest, RefusedSavesCreateNothing) {
  const Palette palette = MakePalette(1);
  auto good = MakeImage(3, 3, 0, 0, palette, 1);
  auto lying = MakeImage(2, 2, 0, 0, palette, 2);
  lying->width = 40;  // its buffer holds 4 bytes, not 40 x 2
  auto negative = MakeImage(0, 0, 0, 0, palette, 3);
  // Both sides are negative on purpose: -5 x -5 is 25, so a check of the product alone would let
  // this image through.
  negative->width = -5;
  negative->height = -5;
  Image* with_null[] = {good.get(), nullptr};
  Image* with_lying[] = {good.get(), lying.get()};
  Image* with_negative[] = {negative.get()};
  Image* just_good[] = {good.get()};
  struct Case {
    const char* name;
    Image* const* images;
    std::int32_t count;
    SaveRefusal reason;
  };
  const Case cases[] = {
      {"count 0", just_good, 0, SaveRefusal::kNoImages},
      {"negative count", just_good, -1, SaveRefusal::kNoImages},
      {"no image list", nullptr, 1, SaveRefusal::kMissingImage},
      {"a null image", with_null, 2, SaveRefusal::kMissingImage},
      {"pixels fewer than the size says", with_lying, 2, SaveRefusal::kPixelsShort},
      {"negative size", with_negative, 1, SaveRefusal::kNegativeSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes before(100, 0x42);
    const std::string existing = dir.Write("there.qrv", before);
    EXPECT_EQ(CheckSpriteSave(c.images, c.count, SpriteFileFields{}), c.reason);
    // Cleared first, so that EINVAL below must come from this save and not from an earlier call.
    errno = 0;
    EXPECT_EQ(WriteSpriteFile(dir.Path("new.qrv").c_str(), c.images, c.count), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(WriteSpriteFile(existing.c_str(), c.images, c.count), 0);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"there.qrv"});
    EXPECT_EQ(ReadFile(existing), before);

    // The vector starts with bytes in it, so finding it empty shows that a refused save leaves
    // neither old nor partial content, even though Commit is not called.
    Bytes memory{1, 2, 3};
    qrv::ByteSink sink(&memory);
    EXPECT_EQ(WriteSpriteFile(sink, c.images, c.count), 0);
    EXPECT_TRUE(memory.empty());
  }
  // Extra records the fields name but do not give, and a file past 2 GiB (told from the sizes
  // alone: nothing of it is allocated or written).
  SpriteFileFields no_records;
  no_records.extra_record_count = 1;
  EXPECT_EQ(CheckSpriteSave(just_good, 1, no_records), SaveRefusal::kBadExtraRecords);
  Image huge;
  // 65536 x 32768 is 2147483648, one more than a signed 32-bit offset can hold, so the pixels
  // alone are over the limit before any header is added.
  huge.width = 65536;
  huge.height = 32768;
  huge.pixels = good->pixels;  // a caller's buffer: taken to hold width x height
  Image* with_huge[] = {&huge};
  EXPECT_EQ(CheckSpriteSave(with_huge, 1, SpriteFileFields{}), SaveRefusal::kLargerThanFormat);
  // `good` still holds this buffer. The pointer is dropped before `huge` goes out of scope so that
  // just one Image is left with it, and the next check shows `good` can still be saved.
  huge.pixels = nullptr;
  EXPECT_EQ(CheckSpriteSave(just_good, 1, SpriteFileFields{}), SaveRefusal::kNone);
}

// Two ways a file cannot be created: its parent directory does not exist, or the name is already a
// directory. Both must report 0 and add nothing to the directory.
TEST(SpriteWriterTest, UncreatableFileFails) {
  TempDir dir;
  Images images;
  images.push_back(MakeImage(2, 2, 0, 0, MakePalette(1), 1));
  const std::vector<Image*> list = Pointers(images);
  EXPECT_EQ(WriteSpriteFile(dir.Path("missing/dir/x.qrv").c_str(), list.data(), 1), 0);
  EXPECT_EQ(WriteSpriteFile(dir.path().c_str(), list.data(), 1), 0);  // a directory
  EXPECT_TRUE(dir.List().empty());
}

TEST(SpriteWriterTest, FullDiskFails) {
  Images images;
  images.push_back(MakeImage(64, 64, 0, 0, MakePalette(1), 1));
  images.push_back(MakeImage(64, 64, 0, 0, MakePalette(2), 2));
  const std::vector<Image*> list = Pointers(images);
  // This Linux device can be opened, but writes to it fail with ENOSPC. Without it the test would
  // prove nothing about a full disk, so its absence is a failure.
  ASSERT_TRUE(sprite_fixtures::FileExists("/dev/full"));
  EXPECT_EQ(WriteSpriteFile("/dev/full", list.data(), 2), 0);
}

// WriteSpriteFile's result in a child process whose files may grow to `limit_bytes` at most, so
// that nothing else of the test run is affected by the limit; -1 when the child did not end
// normally.
int WriteUnderFileSizeLimit(const std::string& path, const std::vector<Image*>& list,
                            rlim_t limit_bytes) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // By default SIGXFSZ ends the process when a file grows past the limit. Ignored, it lets write
    // fail with EFBIG, so the writer's own error handling runs.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit_bytes;
    // Exit code 3 keeps a limit that could not be set apart from the writer's results 0 and 1.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    // _exit skips exit handlers and stdio flushing, which would otherwise run a second time on the
    // child's copy of the test program's state. The writer's result becomes the exit status.
    _exit(WriteSpriteFile(path.c_str(), list.data(), static_cast<std::int32_t>(list.size())));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A write that fails part way (the file-size limit stands in for a full disk) reports 0 and
// leaves the file that stood there as it was, with no temporary left behind. The limit is set in
// a child process so that nothing else of the test run is affected by it.
TEST(SpriteWriterTest, WriteFailingHalfWayKeepsTheOldFile) {
  TempDir dir;
  const Bytes before(300, 0x5C);
  const std::string path = dir.Write("keep.qrv", before);
  Images images;
  for (int i = 0; i < 4; ++i) images.push_back(MakeImage(40, 40, 0, 0, MakePalette(i), i));
  const std::vector<Image*> list = Pointers(images);
  // The limit falls inside the first frame: after the header and four table entries it starts at
  // 888, and its 1600 pixels run from 968 to 2568. By 2000 bytes some output has been accepted,
  // yet the file is far from complete.
  EXPECT_EQ(WriteUnderFileSizeLimit(path, list, 2000), 0)
      << "1: the failed save was reported as a success";
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.qrv"});
}

// The same failure on a name where nothing stood before: the partly written file is removed.
TEST(SpriteWriterTest, WriteFailingHalfWayOnANewNameLeavesNoFile) {
  TempDir dir;
  const std::string path = dir.Path("new.qrv");
  Images images;
  for (int i = 0; i < 4; ++i) images.push_back(MakeImage(40, 40, 0, 0, MakePalette(i), i));
  const std::vector<Image*> list = Pointers(images);
  EXPECT_EQ(WriteUnderFileSizeLimit(path, list, 2000), 0)
      << "1: the failed save was reported as a success";
  EXPECT_TRUE(dir.List().empty());
}

// The fields of a file read before: its header fields, its own header palette (frame 0 then
// stores a palette of its own) and its extra records survive, and the file read back and saved
// with the fields it holds gives the same bytes; with a palette given, a file may have no frames.
TEST(SpriteWriterTest, FieldsOfAFileReadBeforeSurviveASave) {
  // Recognisable values go into the fields that must be carried over. The frame count at 24, the
  // record count at 796 and the record offset at 804 stay zero here, because the writer has to
  // fill those in itself.
  Bytes base(872, 0);
  std::memcpy(base.data(), "QRV\x7f", 4);
  qrv::StoreS32(base.data() + 4, 7);
  std::memcpy(base.data() + 8, "Another writer!!", 16);
  qrv::StoreS32(base.data() + 800, -9);
  base[871] = 0xA5;
  const Palette header_palette = MakePalette(11);
  Bytes records(2 * 32);
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<std::uint8_t>(i * 7);
  Images images;
  images.push_back(MakeImage(3, 2, 1, -1, MakePalette(1), 4));
  // This image has the header palette and so stores none, while the first has another and must
  // store its own, although it is frame 0.
  images.push_back(MakeImage(5, 1, -2, 0, header_palette, 9));
  const std::vector<Image*> list = Pointers(images);
  SpriteFileFields fields;
  fields.header = base.data();
  fields.palette = header_palette.data();
  fields.extra_records = records.data();
  fields.extra_record_count = 2;
  Bytes bytes;
  qrv::ByteSink sink(&bytes);
  ASSERT_EQ(WriteSpriteFile(sink, list.data(), 2, fields), 1);
  ASSERT_TRUE(sink.Commit());

  // Each extra record takes 32 bytes and they follow the last frame: 880 + 854 + 85 = 1819, so the
  // file is 1819 + 64 = 1883 bytes long.
  const std::size_t frames_end = 872 + 8 + (80 + 6 + 768) + (80 + 5);
  ASSERT_EQ(bytes.size(), frames_end + 64);
  EXPECT_EQ(Slice(bytes, 0, 24), Slice(base, 0, 24));
  EXPECT_EQ(Slice(bytes, 800, 4), Slice(base, 800, 4));
  EXPECT_EQ(Slice(bytes, 808, 64), Slice(base, 808, 64));
  EXPECT_EQ(GetS32(bytes, 796), 2);
  EXPECT_EQ(GetS32(bytes, 804), static_cast<std::int32_t>(frames_end));
  EXPECT_EQ(Slice(bytes, frames_end, 64), records);

  SpriteFile sprite;
  ASSERT_EQ(sprite.Open(qrv::ByteSource::Memory(bytes.data(), bytes.size())), 1);
  // Copies the raw bytes into a Palette so that EXPECT_EQ compares contents and not addresses.
  const auto palette_of = [](const std::uint8_t* bytes) {
    Palette palette;
    std::memcpy(palette.data(), bytes, palette.size());
    return palette;
  };
  EXPECT_EQ(palette_of(sprite.palette), MakePalette(1));  // frame 0's own
  EXPECT_NE(GetS32(Bytes(sprite.frame_header, sprite.frame_header + 80), 16), 0);
  Images again;
  for (std::int32_t i = 0; i < 2; ++i) {
    // Loading a frame replaces the sprite's size, pixels and palette, so each frame is copied into
    // an image of its own before the next is loaded.
    ASSERT_EQ(sprite.LoadFrame(i), FrameLoad::kLoaded);
    again.push_back(MakeImage(sprite.width, sprite.height, sprite.origin_x, sprite.origin_y,
                              palette_of(sprite.palette), 0));
    std::memcpy(again.back()->pixels, sprite.pixels, static_cast<std::size_t>(sprite.PixelBytes()));
  }
  SpriteFileFields read_fields;
  read_fields.header = sprite.header;
  // Taken from the header, since sprite.palette is that of the current frame. These fields point
  // into `sprite`, which therefore has to stay open and unchanged until the second save is done.
  read_fields.palette = sprite.header + SpriteHeaderLayout::kPalette;
  read_fields.extra_records = sprite.extra_records;
  read_fields.extra_record_count = 2;
  const std::vector<Image*> again_list = Pointers(again);
  Bytes saved;
  qrv::ByteSink again_sink(&saved);
  ASSERT_EQ(WriteSpriteFile(again_sink, again_list.data(), 2, read_fields), 1);
  ASSERT_TRUE(again_sink.Commit());
  EXPECT_EQ(saved, bytes);

  Bytes empty;
  qrv::ByteSink empty_sink(&empty);
  // Without a given palette there is no first image to take one from, so an empty list is refused.
  // The same sink is then used for the save that succeeds.
  EXPECT_EQ(WriteSpriteFile(empty_sink, nullptr, 0, SpriteFileFields{}), 0);
  ASSERT_EQ(WriteSpriteFile(empty_sink, nullptr, 0, fields), 1);
  ASSERT_TRUE(empty_sink.Commit());
  // With no frames there is no frame table either, and the two records follow the header directly.
  ASSERT_EQ(empty.size(), 872u + 64);
  EXPECT_EQ(GetS32(empty, 24), 0);
  EXPECT_EQ(palette_of(empty.data() + 28), header_palette);
}

}  // namespace
