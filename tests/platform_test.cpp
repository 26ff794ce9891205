// The stand-in machine: DPMI host, video BIOS, window mapping, VGA ports, retrace clock,
// keyboard BIOS, captures, trace and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/program_path.h"
#include "image/byte_order.h"
#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/keys.h"
#include "platform/machine.h"
#include "support/display_fixtures.h"
#include "support/png_reader.h"

using namespace qrv;

namespace {

using display_fixtures::Headless;
using display_fixtures::ReadLines;
using display_fixtures::StartMachine;
using display_fixtures::TempDir;
using platform::Registers;

using qrv::LoadU16;
using qrv::LoadU32;
using qrv::StoreU32;

Registers Regs(std::uint32_t eax, std::uint32_t ebx = 0, std::uint32_t ecx = 0,
               std::uint32_t edx = 0) {
  Registers regs;
  regs.eax = eax;
  regs.ebx = ebx;
  regs.ecx = ecx;
  regs.edx = edx;
  return regs;
}

// DPMI 0100h: a block of `paragraphs`; returns its segment (0 on failure).
std::uint16_t AllocateDos(std::uint16_t paragraphs) {
  Registers regs = Regs(0x0100, paragraphs);
  platform::Int386(platform::kDpmi, regs);
  return platform::CarryFlag(regs) ? 0 : static_cast<std::uint16_t>(regs.eax);
}

// Runs real-mode INT 10h through DPMI 0300h with ES:DI = segment:0; returns the EAX field.
std::uint32_t RealModeVideo(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx,
                            std::uint16_t es) {
  platform::RealModeCallStructure call;
  StoreU32(call.bytes + platform::kRmEax, eax);
  StoreU32(call.bytes + platform::kRmEbx, ebx);
  StoreU32(call.bytes + platform::kRmEcx, ecx);
  qrv::StoreU16(call.bytes + platform::kRmEs, es);
  Registers regs = Regs(0x0300, 0x0010);
  platform::Int386WithCall(platform::kDpmi, regs, call);
  EXPECT_FALSE(platform::CarryFlag(regs));
  return LoadU32(call.bytes + platform::kRmEax);
}

std::uint16_t VideoInt(std::uint32_t eax, std::uint32_t ebx = 0, std::uint32_t edx = 0) {
  Registers regs = Regs(eax, ebx, 0, edx);
  platform::Int386(platform::kVideoBios, regs);
  return static_cast<std::uint16_t>(regs.eax);
}

void SetMode110() {
  ASSERT_EQ(VideoInt(0x4F02, 0x110), 0x004F);
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { StartMachine(Headless(trace_path())); }
  void TearDown() override { StartMachine(Headless()); }
  std::string trace_path() const { return dir_.Path("trace.txt"); }
  std::vector<std::string> Trace() const { return ReadLines(trace_path()); }
  TempDir dir_;
};

// ----- key script ----------------------------------------------------------------------------
TEST(KeyScript, NamesDigitsLettersAndWords) {
  struct Case {
    const char* token;
    std::uint16_t word;
  } cases[] = {{"Esc", 0x011B},   {"Backspace", 0x0E08}, {"Tab", 0x0F09},    {"Enter", 0x1C0D},
               {"Space", 0x3920}, {"F1", 0x3B00},        {"F4", 0x3E00},     {"F10", 0x4400},
               {"Up", 0x4800},    {"Left", 0x4B00},      {"Right", 0x4D00},  {"Down", 0x5000},
               {"1", 0x0231},     {"9", 0x0A39},         {"0", 0x0B30},      {"a", 0x1E61},
               {"z", 0x2C7A},     {"q", 0x1071},         {"0x4D00", 0x4D00}, {"esc", 0x011B}};
  for (const Case& c : cases) {
    auto steps = platform::ParseKeyScript(c.token);
    ASSERT_TRUE(steps.has_value()) << c.token;
    ASSERT_EQ(steps->size(), 1u) << c.token;
    EXPECT_FALSE((*steps)[0].idle) << c.token;
    EXPECT_EQ((*steps)[0].key_word, c.word) << c.token;
  }
}

TEST(KeyScript, SeparatorsIdleAndBadTokens) {
  auto steps = platform::ParseKeyScript(" a,,idle  Right,\tEsc ");
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 4u);
  EXPECT_EQ((*steps)[0].key_word, 0x1E61);
  EXPECT_TRUE((*steps)[1].idle);
  EXPECT_EQ((*steps)[2].key_word, 0x4D00);
  EXPECT_EQ((*steps)[3].key_word, 0x011B);
  for (const char* bad : {"F11", "F0", "0x", "0x12345", "Escc", "%", "a,bb"}) {
    std::string_view token;
    EXPECT_FALSE(platform::ParseKeyScript(bad, &token).has_value()) << bad;
    EXPECT_FALSE(token.empty()) << bad;
  }
}

