// SIGINT, SIGTERM and SIGHUP stop quillon-pi at any moment, at once even
// just before a pause or while standard output takes no more; a standard
// output that goes away ends the run after the release instead of killing it.
// Waits last a thousand times their length here (a pause 500 s, the power-up
// wait over half an hour), so a stop that waits one out fails its bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kLongWaits = "QUILLON_SIM_TIME_SCALE=1000";
bool released_in_order(const std::vector<std::string>& trace) {
  return trace.size() >= 2 && trace[trace.size() - 2] == "bcm2835_i2c_end" && trace.back() == "bcm2835_close";
}

void expect_clean_stop(const ChildResult& result, const std::vector<std::string>& trace) {
  expect_stopped_cleanly(result, kPiLinesBeforeStop);
  EXPECT_TRUE(released_in_order(trace)) << "last trace line: " << (trace.empty() ? "none" : trace.back());
}

// The signal arrives as the Nth library call begins, for every call from the
// library's start through the power-up wait and two passes with their pauses
// (the pause is the call right before the sleep): one table per signal. Up to
// the power-up wait the waits are long, so a stop that waited one out would
// fail its bound; later calls need the power-up wait over, so there they are
// short and the trace shows that no pause began after the signal.
class PiStopSignal : public ::testing::TestWithParam<StopSignal> {};

