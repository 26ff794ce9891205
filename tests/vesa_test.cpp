// The VESA driver against the stand-in: the BIOS calls it makes (read from the trace), their
// order and registers, the state it prepares, and where it stops when something is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/vesa.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "support/display_fixtures.h"

using namespace qrv;

namespace {

using display_fixtures::Headless;
using display_fixtures::LinesStartingWith;
using display_fixtures::WindowCall;

// These lines are the driver's start-up steps as the trace spells them, and the tests below
// compare whole runs against them. This one is DPMI function 0100h with BX = 0x20 paragraphs, so
// 32 x 16 = 512 bytes of DOS memory for the transfer block.
const std::string kAllocate = "INT 31 AX=0100 BX=0020 CX=0000 DX=0000";
// DPMI function 0300h runs a real-mode interrupt, here BX = 0x10 for INT 10h. In the start-up
// sequences each VBE call therefore leaves two lines: this one, then the INT 10 line it caused.
const std::string kSimulate = "INT 31 AX=0300 BX=0010 CX=0000 DX=0000";
const std::string kControllerInfo = "INT 10 AX=4F00 BX=0000 CX=0000 DX=0000";
const std::string kModeInfo = "INT 10 AX=4F01 BX=0000 CX=0110 DX=0000";
const std::string kSetMode = "INT 10 AX=4F02 BX=0110 CX=0000 DX=0000";

using VesaTest = display_fixtures::TracedMachineTest;

TEST_F(VesaTest, DetectVesaAsksOnceAndKeepsTheControllerInformation) {
  EXPECT_EQ(DetectVesa(), 1);
  const std::vector<std::string> expected = {kAllocate, kSimulate, kControllerInfo};
  EXPECT_EQ(Trace(), expected);
  const VesaDriverState& state = VesaState();
  EXPECT_EQ(state.detected, 1);
  EXPECT_EQ(state.total_memory_kb, 1024);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.controller_info), 4), "VESA");
  EXPECT_NE(state.transfer_segment, 0);
  EXPECT_NE(state.transfer_selector, 0);
  // A real-mode segment counts paragraphs of 16 bytes, so the linear address must follow from the
  // segment. The selector reaches the same block from protected mode.
  EXPECT_EQ(state.transfer_address, state.transfer_segment * 16u);
  // The call structure went out as VbeCall builds it: ES = the block, the rest as returned.
  EXPECT_EQ(state.call.bytes[platform::kRmEs] | state.call.bytes[platform::kRmEs + 1] << 8,
            state.transfer_segment);
  // A second detection asks the BIOS nothing.
  EXPECT_EQ(DetectVesa(), 1);
  EXPECT_EQ(Trace(), expected);
}

TEST_F(VesaTest, InitVesaSetsTheModeAndPreparesBanking) {
  InitVesa();
  const std::vector<std::string> expected = {kAllocate, kSimulate, kControllerInfo, kSimulate,
                                             kModeInfo, kSimulate, kSetMode};
  EXPECT_EQ(Trace(), expected);
  EXPECT_TRUE(VesaReady());
  const VesaDriverState& state = VesaState();
  EXPECT_EQ(platform::GetVideoState().mode, 0x110);
  EXPECT_EQ(state.granularity_shift, 0);
  EXPECT_EQ(state.bytes_per_scan_line, 1280);
  EXPECT_EQ(state.row_offset[1], 1280);
  // The table runs well past the 480 visible rows: entry 1024 is 1024 x 1280 = 1310720, which
  // would not fit in 16 bits.
  EXPECT_EQ(state.row_offset[1024], 1310720);
  EXPECT_EQ(state.write_bank_select, &SetBankA);
  EXPECT_EQ(state.read_bank_select, &SetBankA);
  // Bytes 16 and 17 of the VBE mode information hold the bytes per scan line, low byte first. They
  // show that the raw block was kept, not just the values taken from it.
  EXPECT_EQ(state.mode_info[16] | state.mode_info[17] << 8, 1280);
  EXPECT_EQ(state.current_bank_a, -1);  // no bank selected yet
}

TEST_F(VesaTest, InitVesaAfterDetectVesaReusesTheBlock) {
  ASSERT_EQ(DetectVesa(), 1);
  const std::uint16_t segment = VesaState().transfer_segment;
  InitVesa();
  // One line of each kind after both calls means InitVesa goes straight on to the mode information
  // when detection has already succeeded.
  EXPECT_EQ(LinesStartingWith(Trace(), "INT 31 AX=0100").size(), 1u);
  EXPECT_EQ(LinesStartingWith(Trace(), "INT 10 AX=4F00").size(), 1u);
  EXPECT_EQ(VesaState().transfer_segment, segment);
  EXPECT_TRUE(VesaReady());
}

