// Core peripherals: exception priorities (SCB) and the SysTick timer.
#pragma once

#include <stdint.h>

#include "stm32f103_regs.h"

// Argument of HAL_NVIC_SetPriorityGrouping: the value of AIRCR.PRIGROUP.
// 3 leaves all four implemented priority bits to pre-emption.
inline constexpr uint32_t NVIC_PRIORITYGROUP_4 = 0x3u;

// Argument of HAL_SYSTICK_CLKSourceConfig: the core clock; any other value
// selects HCLK/8.
inline constexpr uint32_t SYSTICK_CLKSOURCE_HCLK = 0x4u;

extern "C" {
// Sets NVIC_PRIORITYGROUP_4; any other value changes nothing.
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
// Sets the priority of a configurable system exception (MemoryManagement_IRQn
// to SysTick_IRQn) or of a device interrupt (IRQn >= 0), pre-emption 0..15,
// sub-priority 0. Anything else changes nothing.
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
// Enables a device interrupt (IRQn >= 0) in the NVIC.
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
// The one routine that sets SysTick up (reload, counter, control):
// reload TicksNumb - 1, counter cleared, counter and interrupt on, lowest
// priority. Returns 1 (and changes nothing) when the reload does not fit 24 bits.
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb);
// Only picks the counter's clock (CTRL.CLKSOURCE): SYSTICK_CLKSOURCE_HCLK, or HCLK/8.
void HAL_SYSTICK_CLKSourceConfig(uint32_t CLKSource);
void HAL_SYSTICK_IRQHandler(void);
void HAL_SYSTICK_Callback(void);
}

// Debug support of the STM32F1 (RM0008 31.16): DBGMCU_CR keeps the clocks a
// debugger needs running while the core sleeps.
struct DBGMCU_TypeDef {
  reg32 IDCODE;  // 0x00 device and revision
  reg32 CR;      // 0x04 debug configuration
};
static_assert(offsetof(DBGMCU_TypeDef, CR) == 0x04);
inline constexpr uint32_t DBGMCU_BASE = 0xE0042000u;
// CR: DBG_SLEEP:0 | DBG_STOP:1 | DBG_STANDBY:2 | DBG_IWDG_STOP:8
inline constexpr uint32_t DBGMCU_CR_DBG_SLEEP = 1u << 0;
inline constexpr uint32_t DBGMCU_CR_DBG_IWDG_STOP = 1u << 8;
#define DBGMCU (reinterpret_cast<DBGMCU_TypeDef*>(DBGMCU_BASE))

namespace hal {
// Stops the core clock until an interrupt is pending that would pre-empt with
// PRIMASK clear; PRIMASK itself does not keep the core asleep.
inline void wait_for_interrupt() { __asm volatile("wfi" : : : "memory"); }

// Masks interrupts for a few instructions that must not be pulled apart
// (the I2C receive closing sequences) and gives back the previous PRIMASK.
inline uint32_t irq_save() {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask) : : "memory");
  return primask;
}
inline void irq_restore(uint32_t primask) { __asm volatile("msr primask, %0" : : "r"(primask) : "memory"); }
}  // namespace hal
