// The wiringPi driver object: what it exports and imports, and that linked
// with a C device layer it sends the same bytes as the Raspberry Pi build.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TSL2581.h"
#include "child_process.h"
#include "fake_wiringpi_layer.h"
#include "wiringpi_object_support.h"

namespace quillon::test {
namespace {

TEST(WiringPiObject, ExportsTheDriverAndImportsOnlyTheDeviceLayer) {
  const SymbolTable symbols = external_symbols(QUILLON_NM, QUILLON_WIRINGPI_DRIVER_OBJECT);
  EXPECT_EQ(symbols.defined, kDriverExports);
  // Nothing from a C++ run-time (__cxa_*, __gxx_personality_v0, operator new) or libgcc.
  EXPECT_EQ(symbols.undefined, kDeviceLayerImports);
}

// The Raspberry Pi build's calls on its device layer, read back from the
// simulated library's trace: a 2-byte write is a register write, a 1-byte
// write and the read after it a register read, a delay a wait.
std::vector<std::string> pi_register_calls(const std::vector<std::string>& trace) {
  std::vector<std::string> calls;
  for (const auto& line : trace) {
    std::istringstream fields(line);
    std::string call, a, b;
    fields >> call >> a >> b;
    if (call == "bcm2835_i2c_write") {
      calls.push_back(b == "->" ? "read " + a : "write " + a.append(" ").append(b));
    } else if (call == "bcm2835_delay") {
      calls.push_back("wait " + a);
    }
  }
  return calls;
}

TEST(WiringPiObject, LinkedWithACDeviceLayerSendsThePiBuildsBytes) {
  fake_layer_reset();
  fake_layer_set_register(0x12, 0x9B);
  fake_layer_set_register(0x14, 0xE8);  // channel 0: 1000
  fake_layer_set_register(0x15, 0x03);
  fake_layer_set_register(0x16, 0xC8);  // channel 1: 200
  fake_layer_set_register(0x17, 0x00);

  EXPECT_EQ(Read_ID(), 0x9B);
  Init_TSL2581();
  EXPECT_EQ(calculateLux(2, 148), 5u);
  EXPECT_EQ(Channel_0, 1000);
  EXPECT_EQ(Channel_1, 200);
  const std::vector<std::string> wiringpi_calls = split_lines(fake_layer_transcript());
  EXPECT_EQ(wiringpi_calls, kIdInitOnePass);

  ScratchDir dir;
  const std::string trace = dir.file("trace");
  ChildProcess pi({QUILLON_PI_SIM_BINARY}, {"QUILLON_SIM_TIME_SCALE=0.01", "QUILLON_SIM_TRACE=" + trace});
  ASSERT_TRUE(pi.wait_until([&] { return pi_register_calls(read_lines(trace)).size() > kIdInitOnePass.size(); },
                            milliseconds(5000)));
  pi.send(SIGINT);
  pi.finish(milliseconds(5000));
  std::vector<std::string> pi_calls = pi_register_calls(read_lines(trace));
  // The program's own wait for the first integration after the set-up is not
  // the driver's: it moves no byte.
  std::erase(pi_calls, "wait 450");
  pi_calls.resize(kIdInitOnePass.size());
  EXPECT_EQ(pi_calls, wiringpi_calls);
}

}  // namespace
}  // namespace quillon::test
