// PCX files as pack's inputs: a file is taken for PCX by its first three bytes, and read only
// when its header is one the reader decodes as its fields mean it (manufacturer 10, a known
// version, run-length encoding, 1 bit x 4 planes, 8 x 1 or 8 x 3, a window with pixels); every
// other header is refused with its reason, never read as noise or taken for a picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/input_frames.h"
#include "image/byte_order.h"
#include "image/byte_source.h"
#include "pcx/pcx_image.h"

using namespace qrv;

namespace {

using Bytes = std::vector<std::uint8_t>;
using formats::Picture;

// A 4 x 2 PCX file of `bits` x `planes` whose data decodes to far more than any such image
// needs: one run of 63 zero bytes a pixel row and plane, and a 256-colour palette at the end.
Bytes PcxFile(int bits, int planes) {
  Bytes file(PcxHeader::kSize, 0);
  file[PcxHeader::kManufacturer] = 10;  // ZSoft
  file[PcxHeader::kVersion] = 5;        // 3.0
  file[PcxHeader::kEncoding] = 1;       // run-length
  file[PcxHeader::kBitsPerPixel] = static_cast<std::uint8_t>(bits);
  StoreU16(&file[PcxHeader::kXMax], 3);  // window 0..3 x 0..1
  StoreU16(&file[PcxHeader::kYMax], 1);
  file[PcxHeader::kPlanes] = static_cast<std::uint8_t>(planes);
  StoreU16(&file[PcxHeader::kBytesPerLine], bits == 1 ? 1 : 4);
  for (int i = 0; i < 64; ++i) file.insert(file.end(), {0xFF, 0x00});
  file.push_back(0x0C);
  file.insert(file.end(), kPaletteBytes, 0x40);
  return file;
}

// ReadInputFrames of `bytes` as "in.pcx": its result, the frames read and the reason.
struct Read {
  bool ok = false;
  std::vector<Picture> frames;
  std::string error;
};
Read ReadPcx(const Bytes& bytes) {
  Read read;
  read.ok = formats::ReadInputFrames("in.pcx", ByteSource::Memory(bytes.data(), bytes.size()),
                                     read.frames, read.error);
  return read;
}

TEST(InputFramesPcxTest, TheThreeKindsTheReaderDecodesAreRead) {
  const struct {
    int bits, planes;
    bool indexed;
    int palette_entries;
  } kinds[] = {{1, 4, true, 16}, {8, 1, true, 256}, {8, 3, false, 0}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(std::to_string(kind.bits) + " x " + std::to_string(kind.planes));
    const Read read = ReadPcx(PcxFile(kind.bits, kind.planes));
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(1u, read.frames.size());
    EXPECT_EQ(4, read.frames[0].width);
    EXPECT_EQ(2, read.frames[0].height);
    EXPECT_EQ(kind.indexed, read.frames[0].indexed);
    if (kind.indexed) {
      EXPECT_EQ(kind.palette_entries, read.frames[0].palette_entries);
    }
  }
}

// Every other pair of bits per pixel and planes, 0..255 each, the 1-bit files of 1, 2 or 3
// planes that the library reads as four among them.
TEST(InputFramesPcxTest, EveryOtherDepthAndPlaneCountIsRefusedWithItsReason) {
  const std::string reason =
      std::string("not a readable PCX file: ") + Reason(PcxLoad::kBitsAndPlanes);
  int refused = 0;
  for (int bits = 0; bits < 256; ++bits) {
    for (int planes = 0; planes < 256; ++planes) {
      if ((bits == 1 && planes == 4) || (bits == 8 && (planes == 1 || planes == 3))) continue;
      const Read read = ReadPcx(PcxFile(bits, planes));
      if (read.ok || read.error != reason || !read.frames.empty()) {
        ADD_FAILURE() << bits << " bits x " << planes
                      << " planes: " << (read.ok ? "read" : read.error);
        return;
      }
      ++refused;
    }
  }
  EXPECT_EQ(256 * 256 - 3, refused);
}

TEST(InputFramesPcxTest, HeadersAtFaultAreRefusedWithTheirReasons) {
  const auto with = [](int offset, int value) {
    Bytes file = PcxFile(8, 1);
    file[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value);
    return file;
  };
  const auto window = [](int xmax, int ymin, int ymax) {
    Bytes file = PcxFile(8, 1);
    StoreU16(&file[PcxHeader::kXMax], static_cast<std::uint16_t>(xmax));
    StoreU16(&file[PcxHeader::kYMin], static_cast<std::uint16_t>(ymin));
    StoreU16(&file[PcxHeader::kYMax], static_cast<std::uint16_t>(ymax));
    return file;
  };
  Bytes no_width = PcxFile(8, 1);
  StoreU16(&no_width[PcxHeader::kBytesPerLine], 0);
  Bytes cut = PcxFile(8, 1);
  cut.resize(PcxHeader::kSize - 1);
  // Read as an input, a file whose first three bytes are no PCX file's is not one at all.
  const struct {
    const char* name;
    Bytes file;
    std::string reason;
    bool pcx_kind;  // its first three bytes are a PCX file's
  } cases[] = {
      {"manufacturer 11", with(PcxHeader::kManufacturer, 11), Reason(PcxLoad::kNotPcx), false},
      {"version 1", with(PcxHeader::kVersion, 1), Reason(PcxLoad::kUnknownVersion), false},
      {"version 6", with(PcxHeader::kVersion, 6), Reason(PcxLoad::kUnknownVersion), false},
      {"encoding 0 (uncompressed)", with(PcxHeader::kEncoding, 0),
       Reason(PcxLoad::kNotRunLengthEncoded), true},
      {"encoding 2", with(PcxHeader::kEncoding, 2), Reason(PcxLoad::kNotRunLengthEncoded), false},
      {"ymax below ymin", window(3, 2, 1), Reason(PcxLoad::kEmptyWindow), true},
      {"bytes per line 0", no_width, Reason(PcxLoad::kEmptyWindow), true},
      {"cut inside its header", cut, Reason(PcxLoad::kHeaderCutShort), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> frames;
    std::string error;
    EXPECT_FALSE(
        formats::ReadPcxFrame(ByteSource::Memory(c.file.data(), c.file.size()), frames, error));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ("not a readable PCX file: " + c.reason, error);
    const Read read = ReadPcx(c.file);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.frames.empty());
    EXPECT_EQ(c.pcx_kind ? error : std::string("not a PCX file"), read.error);
  }
  // Known versions, every one of ZSoft's, are read.
  for (const int version : {0, 2, 3, 4, 5}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(ReadPcx(with(PcxHeader::kVersion, version)).ok);
  }
}

// One byte of 10 makes no PCX file: what does not begin as one is no PCX at all, and says what
// its name promised.
TEST(InputFramesPcxTest, KindIsToldByThreeBytes) {
  const struct {
    Bytes head;
    formats::InputKind kind;
  } cases[] = {
      {{10, 5, 1, 8}, formats::InputKind::kPcx},
      {{10, 0, 0, 1}, formats::InputKind::kPcx},  // a PCX file, uncompressed: refused on reading
      {{10}, formats::InputKind::kUnknown},
      {{10, 5}, formats::InputKind::kUnknown},
      {{10, 1, 1, 8}, formats::InputKind::kUnknown},
      {{10, 7, 1, 8}, formats::InputKind::kUnknown},
      {{10, 5, 2, 8}, formats::InputKind::kUnknown},
      {{10, '\n', '{', '}'}, formats::InputKind::kSheet},  // white space, then JSON
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind, formats::InputKindOf(c.head.data(), c.head.size()))
        << int(c.head.size()) << " bytes";
  }
  const Read read = ReadPcx(Bytes{10, 9, 9, 9});
  EXPECT_FALSE(read.ok);
  EXPECT_EQ("not a PCX file", read.error);
}

}  // namespace
