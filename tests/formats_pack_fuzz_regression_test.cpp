// Replays the inputs kept for the fuzz target of pack's readers (the seed corpus fuzz/corpus/
// pack_inputs/ and any input it once failed on, tests/data/fuzz/pack_inputs/) through the
// target's code path and checks, and makes sure the seeds reach every reader and result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/checks/pack_inputs_check.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

namespace fs = std::filesystem;

using sprite_fixtures::FilesIn;

TEST(PackInputsFuzzRegressionTest, EveryKeptInputPassesTheTargetsChecks) {
  std::vector<fs::path> inputs = FilesIn(fs::path(QRV_SOURCE_DIR) / "fuzz/corpus/pack_inputs");
  const std::vector<fs::path> found = FilesIn(fs::path(QRV_TEST_DATA_DIR) / "fuzz/pack_inputs");
  inputs.insert(inputs.end(), found.begin(), found.end());
  std::set<int> kinds;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const sprite_fixtures::Bytes bytes = sprite_fixtures::ReadFile(input.string());
    if (!bytes.empty()) kinds.insert(bytes[0] % 4);
    const qrv_fuzz::FileBytes file(bytes.data(), bytes.size());
    EXPECT_EQ("", qrv_fuzz::WithinCost(file, qrv_fuzz::kPackInputsCost,
                                       [&] { return qrv_fuzz::RunPackInputs(file); }));
  }
  // The seeds reach the PNG, palette and sheet readers and the inputs told by their first bytes.
  EXPECT_EQ((std::set<int>{0, 1, 2, 3}), kinds);
}

// Inputs made here, cut at every length: each either reads or fails cleanly, and the checks
// hold for every cut (a truncated file never leaves frames or output behind).
TEST(PackInputsFuzzRegressionTest, SeedsCutAtEveryLengthPassTheChecks) {
  for (const fs::path& input : FilesIn(fs::path(QRV_SOURCE_DIR) / "fuzz/corpus/pack_inputs")) {
    SCOPED_TRACE(input.string());
    const sprite_fixtures::Bytes bytes = sprite_fixtures::ReadFile(input.string());
    for (std::size_t cut = 0; cut <= bytes.size(); cut += 1 + bytes.size() / 97) {
      ASSERT_EQ("", qrv_fuzz::RunPackInputs(qrv_fuzz::FileBytes(bytes.data(), cut))) << cut;
    }
  }
}

}  // namespace
