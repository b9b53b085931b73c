// Runs a program as a child process with a hard wall-clock limit and keeps
// everything it wrote. A child still running at the limit is killed, so a hung
// simulator fails its test instead of stalling the suite.
#pragma once

#include <string>
#include <vector>

namespace quillon::e2e {

struct ProcessResult {
  bool started = false;    // exec succeeded
  bool timed_out = false;  // killed at the wall-clock limit
  bool signaled = false;   // ended by a signal (other than our kill)
  int exit_status = -1;    // valid when it exited normally
  int signal = 0;
  std::string out;  // stdout, raw bytes
  std::string err;  // stderr, raw bytes
  double wall_seconds = 0;

  // One line for failure messages: how it ended and the tail of stderr.
  std::string describe() const;
};

// argv[0] is the program path (no PATH search).
ProcessResult run_process(const std::vector<std::string>& argv, double timeout_seconds);

}  // namespace quillon::e2e
