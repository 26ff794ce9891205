// qrvtool out of memory, run under a limit on its address space (prlimit): the line names the
// file and says what ran out, the status is 2 and no output is left. The sanitizers reserve far
// more address space than any limit here, so the suite runs in the normal build only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/png_fixtures.h"
#include "support/qrvtool_run.h"

#if defined(__SANITIZE_ADDRESS__)
#define QRV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_ADDRESS_SANITIZER 1
#endif
#endif

using namespace qrv;

namespace {

using namespace qrvtool_run;
namespace fs = std::filesystem;

// The program itself starts in less than 8 MB of address space; each input below needs more
// than this to be held.
constexpr long kLimitBytes = 32L << 20;

ProcessResult QrvtoolWithin(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"prlimit", "--as=" + std::to_string(kLimitBytes),
                                   QRV_QRVTOOL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return pcx_external::RunProcess(argv);
}

void ExpectOutOfMemoryLineFor(const ProcessResult& run, const std::string& input) {
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(2, run.exit_code);
  const std::string named = "qrvtool: " + input + ": ";
  EXPECT_EQ(0u, run.err.rfind(named, 0)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("out of memory", named.size())) << run.err;
}

class OutOfMemory : public testing::Test {
 protected:
  void SetUp() override {
#ifdef QRV_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than the limit";
#endif
  }
  TempDir dir;
};

// A 1-bit grey PNG of 8000 x 8000 takes a few KB and is within the default --max-pixels, but
// it decodes to 256 MB of RGBA.
TEST_F(OutOfMemory, PackNamesTheInputThatDidNotFitAndWritesNothing) {
  png_fixtures::PngLayout layout;
  layout.width = layout.height = 8000;
  layout.colour_type = PNG_COLOR_TYPE_GRAY;
  layout.bit_depth = 1;
  layout.rows.assign(8000, Bytes(1000, 0x5A));
  const std::string input = dir.Write("big.png", png_fixtures::Encode(layout));
  const std::string output = dir.Path("big.qrv");
  const ProcessResult run = QrvtoolWithin({"pack", "-o", output, input});
  ExpectOutOfMemoryLineFor(run, input);
  EXPECT_FALSE(fs::exists(output));
}

// A frame of 6000 x 6000 is 36 MB in its sprite file and must be held whole to be exported.
TEST_F(OutOfMemory, ExportNamesTheInputThatDidNotFitInEveryFormat) {
  SpriteFixture sprite = sprite_fixtures::MakeSprite(1);
  sprite.frames[0].width = sprite.frames[0].height = 6000;
  sprite.frames[0].pixels.assign(std::size_t{6000} * 6000, 7);
  const std::string input = dir.Write("big.qrv", sprite.Build());
  for (const char* format : {"png", "pcx", "gif", "webp"}) {
    SCOPED_TRACE(format);
    const std::string output = dir.Path(std::string("out_") + format);
    const ProcessResult run = QrvtoolWithin({"export", input, "-o", output, "--format", format});
    ExpectOutOfMemoryLineFor(run, input);
    EXPECT_TRUE(fs::is_empty(output));
  }
}

}  // namespace
