// ByteSource: the same bytes from a file and from memory, reads bounded by the source, and
// everything outside it read as 0.
#include "image/byte_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace qrv;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Values run from 1 to 109 (3 * 36 + 1), all different and none of them 0 or 0xEE, so a wrong
// offset, a zero fill and an untouched guard byte can each be told from real data.
Bytes Sample() {
  Bytes bytes(37);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(3 * i + 1);
  return bytes;
}

// What a zero-filled read of the sample must give: its byte where the sample has one, else 0.
Bytes Expected(const Bytes& data, std::int64_t offset, std::int64_t count) {
  // The buffer starts as zeros and only positions that fall inside the data are overwritten. For
  // offset -3 and count 9, out[0..2] stay 0 and out[3..8] take data[0..5].
  Bytes out(static_cast<std::size_t>(count), 0);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t at = offset + i;
    if (at >= 0 && at < static_cast<std::int64_t>(data.size())) {
      out[static_cast<std::size_t>(i)] = data[static_cast<std::size_t>(at)];
    }
  }
  return out;
}

struct ReadCase {
  const char* label;
  std::int64_t offset;
  std::int64_t count;
  std::int64_t copied;  // what Read returns
};

// Read and ReadZeroFilled differ below offset 0: Read copies nothing there, even where the range
// overlaps the data, while ReadZeroFilled still delivers the overlap. "around everything" (-5, 50)
// must give 5 zeros, the 37 bytes and 8 zeros, yet Read returns 0.
const ReadCase kReads[] = {
    {"whole", 0, 37, 37},
    {"inside", 5, 10, 10},
    {"to the end", 30, 7, 7},
    {"past the end", 30, 20, 7},
    {"at the end", 37, 4, 0},
    {"far past the end", 1 << 30, 8, 0},
    {"before the start", -6, 4, 0},
    {"straddling the start", -3, 9, 0},
    {"around everything", -5, 50, 0},
    {"nothing", 12, 0, 0},
};

// The parameter is true for a source over a temporary file and false for one over data_, so both
// kinds answer to the same table of reads.
class ByteSourceTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    data_ = Sample();
    if (GetParam()) {
      file_ = std::tmpfile();
      ASSERT_NE(file_, nullptr);
      ASSERT_EQ(std::fwrite(data_.data(), 1, data_.size(), file_), data_.size());
      // The stream is handed over straight after the write, neither flushed nor rewound, so its
      // position is 37.
      source_ = qrv::ByteSource::File(file_);
    } else {
      // Span is later compared with addresses inside data_, so data_ must not be resized or
      // reassigned while source_ is in use.
      source_ = qrv::ByteSource::Memory(data_.data(), data_.size());
    }
  }
  void TearDown() override {
    if (file_) std::fclose(file_);
  }
  Bytes data_;
  std::FILE* file_ = nullptr;
  qrv::ByteSource source_;
};

TEST_P(ByteSourceTest, ReadsAreBoundedAndOutsideReadsAsZero) {
  ASSERT_TRUE(source_.valid());
  EXPECT_EQ(source_.size(), 37);
  EXPECT_EQ(source_.file() != nullptr, GetParam());
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(c.label);
    Bytes guarded(static_cast<std::size_t>(c.count) + 2, 0xEE);  // a byte either side
    source_.ReadZeroFilled(c.offset, guarded.data() + 1, c.count);
    EXPECT_EQ(guarded.front(), 0xEE);
    EXPECT_EQ(guarded.back(), 0xEE);
    EXPECT_EQ(Bytes(guarded.begin() + 1, guarded.end() - 1), Expected(data_, c.offset, c.count));

    // The extra byte keeps copy[c.copied] in range even when the whole count is copied. Read must
    // leave that byte alone: for "past the end" copy[7] is still 0xEE, not 0.
    Bytes copy(static_cast<std::size_t>(c.count) + 1, 0xEE);
    EXPECT_EQ(source_.Read(c.offset, copy.data(), c.count), c.copied);
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + c.copied), Expected(data_, c.offset, c.copied));
    EXPECT_EQ(copy[static_cast<std::size_t>(c.copied)], 0xEE);

    const std::uint8_t* span = source_.Span(c.offset, c.count);
    // An empty range inside the source counts as inside, so "nothing" at offset 12 expects
    // data_.data() + 12 from memory, not null. A file source has no span for any case.
    const bool whole_inside = c.offset >= 0 && c.offset + c.count <= 37;
    if (GetParam() || !whole_inside) {
      EXPECT_EQ(span, nullptr);
    } else {
      EXPECT_EQ(span, data_.data() + c.offset);
    }
  }
  // Reads name their offset and leave the stream where File left it, at its end.
  if (GetParam()) {
    EXPECT_EQ(std::ftell(file_), 37);
  }
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, ByteSourceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "File" : "Memory";
                         });

TEST(ByteSourceKindsTest, EmptyAndUnseekableSourcesHoldNothing) {
  const qrv::ByteSource none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.size(), 0);
  // The start value is not 0, so the 0 seen below has to come from ReadZeroFilled.
  std::uint8_t byte = 0x55;
  EXPECT_EQ(none.Read(0, &byte, 1), 0);
  none.ReadZeroFilled(0, &byte, 1);
  EXPECT_EQ(byte, 0);

  // An empty buffer, even without an address, is a valid source of no bytes.
  const qrv::ByteSource empty = qrv::ByteSource::Memory(nullptr, 0);
  EXPECT_TRUE(empty.valid());
  EXPECT_EQ(empty.size(), 0);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* reader = fdopen(ends[0], "rb");
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(qrv::ByteSource::File(reader).valid());
  // fdopen took over ends[0], so fclose closes that descriptor too; ends[1] has no stream and is
  // closed by hand.
  std::fclose(reader);
  close(ends[1]);
  EXPECT_FALSE(qrv::ByteSource::File(nullptr).valid());
}

}  // namespace
