// The wiringPi driver object of each Raspberry Pi cross preset: the same
// exports and imports by that target's nm, the 32-bit one ARMv6 hard-float
// code, and linked with a C device layer (quillon-wiringpi-check) under
// qemu-user the same transcript and lux as the host's object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "wiringpi_object_support.h"

namespace quillon::test {
namespace {

struct Target {
  const char* preset;
  const char* nm;
  const char* qemu;
  const char* sysroot;
  std::set<std::string> compiler_helpers;  // libgcc routines the object may call
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.preset; }

std::string artifact(const Target& target, const std::string& name) {
  return std::string(QUILLON_SOURCE_DIR) + "/build/" + target.preset + "/" + name;
}

class WiringPiOnTarget : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (::access(artifact(GetParam(), "quillon-wiringpi-driver.o").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "not built: cmake --preset " << GetParam().preset;
    }
  }
};

TEST_P(WiringPiOnTarget, ExportsTheDriverAndImportsTheDeviceLayerAndCompilerHelpersOnly) {
  const Target& target = GetParam();
  const SymbolTable symbols = external_symbols(target.nm, artifact(target, "quillon-wiringpi-driver.o"));
  EXPECT_EQ(symbols.defined, kDriverExports);
  std::set<std::string> imports = kDeviceLayerImports;
  imports.insert(target.compiler_helpers.begin(), target.compiler_helpers.end());
  EXPECT_EQ(symbols.undefined, imports);
}

TEST_P(WiringPiOnTarget, LinkedWithACDeviceLayerUnderQemuSendsTheHostsBytes) {
  const Target& target = GetParam();
  const ChildResult run = run_to_end({target.qemu, "-L", target.sysroot, artifact(target, "quillon-wiringpi-check")},
                                     {}, milliseconds(20000));
  ASSERT_TRUE(run.exited && run.status == 0) << run.describe();
  std::vector<std::string> expected = {"id 9B", "lux 5", "channels 1000 200"};
  expected.insert(expected.end(), kIdInitOnePass.begin(), kIdInitOnePass.end());
  EXPECT_EQ(split_lines(run.out), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, WiringPiOnTarget,
    ::testing::Values(Target{"pi-arm64", QUILLON_AARCH64_NM, QUILLON_QEMU_AARCH64, "/usr/aarch64-linux-gnu", {}},
                      // 32-bit ARM has no divide instruction before ARMv7VE: libgcc's.
                      Target{"pi-armhf",
                             QUILLON_ARMHF_NM,
                             QUILLON_QEMU_ARM,
                             "/usr/arm-linux-gnueabihf",
                             {"__aeabi_idiv", "__aeabi_uidiv"}}),
    [](const ::testing::TestParamInfo<Target>& target) { return std::string(target.param.preset).substr(3); });

// readelf -A of the 32-bit object: "  Tag_CPU_arch: v6" lines, without the blanks.
std::vector<std::string> arm_attributes(const std::string& file) {
  const ChildResult readelf = run_to_end({QUILLON_ARMHF_READELF, "-A", file}, {}, milliseconds(20000));
  EXPECT_TRUE(readelf.exited && readelf.status == 0) << readelf.describe();
  std::vector<std::string> tags;
  for (const std::string& line : split_lines(readelf.out)) {
    const std::size_t start = line.find("Tag_");
    if (start != std::string::npos) tags.push_back(line.substr(start));
  }
  return tags;
}

// Debian's armhf default is ARMv7 Thumb-2; the object must also run on the
// ARM1176 of the Pi 1 and Zero and pass floats the way armhf programs do.
TEST(WiringPiOnTarget32, IsArmv6CodeWithTheHardFloatCallingConvention) {
  const std::string object = std::string(QUILLON_SOURCE_DIR) + "/build/pi-armhf/quillon-wiringpi-driver.o";
  if (::access(object.c_str(), R_OK) != 0) GTEST_SKIP() << "not built: cmake --preset pi-armhf";
  const std::vector<std::string> tags = arm_attributes(object);
  const auto has = [&](const std::string& tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); };
  EXPECT_TRUE(has("Tag_CPU_arch: v6"));
  EXPECT_TRUE(has("Tag_ARM_ISA_use: Yes"));
  EXPECT_FALSE(has("Tag_THUMB_ISA_use: Thumb-2"));
  EXPECT_TRUE(has("Tag_FP_arch: VFPv2"));
  EXPECT_TRUE(has("Tag_ABI_VFP_args: VFP registers"));
  for (const auto& tag : tags) EXPECT_EQ(tag.find("v7"), std::string::npos) << tag;
}

}  // namespace
}  // namespace quillon::test
