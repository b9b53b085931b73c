// Reset and clock control: oscillators, PLL, bus dividers, peripheral clocks.
#pragma once

#include <stdint.h>

#include "hal_bits.h"
#include "hal_def.h"
#include "stm32f103_regs.h"

// RCC_OscInitTypeDef.OscillatorType: which oscillators to act on; the HSE is
// the only one this HAL starts.
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x1u;
// HSEState, in the positions of RCC_CR.
inline constexpr uint32_t RCC_HSE_ON = RCC_CR_HSEON;
// An external clock on OSC_IN (no crystal): the oscillator is bypassed.
inline constexpr uint32_t RCC_HSE_BYPASS = RCC_CR_HSEBYP | RCC_CR_HSEON;
static_assert(RCC_HSE_BYPASS == 0x00050000u);
// HSEPredivValue: PLLXTPRE clear, the HSE undivided.
inline constexpr uint32_t RCC_HSE_PREDIV_DIV1 = 0x0u;
// HSIState: the HSI stays on, as SystemInit leaves it.
inline constexpr uint32_t RCC_HSI_ON = RCC_CR_HSION;
// PLLState.
inline constexpr uint32_t RCC_PLL_ON = 0x2u;
// PLLSource: PLLSRC.
inline constexpr uint32_t RCC_PLLSOURCE_HSE = RCC_CFGR_PLLSRC;
// PLLMUL: PLLMUL field holds the factor minus 2, up to 16 (field value 14).
inline constexpr uint32_t RCC_PLL_MUL9 = (9u - 2u) << RCC_CFGR_PLLMULL_Pos;
inline constexpr uint32_t RCC_PLL_MUL16 = (16u - 2u) << RCC_CFGR_PLLMULL_Pos;
static_assert(RCC_PLL_MUL9 == 0x001C0000u);

struct RCC_PLLInitTypeDef {
  uint32_t PLLState;
  uint32_t PLLSource;
  uint32_t PLLMUL;
};

struct RCC_OscInitTypeDef {
  uint32_t OscillatorType;
  uint32_t HSEState;
  uint32_t HSEPredivValue;
  uint32_t HSIState;
  RCC_PLLInitTypeDef PLL;
};

// RCC_ClkInitTypeDef.ClockType: which clocks to configure; this HAL sets all four at once.
inline constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
inline constexpr uint32_t RCC_CLOCKTYPE_HCLK = 0x2u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8u;
// SYSCLKSource: the SW field; this HAL switches to the PLL only.
inline constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = RCC_CFGR_SW_PLL;
// AHBCLKDivider: HPRE field in place.
inline constexpr uint32_t RCC_SYSCLK_DIV1 = 0x0u;
// APB1CLKDivider / APB2CLKDivider: a PPRE1 field value in place (PPRE2 is
// the same encoding three bits higher).
inline constexpr uint32_t RCC_HCLK_DIV1 = 0x0u << RCC_CFGR_PPRE1_Pos;
inline constexpr uint32_t RCC_HCLK_DIV2 = 0x4u << RCC_CFGR_PPRE1_Pos;
inline constexpr uint32_t RCC_HCLK_DIV16 = 0x7u << RCC_CFGR_PPRE1_Pos;
static_assert(RCC_HCLK_DIV2 == 0x400u);

// Flash wait states for HAL_RCC_ClockConfig: two above 48 MHz.
inline constexpr uint32_t FLASH_LATENCY_2 = 0x2u;

struct RCC_ClkInitTypeDef {
  uint32_t ClockType;
  uint32_t SYSCLKSource;
  uint32_t AHBCLKDivider;
  uint32_t APB1CLKDivider;
  uint32_t APB2CLKDivider;
};

// Board oscillator frequency. The HSE is 8 MHz either way: a crystal, or
// the ST-LINK's MCO on OSC_IN of a Nucleo-F103RB.
inline constexpr uint32_t HSE_VALUE = 8000000u;

// Limits of the oscillator waits, in ticks.
inline constexpr uint32_t HSE_STARTUP_TIMEOUT = 100u;
inline constexpr uint32_t PLL_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t CLOCKSWITCH_TIMEOUT_VALUE = 5000u;

extern "C" {
// Starts the HSE, then the PLL from it, while SYSCLK still runs on the HSI.
// HSEState RCC_HSE_ON starts a crystal, RCC_HSE_BYPASS takes an external
// clock; switching between the two stops the oscillator first, since HSEBYP
// may change only while it is off. Anything else (other oscillators, the HSI
// off, the PLL off or from the HSI, the HSE divided) is refused with HAL_ERROR:
// this board never sets it up.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
// Switches SYSCLK to the locked PLL and sets all bus dividers: wait states
// raised first (fewer are refused), APB at /16 while HCLK changes, then
// SystemCoreClock from the dividers and the tick restarted at it.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
uint32_t HAL_RCC_GetHCLKFreq(void);
}

namespace hal::rcc {
// RCC_CSR's reset flags (RCC_CSR_IWDGRSTF, ...), then clears them (RMVF): each
// reset cause is seen once.
uint32_t take_reset_flags();
// APB1 clock from the current dividers, for the bit timing of I2C1 and USART2.
uint32_t pclk1_hz();
// Sets a clock-enable bit and reads it back, so the clock runs before the
// next access to the peripheral.
inline void enable_clock(reg32& enr, uint32_t bit) {
  set_bits(enr, bit);
  [[maybe_unused]] const uint32_t readback = enr & bit;
}
}  // namespace hal::rcc

#define __HAL_RCC_AFIO_CLK_ENABLE() hal::rcc::enable_clock(RCC->APB2ENR, RCC_APB2ENR_AFIOEN)
#define __HAL_RCC_GPIOA_CLK_ENABLE() hal::rcc::enable_clock(RCC->APB2ENR, RCC_APB2ENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() hal::rcc::enable_clock(RCC->APB2ENR, RCC_APB2ENR_IOPBEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() hal::rcc::enable_clock(RCC->APB2ENR, RCC_APB2ENR_IOPDEN)
#define __HAL_RCC_I2C1_CLK_ENABLE() hal::rcc::enable_clock(RCC->APB1ENR, RCC_APB1ENR_I2C1EN)
#define __HAL_RCC_USART2_CLK_ENABLE() hal::rcc::enable_clock(RCC->APB1ENR, RCC_APB1ENR_USART2EN)
