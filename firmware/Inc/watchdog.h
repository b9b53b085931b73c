// The independent watchdog: about 4 s on the LSI, refreshed once per pass and
// in every long wait; a firmware hung anywhere else (a fault handler's loop,
// Error_Handler after the clock set-up) is reset by it.
#pragma once

#include <stdint.h>

extern "C" {
// Reads and clears RCC_CSR's reset flags and returns them (RCC_CSR_IWDGRSTF:
// the watchdog reset the chip). Then starts the watchdog, frozen while a
// debugger halts the core.
uint32_t MX_IWDG_Init(void);
// Reloads the watchdog (nothing before MX_IWDG_Init).
void Watchdog_Refresh(void);
// HAL_Delay in steps the watchdog outlasts, refreshing it after each.
void Watchdog_Delay(uint32_t ms);
}
