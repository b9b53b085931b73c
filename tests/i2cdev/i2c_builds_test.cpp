// quillon-i2c as built and shipped: the host program and the static programs
// of the pi-arm64 and pi-armv6 presets on this machine, which has no I2C bus
// device (the open fails: the message, status 1; the cross builds under
// qemu-user on their CPUs), their code, and their Debian packages: contents,
// control fields, lintian, the systemd unit, the packaged program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "deb_package.h"
#include "i2c_sim_run.h"

namespace quillon::test {
namespace {

const std::string kNoDevice =
    std::string("quillon-i2c: cannot open ") + kI2cBus + ": No such file or directory; enable I2C with raspi-config\n";

const CrossPreset kBuilds[] = {{"pi-arm64", "arm64", QUILLON_QEMU_AARCH64, "cortex-a53"},
                               {"pi-armv6", "armhf", QUILLON_QEMU_ARM, "arm1176"}};

std::string build_dir(const CrossPreset& build) { return std::string(QUILLON_SOURCE_DIR) + "/build/" + build.preset; }
std::string program(const CrossPreset& build) { return build_dir(build) + "/quillon-i2c"; }

void expect_no_device(const ChildResult& result) {
  EXPECT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kNoDevice);
}

bool bus_device_exists() { return ::access(kI2cBus, F_OK) == 0; }

TEST(I2cPrograms, TheHostProgramWithoutTheBusDeviceSaysToEnableI2c) {
  if (bus_device_exists()) GTEST_SKIP() << "this machine has " << kI2cBus;
  expect_no_device(run_to_end({QUILLON_I2C_BINARY}, {}, kEndTimeout));
}

// Nothing of the bcm2835 library: no /dev/mem, no root needed.
TEST(I2cPrograms, NeverNamesDevMem) {
  for (const std::string& file : {std::string(QUILLON_I2C_BINARY), program(kBuilds[0]), program(kBuilds[1])}) {
    if (::access(file.c_str(), R_OK) != 0) continue;
    EXPECT_EQ(read_file(file).find("/dev/mem"), std::string::npos) << file;
  }
}

class I2cCrossBuild : public ::testing::TestWithParam<CrossPreset> {
 protected:
  void SetUp() override {
    if (::access(program(GetParam()).c_str(), X_OK) != 0) {
      GTEST_SKIP() << program(GetParam()) << " not built (cmake --preset " << GetParam().preset << ")";
    }
  }
};

// Static programs take no preloaded library, so only their failure path runs here.
TEST_P(I2cCrossBuild, WithoutTheBusDeviceSaysToEnableI2cUnderQemu) {
  if (bus_device_exists()) GTEST_SKIP() << "this machine has " << kI2cBus;
  expect_no_device(tool({GetParam().qemu, "-cpu", GetParam().cpu, program(GetParam())}));
}

TEST_P(I2cCrossBuild, IsStaticWithFullRelro) {
  const std::string segments = tool({QUILLON_READELF, "-l", "-W", program(GetParam())}).out;
  EXPECT_EQ(segments.find("INTERP"), std::string::npos) << "a dynamic loader is asked for";
  EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos);
  if (std::string(GetParam().preset) == "pi-armv6") {
    const std::string attributes = tool({QUILLON_READELF, "-A", "-W", program(GetParam())}).out;
    EXPECT_NE(attributes.find("Tag_CPU_arch: v6\n"), std::string::npos) << attributes;
    EXPECT_EQ(attributes.find("Thumb-2"), std::string::npos) << attributes;
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, I2cCrossBuild, ::testing::ValuesIn(kBuilds), deb_arch_name);

class I2cPackage : public PackageTest {
 protected:
  I2cPackage() : PackageTest(QUILLON_DPKG_DEB) {}
  std::string deb() const override {
    return build_dir(GetParam()) + "/quillon-i2c_" + QUILLON_VERSION + "_" + GetParam().deb_arch + ".deb";
  }
};

TEST_P(I2cPackage, HoldsTheProgramTheUnitAndTheDocumentation) {
  const std::set<std::string> files = package_files(QUILLON_DPKG_DEB, deb());
  std::set<std::string> expected = {"./usr/bin/quillon-i2c", "./usr/lib/systemd/system/quillon-i2c.service",
                                    "./usr/lib/systemd/system/quillon-i2c-mqtt.service",
                                    "./usr/share/doc/quillon-i2c/README.md", "./usr/share/doc/quillon-i2c/copyright",
                                    "./usr/share/doc/quillon-i2c/changelog.gz", "./usr/share/man/man1/quillon-i2c.1.gz",
                                    "./etc/default/quillon-i2c",
                                    // static, and on arm64 static-pie: lintian is told it is meant
                                    "./usr/share/lintian/overrides/quillon-i2c"};
  // The README's links lead to the manual's pages beside it.
  expected.merge(packaged_manual_pages(QUILLON_SOURCE_DIR, "quillon-i2c"));
  EXPECT_EQ(files, expected);
}

TEST_P(I2cPackage, TheReadmesLinksLeadToPackagedPages) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  expect_doc_links_resolve(root + "/usr/share/doc/quillon-i2c");
}

