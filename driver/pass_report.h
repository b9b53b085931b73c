/* What one measuring pass produced, for the programs' console lines. A bus
 * failure outranks saturation: counts from a failed pass mean nothing. */
#ifndef QUILLON_PASS_REPORT_H
#define QUILLON_PASS_REPORT_H

#include "TSL2581.h"

enum { PASS_LUX = 0, PASS_BUS_FAULT = 1, PASS_SATURATED = 2 };

/* full_scale: a channel's count at saturation for the integration time the
 * counts come from (65535 from 64 cycles on, 1024 a cycle below). */
static inline int tsl2581_pass_result(int bus_failed, uint16_t full_scale) {
  if (bus_failed) return PASS_BUS_FAULT;
  if (Channel_0 >= full_scale || Channel_1 >= full_scale) return PASS_SATURATED;
  return PASS_LUX;
}

#endif /* QUILLON_PASS_REPORT_H */
