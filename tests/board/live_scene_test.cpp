// --control: the scene changes while the firmware runs, and its console follows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "board_test_support.h"
#include "child_process.h"

namespace quillon::sim::test {
namespace {

using std::chrono::seconds;

// Opens the FIFO's writing end once the simulator reads it (never blocks).
int open_writer(const std::string& fifo) {
  const auto until = std::chrono::steady_clock::now() + seconds(10);
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > until) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(LiveScene, CommandsChangeTheSceneAndTheConsoleFollows) {
  if (::quillon::test::read_file(QUILLON_FIRMWARE_ELF).empty()) GTEST_SKIP() << "firmware image not built";
  ::quillon::test::ScratchDir scratch;
  const std::string fifo = scratch.file("control");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Real time: the commands land between passes, as a person's would. The run
  // lasts until the stop, so however long a busy machine takes over the steps
  // the firmware is still there to take them.
  ::quillon::test::ChildProcess sim({QUILLON_SIM, "--control", fifo, "--lux", "100", QUILLON_FIRMWARE_ELF}, {});
  const int fd = open_writer(fifo);
  ASSERT_GE(fd, 0) << fifo;
  std::size_t from = 0;  // console seen so far: each step looks only after it
  auto step = [&](const std::string& command, const std::string& expect) {
    if (!command.empty()) {
      const std::string line = command + "\n";
      ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    const bool seen = sim.wait_for_stdout(
        [&](const std::string& out) {
          const auto at = out.find(expect, from);
          if (at == std::string::npos) return false;
          from = at + expect.size();
          return true;
        },
        seconds(10));
    EXPECT_TRUE(seen) << "after '" << command << "' the console should show '" << expect << "'\n"
                      << sim.out().substr(from);
  };
  step("", "lux = 100\n");
  step("lux 250", "lux = 250\n");
  step("int low", "interrupt = 0\n");
  step("unplug", "sensor not responding\n");
  // Plugged in again, the firmware sets the sensor up anew and reads the scene.
  step("plug", "lux = 250\n");
  step("counts 1000,200", "lux = 5\n");
  ASSERT_EQ(::write(fd, "frobnicate\n", 11), 11);
  EXPECT_TRUE(sim.wait_until([&] { return sim.err().find("cannot do 'frobnicate'") != std::string::npos; }, seconds(5)))
      << sim.err();
  ::close(fd);
  sim.send(SIGINT);
  const auto r = sim.finish(seconds(10));
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_NE(r.err.find(": lux 250\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quillon::sim::test
