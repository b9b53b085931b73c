// Board-level declarations shared by the firmware sources.
#pragma once

#include <stdint.h>

#include "stm32f1xx_hal.h"

// The sensor's interrupt output on PA8: open drain, active low, pulled up here.
#define SENSOR_INT_GPIO_Port GPIOA
inline constexpr uint16_t SENSOR_INT_Pin = GPIO_PIN_8;

// Debug port: serial-wire on, JTAG off (frees PA15, PB3, PB4).
inline constexpr uint32_t BOARD_SWJ_CFG = AFIO_MAPR_SWJ_CFG_JTAGDISABLE;

extern "C" {
// Set-up trap: an empty endless loop; interrupts stay enabled, the tick runs on.
[[noreturn]] void Error_Handler(void);
// 72 MHz from the 8 MHz HSE through the PLL, 1 ms tick.
void SystemClock_Config(void);
// One pass's interrupt handling: thresholds written, PA8 reported, re-arm if low.
void Read_gpio_interrupt(uint16_t min, uint16_t max);
}
