#include "deb_package.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillon::test {

ChildResult tool(const std::vector<std::string>& argv) {
  ChildResult result = run_to_end(argv, {}, milliseconds(60000));
  EXPECT_TRUE(result.exited) << argv[0] << ": " << result.describe();
  return result;
}

bool has_line(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = split_lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::set<std::string> package_files(const std::string& dpkg_deb, const std::string& deb) {
  std::set<std::string> files;
  for (const std::string& line : split_lines(tool({dpkg_deb, "-c", deb}).out)) {
    if (line.empty() || line[0] == 'd') continue;  // folders
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    files.insert(line.substr(line.rfind(' ') + 1));
  }
  return files;
}

void expect_no_lintian_error(const std::string& lintian, const std::string& deb) {
  const ChildResult result = tool({lintian, "--tag-display-limit", "0", deb});
  for (const std::string& line : split_lines(result.out)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
}

}  // namespace quillon::test
