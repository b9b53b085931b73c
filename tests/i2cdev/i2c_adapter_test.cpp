// What the kernel and the Pi's adapter drivers refuse on a bus device, and
// the errno of a NACK, as the simulated i2c-dev interface answers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "i2c_sim_run.h"

namespace quillon::test {
namespace {

struct AdapterCase {
  const char* adapter;  // "" for none chosen
  const char* call;     // an action of i2cdev_calls
  const char* result;
};

void PrintTo(const AdapterCase& c, std::ostream* os) {
  *os << (*c.adapter != 0 ? c.adapter : "no adapter") << ", " << c.call << " -> " << c.result;
}

class I2cSimAdapter : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(I2cSimAdapter, AnswersTheCallAsTheKernelDoes) {
  const AdapterCase& c = GetParam();
  std::vector<std::string> settings = {"QUILLON_SIM_COUNTS=1000,200"};
  if (*c.adapter != 0) settings.push_back(std::string("QUILLON_SIM_ADAPTER=") + c.adapter);
  const ChildResult result = run_with_i2cdev_sim({QUILLON_I2CDEV_CALLS_BINARY, c.call}, settings);
  EXPECT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(c.result) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, I2cSimAdapter,
    ::testing::Values(
        // The file's access mode, whatever the adapter.
        AdapterCase{"", "write-on-read-only", "EBADF"}, AdapterCase{"bcm2835", "read-on-write-only", "EBADF"},
        AdapterCase{"", "read", "1"},
        // The Pi 1-4 driver: a read only as the last message; EREMOTEIO for a NACK.
        AdapterCase{"bcm2835", "write-then-read", "2"}, AdapterCase{"bcm2835", "read-then-write", "EOPNOTSUPP"},
        AdapterCase{"bcm2835", "absent-address", "EREMOTEIO"}, AdapterCase{"bcm2835", "zero-length", "1"},
        // The Pi 5's RP1 driver: any order, no zero-length message; EREMOTEIO.
        AdapterCase{"designware", "read-then-write", "2"}, AdapterCase{"designware", "zero-length", "EOPNOTSUPP"},
        AdapterCase{"designware", "absent-address", "EREMOTEIO"},
        // No adapter chosen: nothing refused, ENXIO for an address.
        AdapterCase{"", "read-then-write", "2"}, AdapterCase{"", "absent-address", "ENXIO"}));

// quillon-i2c itself runs on either Pi adapter unchanged, and a refused
// address reads as EREMOTEIO there.
class I2cSimOnPiAdapter : public ::testing::TestWithParam<const char*> {};

TEST_P(I2cSimOnPiAdapter, RunsAndANackIsEremoteio) {
  I2cSimRun run(
      {std::string("QUILLON_SIM_ADAPTER=") + GetParam(), "QUILLON_SIM_COUNTS=1000,200", "QUILLON_SIM_FAULT_AT=11"});
  ASSERT_TRUE(run.wait_for_pass_lines(3));
  const ChildResult result = run.stop();
  EXPECT_EQ(result.out.substr(0, kI2cStart.size()), kI2cStart);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> trace = run.trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "ioctl I2C_RDWR w39 D4 r39 -> EREMOTEIO"), trace.end());
}

INSTANTIATE_TEST_SUITE_P(Pi, I2cSimOnPiAdapter, ::testing::Values("bcm2835", "designware"));

}  // namespace
}  // namespace quillon::test
