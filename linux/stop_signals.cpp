// Stop signals held blocked and taken only inside the program's waits (ppoll
// with the stop signals let through), so none is lost between a check and a
// sleep; the stop itself runs on the main flow, where stdio and the device layer
// may be called.
#include "stop_signals.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "console_output.h"
#include "device_layer.h"
#include "pause_length.h"

// Stop-signal handler: it runs only inside a wait and records the request.
void Handler(int signo);

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Part of the 100 ms in which a stop ends the program: a reader that takes
// nothing for this long loses the stop line.
constexpr int kStopLineBudgetMs = 50;

volatile std::sig_atomic_t stop_signal = 0;
int (*end_action)(int status) = nullptr;
sigset_t wait_mask;

bool stop_signal_pending() {
  if (stop_signal != 0) return true;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (const int signo : kStopSignals) {
    if (sigismember(&pending, signo) == 1) return true;
  }
  return false;
}

long long now_ns() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

void Handler(int signo) {
  (void)signo;
  stop_signal = 1;
}

extern "C" {

void stop_signals_install(void) {
  sigset_t stop_set;
  sigemptyset(&stop_set);
  for (const int signo : kStopSignals) sigaddset(&stop_set, signo);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &stop_set, &old_mask);
  wait_mask = old_mask;
  for (const int signo : kStopSignals) sigdelset(&wait_mask, signo);

  struct sigaction action = {};
  action.sa_handler = Handler;
  action.sa_mask = stop_set;  // one stop signal at a time
  for (const int signo : kStopSignals) sigaction(signo, &action, nullptr);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

void stop_if_requested(void) {
  if (stop_signal_pending()) run_stop();
}

const sigset_t* stop_signals_wait_mask(void) { return &wait_mask; }

void pause_unless_stopped(uint32_t ms) {
  stop_if_requested();
  const struct timespec length = quillon_pause_length(ms);
  const long long deadline = now_ns() + static_cast<long long>(length.tv_sec) * 1'000'000'000LL + length.tv_nsec;
  for (;;) {
    // A signal that came before this point is pending and ends ppoll at once.
    const long long left = deadline - now_ns();
    if (left <= 0) break;
    struct timespec timeout = {};
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000LL);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000LL);
    if (ppoll(nullptr, 0, &timeout, &wait_mask) == 0) break;
    stop_if_requested();
  }
  stop_if_requested();
}

}  // extern "C"

void run_stop() {
  const bool written = console_write_within("\r\nHandler:Program stop\r\n", kStopLineBudgetMs);
  end_program(written ? 0 : QUILLON_EXIT_OUTPUT_LOST);
}

void set_end_action(int (*action)(int status)) { end_action = action; }

void end_program(int status) {
  if (end_action != nullptr) status = end_action(status);
  DEV_ModuleExit();
  // Not exit(): flushing stdio could block on a full pipe; every line has
  // been written already.
  std::_Exit(status);
}
