// --control: the scene changes while the firmware runs, and its console follows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_test_support.h"
#include "child_process.h"
#include "cli/scene_commands.h"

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

// Each command with its arguments; anything else is refused whole.
TEST(LiveScene, ParsesEachCommandAndRefusesAnyOtherLine) {
  using Kind = SceneCommand::Kind;
  using What = SceneChange::What;
  struct Case {
    const char* line;
    Kind kind;
    What what = What::kLux;
  };
  const std::vector<Case> cases = {
      {"lux 800", Kind::kChange, What::kLux},
      {"counts 1000,200", Kind::kChange, What::kCounts},
      {"unplug", Kind::kChange, What::kUnplug},
      {"plug  # back", Kind::kChange, What::kPlug},
      {"reset", Kind::kChange, What::kReset},
      {"int off", Kind::kChange, What::kInt},
      {"", Kind::kBlank},
      {"  # only a note", Kind::kBlank},
      {"lux -1", Kind::kUnknown},
      {"lux 800 900", Kind::kUnknown},
      {"lux 1e8", Kind::kUnknown},
      {"counts 1,2,3", Kind::kUnknown},
      {"counts 1.5,2", Kind::kUnknown},
      {"counts 65536,0", Kind::kUnknown},
      {"unplug now", Kind::kUnknown},
      {"int maybe", Kind::kUnknown},
      {"LUX 800", Kind::kUnknown},
  };
  for (const Case& c : cases) {
    const SceneCommand got = parse_scene_command(c.line);
    EXPECT_EQ(got.kind, c.kind) << "'" << c.line << "'";
    if (c.kind == Kind::kChange) {
      EXPECT_EQ(got.change.what, c.what) << "'" << c.line << "'";
    }
  }
  const SceneCommand counts = parse_scene_command("counts 1000,200");
  EXPECT_EQ(counts.change.ch0, 1000);
  EXPECT_EQ(counts.change.ch1, 200);
  EXPECT_EQ(parse_scene_command("lux 2.5").change.lux, 2.5);
  EXPECT_EQ(parse_scene_command("int low").change.int_force, IntForce::kLow);
  EXPECT_EQ(parse_scene_command("int high").change.int_force, IntForce::kHigh);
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

// Hostile lines in a control file: a terminal escape sequence, a NUL byte,
// a line far too long. None is applied, each is reported with its bytes
// escaped (nothing raw reaches the terminal), and the commands around them
// still work.
TEST(LiveScene, HostileLinesAreRefusedAndShownEscaped) {
  if (::quillon::test::read_file(QUILLON_FIRMWARE_ELF).empty()) GTEST_SKIP() << "firmware image not built";
  ::quillon::test::ScratchDir scratch;
  const std::string control = scratch.file("control");
  {
    std::ofstream f(control, std::ios::binary);
    f << "lux 250\n"
      << "\x1b]0;owned\x07lux 9\n"
      << std::string("lux 3\0 00\n", 10) << std::string(100000, '7') << "\n"
      << "lux 150\n";
  }
  const auto r = ::quillon::test::run_to_end(
      {QUILLON_SIM, "--fast", "--control", control, "--time", "4", QUILLON_FIRMWARE_ELF}, {}, seconds(30));
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_NE(r.out.find("lux = 150\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("lux = 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw escape byte on stderr";
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << "a raw BEL byte on stderr";
  EXPECT_NE(r.err.find("cannot do '\\x1B]0;owned\\x07lux 9'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a line with a NUL byte, ignored: 'lux 3\\x00 00'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a line longer than 256 bytes, ignored"), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 4000U) << "the long line is not echoed";
}

// Devices that never end or pause, and a folder, are refused at the start,
// each with its reason: no unbounded read, no empty scene taken for a real one.
TEST(LiveScene, SourcesThatAreNoFileFifoOrTerminalAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--control", "/dev/zero"}, kExitSimError, "--control: /dev/zero: not a regular file, FIFO or terminal"},
      {{"--scene", "/dev/zero"}, kExitUsage, "--scene: '/dev/zero' is not a regular file, FIFO or terminal"},
      {{"--scene", "/"}, kExitUsage, "--scene: '/' is not a regular file, FIFO or terminal"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {QUILLON_SIM, "--fast", "--time", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(QUILLON_FIRMWARE_ELF);
    const auto r = ::quillon::test::run_to_end(args, {}, seconds(30));
    EXPECT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.describe();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A writer that sends commands as fast as it can: simulated time goes on
// (passes keep coming) and SIGTERM still ends the run at once.
TEST(LiveScene, AFloodOfCommandsNeitherFreezesTheBoardNorItsStop) {
  if (::quillon::test::read_file(QUILLON_FIRMWARE_ELF).empty()) GTEST_SKIP() << "firmware image not built";
  ::quillon::test::ScratchDir scratch;
  const std::string fifo = scratch.file("control");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::quillon::test::ChildProcess sim(
      {QUILLON_SIM, "--control", fifo, "--lux", "100", "--time", "60", QUILLON_FIRMWARE_ELF}, {});
  const int fd = open_writer(fifo);
  ASSERT_GE(fd, 0) << fifo;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The simulator's end closes the FIFO: EPIPE, not SIGPIPE, in this thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += "lux 100\n";
    while (!done) {
      if (::write(fd, burst.data(), burst.size()) < 0 && errno != EAGAIN) break;
    }
  });
  const auto lux_lines = [](const std::string& out) {
    std::size_t n = 0;
    for (std::size_t at = out.find("lux = 100\n"); at != std::string::npos; at = out.find("lux = 100\n", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(sim.wait_for_stdout([&](const std::string& out) { return lux_lines(out) >= 2; }, seconds(20)))
      << "simulated time stood still: " << sim.out();
  sim.send(SIGTERM);
  const auto r = sim.finish(seconds(10));
  done = true;
  writer.join();
  ::close(fd);
  EXPECT_FALSE(r.timed_out) << "SIGTERM was not taken";
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
}

// A writer that closes the FIFO in the middle of a line: its fragment is no
// command, and the next writer's line is not joined to it.
TEST(LiveScene, AFragmentLeftByAWriterIsNotJoinedToTheNextWritersLine) {
  if (::quillon::test::read_file(QUILLON_FIRMWARE_ELF).empty()) GTEST_SKIP() << "firmware image not built";
  ::quillon::test::ScratchDir scratch;
  const std::string fifo = scratch.file("control");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::quillon::test::ChildProcess sim(
      {QUILLON_SIM, "--control", fifo, "--lux", "100", "--time", "60", QUILLON_FIRMWARE_ELF}, {});
  int fd = open_writer(fifo);
  ASSERT_GE(fd, 0) << fifo;
  ASSERT_EQ(::write(fd, "lux 2", 5), 5);
  ::close(fd);
  EXPECT_TRUE(sim.wait_until([&] { return sim.err().find("left unfinished, ignored: 'lux 2'") != std::string::npos; },
                             seconds(10)))
      << sim.err();
  fd = open_writer(fifo);
  ASSERT_GE(fd, 0) << fifo;
  ASSERT_EQ(::write(fd, "50\nlux 7\n", 9), 9);
  EXPECT_TRUE(sim.wait_until([&] { return sim.err().find(": lux 7\n") != std::string::npos; }, seconds(10)))
      << sim.err();
  ::close(fd);
  sim.send(SIGINT);
  const auto r = sim.finish(seconds(10));
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_NE(r.err.find("cannot do '50'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("lux 250"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quillon::sim::test
