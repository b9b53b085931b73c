/*
 * Walks descriptors 0 to 2 upwards, fills each closed one with /dev/null and gives up at the first
 * it cannot fill.
 */
#include "standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

bool standard_streams_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: the closed one, as every lower one is open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == fd) continue;
    // Kept before later calls change errno; an open that succeeded on another number has no error,
    // so EBADF is reported.
    const int error = opened < 0 ? errno : EBADF;
    if (opened >= 0) ::close(opened);
    if (::fcntl(STDERR_FILENO, F_GETFD) != -1) {
      std::fprintf(stderr, "%s: standard stream %d is closed and /dev/null cannot take its place: %s\n",
                   program_invocation_short_name, fd, std::strerror(error));
    }
    return false;
  }
  return true;
}
