// Reset-time clock set-up and the record of the core clock.
#pragma once

#include <stdint.h>

// Vector table offset from the start of flash.
inline constexpr uint32_t VECT_TAB_OFFSET = 0x0u;

extern "C" {
// HCLK in Hz. Holds the 72 MHz the firmware configures from the first
// instruction on; HAL_RCC_ClockConfig rewrites it from the actual dividers.
extern uint32_t SystemCoreClock;

// Returns the clock tree to its reset state (HSI as SYSCLK, HSE, CSS and PLL
// off, dividers 1, clock interrupts off) and points VTOR at flash. Runs before
// .data and .bss exist, so it touches no variable.
void SystemInit(void);
}
