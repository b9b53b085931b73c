// quillon-pi on Debian's real libbcm2835, on a machine without the Pi's
// peripherals: the library cannot map them, so the program prints the
// failure line and ends with status 1 without touching any bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

bool has_peripheral_mapping() { return ::access("/dev/mem", F_OK) == 0 || ::access("/dev/gpiomem", F_OK) == 0; }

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
  if (has_peripheral_mapping()) GTEST_SKIP() << "this machine has /dev/mem or /dev/gpiomem";
  expect_library_start_failure({QUILLON_PI_BINARY});
}

struct CrossBuild {
  const char* name;
  const char* binary;
  const char* qemu;
  const char* cpu;  // qemu's -cpu
};

void PrintTo(const CrossBuild& build, std::ostream* os) { *os << build.binary; }

class PiCrossBuild : public ::testing::TestWithParam<CrossBuild> {};

TEST_P(PiCrossBuild, ReportsTheLibraryStartFailureUnderQemu) {
  const CrossBuild& build = GetParam();
  if (::access(build.binary, X_OK) != 0)
    GTEST_SKIP() << build.binary << " not built (cmake --preset " << build.name << ")";
  const std::string qemu = find_in_path(build.qemu);
  if (qemu.empty()) GTEST_SKIP() << build.qemu << " not installed (Debian qemu-user)";
  if (has_peripheral_mapping()) GTEST_SKIP() << "this machine has /dev/mem or /dev/gpiomem";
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
