// quillon-pi on Debian's real libbcm2835, on a machine without the Pi's
// peripherals: the library cannot map them, so the program prints the
// failure line and ends with status 1 without touching any bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

// The library starts only on a BCM2835-family board and only for a process
// that may open its peripheral memory (/dev/mem for root, /dev/gpiomem for
// others). A device file alone, as on a PC or in a container, is not enough:
// there the program must still fail cleanly, and these tests say so.
bool may_open(const char* device) {
  const int fd = ::open(device, O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool controller_is_there() {
  std::ifstream compatible("/proc/device-tree/compatible");
  const std::string board((std::istreambuf_iterator<char>(compatible)), std::istreambuf_iterator<char>());
  if (board.find("brcm,bcm2") == std::string::npos) return false;
  return may_open("/dev/mem") || may_open("/dev/gpiomem");
}

std::string find_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir;
    candidate.append("/").append(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void expect_library_start_failure(const std::vector<std::string>& command) {
  const ChildResult result = run_to_end(command, {}, milliseconds(20000));
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.exited) << "signal " << result.signal;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kFailureLine);
  // The library's own diagnostic, e.g. "bcm2835_init: Unable to open /dev/mem: ..."
  EXPECT_EQ(result.err.rfind("bcm2835_init: ", 0), 0u) << result.err;
}

TEST(PiRealLibrary, HostBuildReportsTheLibraryStartFailure) {
  if (controller_is_there()) GTEST_SKIP() << "this process can reach a BCM2835-family controller";
  expect_library_start_failure({QUILLON_PI_BINARY});
}

struct CrossBuild {
  const char* name;
  const char* binary;
  const char* qemu;
  const char* cpu;  // qemu's -cpu
};

void PrintTo(const CrossBuild& build, std::ostream* os) { *os << build.name; }

class PiCrossBuild : public ::testing::TestWithParam<CrossBuild> {};

TEST_P(PiCrossBuild, ReportsTheLibraryStartFailureUnderQemu) {
  const CrossBuild& build = GetParam();
  // The cross presets are built apart from the host tree: a host-only loop
  // skips them, a run that builds everything (QUILLON_ALL_BUILT) must not.
  const bool all_built = std::getenv("QUILLON_ALL_BUILT") != nullptr;
  if (::access(build.binary, X_OK) != 0) {
    if (all_built) GTEST_FAIL() << build.binary << " is missing although every preset was built";
    GTEST_SKIP() << build.binary << " not built (cmake --preset " << build.name << ")";
  }
  const std::string qemu = find_in_path(build.qemu);
  if (qemu.empty()) {
    if (all_built) GTEST_FAIL() << build.qemu << " is missing (Debian qemu-user)";
    GTEST_SKIP() << build.qemu << " not installed (Debian qemu-user)";
  }
  if (controller_is_there()) GTEST_SKIP() << "this process can reach a BCM2835-family controller";
  expect_library_start_failure({qemu, "-cpu", build.cpu, build.binary});
}

INSTANTIATE_TEST_SUITE_P(
    Presets, PiCrossBuild,
    // Both are static, so they need no C library of the target's. The
    // 32-bit one on the Pi 1 and Zero's ARM1176, the 64-bit one on a Pi 3's A53.
    ::testing::Values(CrossBuild{"pi-arm64", QUILLON_PI_ARM64_BINARY, "qemu-aarch64", "cortex-a53"},
                      CrossBuild{"pi-armv6", QUILLON_PI_ARMV6_BINARY, "qemu-arm", "arm1176"}),
    [](const ::testing::TestParamInfo<CrossBuild>& build) { return std::string(build.param.name).substr(3); });

}  // namespace
}  // namespace quillon::test
