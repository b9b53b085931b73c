// Settings saved from the console in the last flash page (quillon-sim
// --flash-state keeps the page between runs, as flash keeps it through a
// power cycle): back after a reset and in the next run, gone after
// `defaults`, and a damaged page means the build's settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "quillon_sim.h"

namespace quillon::e2e {
namespace {

const std::string kSaved =
    "gain 16x, cycles 148, interval 100 ms, thresholds 10,20, attenuation 1.000, decimals 0, format text";
const std::string kBuilt =
    "gain 16x, cycles 148, interval 500 ms, thresholds 2000,50000, attenuation 1.000, decimals 0, format text";

std::string state_file(const char* name) {
  std::string path = ::testing::TempDir() + "quillon_flash_" + name + ".bin";
  std::remove(path.c_str());
  return path;
}

std::vector<char> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs with the page in `state`, typing `typed` in the first pause.
SimRun run_with(const std::string& state, const std::string& typed, const char* seconds = "3.4") {
  std::vector<std::string> options{"--counts", "1000,200", "--time", seconds, "--flash-state", state, "--stats"};
  if (!typed.empty()) options.insert(options.end(), {"--type", "2.6:" + typed});
  return run_sim(options);
}

TEST(FirmwareSavedSettings, ComeBackAfterAResetAndInTheNextRun) {
  QUILLON_REQUIRE_FIRMWARE();
  const std::string state = state_file("saved");
  const SimRun saved = run_with(state, "interval 100\\rthresholds 10,20\\rsave\\r");
  ASSERT_EQ(saved.process.status, kExitNormal) << saved.process.describe();
  EXPECT_NE(saved.process.out.find("> saved: " + kSaved + "\n\t"), std::string::npos) << saved.process.out;
  EXPECT_EQ(read_all(state).size(), 1024U);

  const SimRun next = run_with(state, "status\\r");
  ASSERT_EQ(next.process.status, kExitNormal) << next.process.describe();
  EXPECT_EQ(next.process.out.substr(0, kStartLines.size()), kStartLines) << "nothing more at the start";
  EXPECT_NE(next.process.out.find("> status: " + kSaved + "\n\t"), std::string::npos) << next.process.out;
  // The saved thresholds reach the bus in the first pass.
  const SimRun traced = run_sim({"--counts", "1000,200", "--time", "2.6", "--flash-state", state, "--trace"});
  EXPECT_NE(traced.process.err.find("i2c W 0x39 [83 0A] ack"), std::string::npos);
  EXPECT_NE(traced.process.err.find("i2c W 0x39 [85 14] ack"), std::string::npos);

  const SimRun cleared = run_with(state, "defaults\\r");
  EXPECT_NE(cleared.process.out.find("> defaults: " + kBuilt + "\n\t"), std::string::npos) << cleared.process.out;
  const std::vector<char> page = read_all(state);
  EXPECT_EQ(std::count(page.begin(), page.end(), static_cast<char>(0xFF)), 1024) << "erased";
  const SimRun after = run_with(state, "status\\r");
  EXPECT_NE(after.process.out.find("> status: " + kBuilt + "\n\t"), std::string::npos) << after.process.out;
}

// Saved, then the reset button pressed in the same run (a FIFO of live
// commands, written once the reply is out): the page stays in flash and the
// start takes the settings from it. Paced in real time, so the reset comes
// between 2.6 s and about 6 s; `status` at 9 s comes after its set-up.
TEST(FirmwareSavedSettings, SurviveAResetInTheSameRun) {
  QUILLON_REQUIRE_FIRMWARE();
  test::ScratchDir dir;
  const std::string fifo = dir.file("control");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::ChildProcess sim({simulator(), "--strict", "--counts", "1000,200", "--time", "9.5", "--flash-state",
                          dir.file("page.bin"), "--control", fifo, "--type",
                          "2.6:interval 100\\rthresholds 10,20\\rsave\\r", "--type", "9:status\\r", firmware_elf()},
                         {});
  ASSERT_TRUE(sim.wait_for_stdout([](const std::string& out) { return out.find("> saved: ") != std::string::npos; },
                                  std::chrono::seconds(30)))
      << sim.out() << sim.err();
  std::ofstream(fifo) << "reset\n";
  const test::ChildResult r = sim.finish(std::chrono::seconds(30));
  ASSERT_EQ(r.status, kExitNormal) << r.describe();
  EXPECT_NE(r.err.find("by the reset button (NRST)"), std::string::npos) << r.err;
  const std::size_t restart = r.out.find(std::string(kStartLines), 1);
  ASSERT_NE(restart, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("> status: " + kSaved + "\n\t", restart), std::string::npos) << r.out;
}

TEST(FirmwareSavedSettings, ADamagedPageMeansTheBuildsSettings) {
  QUILLON_REQUIRE_FIRMWARE();
  const std::string state = state_file("damaged");
  const SimRun saved = run_with(state, "interval 100\\rsave\\r");
  ASSERT_EQ(saved.process.status, kExitNormal) << saved.process.describe();
  std::vector<char> page = read_all(state);
  ASSERT_EQ(page.size(), 1024U);
  page[8] = static_cast<char>(page[8] ^ 0x01);  // one bit of the pause: the CRC no longer matches
  std::ofstream(state, std::ios::binary).write(page.data(), static_cast<std::streamsize>(page.size()));
  const SimRun next = run_with(state, "status\\r");
  ASSERT_EQ(next.process.status, kExitNormal) << next.process.describe();
  EXPECT_NE(next.process.out.find("> status: " + kBuilt + "\n\t"), std::string::npos) << next.process.out;
}

}  // namespace
}  // namespace quillon::e2e
