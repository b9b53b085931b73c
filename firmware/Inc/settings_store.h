// The run's settings kept in the last flash page: a version word, the
// settings and a CRC-32, so a blank or damaged page means the build's own.
#pragma once

#include <stdint.h>

extern "C" {
// Takes the saved settings into run_settings when the page holds a valid
// record; false (and nothing changed) otherwise.
bool Settings_Load(void);
// Writes run_settings: unlock, page erase, half-word programming, read back,
// lock. Returns 0, or the step that failed ("unlock", "erase", ...).
const char* Settings_Save(void);
// Erases the page: the next start runs the build's settings. 0 or the step.
const char* Settings_Erase(void);
}
