/* How long the program's pauses last: the programs sleep the milliseconds
 * asked for; quillon-pi-sim, on the simulated library, takes the length from
 * the simulator, which scales its time and records the pause. */
#ifndef QUILLON_LINUX_PAUSE_LENGTH_H
#define QUILLON_LINUX_PAUSE_LENGTH_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct timespec quillon_pause_length(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_LINUX_PAUSE_LENGTH_H */
