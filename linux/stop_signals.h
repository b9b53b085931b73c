/* The stop of the Linux programs: SIGINT, SIGTERM and SIGHUP all ask for it. They are
 * blocked for the whole run and let through only while the program waits (a
 * pause, or standard output that takes no more), so a signal that comes just
 * before a wait ends that wait at once instead of being noticed after it.
 * SIGPIPE is ignored: a lost standard output is an error of a write. */
#ifndef QUILLON_LINUX_STOP_SIGNALS_H
#define QUILLON_LINUX_STOP_SIGNALS_H

#include <signal.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit statuses besides 0 (stopped) and 1 (the device layer could not be
 * started). */
enum { QUILLON_EXIT_OUTPUT_LOST = 3, QUILLON_EXIT_NOT_PUBLISHED = 4 };

/* First thing in main: blocks the stop signals, installs their handler,
 * ignores SIGPIPE. A stop asked for before the device layer is up is held until
 * stop_if_requested() runs. */
void stop_signals_install(void);

/* Runs the stop when a stop signal has come. */
void stop_if_requested(void);

/* Sleeps `ms` milliseconds; a stop signal ends the sleep and runs the stop. */
void pause_unless_stopped(uint32_t ms);

/* The signal mask for waits: the program's own mask with the stop signals let
 * through. */
const sigset_t* stop_signals_wait_mask(void);

#ifdef __cplusplus
}

/* Stop line, bus released (DEV_ModuleExit), exit status 0 (3 when the stop
 * line cannot be written). */
[[noreturn]] void run_stop();
/* Runs before the bus is released at every end after the device layer is up
 * (the MQTT output's `offline`), given the exit status and returning the one
 * to exit with; none by default. */
void set_end_action(int (*action)(int status));
/* Releases the bus (DEV_ModuleExit) and ends the process with `status`. */
[[noreturn]] void end_program(int status);
#endif

#endif /* QUILLON_LINUX_STOP_SIGNALS_H */
