// The Raspberry Pi deliverables as shipped: the static programs of the
// pi-arm64 and pi-armv6 presets (ARMv6 code for the ARM1176, hardened), and
// their Debian packages: contents, control fields, lintian, the systemd unit,
// and the packaged program itself under qemu-user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "deb_package.h"
#include "pi_sim_run.h"

namespace quillon::test {
namespace {

const CrossPreset kPresets[] = {{"pi-arm64", "arm64", QUILLON_QEMU_AARCH64, "cortex-a53"},
                                {"pi-armv6", "armhf", QUILLON_QEMU_ARM, "arm1176"}};

class PiPackage : public PackageTest {
 protected:
  PiPackage() : PackageTest(QUILLON_DPKG_DEB) {}
  std::string deb() const override {
    return std::string(QUILLON_SOURCE_DIR) + "/build/" + GetParam().preset + "/quillon-pi_" + QUILLON_VERSION + "_" +
           GetParam().deb_arch + ".deb";
  }
};

TEST_P(PiPackage, HoldsTheProgramTheUnitAndTheDocumentation) {
  const std::set<std::string> files = package_files(QUILLON_DPKG_DEB, deb());
  std::set<std::string> expected = {"./usr/bin/quillon-pi", "./usr/lib/systemd/system/quillon-pi.service",
                                    "./usr/lib/systemd/system/quillon-pi-mqtt.service",
                                    "./usr/share/doc/quillon-pi/README.md", "./usr/share/doc/quillon-pi/copyright",
                                    "./usr/share/doc/quillon-pi/changelog.gz", "./usr/share/man/man1/quillon-pi.1.gz",
                                    "./usr/lib/sysusers.d/quillon-pi.conf", "./etc/default/quillon-pi",
                                    // static, and on arm64 static-pie: lintian is told it is meant
                                    "./usr/share/lintian/overrides/quillon-pi"};
  // The README's links lead to the manual's pages beside it.
  expected.merge(packaged_manual_pages(QUILLON_SOURCE_DIR, "quillon-pi"));
  EXPECT_EQ(files, expected);
}

TEST_P(PiPackage, TheReadmesLinksLeadToPackagedPages) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  expect_doc_links_resolve(root + "/usr/share/doc/quillon-pi");
}

TEST_P(PiPackage, ControlFieldsNameTheProgramItsVersionAndArchitecture) {
  EXPECT_EQ(field("Package"), "quillon-pi\n");
  EXPECT_EQ(field("Version"), std::string(QUILLON_VERSION) + "\n");
  EXPECT_EQ(field("Architecture"), std::string(GetParam().deb_arch) + "\n");
  EXPECT_EQ(field("Section"), "electronics\n");
  EXPECT_NE(field("Maintainer"), "");
  EXPECT_EQ(field("Description").rfind("TSL2581 ambient light sensor reader for the Raspberry Pi\n", 0), 0u);
  // Static: nothing of the Pi's own libraries.
  EXPECT_EQ(field("Depends"), "\n");
}

TEST_P(PiPackage, LintianFindsNoError) { expect_no_lintian_error(QUILLON_LINTIAN, deb()); }

TEST_P(PiPackage, LintianWarnsOfNothing) { expect_no_lintian_warning(QUILLON_LINTIAN, deb()); }

TEST_P(PiPackage, MaintainerScriptsStopOnRemoveForgetOnPurgeAndNeverEnable) {
  expect_maintainer_scripts_manage(QUILLON_DPKG_DEB, deb(), {"quillon-pi.service", "quillon-pi-mqtt.service"},
                                   "quillon-pi.conf");
}

// The unit as packaged, verified by systemd with ExecStart pointed at the
// unpacked program (systemd checks that the command exists).
TEST_P(PiPackage, TheServiceUnitVerifiesAndStopsTheProgramWithASignalItHandles) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  const std::string unit = read_file(root + "/usr/lib/systemd/system/quillon-pi.service");
  // One drives BSC1 directly, the other needs the kernel's driver on it.
  expect_lines(unit,
               {"KillSignal=SIGTERM", "Restart=on-failure", "StandardOutput=journal", "Conflicts=quillon-i2c.service"});
  expect_unit_verifies(QUILLON_SYSTEMD_ANALYZE, unit, root, "quillon-pi", dir);
}

