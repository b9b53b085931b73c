// quillon-sim: runs the Quillon firmware image on the simulated board.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include "board.h"
#include "options.h"

namespace {

// Runs in signal context, so whatever it calls must stay async-signal-safe.
void on_sigint(int) { quillon::sim::request_stop(); }

void console_byte(std::uint8_t byte) {
  std::fputc(byte, stdout);
  // Flushed per byte, so a prompt without a newline shows at once even when stdout is a pipe.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon::sim;
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quillon-sim: %s\n%s", e.what(), usage_text());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  // Zeroed flags leave SA_RESTART off: SIGINT can make a blocking system call fail with EINTR
  // rather than resume.
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  try {
    Board board(options, console_byte, std::cerr);
    return board.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillon-sim: %s\n", e.what());
    return kExitSimError;
  }
}
