// Started as root, quillon-pi gives root up once the I2C controller is set
// up: to the user who ran sudo, otherwise to nobody; the passes and the stop
// go on as before. Read from the running process's /proc status. Run by
// another user, the test sees that user's ids kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

// The four ids (real, effective, saved, file system) of a "Uid:" or "Gid:"
// line, or the "Groups:" list, as one string.
std::string status_field(pid_t pid, const std::string& field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream values(line.substr(field.size() + 1));
    std::string joined;
    for (std::string v; values >> v;) joined += (joined.empty() ? "" : " ") + v;
    return joined;
  }
  return "(no " + field + " line)";
}

struct Invocation {
  const char* name;
  std::vector<std::string> env;
  const char* uid;
  const char* gid;
};

void PrintTo(const Invocation& invocation, std::ostream* os) { *os << invocation.name; }

class PiPrivileges : public ::testing::TestWithParam<Invocation> {};

std::string four_times(const std::string& id) { return id + " " + id + " " + id + " " + id; }

// Started by another user, the program keeps that user's ids.
TEST_P(PiPrivileges, RootIsGivenUpAfterTheSetUpAndTheStopStillWorks) {
  const bool root = ::geteuid() == 0;
  const Invocation& invocation = GetParam();
  std::vector<std::string> settings = invocation.env;
  settings.emplace_back("QUILLON_SIM_COUNTS=1000,200");
  PiSimRun run(settings);
  ASSERT_TRUE(run.wait_for_pass_lines(2)) << run.child().out();
  const std::string uid = root ? invocation.uid : std::to_string(::getuid());
  const std::string gid = root ? invocation.gid : std::to_string(::getgid());
  EXPECT_EQ(status_field(run.child().pid(), "Uid"), four_times(uid));
  EXPECT_EQ(status_field(run.child().pid(), "Gid"), four_times(gid));
  if (root) {
    EXPECT_EQ(status_field(run.child().pid(), "Groups"), invocation.gid);
  }

  const ChildResult result = run.stop();
  EXPECT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.status, 0);
  const std::string stop = kStopLine;
  ASSERT_GE(result.out.size(), stop.size());
  EXPECT_EQ(result.out.substr(result.out.size() - stop.size()), stop);
  const std::vector<std::string> trace = run.trace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "bcm2835_i2c_end");
  EXPECT_EQ(trace.back(), "bcm2835_close");
}

// Empty values stand for variables that are not set (the test may itself run
// under sudo). 65534: nobody and nogroup.
INSTANTIATE_TEST_SUITE_P(
    Invocations, PiPrivileges,
    ::testing::Values(Invocation{"ThroughSudo", {"SUDO_UID=4321", "SUDO_GID=4322"}, "4321", "4322"},
                      Invocation{"WithoutSudo", {"SUDO_UID=", "SUDO_GID="}, "65534", "65534"},
                      Invocation{"SudoFromRoot", {"SUDO_UID=0", "SUDO_GID=0"}, "65534", "65534"},
                      Invocation{"MalformedSudoIds", {"SUDO_UID=12ab", "SUDO_GID=4322"}, "65534", "65534"}),
    [](const ::testing::TestParamInfo<Invocation>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace quillon::test
