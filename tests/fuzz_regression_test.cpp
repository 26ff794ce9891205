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

}  // namespace
