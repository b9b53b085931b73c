// Interrupt priorities and SysTick, per the Cortex-M3 programming manual.
#include "hal_cortex.h"

#include "hal_bits.h"

namespace {

// Packs a pre-emption and a sub-priority for the given PRIGROUP value.
// With PRIGROUP g the priority byte splits at bit g: bits 7..g+1 pre-empt, the
// rest order pending exceptions. Only the upper NVIC_PRIO_BITS bits exist.
uint32_t encode_priority(uint32_t group, uint32_t preempt, uint32_t sub) {
  const uint32_t g = group & 0x7u;
  const uint32_t preempt_bits = (7u - g) > NVIC_PRIO_BITS ? NVIC_PRIO_BITS : 7u - g;
  const uint32_t sub_bits = (g + NVIC_PRIO_BITS) < 7u ? 0u : g + NVIC_PRIO_BITS - 7u;
  return ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
}

void set_priority(IRQn_Type irqn, uint32_t priority) {
  const auto byte = static_cast<uint8_t>((priority << (8u - NVIC_PRIO_BITS)) & 0xFFu);
  if (irqn < 0) {
    // System handlers 4..15 sit in SHP[0..11].
    SCB->SHP[(static_cast<uint32_t>(irqn) & 0xFu) - 4u] = byte;
  } else {
    NVIC->IP[static_cast<uint32_t>(irqn)] = byte;
  }
}

}  // namespace

extern "C" void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  uint32_t aircr = SCB->AIRCR;
  aircr &= ~(SCB_AIRCR_VECTKEY_MASK | SCB_AIRCR_PRIGROUP);
  aircr |= SCB_AIRCR_VECTKEY | ((PriorityGroup & 0x7u) << SCB_AIRCR_PRIGROUP_Pos);
  SCB->AIRCR = aircr;
}

extern "C" void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  const uint32_t group = (SCB->AIRCR & SCB_AIRCR_PRIGROUP) >> SCB_AIRCR_PRIGROUP_Pos;
  set_priority(IRQn, encode_priority(group, PreemptPriority, SubPriority));
}

extern "C" uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  // TicksNumb of 0 wraps to a huge reload and is refused with the rest.
  if (TicksNumb - 1u > SysTick_LOAD_RELOAD) {
    return 1u;
  }
  SysTick->LOAD = TicksNumb - 1u;
  set_priority(SysTick_IRQn, (1u << NVIC_PRIO_BITS) - 1u);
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
