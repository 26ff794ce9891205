// The working tree after the README's commands: every folder they make beside the sources (the
// converter's out/, capture folders of QRV_CAPTURE examples) is ignored by git, so that trying
// the commands leaves `git status` clean.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Folders named by `pattern`'s first group anywhere in `text`, without a trailing '/'.
std::set<std::string> FoldersIn(const std::string& text, const std::regex& pattern) {
  std::set<std::string> folders;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    std::string folder = (*it)[1];
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (!folder.empty()) folders.insert(folder);
  }
  return folders;
}

TEST(Repository, FoldersTheReadmeCommandsMakeAreIgnored) {
  const std::string source = QRV_SOURCE_DIR;
  const std::string readme = ReadText(source + "/README.md");
  const std::string convert = ReadText(source + "/scripts/convert-sample.sh");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(convert.empty());
  std::set<std::string> folders =
      FoldersIn(readme, std::regex(R"(QRV_CAPTURE=([A-Za-z0-9_./-]+))"));
  const std::set<std::string> made =
      FoldersIn(convert, std::regex(R"(mkdir -p ([A-Za-z0-9_./-]+))"));
  folders.insert(made.begin(), made.end());
  EXPECT_TRUE(folders.count("shots")) << "the README's capture example";
  EXPECT_TRUE(folders.count("out")) << "the converter's sample run";

  std::set<std::string> ignored;
  std::istringstream lines(ReadText(source + "/.gitignore"));
  for (std::string line; std::getline(lines, line);) ignored.insert(line);
  for (const std::string& folder : folders) {
    EXPECT_TRUE(ignored.count("/" + folder + "/")) << folder << "/ is not in .gitignore";
  }
}

}  // namespace