// A key word of 0 would sit at the head of the buffer for ever, reported as no key: the script
// that holds one is refused with the reason, and the machine types no key of it.
TEST(KeyScript, KeyWordZeroIsRefused) {
  struct Case {
    const char* script;
    const char* bad_token;
  } cases[] = {
      {"0x0000", "0x0000"}, {"0x0", "0x0"}, {"Space,0x00,Esc", "0x00"}, {"idle 0X0000", "0X0000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string_view token;
    const char* reason = nullptr;
    EXPECT_FALSE(platform::ParseKeyScript(c.script, &token, &reason).has_value());
    EXPECT_EQ(token, c.bad_token);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find("key word of 0"), std::string::npos) << reason;
  }
  // Words that are not 0 still pass, also one whose low byte is 0.
  EXPECT_TRUE(platform::ParseKeyScript("0x0100,0x4D00").has_value());
}

// ----- settings ------------------------------------------------------------------------------
TEST(Settings, FromEnvironment) {
  struct Case {
    const char* display;
    const char* vesa;
    const char* granularity;
    platform::Display want_display;
    platform::Vesa want_vesa;
    int want_granularity;
  } cases[] = {
      {nullptr, nullptr, nullptr, platform::Display::kSdl, platform::Vesa::kYes, 64},
      {"headless", "none", "4", platform::Display::kHeadless, platform::Vesa::kNone, 4},
      {"sdl", "no110", "1", platform::Display::kSdl, platform::Vesa::kNo110, 1},
      {"tty", "maybe", "48", platform::Display::kSdl, platform::Vesa::kYes, 64},
      {"headless", "yes", "32", platform::Display::kHeadless, platform::Vesa::kYes, 32},
  };
  const auto put = [](const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    put("QRV_DISPLAY", c.display);
    put("QRV_VESA", c.vesa);
    put("QRV_VESA_GRANULARITY", c.granularity);
    put("QRV_KEYS", "a b");
    put("QRV_CAPTURE", "/tmp/captures");
    put("QRV_TRACE", "/tmp/trace");
    const platform::Settings s = platform::SettingsFromEnvironment();
    EXPECT_EQ(s.display, c.want_display);
    EXPECT_EQ(s.vesa, c.want_vesa);
    EXPECT_EQ(s.granularity_kb, c.want_granularity);
    EXPECT_EQ(s.keys, "a b");
    EXPECT_EQ(s.capture_dir, "/tmp/captures");
    EXPECT_EQ(s.trace_path, "/tmp/trace");
  }
  for (const char* name : {"QRV_DISPLAY", "QRV_VESA", "QRV_VESA_GRANULARITY", "QRV_KEYS",
                           "QRV_CAPTURE", "QRV_TRACE"}) {
    unsetenv(name);
  }
}

// A value that is not understood is named in one short line: cut to its first bytes with its
// length, and bytes that are not printable ASCII as \xHH.
TEST(Settings, ValuesNotUnderstoodAreShownShortAndPrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {"maybe", "QRV_VESA=maybe not understood, default kept\n"},
      {std::string(100000, 'v'),
       "QRV_VESA=vvvvvvvvvvvvvvvvvvvvvvvv... (100000 bytes) not understood, default kept\n"},
      {"\x1b[2J", "QRV_VESA=\\x1B[2J not understood, default kept\n"},
  };
  for (const auto& [value, line] : cases) {
    SCOPED_TRACE(line);
    setenv("QRV_VESA", value.c_str(), 1);
    testing::internal::CaptureStderr();
    const platform::Settings s = platform::SettingsFromEnvironment();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(s.vesa, platform::Vesa::kYes);
  }
  unsetenv("QRV_VESA");
}

// ----- DPMI host -----------------------------------------------------------------------------
TEST_F(PlatformTest, DosMemoryBlocksAreDistinctAndBounded) {
  Registers regs = Regs(0x0100, 32);
  platform::SegRead(regs);
  platform::Int386(platform::kDpmi, regs);
  ASSERT_FALSE(platform::CarryFlag(regs));
  const std::uint16_t first = static_cast<std::uint16_t>(regs.eax);
  const std::uint16_t selector = static_cast<std::uint16_t>(regs.edx);
  const std::uint16_t second = AllocateDos(32);
  EXPECT_GE(second, first + 32);
  EXPECT_NE(selector, 0);
  // The block is conventional memory below 0xA0000 that the program can reach.
  EXPECT_NE(platform::LinearPointer(first * 16u, 512), nullptr);
  EXPECT_LE(second * 16u + 512, 0xA0000u);
  // Asking for more than there is fails with the carry flag and the largest block in BX.
  regs = Regs(0x0100, 0xFFFF);
  platform::Int386(platform::kDpmi, regs);
  EXPECT_TRUE(platform::CarryFlag(regs));
  EXPECT_EQ(regs.eax & 0xFFFF, 0x0008u);
  EXPECT_EQ(AllocateDos(static_cast<std::uint16_t>(regs.ebx)) != 0, true);
  EXPECT_EQ(AllocateDos(1), 0);
}

