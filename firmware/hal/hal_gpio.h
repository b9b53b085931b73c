// General-purpose I/O: pin configuration and input reads.
#pragma once

#include <stdint.h>

#include "stm32f103_regs.h"

// The pins the board uses.
inline constexpr uint16_t GPIO_PIN_2 = 0x0004u;
inline constexpr uint16_t GPIO_PIN_3 = 0x0008u;
inline constexpr uint16_t GPIO_PIN_8 = 0x0100u;
inline constexpr uint16_t GPIO_PIN_9 = 0x0200u;

// GPIO_InitTypeDef.Mode. Other values leave the pins untouched.
inline constexpr uint32_t GPIO_MODE_INPUT = 0x00u;
inline constexpr uint32_t GPIO_MODE_OUTPUT_OD = 0x11u;  // general-purpose output, open drain
inline constexpr uint32_t GPIO_MODE_AF_PP = 0x02u;      // alternate function, push-pull
inline constexpr uint32_t GPIO_MODE_AF_OD = 0x12u;      // alternate function, open drain

// GPIO_InitTypeDef.Pull, for inputs only: floating or pulled up. Other values
// leave the pins untouched.
inline constexpr uint32_t GPIO_NOPULL = 0x0u;
inline constexpr uint32_t GPIO_PULLUP = 0x1u;

// GPIO_InitTypeDef.Speed, for output and alternate modes: the MODE field of
// the pin, 1..3. Other values leave the pins untouched.
inline constexpr uint32_t GPIO_SPEED_FREQ_HIGH = 0x3u;  // 50 MHz

struct GPIO_InitTypeDef {
  uint32_t Pin;
  uint32_t Mode;
  uint32_t Pull;
  uint32_t Speed;
};

enum GPIO_PinState : uint8_t {
  GPIO_PIN_RESET = 0,
  GPIO_PIN_SET = 1,
};

extern "C" {
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
// Sets (GPIO_PIN_SET) or clears the output latch of the pins, in one BSRR write.
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
}
