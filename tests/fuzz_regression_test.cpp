// Replays every input the fuzz targets keep, through the same code paths and checks as the
// targets (fuzz/checks/): the inputs that once made a target fail (tests/data/fuzz/<target>/)
// and the seed corpora (fuzz/corpus/<target>/), each also held to its target's bound on what
// it may allocate. Under the sanitizer build a replayed crash fails here as it did in the
// fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/checks/compose_hangul_check.h"
#include "fuzz/checks/font_check.h"
#include "fuzz/checks/key_script_check.h"
#include "fuzz/checks/pcx_image_check.h"
#include "fuzz/checks/sprite_file_check.h"
#include "fuzz/checks/sprite_report_check.h"
#include "fuzz/checks/workbench_module_check.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

namespace fs = std::filesystem;
using sprite_fixtures::Bytes;

using sprite_fixtures::FilesIn;

// Runs one kept input the way its target does; "" when every check held.
using Replay = std::string (*)(const fs::path& input, const sprite_fixtures::TempDir& scratch);

std::string ReplaySpriteFile(const fs::path& input, const sprite_fixtures::TempDir& scratch) {
  const Bytes bytes = sprite_fixtures::ReadFile(input.string());
  return qrv_fuzz::RunSpriteFile(qrv_fuzz::FileBytes(bytes.data(), bytes.size()),
                                 scratch.Path("export.pcx").c_str());
}

std::string ReplayPcxImage(const fs::path& input, const sprite_fixtures::TempDir&) {
  const Bytes bytes = sprite_fixtures::ReadFile(input.string());
  return qrv_fuzz::RunPcxImage(qrv_fuzz::FileBytes(bytes.data(), bytes.size()), input.c_str());
}

std::string ReplayFont(const fs::path& input, const sprite_fixtures::TempDir&) {
  const Bytes bytes = sprite_fixtures::ReadFile(input.string());
  const qrv_fuzz::FontInput parts(qrv_fuzz::FileBytes(bytes.data(), bytes.size()));
  return qrv_fuzz::RunFont(
      qrv_fuzz::FileBytes(bytes.data() + parts.font_offset, bytes.size() - parts.font_offset),
      parts.text);
}

// Besides the input's own codes, every one of the 65536 byte pairs is composed with the
// input's glyph sets.
std::string ReplayComposeHangul(const fs::path& input, const sprite_fixtures::TempDir&) {
  const Bytes bytes = sprite_fixtures::ReadFile(input.string());
  const qrv_fuzz::HangulInput parts(qrv_fuzz::FileBytes(bytes.data(), bytes.size()));
  return qrv_fuzz::RunComposeHangul(
      qrv_fuzz::FileBytes(bytes.data() + parts.font_offset, bytes.size() - parts.font_offset),
      parts, /*every_code=*/true);
}

std::string ReplayKeyScript(const fs::path& input, const sprite_fixtures::TempDir&) {
  const Bytes bytes = sprite_fixtures::ReadFile(input.string());
  return qrv_fuzz::RunKeyScript(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ReplaySpriteReport(const fs::path& input, const sprite_fixtures::TempDir&) {
  const Bytes bytes = sprite_fixtures::ReadFile(input.string());
  return qrv_fuzz::RunSpriteReport(qrv_fuzz::FileBytes(bytes.data(), bytes.size()));
}

std::string ReplayWorkbenchModule(const fs::path& input, const sprite_fixtures::TempDir&) {
  const Bytes bytes = sprite_fixtures::ReadFile(input.string());
  return qrv_fuzz::RunWorkbenchModule(qrv_fuzz::FileBytes(bytes.data(), bytes.size()));
}

struct Target {
  const char* name;
  Replay replay;
  qrv_fuzz::CostBound cost;
};

class FuzzRegressionTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressionTest, EveryKeptInputPassesTheTargetsChecks) {
  const Target& target = GetParam();
  const std::vector<fs::path> findings =
      FilesIn(fs::path(QRV_TEST_DATA_DIR) / "fuzz" / target.name);
  const std::vector<fs::path> seeds =
      FilesIn(fs::path(QRV_SOURCE_DIR) / "fuzz" / "corpus" / target.name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
  sprite_fixtures::TempDir scratch;
  for (const std::vector<fs::path>* files : {&findings, &seeds}) {
    for (const fs::path& file : *files) {
      const Bytes bytes = sprite_fixtures::ReadFile(file.string());
      EXPECT_EQ("", qrv_fuzz::WithinCost(qrv_fuzz::FileBytes(bytes.data(), bytes.size()),
                                         target.cost, [&] { return target.replay(file, scratch); }))
          << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzRegressionTest,
    ::testing::Values(Target{"sprite_file", ReplaySpriteFile, qrv_fuzz::kSpriteFileCost},
                      Target{"pcx_image", ReplayPcxImage, qrv_fuzz::kPcxImageCost},
                      Target{"font", ReplayFont, qrv_fuzz::kFontCost},
                      Target{"compose_hangul", ReplayComposeHangul, qrv_fuzz::kComposeHangulCost},
                      Target{"key_script", ReplayKeyScript, qrv_fuzz::kKeyScriptCost},
                      Target{"sprite_report", ReplaySpriteReport, qrv_fuzz::kSpriteReportCost},
                      Target{"workbench_module", ReplayWorkbenchModule,
                             qrv_fuzz::kWorkbenchModuleCost}),
    [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// A frame over the page's limit of 16 Mi pixels, which qrvtool and Python read, whose pixels hold
// the next frame's header: moving that frame's origin must not change two of the big frame's
// pixels in the kept layout. Made in code, as it takes 16 MB.
TEST(WorkbenchModuleRegressionTest, MovedOriginInsideAFrameThePageRefusesIsNotKept) {
  constexpr std::int64_t kWidth = 4097, kHeight = 4096;
  constexpr std::int64_t kFirst = 872 + 8, kSecond = kFirst + 80 + 1000;
  Bytes bytes(static_cast<std::size_t>(kFirst + 80 + kWidth * kHeight), 0);
  bytes[0] = 'Q';
  bytes[1] = 'R';
  bytes[2] = 'V';
  auto put = [&](std::int64_t at, std::int32_t value) { StoreS32(bytes.data() + at, value); };
  put(24, 2);
  put(872, static_cast<std::int32_t>(kFirst));
  put(876, static_cast<std::int32_t>(kSecond));
  put(kFirst, kWidth);
  put(kFirst + 4, kHeight);
  put(kSecond, 1);
  put(kSecond + 4, 1);
  EXPECT_EQ("", qrv_fuzz::RunWorkbenchModule(qrv_fuzz::FileBytes(bytes.data(), bytes.size())));
}

}  // namespace
