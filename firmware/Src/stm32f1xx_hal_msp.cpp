// Board hook of HAL_Init: AFIO clock, exception priorities, debug port.
#include "main.h"

extern "C" void HAL_MspInit(void) {
  __HAL_RCC_AFIO_CLK_ENABLE();

  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);

  // Every configurable system exception at the highest pre-emption level.
  HAL_NVIC_SetPriority(MemoryManagement_IRQn, 0u, 0u);
  HAL_NVIC_SetPriority(BusFault_IRQn, 0u, 0u);
  HAL_NVIC_SetPriority(UsageFault_IRQn, 0u, 0u);
  HAL_NVIC_SetPriority(SVCall_IRQn, 0u, 0u);
  HAL_NVIC_SetPriority(DebugMonitor_IRQn, 0u, 0u);
  HAL_NVIC_SetPriority(PendSV_IRQn, 0u, 0u);
  HAL_NVIC_SetPriority(SysTick_IRQn, 0u, 0u);

  // JTAG off, serial-wire debug on; the remap bits stay as they are.
  modify_bits(AFIO->MAPR, AFIO_MAPR_SWJ_CFG, BOARD_SWJ_CFG);
}