TEST_P(I2cPackage, ControlFieldsNameTheProgramItsVersionAndArchitecture) {
  EXPECT_EQ(field("Package"), "quillon-i2c\n");
  EXPECT_EQ(field("Version"), std::string(QUILLON_VERSION) + "\n");
  EXPECT_EQ(field("Architecture"), std::string(GetParam().deb_arch) + "\n");
  EXPECT_EQ(field("Section"), "electronics\n");
  EXPECT_EQ(field("Description").rfind("TSL2581 ambient light sensor reader on Linux's i2c-dev interface\n", 0), 0u);
  EXPECT_EQ(field("Depends"), "\n");
}

TEST_P(I2cPackage, LintianFindsNoError) { expect_no_lintian_error(QUILLON_LINTIAN, deb()); }

TEST_P(I2cPackage, LintianWarnsOfNothing) { expect_no_lintian_warning(QUILLON_LINTIAN, deb()); }

TEST_P(I2cPackage, MaintainerScriptsStopOnRemoveForgetOnPurgeAndNeverEnable) {
  expect_maintainer_scripts_manage(QUILLON_DPKG_DEB, deb(), {"quillon-i2c.service", "quillon-i2c-mqtt.service"});
}

// The unit runs the program as a user of its own in the i2c group, with the
// bus device and nothing else; systemd verifies it with ExecStart pointed at
// the unpacked program.
TEST_P(I2cPackage, TheServiceRunsUnprivilegedInTheI2cGroupAndVerifies) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  const std::string unit = read_file(root + "/usr/lib/systemd/system/quillon-i2c.service");
  expect_lines(unit, {"DynamicUser=yes", "SupplementaryGroups=i2c", "CapabilityBoundingSet=", "DevicePolicy=closed",
                      "DeviceAllow=" + std::string(kI2cBus) + " rw", "KillSignal=SIGTERM", "Restart=on-failure",
                      "StandardOutput=journal"});
  EXPECT_EQ(unit.find("User=root"), std::string::npos);
  // One drives BSC1 directly, the other needs the kernel's driver on it.
  EXPECT_TRUE(has_line(unit, "Conflicts=quillon-pi.service"));
  expect_unit_verifies(QUILLON_SYSTEMD_ANALYZE, unit, root, "quillon-i2c", dir);
}

// The MQTT unit: the plain unit's user, group and device, the network for
// the broker, the password as a credential, the options from /etc/default.
TEST_P(I2cPackage, TheMqttServiceReachesTheNetworkOnlyAndVerifies) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  const std::string unit = read_file(root + "/usr/lib/systemd/system/quillon-i2c-mqtt.service");
  expect_lines(unit, {"DynamicUser=yes", "SupplementaryGroups=i2c", "CapabilityBoundingSet=", "DevicePolicy=closed",
                      "DeviceAllow=" + std::string(kI2cBus) + " rw", "EnvironmentFile=-/etc/default/quillon-i2c",
                      "ExecStart=/usr/bin/quillon-i2c $QUILLON_ARGS $QUILLON_MQTT_ARGS",
                      "LoadCredential=mqtt-password:/etc/quillon/mqtt-password",
                      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "Conflicts=quillon-i2c.service",
                      "ProtectSystem=strict", "NoNewPrivileges=yes"});
  EXPECT_FALSE(has_line(unit, "PrivateNetwork=yes"));
  expect_unit_verifies(QUILLON_SYSTEMD_ANALYZE, unit, root, "quillon-i2c", dir, "quillon-i2c-mqtt");
}

// The service ranges with the light unless told otherwise, and the packaged
// program takes that option.
TEST_P(I2cPackage, TheServiceTakesItsOptionsFromAConffile) {
  ASSERT_NO_FATAL_FAILURE(unpack());
  expect_service_options(QUILLON_DPKG_DEB, deb(), root, "quillon-i2c");
  const ChildResult help = tool({GetParam().qemu, "-cpu", GetParam().cpu, root + "/usr/bin/quillon-i2c", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--gain GAIN"), std::string::npos);
}

TEST_P(I2cPackage, ThePackagedProgramRunsOnItsCpu) {
  if (bus_device_exists()) GTEST_SKIP() << "this machine has " << kI2cBus;
  ASSERT_NO_FATAL_FAILURE(unpack());
  expect_no_device(tool({GetParam().qemu, "-cpu", GetParam().cpu, root + "/usr/bin/quillon-i2c"}));
}

INSTANTIATE_TEST_SUITE_P(Presets, I2cPackage, ::testing::ValuesIn(kBuilds), deb_arch_name);

}  // namespace
}  // namespace quillon::test
