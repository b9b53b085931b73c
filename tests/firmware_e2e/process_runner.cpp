/*
 * Starts a child with its two output streams on pipes, collects both until they close, then reaps
 * it, all against one steady-clock deadline. Both pipes are polled together, so a child that fills
 * one while the other is idle does not get stuck. A result begins as not started and takes its
 * flags from the status waitpid reports and from the kill at the deadline, which is how describe()
 * tells the endings apart.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quillon::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Exit status the child uses when exec itself fails.
constexpr int kExecFailed = 127;

// Reads until the pipe is empty for now, which needs a non-blocking descriptor. fd is a reference:
// the -1 tells the caller's poll loop that this stream is finished.
void drain(int& fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close(fd);  // end of file or a real error: the stream is done
    fd = -1;
    return;
  }
}

}  // namespace

std::string ProcessResult::describe() const {
  std::string s;
  if (!started) {
    s = "could not start";
  } else if (timed_out) {
    s = "killed after the wall-clock limit (" + std::to_string(wall_seconds) + " s)";
  } else if (signaled) {
    s = "ended by signal " + std::to_string(signal);
  } else {
    s = "exit status " + std::to_string(exit_status);
  }
  constexpr std::size_t kTail = 600;
  const std::string tail = err.size() > kTail ? "..." + err.substr(err.size() - kTail) : err;
  if (!tail.empty()) s += "; stderr: " + tail;
  return s;
}

ProcessResult run_process(const std::vector<std::string>& argv, double timeout_seconds) {
  ProcessResult result;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops the original pipe ends at exec; the copies dup2 makes lack the flag and
  // stay open as stdout and stderr.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const Clock::time_point begin = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execv(args[0], args.data());
    // _exit skips the atexit handlers and stdio buffers copied from the parent, which exit would
    // run and flush a second time.
    _exit(kExecFailed);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // run to the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  const auto deadline =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  while (fds[0] >= 0 || fds[1] >= 0) {
    // Truncated to whole milliseconds, so 0.9 ms left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : fds) {
      if (fd >= 0) p[n++] = pollfd{fd, POLLIN, 0};
    }
    const int ready = poll(p, n, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0] >= 0) drain(fds[0], result.out);
    if (fds[1] >= 0) drain(fds[1], result.err);
  }
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // Both streams closed; the child may still linger, so the limit holds here too.
  int status = 0;
  for (;;) {
    // After the kill a blocking wait is enough; before it, WNOHANG lets the loop check the
    // deadline about every 2 ms.
    const pid_t done = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && Clock::now() >= deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      continue;
    }
    if (done == 0) usleep(2000);
  }
  result.wall_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
    result.started = result.exit_status != kExecFailed;
  } else if (WIFSIGNALED(status)) {
    result.started = true;
    // Our own SIGKILL also shows up as a signal, so timed_out decides whose it was.
    result.signaled = !result.timed_out;
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace quillon::e2e
