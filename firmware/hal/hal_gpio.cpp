// Pin configuration through CRL/CRH (RM0008 section 9.2).
#include "hal_gpio.h"

#include "hal_bits.h"

namespace {

// The 4-bit CNF:MODE field for one pin, or false for a setting this HAL does not make.
bool pin_field(const GPIO_InitTypeDef& init, uint32_t& field) {
  if (init.Mode == GPIO_MODE_INPUT) {
    if (init.Pull != GPIO_NOPULL && init.Pull != GPIO_PULLUP) {
      return false;
    }
    field = GPIO_CR_MODE_INPUT | (init.Pull == GPIO_PULLUP ? GPIO_CR_CNF_PULL : GPIO_CR_CNF_FLOATING);
    return true;
  }
  // Speed is the MODE field of an output; MODE=00 would make it an input.
  if (init.Speed == 0u || init.Speed > GPIO_SPEED_FREQ_HIGH) {
    return false;
  }
  switch (init.Mode) {
    case GPIO_MODE_OUTPUT_OD: field = init.Speed | GPIO_CR_CNF_GP_OD; return true;
    case GPIO_MODE_AF_PP: field = init.Speed | GPIO_CR_CNF_AF_PP; return true;
    case GPIO_MODE_AF_OD: field = init.Speed | GPIO_CR_CNF_AF_OD; return true;
    default: return false;
  }
}

}  // namespace

extern "C" void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  if (GPIOx == nullptr || GPIO_Init == nullptr) {
    return;
  }
  uint32_t field = 0u;
  if (!pin_field(*GPIO_Init, field)) {
    return;
  }
  for (unsigned pin = 0; pin < 16u; ++pin) {
    const uint32_t bit = 1u << pin;
    if ((GPIO_Init->Pin & bit) == 0u) {
      continue;
    }
    // The pull direction lives in ODR; set it before the pin becomes a pulled input.
    if (GPIO_Init->Mode == GPIO_MODE_INPUT && GPIO_Init->Pull == GPIO_PULLUP) {
      GPIOx->BSRR = bit;
    }
    reg32& cr = pin < 8u ? GPIOx->CRL : GPIOx->CRH;
    const unsigned shift = (pin & 7u) * 4u;
    modify_bits(cr, GPIO_CR_FIELD << shift, field << shift);
  }
}

extern "C" GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  return (GPIOx->IDR & GPIO_Pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

extern "C" void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  // BSRR: the low half sets output bits, the high half clears them.
  GPIOx->BSRR = PinState == GPIO_PIN_SET ? uint32_t{GPIO_Pin} : uint32_t{GPIO_Pin} << 16;
}
