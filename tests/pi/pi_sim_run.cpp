/*
 * Runs a program on a simulated bus as a child process and judges its console output and bus
 * trace. The constructor settles the environment and the command line; the wait then cuts the
 * output collected so far into lines, again and again, until there are enough. Lines keep their
 * line ends, so the checks compare them with the console constants as they are. Scenes are
 * recorded before the stop, which would add lines and bus calls of its own.
 */
#include "pi_sim_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <utility>

namespace quillon::test {

std::vector<std::string> with_time_scale(std::vector<std::string> settings) {
  bool scaled = false;
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  for (const auto& s : settings) scaled = scaled || s.rfind("QUILLON_SIM_TIME_SCALE=", 0) == 0;
  if (!scaled) settings.emplace_back("QUILLON_SIM_TIME_SCALE=0.01");
  return settings;
}

// The trace path is made inside dir_, which therefore has to stay declared before trace_path_.
ProgramSimRun::ProgramSimRun(const std::string& program, std::vector<std::string> settings,
                             const std::vector<std::string>& arguments, const std::string& redirections)
    : trace_path_(dir_.file("trace")) {
  settings = with_time_scale(std::move(settings));
  settings.push_back("QUILLON_SIM_TRACE=" + trace_path_);
  if (redirections.empty()) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child_ = std::make_unique<ChildProcess>(argv, settings);
    return;
  }
  // The shell itself runs without the preloaded simulator: it hands it on.
  static const std::string kPreload = "LD_PRELOAD=";
  for (std::string& s : settings) {
    if (s.rfind(kPreload, 0) == 0) s = "QUILLON_TEST_PRELOAD=" + s.substr(kPreload.size());
  }
  // The words after the script become $0 and $@, so the program and its arguments need no quoting,
  // while the redirections are pasted in for the shell to interpret. With exec the program takes
  // over the shell's process, so a signal sent to the child reaches the program itself.
  const std::string script = "LD_PRELOAD=\"$QUILLON_TEST_PRELOAD\" exec \"$0\" \"$@\" " + redirections;
  std::vector<std::string> argv{"/bin/sh", "-c", script, program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  child_ = std::make_unique<ChildProcess>(argv, settings);
}

PiSimRun::PiSimRun(std::vector<std::string> settings, const std::vector<std::string>& arguments,
                   const std::string& redirections)
    : ProgramSimRun(QUILLON_PI_SIM_BINARY, std::move(settings), arguments, redirections) {}

std::size_t count_lines_starting(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t n = 0;
  for (const std::string& l : lines) n += l.rfind(start, 0) == 0 ? 1U : 0U;
  return n;
}

SceneRecord record_scene(ProgramSimRun& run, std::size_t passes) {
  EXPECT_TRUE(run.wait_for_pass_lines(passes));
  SceneRecord seen{run.pass_lines(), run.trace()};
  run.stop();
  // More passes may have arrived than were asked for. The minimum keeps resize from padding with
  // empty lines when the wait timed out.
  seen.lines.resize(std::min(seen.lines.size(), passes));
  return seen;
}

void expect_same_scene(const SceneRecord& a, const SceneRecord& b) {
  EXPECT_EQ(a.lines, b.lines);
  const std::size_t common = std::min(a.trace.size(), b.trace.size());
  for (std::size_t i = 0; i < common; ++i) ASSERT_EQ(a.trace[i], b.trace[i]) << "trace line " << i;
}

// An unfinished last line is left out: "lux = 100 \r\nlux = 2" gives one line. After a complete
// last line, begin equals the text's size, which compare and find both accept.
std::vector<std::string> split_pass_lines(const std::string& text) {
  const std::string setup = kSetupLine;
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (;;) {
    // The set-up line ends in a bare LF; every other line in CR LF.
    if (text.compare(begin, setup.size(), setup) == 0) {
      lines.push_back(setup);
      begin += setup.size();
      continue;
    }
    const std::size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) return lines;
    lines.push_back(text.substr(begin, end + 2 - begin));
    begin = end + 2;
  }
}

// Empty until the first set-up line has appeared. That one is cut off, but later ones stay in the
// list and so count towards wait_for_pass_lines. After a stop the list would also hold "\r\n" and
// "Handler:Program stop\r\n".
std::vector<std::string> ProgramSimRun::pass_lines() const {
  const std::string& out = child_->out();
  const std::size_t setup = out.find(kSetupLine);
  if (setup == std::string::npos) return {};
  return split_pass_lines(out.substr(setup + std::string(kSetupLine).size()));
}

bool ProgramSimRun::wait_for_pass_lines(std::size_t count) {
  return child_->wait_until([&] { return pass_lines().size() >= count; }, kStartTimeout);
}

ChildResult ProgramSimRun::stop() {
  child_->send(SIGINT);
  return child_->finish(kEndTimeout);
}

void expect_stopped_cleanly(const ChildResult& result, const std::regex& lines_before_stop) {
  EXPECT_FALSE(result.timed_out) << "the stop waited out a pause";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string stop = kStopLine;
  // Has to be an ASSERT: with shorter output the subtractions below would wrap around and substr
  // would throw.
  ASSERT_GE(result.out.size(), stop.size()) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - stop.size()), stop);
  EXPECT_TRUE(std::regex_match(result.out.substr(0, result.out.size() - stop.size()), lines_before_stop)) << result.out;
}

void expect_recovered_after_unplug(const std::vector<std::string>& lines, const std::string& lux_line) {
  std::size_t not_responding = 0;
  std::size_t last_fault = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == kNotRespondingLine) {
      ++not_responding;
      last_fault = i;
    } else if (lines[i] != kSetupLine) {
      EXPECT_EQ(lines[i], lux_line) << "line " << i;
    }
  }
  EXPECT_GE(not_responding, 1U);
  EXPECT_LE(not_responding, 3U);
  // At least four lines must follow the last fault: with the fault at index 3, eight lines are
  // enough and seven are not.
  EXPECT_LT(last_fault + 4, lines.size());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), lux_line);
}

void expect_set_up_again_after_idle_unplug(const std::vector<std::string>& lines, const std::string& lux_line) {
  std::vector<std::size_t> passes;  // indices of the pass lines
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != kSetupLine) passes.push_back(i);
  }
  // Six passes keep the first two, searched for the report, apart from the last three, which must
  // show the light; the indexing below relies on it too.
  ASSERT_GE(passes.size(), 6U);
  // The size of the list stands for "not found" and also ends the search at the first report.
  std::size_t reported = lines.size();
  for (std::size_t p = 0; p < 2 && reported == lines.size(); ++p) {
    if (lines[passes[p]] == kNotRespondingLine) reported = passes[p];
  }
  ASSERT_LT(reported, lines.size()) << "neither of the first two passes reported the sensor: " << lines[passes[0]]
                                    << lines[passes[1]];
  // With nine passes these are 6, 7 and 8. The passes between the report and these are not
  // checked, as a dark scene may still show another lux value there.
  for (std::size_t p = passes.size() - 3; p < passes.size(); ++p) {
    EXPECT_EQ(lines[passes[p]], lux_line) << "pass " << p;
  }
}

}  // namespace quillon::test
