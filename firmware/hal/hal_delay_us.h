// Short waits below the 1 ms tick, for bit timing on pins driven by software.
#pragma once

#include <stdint.h>

#include "stm32f103_regs.h"
#include "system_stm32f1xx.h"

namespace hal {

// Waits about `us` microseconds by following the SysTick down-counter. Each
// loop pass reads the counter once and takes at least one core cycle, so the
// loop is bounded by the number of cycles it waits for even if the counter
// does not run.
inline void delay_us(uint32_t us) {
  uint32_t per_us = SystemCoreClock / 1000000u;
  if ((SysTick->CTRL & SysTick_CTRL_CLKSOURCE) == 0u) {
    per_us /= 8u;  // the counter runs on HCLK/8
  }
  const uint32_t wanted = us * per_us;
  const uint32_t reload = (SysTick->LOAD & SysTick_LOAD_RELOAD) + 1u;
  uint32_t last = SysTick->VAL;
  uint32_t elapsed = 0;
  for (uint32_t pass = 0; pass < wanted && elapsed < wanted; ++pass) {
    const uint32_t now = SysTick->VAL;
    // Counts down to 0, then starts again from LOAD.
    elapsed += last >= now ? last - now : last + reload - now;
    last = now;
  }
}

}  // namespace hal
