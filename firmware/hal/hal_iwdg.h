// Independent watchdog (RM0008 section 19): once started only a reset stops
// it; a counter that reaches zero resets the chip.
#pragma once

#include <stdint.h>

#include "hal_def.h"
#include "stm32f103_regs.h"

// IWDG_InitTypeDef.Prescaler: the LSI divided by 4 << value.
inline constexpr uint32_t IWDG_PRESCALER_64 = 4u;

struct IWDG_InitTypeDef {
  uint32_t Prescaler;
  uint32_t Reload;  // 0..0xFFF
};

struct IWDG_HandleTypeDef {
  IWDG_TypeDef* Instance;
  IWDG_InitTypeDef Init;
};

extern "C" {
// Starts the watchdog (and with it the LSI), programs prescaler and reload,
// waits for them to reach the LSI domain (HAL_TIMEOUT after 48 ticks) and
// reloads the counter.
HAL_StatusTypeDef HAL_IWDG_Init(IWDG_HandleTypeDef* hiwdg);
// Reloads the counter from RLR.
HAL_StatusTypeDef HAL_IWDG_Refresh(IWDG_HandleTypeDef* hiwdg);
}
