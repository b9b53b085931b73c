#include "deb_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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

void expect_unit_verifies(const std::string& systemd_analyze, const std::string& unit, const std::string& root,
                          const std::string& program, const ScratchDir& dir, const std::string& unit_name) {
  // The program, then its arguments or the line's end.
  const std::string exec_start = "ExecStart=/usr/bin/" + program;
  std::size_t at = unit.find(exec_start + "\n");
  if (at == std::string::npos) at = unit.find(exec_start + " ");
  ASSERT_NE(at, std::string::npos) << unit;
  std::string local_unit = unit;
  local_unit.replace(at, exec_start.size(), "ExecStart=" + root + "/usr/bin/" + program);
  const std::string unit_path = dir.file((unit_name.empty() ? program : unit_name) + ".service");
  std::ofstream(unit_path) << local_unit;
  const ChildResult verify = tool({systemd_analyze, "verify", "--man=no", unit_path});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out + verify.err, "");
}

void expect_service_options(const std::string& dpkg_deb, const std::string& deb, const std::string& root,
                            const std::string& program) {
  const std::string defaults = "/etc/default/" + program;
  EXPECT_EQ(tool({dpkg_deb, "-I", deb, "conffiles"}).out, defaults + "\n");
  EXPECT_TRUE(has_line(read_file(root + defaults), "QUILLON_ARGS=\"--gain auto\""));
  const std::string unit = read_file(root + "/usr/lib/systemd/system/" + program + ".service");
  for (const std::string& line :
       {"EnvironmentFile=-" + defaults, "ExecStart=/usr/bin/" + program + " $QUILLON_ARGS",
        std::string("ProtectSystem=strict"), std::string("ReadWritePaths=/run/lock"),
        std::string("ReadWritePaths=-/var/lib/prometheus/node-exporter"), std::string("PrivateNetwork=yes")}) {
    EXPECT_TRUE(has_line(unit, line)) << line;
  }
}

}  // namespace quillon::test
