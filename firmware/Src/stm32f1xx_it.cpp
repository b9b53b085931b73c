// Exception handlers. Faults stop here for a debugger to inspect; the
// exceptions nothing raises return at once.
#include "stm32f1xx_it.h"

#include "stm32f1xx_hal.h"

extern "C" {

void NMI_Handler(void) {}

void HardFault_Handler(void) {
  for (;;) {
  }
}

void MemManage_Handler(void) {
  for (;;) {
  }
}

void BusFault_Handler(void) {
  for (;;) {
  }
}

void UsageFault_Handler(void) {
  for (;;) {
  }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

// The 1 ms tick: counts uwTick, nothing else.
void SysTick_Handler(void) {
  HAL_IncTick();
  HAL_SYSTICK_IRQHandler();
}

}  // extern "C"
