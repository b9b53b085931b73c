// The programs' pauses: real milliseconds.
#include "pause_length.h"

// Splitting off whole seconds keeps tv_nsec below a second: 1500 gives 1 s and 500000000 ns.
extern "C" struct timespec quillon_pause_length(uint32_t ms) {
  struct timespec length = {};
  length.tv_sec = static_cast<time_t>(ms / 1000u);
  length.tv_nsec = static_cast<long>(ms % 1000u) * 1'000'000L;
  return length;
}
