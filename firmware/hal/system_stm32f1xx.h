// Reset-time clock set-up and the record of the core clock.
#pragma once

#include <stdint.h>

// The internal RC oscillator, SYSCLK from reset.
inline constexpr uint32_t HSI_VALUE = 8000000u;

// Vector table offset from the start of flash.
inline constexpr uint32_t VECT_TAB_OFFSET = 0x0u;

extern "C" {
// HCLK in Hz: the internal oscillator's 8 MHz from reset, so the tick that
// HAL_Init starts lasts 1 ms from the first one; HAL_RCC_ClockConfig rewrites
// it from the actual dividers.
extern uint32_t SystemCoreClock;

// Returns the clock tree to its reset state (HSI as SYSCLK, HSE, CSS and PLL
// off, dividers 1, clock interrupts off) and points VTOR at flash. Runs before
// .data and .bss exist, so it touches no variable.
void SystemInit(void);
}
