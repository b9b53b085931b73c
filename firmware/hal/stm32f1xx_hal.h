// The firmware's HAL: register-level drivers for the STM32F103xB blocks the
// board uses, with the kit's names, types and statuses.
#pragma once

#include <stdint.h>

#include "hal_cortex.h"
#include "hal_def.h"
#include "hal_flash.h"
#include "hal_gpio.h"
#include "hal_i2c.h"
#include "hal_iwdg.h"
#include "hal_rcc.h"
#include "hal_uart.h"
#include "stm32f103_regs.h"
#include "system_stm32f1xx.h"

// The HAL's tick rate: uwTick counts milliseconds, and every time-out and
// delay of the HAL is given in ticks.
inline constexpr uint32_t HAL_TICK_HZ = 1000u;
// Priority of the 1 ms tick: the highest, so time-outs advance in every context.
inline constexpr uint32_t TICK_INT_PRIORITY = 0u;

extern "C" {
// Milliseconds since HAL_Init, counted by the SysTick interrupt.
extern volatile uint32_t uwTick;

// Prefetch on, priority grouping 4 pre-emption bits, tick from
// SystemCoreClock / HAL_TICK_HZ at TICK_INT_PRIORITY, then HAL_MspInit.
HAL_StatusTypeDef HAL_Init(void);
void HAL_MspInit(void);  // board hook, supplied by the board
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
// Waits until HAL_GetTick() - start reaches Delay, asleep (WFI) between
// ticks; no extra tick is added.
void HAL_Delay(uint32_t Delay);
}

namespace hal::tick {
// Starts the tick at HAL_TICK_HZ from SystemCoreClock, at the given
// pre-emption priority; HAL_Init and HAL_RCC_ClockConfig both start it here.
HAL_StatusTypeDef init(uint32_t priority);
// True once more than `limit` ticks have passed since `start`. Unsigned
// differences keep this right across the 2^32 wrap.
inline bool expired(uint32_t start, uint32_t limit) { return (HAL_GetTick() - start) > limit; }
}  // namespace hal::tick
