/*
 * Formats text and pushes it out with write(2), coping with partial writes and full pipes. The
 * printf-style calls go through print_to's fixed stack buffer into write_or_end, while
 * console_write hands its text straight over, so no length limit applies. write_or_end returns
 * only once the last byte is out; otherwise the program ends there. console_write_within takes its
 * own path: it gives up at a deadline and returns false.
 */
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

int status_fd = STDOUT_FILENO;

// Writes the bytes, waiting for room with the stop signals let through.
void write_or_end(int fd, const char* text, std::size_t left) {
  while (left > 0) {
    struct pollfd out = {fd, POLLOUT, 0};
    // ppoll swaps the mask in atomically and only for the wait, so a signal it lets through that
    // arrived just before still interrupts the wait instead of being missed.
    if (ppoll(&out, 1, nullptr, stop_signals_wait_mask()) < 0) {
      if (errno == EINTR) {
        stop_if_requested();
        continue;
      }
      end_program(QUILLON_EXIT_OUTPUT_LOST);
    }
    if ((out.revents & (POLLERR | POLLNVAL)) != 0) end_program(QUILLON_EXIT_OUTPUT_LOST);
    // Room for at least one pipe buffer, so a short line does not block.
    const ssize_t written = ::write(fd, text, left);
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

void print_to(int fd, const char* format, va_list args) {
  char line[kLineCapacity];
  // The analyzer loses track of va_start in glibc's fortified vsnprintf.
  const int length = std::vsnprintf(line, sizeof line, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
  if (length <= 0) return;
  // vsnprintf returns the length the full text needs: for 200 bytes it returns 200 while the
  // buffer holds 159 and the terminator, so 159 are written and a closing newline is lost.
  write_or_end(fd, line,
               static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1);
}

}  // namespace

void console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_to(STDOUT_FILENO, format, args);
  va_end(args);
}

void console_puts(const char* text) { console_print("%s\n", text); }

void console_write(const char* text, std::size_t length) { write_or_end(STDOUT_FILENO, text, length); }

void console_status_to_stderr() { status_fd = STDERR_FILENO; }

void status_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_to(status_fd, format, args);
  va_end(args);
}

void status_puts(const char* text) { status_print("%s\n", text); }

bool console_write_within(const char* text, int budget_ms) {
  // One deadline covers the whole text: with a budget of 1000 ms and 400 ms already used, the next
  // poll waits at most 600 ms.
  const long long deadline = now_ms() + budget_ms;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const long long wait_ms = deadline - now_ms();
    if (wait_ms <= 0) return false;
    struct pollfd out = {status_fd, POLLOUT, 0};
    const int ready = ::poll(&out, 1, static_cast<int>(wait_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & (POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t written = ::write(status_fd, text, left);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}
