// The Linux programs' lines on standard output, each written whole with write(2):
// while the output takes no more (a full pipe), the stop signals are let
// through, so a stop still ends the program at once. When standard output is
// gone (SIGPIPE is ignored, so the write fails), the bus is
// released (DEV_ModuleExit) and the program ends with QUILLON_EXIT_OUTPUT_LOST.
#pragma once

#include <cstddef>

// printf-style; a line longer than 160 bytes is cut.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text and a newline, as puts.
void console_puts(const char* text);
// The whole text, however long, as console_print writes.
void console_write(const char* text, std::size_t length);

// The program's own status lines (ID, set-up, stop) go where these say:
// standard output unless console_status_to_stderr() was called, for an
// output of records only (JSON, CSV).
void console_status_to_stderr();
void status_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void status_puts(const char* text);

// The whole text on the status lines' output within `budget_ms`, no stop
// signal taken meanwhile; false when it took it too slowly or is gone.
bool console_write_within(const char* text, int budget_ms);