TEST_F(PlatformTest, RefusedDosMemorySetsCarry) {
  platform::Settings settings = Headless();
  settings.refuse_dos_memory = true;
  StartMachine(settings);
  EXPECT_EQ(AllocateDos(32), 0);
}

// The BIOS answers in the low halves of the registers, from protected mode and through DPMI
// 0300h alike; the upper halves and the segment registers come back as they went in.
TEST_F(PlatformTest, BiosResultsFillTheLowHalvesOnly) {
  SetMode110();
  ASSERT_EQ(VideoInt(0x4F05, 0x0000, 0x0003), 0x004F);  // window A to position 3
  struct Case {
    const char* name;
    std::uint32_t eax, ebx, edx;
    std::uint32_t want_eax, want_ebx, want_edx;
  } cases[] = {
      {"4F03 current mode", 0xA5A54F03, 0x5A5AFFFF, 0x12345678, 0xA5A5004F, 0x5A5A0110, 0x12345678},
      {"4F05 window position", 0xA5A54F05, 0x5A5A0100, 0x1234FFFF, 0xA5A5004F, 0x5A5A0100,
       0x12340003},
      {"4F05 window B", 0xA5A54F05, 0x5A5A0001, 0x1234FFFF, 0xA5A5014F, 0x5A5A0001, 0x1234FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registers regs = Regs(c.eax, c.ebx, 0x9ABC0000, c.edx);
    regs.es = 0x1111;
    regs.ds = 0x2222;
    platform::Int386(platform::kVideoBios, regs);
    EXPECT_EQ(regs.eax, c.want_eax);
    EXPECT_EQ(regs.ebx, c.want_ebx);
    EXPECT_EQ(regs.ecx, 0x9ABC0000u);
    EXPECT_EQ(regs.edx, c.want_edx);
    EXPECT_EQ(regs.es, 0x1111);
    EXPECT_EQ(regs.ds, 0x2222);

    platform::RealModeCallStructure call;
    StoreU32(call.bytes + platform::kRmEax, c.eax);
    StoreU32(call.bytes + platform::kRmEbx, c.ebx);
    StoreU32(call.bytes + platform::kRmEcx, 0x9ABC0000);
    StoreU32(call.bytes + platform::kRmEdx, c.edx);
    StoreU32(call.bytes + platform::kRmEsi, 0xDEADBEEF);
    Registers dpmi = Regs(0x0300, 0x0010);
    platform::Int386WithCall(platform::kDpmi, dpmi, call);
    EXPECT_FALSE(platform::CarryFlag(dpmi));
    EXPECT_EQ(LoadU32(call.bytes + platform::kRmEax), c.want_eax);
    EXPECT_EQ(LoadU32(call.bytes + platform::kRmEbx), c.want_ebx);
    EXPECT_EQ(LoadU32(call.bytes + platform::kRmEcx), 0x9ABC0000u);
    EXPECT_EQ(LoadU32(call.bytes + platform::kRmEdx), c.want_edx);
    EXPECT_EQ(LoadU32(call.bytes + platform::kRmEsi), 0xDEADBEEFu);
  }
}

TEST_F(PlatformTest, SimulateRealModeNeedsNoStackCopy) {
  platform::RealModeCallStructure call;
  StoreU32(call.bytes + platform::kRmEax, 0x4F00);
  Registers regs = Regs(0x0300, 0x0010, /*ecx=*/2);
  platform::Int386WithCall(platform::kDpmi, regs, call);
  EXPECT_TRUE(platform::CarryFlag(regs));
  EXPECT_EQ(LoadU32(call.bytes + platform::kRmEax), 0x4F00u);
  // 0300h without a call structure cannot run either.
  regs = Regs(0x0300, 0x0010);
  platform::Int386(platform::kDpmi, regs);
  EXPECT_TRUE(platform::CarryFlag(regs));
}

// ----- video BIOS ----------------------------------------------------------------------------
TEST_F(PlatformTest, ControllerInformationIsAVbeInfoBlock) {
  const std::uint16_t segment = AllocateDos(32);
  std::uint8_t* block = platform::LinearPointer(segment * 16u, 512);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAA, 512);
  ASSERT_EQ(RealModeVideo(0x4F00, 0, 0, segment), 0x004Fu);
  EXPECT_EQ(std::memcmp(block, "VESA", 4), 0);
  EXPECT_EQ(LoadU16(block + 4), 0x0200);      // version
  EXPECT_GE(LoadU16(block + 18) * 64, 1024);  // TotalMemory in 64 KB blocks: >= 1 MB
  EXPECT_EQ(block[300], 0xAA);                // without "VBE2": 256 bytes only
  // The mode list, through its far pointer, holds 0x110 and ends in 0xFFFF.
  const std::uint32_t far = LoadU32(block + 14);
  const std::uint8_t* modes = platform::LinearPointer((far >> 16) * 16 + (far & 0xFFFF), 4);
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(LoadU16(modes), 0x110);
  EXPECT_EQ(LoadU16(modes + 2), 0xFFFF);
  // With "VBE2" the strings and the list come inside the 512-byte block.
  std::memcpy(block, "VBE2", 4);
  ASSERT_EQ(RealModeVideo(0x4F00, 0, 0, segment), 0x004Fu);
  const std::uint32_t inside = LoadU32(block + 14);
  EXPECT_EQ(inside >> 16, segment);
  EXPECT_GE(inside & 0xFFFF, 256u);
  EXPECT_EQ(LoadU16(block + (inside & 0xFFFF)), 0x110);
  const std::uint32_t oem = LoadU32(block + 6);
  EXPECT_EQ(oem >> 16, segment);
  EXPECT_NE(block[oem & 0xFFFF], 0);
}

