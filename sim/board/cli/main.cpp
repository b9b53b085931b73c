// quillon-sim: runs the Quillon firmware image on the simulated board.
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <streambuf>

#include "cli/board_tools.h"
#include "cli/options.h"
#include "core/board.h"

namespace {

constexpr const char* kVersion = "1.0";

void on_stop_signal(int) { quillon::sim::request_stop(); }

bool g_console_open = true;
bool g_console_held = false;  // characters in stdout's buffer, not yet written
int g_last_console_byte = -1;

// A closed standard output (the reader of a pipe went away) ends the run
// like a stop signal, so the dump and the figures are still finished.
void console_closed() {
  g_console_open = false;
  quillon::sim::request_stop();
}

// Under --fast the firmware's minutes pass in a second or so: what it
// printed goes out every 10 ms of wall time, not at each line or sleep.
bool g_fast = false;
constexpr auto kFastFlushEvery = std::chrono::milliseconds(10);
std::chrono::steady_clock::time_point g_flushed_at;

void console_flush(bool at_once) {
  if (!g_console_open || !g_console_held) return;
  if (g_fast && !at_once) {
    const auto now = std::chrono::steady_clock::now();
    if (now - g_flushed_at < kFastFlushEvery) return;
    g_flushed_at = now;
  }
  g_console_held = false;
  if (std::fflush(stdout) != 0) console_closed();
}

// The console goes out a line at a time and whenever the board waits (under
// --fast at most every 10 ms): a write for each character cost a system call
// each, and woke a pipe's reader for each (a third of a fast run's time with
// the reader on the same core).
void console_byte(std::uint8_t byte) {
  if (!g_console_open) return;
  g_last_console_byte = byte;
  if (std::fputc(byte, stdout) == EOF) {
    console_closed();
    return;
  }
  g_console_held = true;
  if (byte == '\n') console_flush(false);
}

// The diagnostic stream, after what the console printed before it: where
// both go to one file or terminal, each line lands where it happened.
class ConsoleFirst final : public std::streambuf {
 public:
  explicit ConsoleFirst(std::streambuf& to) : to_(to) {}

 protected:
  int_type overflow(int_type c) override {
    console_flush(true);
    return traits_type::eq_int_type(c, traits_type::eof()) ? traits_type::not_eof(c)
                                                           : to_.sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    console_flush(true);
    return to_.sputn(s, n);
  }
  int sync() override { return to_.pubsync(); }

 private:
  std::streambuf& to_;
};

// SIGINT, SIGTERM and SIGHUP ask for a clean stop; a second one of them ends
// the process at once (SA_RESETHAND), should the stop itself not come.
void install_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&sa.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is seen as a failed write instead
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon::sim;
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quillon-sim: %s; see --help\n", e.what());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (options.version) {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    std::printf("quillon-sim %s (Unicorn %u.%u)\n", kVersion, major, minor);
    return 0;
  }
  for (const std::string& w : options.warnings) std::fprintf(stderr, "quillon-sim: warning: %s\n", w.c_str());
  install_signals();
  g_fast = options.fast;
  int status = kExitSimError;
  ConsoleFirst diag_buf(*std::cerr.rdbuf());
  std::ostream diag(&diag_buf);
  diag.setf(std::ios::unitbuf);
  try {
    Board board(options, console_byte, diag, console_flush);
    const BoardTools tools(options, board, diag);
    status = board.run();
  } catch (const std::exception& e) {
    diag << "quillon-sim: " << e.what() << '\n';  // after what the console printed
  }
  // The console's lines end in "\n\t": on a terminal, the shell's prompt
  // would land after the tab (or after an echoed ^C).
  if (g_console_open && g_last_console_byte >= 0 && g_last_console_byte != '\n' && isatty(STDOUT_FILENO)) {
    std::fputs("\n", stdout);
  }
  return status;
}