// Bits 0, 1 and 2 of the window attributes mean present, readable and writable. Window A serves
// for reading only with all three set: 0x05 lacks readable, 0x03 lacks writable, 0x06 lacks
// present. Bit 3 makes no difference, as 0x0F shows. The write select is SetBankA in each case,
// even for 0x00.
TEST_F(VesaTest, ReadBankSelectUsesWindowBUnlessWindowAReadsAndWrites) {
  struct Case {
    std::uint8_t attributes;
    BankSelect read;
  } cases[] = {{0x07, &SetBankA}, {0x0F, &SetBankA}, {0x05, &SetBankB},
               {0x03, &SetBankB}, {0x06, &SetBankB}, {0x00, &SetBankB}};
  for (const Case& c : cases) {
    platform::Settings settings = Headless();
    settings.window_a_attributes = c.attributes;
    Start(settings);
    InitVesa();
    ASSERT_TRUE(VesaReady());
    EXPECT_EQ(VesaState().write_bank_select, &SetBankA) << int{c.attributes};
    EXPECT_EQ(VesaState().read_bank_select, c.read) << int{c.attributes};
  }
}

// Callers count banks of 64 KB, while VBE counts window positions in units of the granularity. The
// shift turns one into the other: at 16 KB a bank is 64 / 16 = 4 units, so the shift is 2 and bank
// 9 becomes position 36.
TEST_F(VesaTest, GranularityGivesTheShiftAndTheWindowPositions) {
  struct Case {
    int granularity_kb;
    int shift;
  } cases[] = {{64, 0}, {32, 1}, {16, 2}, {8, 3}, {4, 4}, {2, 5}, {1, 6}};
  for (const Case& c : cases) {
    platform::Settings settings = Headless();
    settings.granularity_kb = c.granularity_kb;
    Start(settings);
    InitVesa();
    ASSERT_TRUE(VesaReady());
    EXPECT_EQ(VesaState().granularity_shift, c.shift);
    // Two different banks, neither of them current when asked for, so that both reach the BIOS and
    // leave a line to compare.
    SetBankA(1);
    SetBankA(9);
    const std::vector<std::string> calls = LinesStartingWith(Trace(), "INT 10 AX=4F05");
    const std::vector<std::string> expected = {WindowCall(0, 1 << c.shift),
                                               WindowCall(0, 9 << c.shift)};
    EXPECT_EQ(calls, expected) << c.granularity_kb << " KB";
  }
  EXPECT_EQ(WindowCall(0, 9 << 4),
            "INT 10 AX=4F05 BX=0000 CX=0000 DX=0090");  // bank 9 at 4 KB: 144
}

