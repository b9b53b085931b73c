/* How long the program's pauses last: the Raspberry Pi build sleeps the
 * milliseconds asked for; the build on the simulated library takes the
 * length from the simulator, which scales its time and records the pause. */
#ifndef QUILLON_PI_PAUSE_LENGTH_H
#define QUILLON_PI_PAUSE_LENGTH_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct timespec quillon_pause_length(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_PI_PAUSE_LENGTH_H */
