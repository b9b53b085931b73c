// A program under test in a child process: its own stdout and stderr pipes,
// chosen environment variables, signals, and bounded waits throughout, so a
// hung child fails its test (it is killed) instead of hanging the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillon::test {

using std::chrono::milliseconds;

struct ChildResult {
  bool exited = false;  // ended by exit; `status` holds the status
  int status = -1;
  int signal = 0;           // ended by this signal (0: it exited)
  bool timed_out = false;   // still running at the deadline and killed
  double wall_seconds = 0;  // from the start to the end (or to the kill)
  std::string out;
  std::string err;

  // One line for failure messages: how it ended and the tail of stderr.
  std::string describe() const;
};

class ScratchDir;

class ChildProcess {
 public:
  // Starts argv[0] with the parent's environment, without any QUILLON_SIM_*
  // variable, plus `env` ("NAME=value"). Unless `env` names one, the
  // programs' bus lock goes into a folder of the child's own
  // (QUILLON_LOCK_DIR), so children running side by side do not exclude
  // each other. SIGINT and SIGTERM start at their
  // default action and no signal is blocked, whatever the test runner had.
  // A program that cannot be executed (missing, not executable) throws
  // std::runtime_error naming it and the reason: a child here has started.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child still running

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Collects output until `done()` holds (true) or the timeout passes or the
  // child ends first (false).
  bool wait_until(const std::function<bool()>& done, milliseconds timeout);
  bool wait_for_stdout(const std::function<bool(const std::string&)>& done, milliseconds timeout);

  void send(int signo);
  // Waits for the end, collecting all output; kills the child at the deadline.
  ChildResult finish(milliseconds timeout);

 private:
  void pump(milliseconds max_wait);
  bool reap(bool block);

  std::unique_ptr<ScratchDir> lock_dir_;
  std::chrono::steady_clock::time_point started_at_;
  std::chrono::steady_clock::time_point ended_at_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  std::string out_;
  std::string err_;
};

// Starts the program and waits for it to end by itself.
ChildResult run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env, milliseconds timeout);

// Whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// The text's lines, without their newlines.
std::vector<std::string> split_lines(const std::string& text);
// The file's lines, without their newlines.
std::vector<std::string> read_lines(const std::string& path);

// A fresh folder under TMPDIR (or /tmp), removed with its files on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quillon::test
