// The independent watchdog and the waits that keep it fed.
#include "watchdog.h"

#include "main.h"

namespace {

// LSI 40 kHz typical (30..60 kHz): /64 gives 1.6 ms a count, 2500 counts
// 4.0 s (2.67 s at 60 kHz, 5.33 s at 30 kHz).
constexpr uint32_t kReload = 2499u;
// The longest wait between two refreshes: well inside the fastest LSI's 2.67 s.
constexpr uint32_t kWaitStepMs = 1000u;

IWDG_HandleTypeDef hiwdg;

}  // namespace

extern "C" uint32_t MX_IWDG_Init(void) {
  const uint32_t flags = hal::rcc::take_reset_flags();
  set_bits(DBGMCU->CR, DBGMCU_CR_DBG_IWDG_STOP);
  hiwdg.Instance = IWDG;
  hiwdg.Init.Prescaler = IWDG_PRESCALER_64;
  hiwdg.Init.Reload = kReload;
  if (HAL_IWDG_Init(&hiwdg) != HAL_OK) {
    Error_Handler();
  }
  return flags;
}

extern "C" void Watchdog_Refresh(void) {
  if (hiwdg.Instance != nullptr) (void)HAL_IWDG_Refresh(&hiwdg);
}

extern "C" void Watchdog_Delay(uint32_t ms) {
  while (ms > kWaitStepMs) {
    HAL_Delay(kWaitStepMs);
    Watchdog_Refresh();
    ms -= kWaitStepMs;
  }
  HAL_Delay(ms);
  Watchdog_Refresh();
}