// The MQTT unit: the plain unit's stop and hardening, the network for the
// broker, the password as a credential, the options from /etc/default.
TEST_P(PiPackage, TheMqttServiceUnitReachesTheNetworkOnlyAndVerifies) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  const std::string unit = read_file(root + "/usr/lib/systemd/system/quillon-pi-mqtt.service");
  expect_lines(unit, {"KillSignal=SIGTERM", "Restart=on-failure", "StandardOutput=journal",
                      "EnvironmentFile=-/etc/default/quillon-pi",
                      "ExecStart=/usr/bin/quillon-pi $QUILLON_ARGS $QUILLON_MQTT_ARGS",
                      "LoadCredential=mqtt-password:/etc/quillon/mqtt-password",
                      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "Conflicts=quillon-pi.service",
                      "CapabilityBoundingSet=CAP_SYS_RAWIO CAP_SETUID CAP_SETGID", "ProtectSystem=strict"});
  EXPECT_FALSE(has_line(unit, "PrivateNetwork=yes"));
  expect_unit_verifies(QUILLON_SYSTEMD_ANALYZE, unit, root, "quillon-pi", dir, "quillon-pi-mqtt");
}

// The service ranges with the light unless told otherwise, and the packaged
// program takes that option.
TEST_P(PiPackage, TheServiceTakesItsOptionsFromAConffile) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  expect_service_options(QUILLON_DPKG_DEB, deb(), root, "quillon-pi");
  const ChildResult help = tool({GetParam().qemu, "-cpu", GetParam().cpu, root + "/usr/bin/quillon-pi", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--gain GAIN"), std::string::npos);
}

// The packaged (stripped) program on the CPU it is for: on this machine
// without the Pi's peripherals, the library's start fails.
TEST_P(PiPackage, ThePackagedProgramRunsOnItsCpu) {
  if (::access("/dev/mem", F_OK) == 0 || ::access("/dev/gpiomem", F_OK) == 0) {
    GTEST_SKIP() << "this machine has /dev/mem or /dev/gpiomem";
  }
  ASSERT_NO_FATAL_FAILURE(unpack());
  const ChildResult run = tool({GetParam().qemu, "-cpu", GetParam().cpu, root + "/usr/bin/quillon-pi"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kFailureLine);
}

INSTANTIATE_TEST_SUITE_P(Presets, PiPackage, ::testing::ValuesIn(kPresets), deb_arch_name);

// readelf's lines for one option, e.g. -A, -l or -d.
std::string readelf(const char* option, const std::string& file) {
  return tool({QUILLON_READELF, option, "-W", file}).out;
}

std::string program(const char* preset) { return std::string(QUILLON_SOURCE_DIR) + "/build/" + preset + "/quillon-pi"; }

// The ARM1176 of the Pi 1 and Zero runs ARMv6 code, no Thumb-2 (CBZ, IT).
TEST(PiPrograms, TheArmv6ProgramIsArmv6CodeWithoutThumb2AndStatic) {
  const std::string armv6 = program("pi-armv6");
  if (::access(armv6.c_str(), R_OK) != 0) GTEST_SKIP() << "not built: cmake --preset pi-armv6";
  const std::string attributes = readelf("-A", armv6);
  EXPECT_NE(attributes.find("Tag_CPU_arch: v6\n"), std::string::npos) << attributes;
  EXPECT_EQ(attributes.find("Thumb-2"), std::string::npos) << attributes;
  const std::string segments = readelf("-l", armv6);
  EXPECT_EQ(segments.find("INTERP"), std::string::npos) << "a dynamic loader is asked for";
  EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos);
}

TEST(PiPrograms, TheArm64ProgramIsStaticPieWithFullRelro) {
  const std::string arm64 = program("pi-arm64");
  if (::access(arm64.c_str(), R_OK) != 0) GTEST_SKIP() << "not built: cmake --preset pi-arm64";
  const std::string segments = readelf("-l", arm64);
  EXPECT_EQ(segments.find("INTERP"), std::string::npos) << "a dynamic loader is asked for";
  EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos);
  const std::string dynamic = readelf("-d", arm64);
  EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("PIE"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
}

// The host build links the C library dynamically, so its imports show the
// hardening: the stack protector's and _FORTIFY_SOURCE's checked calls.
TEST(PiPrograms, TheHostProgramIsBuiltWithDebiansHardeningFlags) {
  const std::string dynamic = readelf("-d", QUILLON_PI_BINARY);
  EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("PIE"), std::string::npos) << dynamic;
  EXPECT_NE(readelf("-l", QUILLON_PI_BINARY).find("GNU_RELRO"), std::string::npos);
  const std::string imports = readelf("--dyn-syms", QUILLON_PI_BINARY);
  EXPECT_NE(imports.find("__vsnprintf_chk"), std::string::npos) << "no _FORTIFY_SOURCE";
  EXPECT_NE(imports.find("__stack_chk_fail"), std::string::npos) << "no stack protector";
}

}  // namespace
}  // namespace quillon::test
