// Oscillators, PLL and bus clocks (RM0008 section 7).
#include "hal_rcc.h"

#include "stm32f1xx_hal.h"

namespace {

// Waits until (reg & mask) equals `want`, at most `limit` ticks.
HAL_StatusTypeDef wait_flag(const reg32& reg, uint32_t mask, uint32_t want, uint32_t limit) {
  const uint32_t start = HAL_GetTick();
  while ((reg & mask) != want) {
    if (hal::tick::expired(start, limit)) {
      return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

uint32_t sysclk_source() { return (RCC->CFGR & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos; }

// A crystal (RCC_HSE_ON) or an external clock on OSC_IN (RCC_HSE_BYPASS).
HAL_StatusTypeDef config_hse(uint32_t state) {
  if (state != RCC_HSE_ON && state != RCC_HSE_BYPASS) {
    return HAL_ERROR;
  }
  const uint32_t bypass = state & RCC_CR_HSEBYP;
  if ((RCC->CR & RCC_CR_HSEBYP) != bypass) {
    // HSEBYP is writable only with the oscillator off and its ready flag clear.
    clear_bits(RCC->CR, RCC_CR_HSEON);
    const HAL_StatusTypeDef stopped = wait_flag(RCC->CR, RCC_CR_HSERDY, 0u, HSE_STARTUP_TIMEOUT);
    if (stopped != HAL_OK) {
      return stopped;
    }
    modify_bits(RCC->CR, RCC_CR_HSEBYP, bypass);
  }
  set_bits(RCC->CR, RCC_CR_HSEON);
  return wait_flag(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY, HSE_STARTUP_TIMEOUT);
}

// The PLL on, from the undivided HSE.
HAL_StatusTypeDef config_pll(const RCC_PLLInitTypeDef& pll, uint32_t hse_prediv) {
  if (pll.PLLState != RCC_PLL_ON || pll.PLLSource != RCC_PLLSOURCE_HSE || hse_prediv != RCC_HSE_PREDIV_DIV1 ||
      (pll.PLLMUL & ~RCC_CFGR_PLLMULL) != 0u || pll.PLLMUL > RCC_PLL_MUL16) {
    return HAL_ERROR;
  }
  // PLL settings may change only while it is off and unlocked.
  clear_bits(RCC->CR, RCC_CR_PLLON);
  const HAL_StatusTypeDef status = wait_flag(RCC->CR, RCC_CR_PLLRDY, 0u, PLL_TIMEOUT_VALUE);
  if (status != HAL_OK) {
    return status;
  }
  modify_bits(RCC->CFGR, RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL, pll.PLLSource | pll.PLLMUL);
  set_bits(RCC->CR, RCC_CR_PLLON);
  return wait_flag(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_TIMEOUT_VALUE);
}

// The PLL's output as config_pll sets it up: the HSE times PLLMUL + 2.
uint32_t pll_hz() { return HSE_VALUE * (((RCC->CFGR & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_Pos) + 2u); }

// HPRE: 0xxx /1, 1000 /2, 1001 /4, 1010 /8, 1011 /16, 1100 /64, 1101 /128, 1110 /256, 1111 /512.
constexpr uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
// PPREx: 0xx /1, 100 /2, 101 /4, 110 /8, 111 /16.
constexpr uint8_t kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};

constexpr uint32_t kAllClocks = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;

}  // namespace

extern "C" HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr || RCC_OscInitStruct->OscillatorType != RCC_OSCILLATORTYPE_HSE ||
      RCC_OscInitStruct->HSIState != RCC_HSI_ON) {
    return HAL_ERROR;
  }
  // The HSE and the PLL may be reconfigured only while neither feeds SYSCLK.
  if (sysclk_source() != RCC_CFGR_SW_HSI) {
    return HAL_ERROR;
  }
  const HAL_StatusTypeDef status = config_hse(RCC_OscInitStruct->HSEState);
  if (status != HAL_OK) {
    return status;
  }
  return config_pll(RCC_OscInitStruct->PLL, RCC_OscInitStruct->HSEPredivValue);
}

extern "C" HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr || FLatency > FLASH_LATENCY_2) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  if (clk.ClockType != kAllClocks || clk.SYSCLKSource != RCC_SYSCLKSOURCE_PLLCLK ||
      (clk.AHBCLKDivider & ~RCC_CFGR_HPRE) != 0u || (clk.APB1CLKDivider & ~RCC_CFGR_PPRE1) != 0u ||
      (clk.APB2CLKDivider & ~RCC_CFGR_PPRE1) != 0u) {
    return HAL_ERROR;
  }
  // Wait states are only ever added: fewer could be set only after the clock
  // had slowed down.
  if (FLatency < (FLASH->ACR & FLASH_ACR_LATENCY) || (RCC->CR & RCC_CR_PLLRDY) == 0u) {
    return HAL_ERROR;
  }
  modify_bits(FLASH->ACR, FLASH_ACR_LATENCY, FLatency);
  if ((FLASH->ACR & FLASH_ACR_LATENCY) != FLatency) {
    return HAL_ERROR;
  }
  // APB at its slowest while HCLK changes, so no bus ever runs too fast.
  modify_bits(RCC->CFGR, RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2, RCC_HCLK_DIV16 | (RCC_HCLK_DIV16 << 3u));
  modify_bits(RCC->CFGR, RCC_CFGR_HPRE, clk.AHBCLKDivider);
  modify_bits(RCC->CFGR, RCC_CFGR_SW, clk.SYSCLKSource);
  const HAL_StatusTypeDef status =
      wait_flag(RCC->CFGR, RCC_CFGR_SWS, clk.SYSCLKSource << RCC_CFGR_SWS_Pos, CLOCKSWITCH_TIMEOUT_VALUE);
  if (status != HAL_OK) {
    return status;
  }
  modify_bits(RCC->CFGR, RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2, clk.APB1CLKDivider | (clk.APB2CLKDivider << 3u));
  SystemCoreClock = pll_hz() >> kAhbShift[(RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
  return hal::tick::init(TICK_INT_PRIORITY);
}

extern "C" uint32_t HAL_RCC_GetHCLKFreq(void) { return SystemCoreClock; }

namespace hal::rcc {

uint32_t take_reset_flags() {
  const uint32_t flags = RCC->CSR;
  set_bits(RCC->CSR, RCC_CSR_RMVF);
  return flags;
}

uint32_t pclk1_hz() { return SystemCoreClock >> kApbShift[(RCC->CFGR & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos]; }

}  // namespace hal::rcc
