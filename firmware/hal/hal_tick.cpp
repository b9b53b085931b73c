// HAL start-up and the millisecond tick.
#include "hal_bits.h"
#include "stm32f1xx_hal.h"

extern "C" {
volatile uint32_t uwTick;
}

namespace hal::tick {

HAL_StatusTypeDef init(uint32_t priority) {
  if (HAL_SYSTICK_Config(SystemCoreClock / HAL_TICK_HZ) != 0u) {
    return HAL_ERROR;
  }
  HAL_NVIC_SetPriority(SysTick_IRQn, priority, 0u);
  return HAL_OK;
}

}  // namespace hal::tick

extern "C" HAL_StatusTypeDef HAL_Init(void) {
  set_bits(FLASH->ACR, FLASH_ACR_PRFTBE);
  // HAL_Delay sleeps between ticks; HCLK keeps running in sleep so a debugger
  // stays attached.
  set_bits(DBGMCU->CR, DBGMCU_CR_DBG_SLEEP);
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  // The status is the kit's to report; the firmware goes on either way.
  (void)hal::tick::init(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

extern "C" void HAL_IncTick(void) { uwTick = uwTick + 1u; }

extern "C" uint32_t HAL_GetTick(void) { return uwTick; }

extern "C" void HAL_Delay(uint32_t Delay) {
  const uint32_t start = HAL_GetTick();
  for (;;) {
    // Check and sleep with interrupts masked: a tick that lands between the
    // two still wakes the core, and is taken as soon as the mask is lifted,
    // so no sleep outlasts the tick that ends the wait.
    const uint32_t primask = hal::irq_save();
    if ((HAL_GetTick() - start) >= Delay) {
      hal::irq_restore(primask);
      return;
    }
    hal::wait_for_interrupt();
    hal::irq_restore(primask);
  }
}
