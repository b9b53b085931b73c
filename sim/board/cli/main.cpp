// quillon-sim: runs the Quillon firmware image on the simulated board.
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/board_tools.h"
#include "cli/options.h"
#include "core/board.h"

namespace {

constexpr const char* kVersion = "1.0";

void on_stop_signal(int) { quillon::sim::request_stop(); }

bool g_console_open = true;
int g_last_console_byte = -1;

void console_byte(std::uint8_t byte) {
  if (!g_console_open) return;
  g_last_console_byte = byte;
  // A closed standard output (the reader of a pipe went away) ends the run
  // like a stop signal, so the dump and the figures are still finished.
  if (std::fputc(byte, stdout) == EOF || std::fflush(stdout) != 0) {
    g_console_open = false;
    quillon::sim::request_stop();
  }
}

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
  int status = kExitSimError;
  try {
    Board board(options, console_byte, std::cerr);
    const BoardTools tools(options, board, std::cerr);
    status = board.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillon-sim: %s\n", e.what());
  }
  // The console's lines end in "\n\t": on a terminal, the shell's prompt
  // would land after the tab (or after an echoed ^C).
  if (g_console_open && g_last_console_byte >= 0 && g_last_console_byte != '\n' && isatty(STDOUT_FILENO)) {
    std::fputs("\n", stdout);
  }
  return status;
}