TEST_F(PlatformTest, ModeInformationFollowsTheSettings) {
  struct Case {
    platform::Vesa vesa;
    int granularity_kb;
    std::uint8_t window_a_attributes;
  } cases[] = {{platform::Vesa::kYes, 64, 7},
               {platform::Vesa::kYes, 4, 7},
               {platform::Vesa::kNo110, 64, 7},
               {platform::Vesa::kYes, 1, 3}};
  for (const Case& c : cases) {
    platform::Settings settings = Headless();
    settings.vesa = c.vesa;
    settings.granularity_kb = c.granularity_kb;
    settings.window_a_attributes = c.window_a_attributes;
    StartMachine(settings);
    const std::uint16_t segment = AllocateDos(32);
    std::uint8_t* block = platform::LinearPointer(segment * 16u, 256);
    ASSERT_EQ(RealModeVideo(0x4F01, 0, 0x110, segment), 0x004Fu);
    const bool supported = c.vesa == platform::Vesa::kYes;
    EXPECT_EQ(LoadU16(block + 0) & 1, supported ? 1 : 0);
    EXPECT_EQ(block[2], c.window_a_attributes);
    EXPECT_EQ(LoadU16(block + 4), c.granularity_kb);
    EXPECT_EQ(LoadU16(block + 6), 64);      // WinSize
    EXPECT_EQ(LoadU16(block + 8), 0xA000);  // WinASegment
    EXPECT_EQ(LoadU16(block + 16), 1280);   // BytesPerScanLine
    EXPECT_EQ(LoadU16(block + 18), 640);
    EXPECT_EQ(LoadU16(block + 20), 480);
    EXPECT_EQ(block[25], 15);  // 1:5:5:5
    EXPECT_EQ(block[32], 10);  // red field position
    // The mode set follows the same answer.
    EXPECT_EQ(RealModeVideo(0x4F02, 0x110, 0, 0), supported ? 0x004Fu : 0x014Fu);
    EXPECT_EQ(platform::GetVideoState().mode, supported ? 0x110 : 3);
  }
  // Other modes have no information.
  StartMachine(Headless());
  EXPECT_EQ(RealModeVideo(0x4F01, 0, 0x101, AllocateDos(32)), 0x014Fu);
}

TEST_F(PlatformTest, WithoutVbeFunction4FLeavesAxAlone) {
  platform::Settings settings = Headless();
  settings.vesa = platform::Vesa::kNone;
  StartMachine(settings);
  const std::uint16_t segment = AllocateDos(32);
  for (std::uint32_t function : {0x4F00u, 0x4F01u, 0x4F02u, 0x4F05u}) {
    EXPECT_EQ(RealModeVideo(function, 0x110, 0x110, segment), function);
    EXPECT_EQ(VideoInt(function, 0x110), function);
  }
  EXPECT_EQ(platform::GetVideoState().mode, 3);
}

TEST_F(PlatformTest, BufferOutsideConventionalMemoryIsRefused) {
  // ES:DI = 9FF1:0000 leaves 240 bytes before 0xA0000: too little for either block; 9FF0:0000
  // leaves exactly 256.
  EXPECT_EQ(RealModeVideo(0x4F00, 0, 0, 0x9FF1), 0x014Fu);
  EXPECT_EQ(RealModeVideo(0x4F01, 0, 0x110, 0x9FF1), 0x014Fu);
  EXPECT_EQ(RealModeVideo(0x4F00, 0, 0, 0x9FF0), 0x004Fu);
  EXPECT_EQ(RealModeVideo(0x4F01, 0, 0x110, 0x9FF0), 0x004Fu);
}

TEST_F(PlatformTest, ModeSetsClearOrKeepVideoMemoryAndTextModeEndsGraphics) {
  SetMode110();
  std::uint8_t* window = platform::LinearPointer(platform::kGraphicsWindow, 2);
  ASSERT_NE(window, nullptr);
  window[0] = 0x12;
  ASSERT_EQ(VideoInt(0x4F02, 0x8110), 0x004F);  // bit 15: keep video memory
  EXPECT_EQ(platform::GetVideoState().memory[0], 0x12);
  SetMode110();
  EXPECT_EQ(platform::GetVideoState().memory[0], 0);
  EXPECT_EQ(VideoInt(0x4F02, 0x4110), 0x014F);  // no linear frame buffer
  EXPECT_EQ(platform::DisplayedPictureRgb().size(), 640u * 480 * 3);
  VideoInt(0x0003);
  EXPECT_EQ(platform::GetVideoState().mode, 3);
  EXPECT_TRUE(platform::DisplayedPictureRgb().empty());
  Registers regs = Regs(0x0F00);
  platform::Int386(platform::kVideoBios, regs);
  EXPECT_EQ(regs.eax & 0xFF, 3u);
}

