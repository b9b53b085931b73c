/*
 * Runs a program as a child process, captures its output and lets tests wait for it under a
 * wall-clock limit. The constructor prepares environment and pipes and spawns the child; the
 * waiting methods then alternate reap(), which collects the exit status once, with pump(), which
 * moves pipe output into out_ and err_. Without that pumping, a child that fills a pipe would
 * block. Small helpers read files and keep a temporary directory.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillon::test {
namespace {

using Clock = std::chrono::steady_clock;

// The parent's own QUILLON_SIM_ variables and lock directory are left out, so a setting in the
// surrounding shell cannot change a test.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QUILLON_SIM_", 12) != 0 && std::strncmp(*e, "QUILLON_LOCK_DIR=", 17) != 0) {
      env.emplace_back(*e);
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers aim into strings, which must outlive them and stay unchanged; the closing null is
// what posix_spawn() takes as the end.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// Reads what is there without blocking; closes the descriptor at end of file.
void drain(int& fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    // End of file and real errors both close the descriptor; the -1 tells pump() and finish() that
    // this stream is done. An empty pipe leaves it open.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      ::close(fd);
      fd = -1;
    }
    return;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the dup2 copies on 1 and 2 do
  // not carry the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe2");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe2");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the signal mask pass through exec, so both are reset; the child then
  // starts the same whatever the test runner had set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = argv;
  std::vector<std::string> envs = child_environment(env);
  const bool lock_dir_given =
      std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("QUILLON_LOCK_DIR=", 0) == 0; });
  if (!lock_dir_given) {
    lock_dir_ = std::make_unique<ScratchDir>();
    envs.push_back("QUILLON_LOCK_DIR=" + lock_dir_->path());
  }
  // Taken only now, since the push_back above can move the strings.
  auto arg_ptrs = c_strings(args);
  auto env_ptrs = c_strings(envs);
  started_at_ = Clock::now();
  const int rc = ::posix_spawn(&pid_, args.at(0).c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  // The parent's write ends are closed next, or the pipes would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc != 0) {
    // posix_spawn() returns its error, while fail() reads errno. The destructor does not run after
    // a throw here, so the read ends are closed by hand.
    errno = rc;
    ::close(out_fd_);
    ::close(err_fd_);
    fail(("posix_spawn " + args[0]).c_str());
  }
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void ChildProcess::pump(milliseconds max_wait) {
  pollfd fds[2];
  nfds_t count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  // With both pipes closed there is nothing to poll; the sleep keeps the wait loops from spinning.
  if (count == 0) {
    std::this_thread::sleep_for(max_wait);
    return;
  }
  ::poll(fds, count, static_cast<int>(max_wait.count()));
  if (out_fd_ >= 0) drain(out_fd_, out_);
  if (err_fd_ >= 0) drain(err_fd_, err_);
}

bool ChildProcess::reap(bool block) {
  // Once collected, the pid may belong to another process, so it is not waited for again.
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    ended_at_ = Clock::now();
    reaped_ = true;
    wait_status_ = status;
  }
  return reaped_;
}

bool ChildProcess::wait_until(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    // Last output may still sit in the pipe when the child ends or time runs out, so it is read
    // before the final verdict.
    if (reap(false) || Clock::now() >= deadline) {
      pump(milliseconds(0));
      return done();
    }
    pump(milliseconds(2));
  }
}

bool ChildProcess::wait_for_stdout(const std::function<bool(const std::string&)>& done, milliseconds timeout) {
  return wait_until([&] { return done(out_); }, timeout);
}

void ChildProcess::send(int signo) {
  if (!reaped_) ::kill(pid_, signo);
}

ChildResult ChildProcess::finish(milliseconds timeout) {
  ChildResult result;
  const auto deadline = Clock::now() + timeout;
  // Needs the exit and both ends of file. A grandchild can hold a pipe open after the child has
  // gone; the deadline then ends the loop without setting timed_out.
  while (!reap(false) || out_fd_ >= 0 || err_fd_ >= 0) {
    if (Clock::now() >= deadline) {
      if (!reaped_) {
        result.timed_out = true;
        ::kill(pid_, SIGKILL);
        reap(true);
      }
      pump(milliseconds(0));
      break;
    }
    pump(milliseconds(2));
  }
  if (WIFEXITED(wait_status_)) {
    result.exited = true;
    result.status = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    result.signal = WTERMSIG(wait_status_);
  }
  result.wall_seconds = std::chrono::duration<double>(ended_at_ - started_at_).count();
  result.out = out_;
  result.err = err_;
  return result;
}

std::string ChildResult::describe() const {
  std::string s;
  // Comes first because a child killed by finish() also has a signal, SIGKILL.
  if (timed_out) {
    s = "killed after the wall-clock limit (" + std::to_string(wall_seconds) + " s)";
  } else if (signal != 0) {
    s = "ended by signal " + std::to_string(signal);
  } else {
    s = "exit status " + std::to_string(status);
  }
  constexpr std::size_t kTail = 600;
  const std::string tail = err.size() > kTail ? "..." + err.substr(err.size() - kTail) : err;
  if (!tail.empty()) s += "; stderr: " + tail;
  return s;
}

ChildResult run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       milliseconds timeout) {
  ChildProcess child(argv, env);
  return child.finish(timeout);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> read_lines(const std::string& path) { return split_lines(read_file(path)); }

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp() writes the chosen name over the X's in place, hence the writable string.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillon-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillon::test