TEST_P(PiStopSignal, AtEveryCallOfStartSetUpAndTwoPassesStopsCleanly) {
  constexpr int kCalls = 31;  // 5 start, 2 ID, 6 set-up with the wait, 2 x (8 reads + pause)
  for (int call = 1; call <= kCalls; ++call) {
    SCOPED_TRACE(std::string(GetParam().name) + " as call " + std::to_string(call) + " begins");
    constexpr int kPowerUpWait = 9;
    PiSimRun run({"QUILLON_SIM_COUNTS=1000,200", call <= kPowerUpWait ? kLongWaits : "QUILLON_SIM_TIME_SCALE=0.01",
                  "QUILLON_SIM_SIGNAL_AT=" + std::to_string(call) + "," + std::to_string(GetParam().signo)});
    const ChildResult result = run.child().finish(kEndTimeout);
    const std::vector<std::string> trace = run.trace();
    expect_clean_stop(result, trace);
    // No pause begins after the call that saw the signal.
    for (std::size_t i = static_cast<std::size_t>(call); i < trace.size(); ++i) {
      EXPECT_EQ(trace[i].rfind("bcm2835_delay", 0), std::string::npos) << "call " << i + 1 << ": " << trace[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, PiStopSignal, ::testing::ValuesIn(kStopSignals),
                         [](const ::testing::TestParamInfo<StopSignal>& s) { return std::string(s.param.name); });

// Random signals at random moments of the start, the set-up and the power-up
// wait, from the first library call on (the stop signals are blocked before
// it); the longest time from the signal to the end is reported.
TEST(PiStopSignals, AtRandomMomentsEndTheRunAtOnce) {
  const unsigned seed = 2581;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  std::uniform_int_distribution<std::size_t> which(0, std::size(kStopSignals) - 1);
  double slowest_ms = 0;
  for (int run_index = 0; run_index < 24; ++run_index) {
    const int delay = delay_us(random);
    const StopSignal& stop = kStopSignals[which(random)];
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run_index) + ": " + stop.name + " " +
                 std::to_string(delay) + " us after the start");
    PiSimRun run({"QUILLON_SIM_COUNTS=1000,200", kLongWaits});
    ASSERT_TRUE(run.child().wait_until([&] { return !run.trace().empty(); }, kStartTimeout));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    const Clock::time_point sent = Clock::now();
    run.child().send(stop.signo);
    const ChildResult result = run.child().finish(kEndTimeout);
    slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    expect_clean_stop(result, run.trace());
  }
  std::printf("slowest stop: %.1f ms from the signal to the end\n", slowest_ms);
}

// quillon-pi-sim with standard output on a pipe that this test holds and
// reads only when it wants to.
class PipedRun {
 public:
  // `full_from_start`: the pipe is filled before the program starts, so not
  // even its first line gets out.
  explicit PipedRun(std::vector<std::string> settings, bool full_from_start = false) : trace_path_(dir_.file("trace")) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end_ = out[0];
    // Two pages, full after a few hundred lines (poll tells room only while a
    // whole page is free, so one page would seem full after the first line).
    ::fcntl(read_end_, F_SETPIPE_SZ, 8192);
    ::fcntl(read_end_, F_SETFL, O_NONBLOCK);
    if (full_from_start) {
      // Non-blocking only while filling: the program gets the blocking end.
      ::fcntl(out[1], F_SETFL, O_NONBLOCK);
      const std::string filler(8192, 'x');
      while (::write(out[1], filler.data(), filler.size()) > 0) {
      }
      ::fcntl(out[1], F_SETFL, 0);
    }
    // The bus lock in the run's own folder, as ChildProcess does.
    std::vector<std::string> env = {"QUILLON_SIM_COUNTS=1000,200", "QUILLON_SIM_TRACE=" + trace_path_,
                                    "QUILLON_LOCK_DIR=" + dir_.path()};
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = QUILLON_PI_SIM_BINARY;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The program must protect itself: SIGPIPE starts at its default action.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signo);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn " + program);
  }
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;
  ~PipedRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_reader();
  }

  pid_t pid() const { return pid_; }
  std::vector<std::string> trace() const { return read_lines(trace_path_); }
  int unread_bytes() const {
    int bytes = 0;
    ::ioctl(read_end_, FIONREAD, &bytes);
    return bytes;
  }
  // What is in the pipe now.
  std::string take() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(read_end_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  void close_reader() {
    if (read_end_ >= 0) ::close(read_end_);
    read_end_ = -1;
  }
  // Polls `done` every millisecond until it holds or the timeout passes.
  template <typename Done>
  bool wait_until(Done done, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }
  // The end of the process: {exited, status or signal}; killed at the deadline.
  std::pair<bool, int> finish(milliseconds timeout) {
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return {false, -1};
    reaped_ = true;
    return WIFEXITED(status) ? std::pair{true, WEXITSTATUS(status)} : std::pair{false, WTERMSIG(status)};
  }

 private:
  ScratchDir dir_;
  std::string trace_path_;
  int read_end_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Lines come fast and nobody reads: the pipe fills and the program waits for
// room. A stop then still ends it at once; the stop line cannot get out, so
// the run ends with status 3 after the release. The pipe holds whole lines.
TEST(PiStopSignals, WhileAFullPipeTakesNoMoreEndsTheRunAfterTheRelease) {
  for (const StopSignal& stop : kStopSignals) {
    SCOPED_TRACE(stop.name);
    PipedRun run({"QUILLON_SIM_TIME_SCALE=0.0001"});
    std::size_t trace_lines = 0;
    const auto stalled = [&] {
      std::this_thread::sleep_for(milliseconds(20));
      const std::size_t now = run.trace().size();
      const bool still = now == trace_lines && run.unread_bytes() > 4096;
      trace_lines = now;
      return still;
    };
    ASSERT_TRUE(run.wait_until(stalled, kStartTimeout)) << run.unread_bytes() << " bytes in the pipe";
    ::kill(run.pid(), stop.signo);
    const auto [exited, status] = run.finish(kEndTimeout);
    EXPECT_TRUE(exited) << "ended by signal " << status;
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(released_in_order(run.trace()));
    const std::string out = run.take();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "a line cut short";
    EXPECT_EQ(out.find("Handler:Program stop"), std::string::npos);
  }
}

// Standard output is full before the first line (a pipe nobody reads yet, a
// terminal stopped by XOFF): the success line waits for room with the stop
// signals let through, so a stop ends the run at once, the library closed.
// The controller was never started, so it is not released either.
TEST(PiStopSignals, BehindAPipeFullFromTheStartEndsTheRunAtOnce) {
  for (const StopSignal& stop : kStopSignals) {
    SCOPED_TRACE(stop.name);
    PipedRun run({"QUILLON_SIM_TIME_SCALE=0.01"}, true);
    ASSERT_TRUE(run.wait_until([&] { return !run.trace().empty(); }, kStartTimeout));
    // Still waiting for room: nothing after the library's start.
    std::this_thread::sleep_for(milliseconds(20));
    const std::vector<std::string> before = run.trace();
    ASSERT_EQ(before, std::vector<std::string>{"bcm2835_init -> 1"});
    ::kill(run.pid(), stop.signo);
    const auto [exited, status] = run.finish(kEndTimeout);
    EXPECT_TRUE(exited) << "ended by signal " << status;
    EXPECT_EQ(status, 3) << "the stop line cannot get out";
    EXPECT_EQ(run.trace(), (std::vector<std::string>{"bcm2835_init -> 1", "bcm2835_close"}));
  }
}

// The reader goes away (`| head -3`): SIGPIPE is ignored, the failed write
// ends the run promptly with status 3 after the release.
TEST(PiStopSignals, AReaderThatGoesAwayEndsTheRunWithStatus3AfterTheRelease) {
  PipedRun run({"QUILLON_SIM_TIME_SCALE=0.01"});
  std::string out;
  ASSERT_TRUE(run.wait_until(
      [&] {
        out += run.take();
        return split_pass_lines(out.substr(std::min(out.size(), kStart.size()))).size() >= 3;
      },
      kStartTimeout));
  EXPECT_EQ(out.rfind(kStart, 0), 0u) << out;
  run.close_reader();
  const auto [exited, status] = run.finish(kEndTimeout);
  EXPECT_TRUE(exited) << "ended by signal " << status;
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(released_in_order(run.trace()));
}

}  // namespace
}  // namespace quillon::test
