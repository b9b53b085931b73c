// Board-level declarations shared by the firmware sources.
#pragma once

#include <stdint.h>

#include "board.h"
#include "stm32f1xx_hal.h"

extern "C" {
// Set-up trap: an empty endless loop; interrupts stay enabled, the tick runs on.
[[noreturn]] void Error_Handler(void);
// 72 MHz from the 8 MHz HSE through the PLL, 1 ms tick.
void SystemClock_Config(void);
// One pass's interrupt handling: thresholds written, PA8 reported, re-arm if low.
void Read_gpio_interrupt(uint16_t min, uint16_t max);
}