TEST_F(PlatformTest, WindowFollowsTheBankInGranularityUnits) {
  for (int granularity_kb : {64, 4, 1}) {
    platform::Settings settings = Headless();
    settings.granularity_kb = granularity_kb;
    StartMachine(settings);
    SetMode110();
    const std::uint32_t units_per_bank = 64 / granularity_kb;
    for (std::uint32_t bank : {0u, 1u, 9u, 15u}) {
      ASSERT_EQ(VideoInt(0x4F05, 0x0000, bank * units_per_bank), 0x004F);
      std::uint8_t* p = platform::LinearPointer(platform::kGraphicsWindow + 0x1234, 1);
      ASSERT_NE(p, nullptr);
      *p = static_cast<std::uint8_t>(0x40 + bank);
      EXPECT_EQ(platform::GetVideoState().memory[bank * 65536 + 0x1234], 0x40 + bank)
          << granularity_kb << " KB, bank " << bank;
      // Get window position gives the position back.
      Registers regs = Regs(0x4F05, 0x0100);
      platform::Int386(platform::kVideoBios, regs);
      EXPECT_EQ(regs.edx & 0xFFFF, bank * units_per_bank);
    }
  }
  EXPECT_EQ(VideoInt(0x4F05, 0x0001, 0), 0x014F);  // there is no window B
}

TEST_F(PlatformTest, WindowAccessesNeverLeaveVideoMemory) {
  SetMode110();
  const platform::VideoState before = platform::GetVideoState();
  const std::vector<std::uint8_t> memory(before.memory, before.memory + before.memory_bytes);
  // Positions at and past the end of the 1 MB, and one whose window runs over the end.
  for (std::uint32_t position : {16u, 17u, 0xFFFFu, 15u}) {
    VideoInt(0x4F05, 0, position);
    const std::uint32_t offset = position == 15 ? 0xFF00 : 0;
    std::uint8_t* p = platform::LinearPointer(platform::kGraphicsWindow + offset, 0x100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 0x100);
  }
  const platform::VideoState after = platform::GetVideoState();
  // Bank 15 ends exactly at the end of video memory: the write there is kept, nothing else.
  std::vector<std::uint8_t> expected = memory;
  std::memset(expected.data() + 15 * 65536 + 0xFF00, 0x5A, 0x100);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.memory));
}

TEST_F(PlatformTest, LinearPointersStayInsideOneRegion) {
  struct Case {
    std::uint32_t linear;
    std::size_t bytes;
    bool valid;
  } cases[] = {{0x00000, 16, true},      {0x9FF00, 0x100, true},        {0x9FF00, 0x101, false},
               {0xA0000, 0x10000, true}, {0xAFFFF, 2, false},           {0xB0000, 0x100, true},
               {0xFFFFF, 1, true},       {0xFFFFF, 2, false},           {0x100000, 1, false},
               {0xFFFFFFFF, 2, false},   {0x10, 0xFFFFFFFFFFull, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::LinearPointer(c.linear, c.bytes) != nullptr, c.valid)
        << std::hex << c.linear << " +" << c.bytes;
  }
}

// ----- VGA ports -----------------------------------------------------------------------------
TEST_F(PlatformTest, CrtcRegistersZeroToSevenAreProtectedByRegister11) {
  EXPECT_NE(platform::CrtcRegister(0x11) & 0x80, 0);  // text mode starts protected
  const std::uint8_t horizontal_total = platform::CrtcRegister(0);
  platform::Outpw(0x3D4, 0x1200);  // register 0 = 0x12: ignored
  EXPECT_EQ(platform::CrtcRegister(0), horizontal_total);
  platform::Outpw(0x3D4, 0x3413);  // register 0x13 is not protected
  EXPECT_EQ(platform::CrtcRegister(0x13), 0x34);
  platform::Outp(0x3D4, 0x11);
  platform::Outp(0x3D5, platform::Inp(0x3D5) & 0x7F);
  platform::Outpw(0x3D4, 0x1200);
  EXPECT_EQ(platform::CrtcRegister(0), 0x12);
  platform::Outpw(0x3C4, 0x0100);
  EXPECT_EQ(platform::SequencerRegister(0), 0x01);
  platform::Outp(0x3C2, 0xE3);
  EXPECT_EQ(platform::MiscOutputRegister(), 0xE3);
  EXPECT_EQ(platform::Inp(0x3CC), 0xE3);
  EXPECT_EQ(platform::Inp(0x0278), 0xFF);  // nothing there
}

