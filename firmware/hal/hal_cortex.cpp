// Exception priorities and SysTick, per the Cortex-M3 programming manual.
#include "hal_cortex.h"

#include "hal_bits.h"

namespace {

// Only the upper NVIC_PRIO_BITS bits of a priority byte exist.
constexpr uint32_t kPriorityLevels = 1u << NVIC_PRIO_BITS;

// The configurable system handlers 4..15 sit in SHP[0..11].
void set_priority(IRQn_Type irqn, uint32_t priority) {
  SCB->SHP[(static_cast<uint32_t>(irqn) & 0xFu) - 4u] = static_cast<uint8_t>(priority << (8u - NVIC_PRIO_BITS));
}

}  // namespace

extern "C" void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  if (PriorityGroup != NVIC_PRIORITYGROUP_4) {
    return;
  }
  uint32_t aircr = SCB->AIRCR;
  aircr &= ~(SCB_AIRCR_VECTKEY_MASK | SCB_AIRCR_PRIGROUP);
  aircr |= SCB_AIRCR_VECTKEY | (PriorityGroup << SCB_AIRCR_PRIGROUP_Pos);
  SCB->AIRCR = aircr;
}

extern "C" void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  // PRIGROUP stays at 3 or below (reset 0, NVIC_PRIORITYGROUP_4): every
  // implemented bit pre-empts and there is no sub-priority.
  if (IRQn < MemoryManagement_IRQn || PreemptPriority >= kPriorityLevels || SubPriority != 0u) {
    return;
  }
  if (IRQn >= 0) {
    NVIC->IP[static_cast<uint32_t>(IRQn)] = static_cast<uint8_t>(PreemptPriority << (8u - NVIC_PRIO_BITS));
    return;
  }
  set_priority(IRQn, PreemptPriority);
}

extern "C" void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) {
    return;  // system exceptions are always enabled
  }
  const auto n = static_cast<uint32_t>(IRQn);
  NVIC->ISER[n >> 5u] = 1u << (n & 31u);
}

extern "C" uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  // TicksNumb of 0 wraps to a huge reload and is refused with the rest.
  if (TicksNumb - 1u > SysTick_LOAD_RELOAD) {
    return 1u;
  }
  SysTick->LOAD = TicksNumb - 1u;
  set_priority(SysTick_IRQn, kPriorityLevels - 1u);
  SysTick->VAL = 0u;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  return 0u;
}

extern "C" void HAL_SYSTICK_CLKSourceConfig(uint32_t CLKSource) {
  if (CLKSource == SYSTICK_CLKSOURCE_HCLK) {
    set_bits(SysTick->CTRL, SysTick_CTRL_CLKSOURCE);
  } else {
    clear_bits(SysTick->CTRL, SysTick_CTRL_CLKSOURCE);
  }
}

extern "C" void HAL_SYSTICK_IRQHandler(void) { HAL_SYSTICK_Callback(); }

extern "C" __attribute__((weak)) void HAL_SYSTICK_Callback(void) {}
