// Independent watchdog.
#include "hal_iwdg.h"

#include "stm32f1xx_hal.h"

namespace {

// PVU and RVU clear within 5 LSI periods of the prescaler; 48 ticks covers
// the slowest LSI (30 kHz) with room to spare.
constexpr uint32_t kUpdateTimeoutTicks = 48u;

}  // namespace

extern "C" HAL_StatusTypeDef HAL_IWDG_Init(IWDG_HandleTypeDef* hiwdg) {
  if (hiwdg == nullptr || hiwdg->Instance == nullptr || hiwdg->Init.Reload > IWDG_RLR_MAX) {
    return HAL_ERROR;
  }
  IWDG_TypeDef& iwdg = *hiwdg->Instance;
  iwdg.KR = IWDG_KEY_ENABLE;
  iwdg.KR = IWDG_KEY_WRITE_ACCESS;
  iwdg.PR = hiwdg->Init.Prescaler;
  iwdg.RLR = hiwdg->Init.Reload;
  const uint32_t start = HAL_GetTick();
  while ((iwdg.SR & (IWDG_SR_PVU | IWDG_SR_RVU)) != 0u) {
    if (hal::tick::expired(start, kUpdateTimeoutTicks)) {
      return HAL_TIMEOUT;
    }
  }
  iwdg.KR = IWDG_KEY_RELOAD;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_IWDG_Refresh(IWDG_HandleTypeDef* hiwdg) {
  hiwdg->Instance->KR = IWDG_KEY_RELOAD;
  return HAL_OK;
}