TEST_F(PlatformTest, PortAccessesAreCounted) {
  const std::uint64_t before = platform::PortAccessCount();
  platform::Outp(0x3D4, 0x13);
  platform::Outpw(0x3D4, 0x2013);
  platform::Inp(0x3D5);
  EXPECT_EQ(platform::PortAccessCount() - before, 3u);
}

// ----- retrace clock -------------------------------------------------------------------------
TEST_F(PlatformTest, RetraceComesEverySixtiethOfASecondOfVirtualTime) {
  // Headless, each read takes a little virtual time: poll and record the edges.
  std::vector<int> rising_reads;
  int previous = 0;
  for (int read = 0; read < 5000; ++read) {
    const int bit = (platform::Inp(0x3DA) & 0x08) ? 1 : 0;
    if (bit && !previous) rising_reads.push_back(read);
    previous = bit;
  }
  ASSERT_GE(rising_reads.size(), 4u);
  // Refreshes are evenly spaced (to a read), and a retrace lasts a few reads.
  const int period = rising_reads[1] - rising_reads[0];
  EXPECT_GT(period, 100);
  for (std::size_t i = 2; i < rising_reads.size(); ++i) {
    EXPECT_NEAR(rising_reads[i] - rising_reads[i - 1], period, 1);
  }
  // One RETRACE line for each retrace start seen.
  EXPECT_EQ(display_fixtures::LinesStartingWith(Trace(), "RETRACE").size(), rising_reads.size());
}

// ----- keyboard BIOS -------------------------------------------------------------------------
struct KeyCall {
  int function;            // 0x00 read, 0x01 status
  bool zero_flag;          // status: no key
  std::uint16_t key_word;  // expected AX (status with a key, read)
};

void ExpectKeyCalls(const std::vector<KeyCall>& calls) {
  int n = 0;
  for (const KeyCall& call : calls) {
    Registers regs = Regs(static_cast<std::uint32_t>(call.function) << 8);
    platform::Int386(platform::kKeyboardBios, regs);
    if (call.function == 0x01) {
      EXPECT_EQ(platform::ZeroFlag(regs), call.zero_flag) << "call " << n;
    }
    if (!call.zero_flag) {
      EXPECT_EQ(regs.eax & 0xFFFF, call.key_word) << "call " << n;
    }
    ++n;
  }
}

TEST_F(PlatformTest, KeyScriptIdleAndEscOnceUsedUp) {
  platform::Settings settings = Headless();
  settings.keys = "a idle Right";
  StartMachine(settings);
  ExpectKeyCalls({{0x01, false, 0x1E61},  // status leaves the key in the buffer
                  {0x01, false, 0x1E61},
                  {0x00, false, 0x1E61},
                  {0x01, true, 0},  // idle
                  {0x01, false, 0x4D00},
                  {0x00, false, 0x4D00},
                  {0x01, false, 0x011B},  // script used up: Esc
                  {0x00, false, 0x011B},
                  {0x00, false, 0x011B}});
}

// A script that is not understood is no run: its line names the first token refused, and the
// program ends with status 2 before the machine starts (it would otherwise type Esc and end
// with 0 as if the script had run). A key word of 0 is refused the same way.
TEST_F(PlatformTest, ARefusedScriptEndsTheProgramWithItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Spcae", "QRV_KEYS: key \"Spcae\" not understood, nothing run\n"},
      {"a,0x0000,b",
       "QRV_KEYS: key \"0x0000\" is a key word of 0, which the keyboard BIOS reports as no key, "
       "nothing run\n"},
      // A refused token is shown cut to its first bytes with its length, and bytes that are not
      // printable ASCII as \xHH: a script of one 100 KB word gives a short line.
      {"a," + std::string(100000, 'x') + ",b",
       "QRV_KEYS: key \"xxxxxxxxxxxxxxxxxxxxxxxx\"... (100000 bytes) not understood, nothing "
       "run\n"},
      {"a \x1b[2J\"\\ b", "QRV_KEYS: key \"\\x1B[2J\\x22\\x5C\" not understood, nothing run\n"},
      {"Space,Tab,Right,Esc", ""},
      {"", ""},
  };
  for (const auto& [keys, line] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line, platform::KeyScriptRefusal(keys));
  }
  platform::Settings settings = Headless();
  settings.keys = "Space,Spcae";
  EXPECT_EXIT(StartMachine(settings), testing::ExitedWithCode(2),
              "^QRV_KEYS: key \"Spcae\" not understood, nothing run\n$");
}

// A window backend of the test's own: a virtual clock, a window that records what it is asked
// to do, and the events of its next waits, one list a wait. Once they are used up it reports a
// close, so that a key read always ends.
struct FakeWindow {
  static inline std::vector<std::string> calls;
  static inline std::vector<std::vector<platform::backend::Event>> waits;
  static inline int presents = 0;

