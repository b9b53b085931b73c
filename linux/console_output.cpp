#include "console_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "stop_signals.h"

namespace {

constexpr std::size_t kLineCapacity = 160;

// Writes the bytes, waiting for room with the stop signals let through.
void write_or_end(const char* text, std::size_t left) {
  while (left > 0) {
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if (ppoll(&out, 1, nullptr, stop_signals_wait_mask()) < 0) {
      if (errno == EINTR) {
        stop_if_requested();
        continue;
      }
      end_program(QUILLON_EXIT_OUTPUT_LOST);
    }
    if ((out.revents & (POLLERR | POLLNVAL)) != 0) end_program(QUILLON_EXIT_OUTPUT_LOST);
    // Room for at least one pipe buffer, so a short line does not block.
    const ssize_t written = ::write(STDOUT_FILENO, text, left);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) end_program(QUILLON_EXIT_OUTPUT_LOST);
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

long long now_ms() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1'000'000L;
}

}  // namespace

void console_print(const char* format, ...) {
  char line[kLineCapacity];
  va_list args;
  va_start(args, format);
  // The analyzer loses track of va_start in glibc's fortified vsnprintf.
  const int length = std::vsnprintf(line, sizeof line, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(args);
  if (length <= 0) return;
  write_or_end(line,
               static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1);
}

void console_puts(const char* text) { console_print("%s\n", text); }

bool console_write_within(const char* text, int budget_ms) {
  const long long deadline = now_ms() + budget_ms;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const long long wait_ms = deadline - now_ms();
    if (wait_ms <= 0) return false;
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&out, 1, static_cast<int>(wait_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & (POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t written = ::write(STDOUT_FILENO, text, left);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}