// A shift exists only for 64 KB divided by a power of two, down to 1 KB; -1 reports the rest. 128
// is a power of two but fails too, as a 64 KB bank would then be half a unit.
TEST(GranularityShift, PowersOfTwoOnly) {
  struct Case {
    int granularity_kb;
    int shift;
  } cases[] = {{64, 0}, {32, 1}, {4, 4}, {1, 6}, {0, -1}, {3, -1}, {48, -1}, {128, -1}, {-64, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(GranularityShift(c.granularity_kb), c.shift) << c.granularity_kb;
}

TEST_F(VesaTest, BankSelectsSkipTheCallWhenTheWindowIsThere) {
  InitVesa();
  SetBankA(0);  // the current bank starts at -1: this one goes to the BIOS
  SetBankA(0);
  SetBankA(3);
  SetBankA(3);
  SetBankB(3);  // window B keeps its own current bank
  SetBankB(3);
  // Both go through the selects InitVesa stored, which are SetBankA here. Window A already shows
  // bank 3, so the write select adds no line; the read select then moves the same window to 4 and
  // leaves window B at 3.
  SetWriteBank(3);
  SetReadBank(4);
  const std::vector<std::string> expected = {WindowCall(0, 0), WindowCall(0, 3), WindowCall(1, 3),
                                             WindowCall(0, 4)};
  EXPECT_EQ(LinesStartingWith(Trace(), "INT 10 AX=4F05"), expected);
  EXPECT_EQ(VesaState().current_bank_a, 4);
  EXPECT_EQ(VesaState().current_bank_b, 3);
}

// The current bank is the driver's own record, and RestoreTextMode does not touch it. SetBankA(9)
// after the mode change is thus still skipped, which the unchanged trace length shows.
TEST_F(VesaTest, RestoreTextModeKeepsTheDriverState) {
  InitVesa();
  SetBankA(9);
  RestoreTextMode();
  EXPECT_EQ(Trace().back(), "INT 10 AX=0003 BX=0000 CX=0000 DX=0000");
  EXPECT_EQ(platform::GetVideoState().mode, 3);
  EXPECT_TRUE(VesaReady());
  EXPECT_EQ(VesaState().current_bank_a, 9);
  const std::size_t lines = Trace().size();
  SetBankA(9);
  EXPECT_EQ(Trace().size(), lines);
  SetBiosMode(0x0013);
  EXPECT_EQ(Trace().back(), "INT 10 AX=0013 BX=0000 CX=0000 DX=0000");
}

// Each expected trace is the beginning of the successful sequence, cut after the step that failed.
// A refused mode set leaves the full sequence, so only the state tells it from success.
TEST_F(VesaTest, InitVesaStopsAtTheFirstFailingStep) {
  struct Case {
    const char* name;
    platform::Vesa vesa;
    bool refuse_mode_set;
    bool refuse_dos_memory;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {"no VESA BIOS",
       platform::Vesa::kNone,
       false,
       false,
       {kAllocate, kSimulate, kControllerInfo}},
      {"mode 0x110 not supported",
       platform::Vesa::kNo110,
       false,
       false,
       {kAllocate, kSimulate, kControllerInfo, kSimulate, kModeInfo}},
      {"mode set refused",
       platform::Vesa::kYes,
       true,
       false,
       {kAllocate, kSimulate, kControllerInfo, kSimulate, kModeInfo, kSimulate, kSetMode}},
      // A block that could not be allocated is never used: detection fails at once.
      {"no DOS memory", platform::Vesa::kYes, false, true, {kAllocate}},
  };
  for (const Case& c : cases) {
    platform::Settings settings = Headless();
    settings.vesa = c.vesa;
    settings.refuse_mode_set = c.refuse_mode_set;
    settings.refuse_dos_memory = c.refuse_dos_memory;
    Start(settings);
    // The checks below expect unset selects, so nothing may remain in the driver from an earlier
    // case.
    ResetVesaDriver();
    InitVesa();
    EXPECT_EQ(Trace(), c.trace) << c.name;
    EXPECT_FALSE(VesaReady()) << c.name;
    // This holds even in the case where the mode information was read and only the mode set
    // failed.
    EXPECT_EQ(VesaState().read_bank_select, nullptr) << c.name;
    EXPECT_EQ(platform::GetVideoState().mode, 3) << c.name;
    // Bank selects through the unset selects do nothing.
    SetWriteBank(1);
    SetReadBank(1);
    EXPECT_EQ(Trace(), c.trace) << c.name;
  }
}

TEST_F(VesaTest, FailedDetectionAllocatesAnotherBlockNextTime) {
  platform::Settings settings = Headless();
  settings.vesa = platform::Vesa::kNone;
  Start(settings);
  EXPECT_EQ(DetectVesa(), 0);
  // Copied before the second call, which stores its own segment in the same field.
  const std::uint16_t first = VesaState().transfer_segment;
  EXPECT_EQ(DetectVesa(), 0);
  EXPECT_EQ(VesaState().detected, 0);
  // Only a successful detection is remembered, so the second call starts again from the
  // allocation: two allocate lines and two different segments.
  EXPECT_EQ(LinesStartingWith(Trace(), "INT 31 AX=0100").size(), 2u);
  EXPECT_NE(VesaState().transfer_segment, first);
}

TEST_F(VesaTest, VbeCallSucceedsOnlyForExactly4F) {
  // VbeCall works through the transfer block, and no detection has run here to allocate it.
  ASSERT_NE(AllocTransferBlock(), 0);
  // VBE answers with AL = 4F for a supported function and AH = 00 for success, so the one good
  // result is 0x004F. With 0x10004F00 the answer is 0x1000004F, which differs.
  EXPECT_EQ(VbeCall(0x4F00, 0, 0, 0), 1);
  EXPECT_EQ(VbeCall(0x4F01, 0, 0x101, 0), 0);  // AX = 014F: failed
  EXPECT_EQ(VbeCall(0x4F07, 0, 0, 0), 0);
  // The upper half of EAX is compared too: the BIOS leaves it, so 0x10004F00 fails.
  EXPECT_EQ(VbeCall(0x10004F00, 0, 0, 0), 0);
}

// The register takes the low byte of width / 8, rounded toward zero: 1280 / 8 = 160, 7 / 8 = 0,
// and -8 / 8 = -1, stored as 0xFF.
TEST_F(VesaTest, SetCrtcOffsetWritesTheOffsetRegister) {
  struct Case {
    int width;
    std::uint8_t value;
  } cases[] = {{1280, 160}, {640, 80}, {7, 0}, {2047, 255}, {-8, 0xFF}};
  for (const Case& c : cases) {
    SetCrtcOffset(c.width);
    EXPECT_EQ(platform::CrtcRegister(0x13), c.value) << c.width;
  }
}

TEST_F(VesaTest, LoadCrtcListUnlocksAndWritesEveryWord) {
  const std::uint64_t before = platform::PortAccessCount();
  // A zero word ends the list. As the first word it means that no port is touched at all, and the
  // 0x5F00 behind it is not reached.
  const std::uint16_t empty[] = {0, 0x5F00};
  LoadCrtcList(empty);
  EXPECT_EQ(platform::PortAccessCount(), before);

  // Bit 7 of register 0x11 blocks writes to registers 0 to 7. Unless the loader clears it first,
  // the words for registers 0x00 and 0x06 below would have no effect.
  ASSERT_NE(platform::CrtcRegister(0x11) & 0x80, 0);  // registers 0..7 start protected
  // Each word holds the register index in its low byte and the value in its high byte, so 0x2D00
  // puts 0x2D in register 0. The low byte of the first word, 0xE3, also goes to the misc output
  // register.
  const std::uint16_t list[] = {0x63E3, 0x2D00, 0x0B06, 0x5413, 0};
  LoadCrtcList(list);
  EXPECT_EQ(platform::SequencerRegister(0), 0x03);
  EXPECT_EQ(platform::CrtcRegister(0x11) & 0x80, 0);
  EXPECT_EQ(platform::MiscOutputRegister(), 0xE3);
  EXPECT_EQ(platform::CrtcRegister(0xE3), 0x63);  // the first word is written as well
  EXPECT_EQ(platform::CrtcRegister(0x00), 0x2D);
  EXPECT_EQ(platform::CrtcRegister(0x06), 0x0B);
  EXPECT_EQ(platform::CrtcRegister(0x13), 0x54);
  // Sequencer word, index, read, write back, misc, four words.
  EXPECT_EQ(platform::PortAccessCount() - before, 9u);
}

// The window is 65536 bytes long. A row that reaches its end switches the bank, even with nothing
// left over: 64256 + 1280 = 65536 gives no rest, but the next row starts at offset 0 of the next
// bank. Otherwise the next offset is simply offset + bytes.
TEST(SplitAtWindowEnd, RowsCrossingAndEndingOnTheWindowEnd) {
  struct Case {
    int offset;
    int bytes;
    WindowSplit split;
  } cases[] = {
      {0, 1280, {1280, false, 0, 1280}},
      {63488, 1280, {1280, false, 0, 64768}},  // ends at 64767
      {64000, 1280, {1280, false, 0, 65280}},  // ends at 65279
      {65280, 1280, {256, true, 1024, 1024}},  // row 51: 128 pixels before the switch
      {64256, 1280, {1280, true, 0, 0}},       // row 255 ends exactly on the end
      {64255, 1280, {1280, false, 0, 65535}},  // one byte short of it
      {65535, 2, {1, true, 1, 1}},
  };
  for (const Case& c : cases) {
    const WindowSplit split = SplitAtWindowEnd(c.offset, c.bytes);
    EXPECT_EQ(split.first_bytes, c.split.first_bytes) << c.offset;
    EXPECT_EQ(split.next_bank, c.split.next_bank) << c.offset;
    EXPECT_EQ(split.rest_bytes, c.split.rest_bytes) << c.offset;
    EXPECT_EQ(split.next_offset_bytes, c.split.next_offset_bytes) << c.offset;
  }
}

// Each split supplies the offset of the next row, as in a drawing loop. A window holds 65536 /
// 1280 = 51.2 rows, so row 51 is the first to cross. Row 255 ends exactly on the fifth window's
// end, so row 256 starts at offset 0 and the pattern repeats: 256 + 51 = 307. The 614400 bytes of
// the picture fill 9.375 windows, hence nine switches.
TEST(SplitAtWindowEnd, NineRowsOfThePictureSwitchTheBank) {
  std::vector<int> switching;
  int offset = 0;
  for (int row = 0; row < 480; ++row) {
    const WindowSplit split = SplitAtWindowEnd(offset, 1280);
    EXPECT_EQ(split.first_bytes + split.rest_bytes, 1280);
    if (split.next_bank) switching.push_back(row);
    offset = split.next_offset_bytes;
  }
  EXPECT_EQ(switching, (std::vector<int>{51, 102, 153, 204, 255, 307, 358, 409, 460}));
}

}  // namespace