  static bool Open() {
    calls.push_back("open");
    return true;
  }
  static std::int64_t Now(std::int64_t virtual_now_ns) { return virtual_now_ns; }
  static bool ShowWindow(const char* title) {
    calls.push_back(std::string("show ") + title);
    return true;
  }
  static void Present(const std::uint8_t*, int) { ++presents; }
  static std::int64_t Wait(std::int64_t, std::int64_t deadline_ns,
                           std::vector<platform::backend::Event>& events) {
    if (waits.empty()) {
      events.push_back({platform::backend::Event::kClose, 0});
    } else {
      events.insert(events.end(), waits.front().begin(), waits.front().end());
      waits.erase(waits.begin());
    }
    return deadline_ns;
  }
  static void HideWindow() { calls.push_back("hide"); }
  static void Close() { calls.push_back("close"); }
  static const char* Advice() { return nullptr; }
  static inline std::vector<std::string> key_hooks;
  static void WaitingForKey() { key_hooks.push_back("waiting"); }
  static void KeyReadReturned() { key_hooks.push_back("returned"); }
};
constexpr platform::backend::Backend kFakeWindow{
    .has_window = true,
    .virtual_clock = true,
    .open = FakeWindow::Open,
    .now = FakeWindow::Now,
    .show_window = FakeWindow::ShowWindow,
    .present = FakeWindow::Present,
    .wait = FakeWindow::Wait,
    .hide_window = FakeWindow::HideWindow,
    .close = FakeWindow::Close,
    .advice = FakeWindow::Advice,
};

// The same window with both key hooks.
constexpr platform::backend::Backend WithKeyHooks(platform::backend::Backend backend) {
  backend.waiting_for_key = FakeWindow::WaitingForKey;
  backend.key_read_returned = FakeWindow::KeyReadReturned;
  return backend;
}
constexpr platform::backend::Backend kFakeWindowWithKeyHooks = WithKeyHooks(kFakeWindow);

// A key read tells the backend when it returns, for a key waiting in the buffer as for one that
// came during its wait, and a status call does not; a read that finds no key says so before
// it waits.
TEST_F(PlatformTest, KeyReadsTellTheBackendWhenTheyWaitAndReturn) {
  FakeWindow::calls.clear();
  FakeWindow::key_hooks.clear();
  // No events for the waits of the first four keyboard calls, then the window closes (Esc).
  FakeWindow::waits = {{}, {}, {}, {}};
  platform::Settings settings = Headless();
  settings.keys = "a b";
  platform::ResetMachine(settings, kFakeWindowWithKeyHooks);
  SetMode110();
  ExpectKeyCalls({{0x00, false, 0x1E61}});
  EXPECT_EQ(FakeWindow::key_hooks, (std::vector<std::string>{"returned"}));
  ExpectKeyCalls({{0x01, false, 0x3062}});
  EXPECT_EQ(FakeWindow::key_hooks, (std::vector<std::string>{"returned"}));
  ExpectKeyCalls({{0x00, false, 0x3062}, {0x00, false, 0x011B}});
  EXPECT_EQ(FakeWindow::key_hooks,
            (std::vector<std::string>{"returned", "returned", "waiting", "returned"}));
  StartMachine(Headless());
}

// The machine drives a window backend through its table alone: the title at the mode set, the
// window's keys behind the script's, a close as Esc with the window hidden until the next mode
// set, an exposed window presented at once, and the backend closed at the next reset.
TEST_F(PlatformTest, WindowBackendIsDrivenThroughItsTable) {
  using platform::backend::Event;
  FakeWindow::calls.clear();
  FakeWindow::presents = 0;
  FakeWindow::waits = {{{Event::kKey, 0x4D00}}, {{Event::kExposed, 0}}};
  platform::Settings settings = Headless();
  settings.keys = "a";
  platform::ResetMachine(settings, kFakeWindow);
  platform::SetWindowTitle("QRVVIEW - x.qrv");
  SetMode110();
  EXPECT_EQ(FakeWindow::calls, (std::vector<std::string>{"open", "show QRVVIEW - x.qrv"}));
  EXPECT_EQ(FakeWindow::presents, 1);       // the mode set shows the cleared picture
  ExpectKeyCalls({{0x00, false, 0x1E61}});  // the script first, the window's Right held back
  EXPECT_EQ(FakeWindow::presents, 1);
  ExpectKeyCalls({{0x01, false, 0x4D00}});  // exposed: presented again at once
  EXPECT_EQ(FakeWindow::presents, 2);
  ExpectKeyCalls({{0x00, false, 0x4D00}, {0x00, false, 0x011B}});  // then closed: Esc
  EXPECT_EQ(FakeWindow::calls.back(), "hide");
  EXPECT_FALSE(platform::GetVideoState().window_open);
  SetMode110();
  EXPECT_EQ(FakeWindow::calls.back(), "show QRVVIEW - x.qrv");
  EXPECT_TRUE(platform::GetVideoState().window_open);
  VideoInt(0x0003);
  EXPECT_EQ(FakeWindow::calls.back(), "hide");
  StartMachine(Headless());
  EXPECT_EQ(FakeWindow::calls.back(), "close");
}

TEST_F(PlatformTest, ReadWaitsPastIdleAndLongScriptsKeepTheirOrder) {
  platform::Settings settings = Headless();
  std::vector<KeyCall> calls = {{0x00, false, 0x0231}};
  settings.keys = "idle idle 1";
  // Twenty letters: more than the 15-key buffer holds at once, none lost.
  for (char c = 'a'; c < 'a' + 20; ++c) {
    settings.keys += std::string(" ") + c;
    calls.push_back({0x00, false, *platform::KeyWordForChar(c)});
  }
  StartMachine(settings);
  ExpectKeyCalls(calls);
}

TEST_F(PlatformTest, CapturesAtKeyboardCallsInGraphicsModeOnly) {
  platform::Settings settings = Headless();
  settings.capture_dir = dir_.path();
  settings.keys = "a b c";
  StartMachine(settings);
  ExpectKeyCalls({{0x01, false, 0x1E61}});  // text mode: nothing
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("0000.png")));
  SetMode110();
  std::uint8_t* window = platform::LinearPointer(platform::kGraphicsWindow, 65536);
  for (int i = 0; i < 65536; ++i) window[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  ExpectKeyCalls({{0x00, false, 0x1E61}, {0x01, false, 0x3062}});
  for (const char* name : {"0000.png", "0001.png"}) {
    const std::vector<std::uint8_t> picture = qrv_test::ReadPng640x480(dir_.Path(name));
    ASSERT_EQ(picture.size(), 640u * 480 * 3) << name;
    // Each pixel from the 16-bit word in video memory, channels widened independently here.
    const std::uint8_t* memory = platform::GetVideoState().memory;
    for (std::size_t p = 0; p < 640 * 480; p += 97) {
      const unsigned word = memory[2 * p] | memory[2 * p + 1] << 8;
      const unsigned r = (word >> 10) & 31, g = (word >> 5) & 31, b = word & 31;
      ASSERT_EQ(picture[3 * p], (r << 3) | (r >> 2)) << p;
      ASSERT_EQ(picture[3 * p + 1], (g << 3) | (g >> 2)) << p;
      ASSERT_EQ(picture[3 * p + 2], (b << 3) | (b >> 2)) << p;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("0002.png")));
  // Only whole pictures stand in the folder: each is written beside its name, then renamed.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().filename() != "trace.txt") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0000.png", "0001.png"}));
  VideoInt(0x0003);
  ExpectKeyCalls({{0x00, false, 0x3062}});
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("0002.png")));
}

TEST_F(PlatformTest, CaptureFolderIsMadeWhenMissing) {
  platform::Settings settings = Headless();
  settings.capture_dir = dir_.Path("new/shots");
  settings.keys = "a";
  StartMachine(settings);
  SetMode110();
  ExpectKeyCalls({{0x00, false, 0x1E61}});
  EXPECT_EQ(qrv_test::ReadPng640x480(dir_.Path("new/shots/0000.png")).size(), 640u * 480 * 3);
}

// ----- trace ---------------------------------------------------------------------------------
TEST_F(PlatformTest, TraceLinesGiveEntryRegisters) {
  VideoInt(0x12344F05, 0xABCD0000, 0x0010);
  RealModeVideo(0x4F00, 0x1, 0x2, AllocateDos(32));
  Registers regs = Regs(0x0100);
  platform::Int386(platform::kKeyboardBios, regs);
  while ((platform::Inp(0x3DA) & 0x08) == 0) {
  }
  const std::vector<std::string> expected = {
      "INT 10 AX=4F05 BX=0000 CX=0000 DX=0010", "INT 31 AX=0100 BX=0020 CX=0000 DX=0000",
      "INT 31 AX=0300 BX=0010 CX=0000 DX=0000", "INT 10 AX=4F00 BX=0001 CX=0002 DX=0000",
      "INT 16 AX=0100 BX=0000 CX=0000 DX=0000", "RETRACE"};
  EXPECT_EQ(Trace(), expected);
}

// ----- program path --------------------------------------------------------------------------
TEST(ProgramPath, IsTheRunningExecutable) {
  const std::string path = host::ProgramPath("ignored");
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(path.front(), '/');
}

// ----- sdl without a display -----------------------------------------------------------------
TEST(SdlWithoutDisplay, HasNoVesaBios) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  platform::Settings settings;  // sdl
  StartMachine(settings);
  const std::uint16_t segment = AllocateDos(32);
  EXPECT_EQ(RealModeVideo(0x4F00, 0, 0, segment), 0x4F00u);
  // The keyboard has no window to wait on: it types Esc.
  ExpectKeyCalls({{0x00, false, 0x011B}});
  // What to do about it, for the program's message.
  EXPECT_EQ(platform::DisplayAdvice(),
            "no display to open a window on: set DISPLAY, or QRV_DISPLAY=headless for scripts");
  StartMachine(Headless());
  EXPECT_EQ(platform::DisplayAdvice(), "");
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
