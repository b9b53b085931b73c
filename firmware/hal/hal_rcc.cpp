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

bool pll_from_hse() { return (RCC->CFGR & RCC_CFGR_PLLSRC) != 0u; }

HAL_StatusTypeDef config_hse(uint32_t state) {
  if (state != RCC_HSE_ON && state != RCC_HSE_OFF && state != RCC_HSE_BYPASS) {
    return HAL_ERROR;
  }
  // The HSE cannot be reconfigured while it feeds SYSCLK, directly or through the PLL.
  const uint32_t src = sysclk_source();
  if (src == RCC_CFGR_SW_HSE || (src == RCC_CFGR_SW_PLL && pll_from_hse())) {
    return (state == RCC_HSE_OFF) ? HAL_ERROR : HAL_OK;
  }
  if (state == RCC_HSE_OFF) {
    clear_bits(RCC->CR, RCC_CR_HSEON);
    clear_bits(RCC->CR, RCC_CR_HSEBYP);
    return wait_flag(RCC->CR, RCC_CR_HSERDY, 0u, HSE_STARTUP_TIMEOUT);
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

HAL_StatusTypeDef config_pll(const RCC_PLLInitTypeDef& pll, uint32_t hse_prediv) {
  if (pll.PLLState == RCC_PLL_NONE) {
    return HAL_OK;
  }
  if (sysclk_source() == RCC_CFGR_SW_PLL) {
    // Running as SYSCLK: only "keep it as it is" is possible.
    const uint32_t cfg = RCC->CFGR & (RCC_CFGR_PLLSRC | RCC_CFGR_PLLMULL);
    return (pll.PLLState == RCC_PLL_ON && cfg == (pll.PLLSource | pll.PLLMUL)) ? HAL_OK : HAL_ERROR;
  }
  if ((pll.PLLSource & ~RCC_CFGR_PLLSRC) != 0u || (pll.PLLMUL & ~RCC_CFGR_PLLMULL) != 0u ||
      (hse_prediv & ~RCC_CFGR_PLLXTPRE) != 0u || (pll.PLLState != RCC_PLL_ON && pll.PLLState != RCC_PLL_OFF)) {
    return HAL_ERROR;
  }
  // PLL settings may change only while it is off and unlocked.
  clear_bits(RCC->CR, RCC_CR_PLLON);
  HAL_StatusTypeDef status = wait_flag(RCC->CR, RCC_CR_PLLRDY, 0u, PLL_TIMEOUT_VALUE);
  if (status != HAL_OK || pll.PLLState == RCC_PLL_OFF) {
    return status;
  }
  uint32_t set = pll.PLLSource | pll.PLLMUL;
  if (pll.PLLSource == RCC_PLLSOURCE_HSE) {
    set |= hse_prediv;
  }
  modify_bits(RCC->CFGR, RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL, set);
  set_bits(RCC->CR, RCC_CR_PLLON);
  return wait_flag(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_TIMEOUT_VALUE);
}

uint32_t sysclk_hz() {
  switch (sysclk_source()) {
    case RCC_CFGR_SW_HSE: return HSE_VALUE;
    case RCC_CFGR_SW_PLL: {
      const uint32_t cfgr = RCC->CFGR;
      // Field values 0..13 multiply by 2..15; 14 and 15 both mean 16.
      uint32_t mul = ((cfgr & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_Pos) + 2u;
      if (mul > 16u) {
        mul = 16u;
      }
      if ((cfgr & RCC_CFGR_PLLSRC) == 0u) {
        return (HSI_VALUE / 2u) * mul;
      }
      const uint32_t input = (cfgr & RCC_CFGR_PLLXTPRE) != 0u ? HSE_VALUE / 2u : HSE_VALUE;
      return input * mul;
    }
    default: return HSI_VALUE;
  }
}

// HPRE: 0xxx /1, 1000 /2, 1001 /4, 1010 /8, 1011 /16, 1100 /64, 1101 /128, 1110 /256, 1111 /512.
constexpr uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
// PPREx: 0xx /1, 100 /2, 101 /4, 110 /8, 111 /16.
constexpr uint8_t kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};

HAL_StatusTypeDef set_latency(uint32_t latency) {
  modify_bits(FLASH->ACR, FLASH_ACR_LATENCY, latency);
  return ((FLASH->ACR & FLASH_ACR_LATENCY) == latency) ? HAL_OK : HAL_ERROR;
}

bool source_ready(uint32_t source) {
  switch (source) {
    case RCC_SYSCLKSOURCE_HSE: return (RCC->CR & RCC_CR_HSERDY) != 0u;
    case RCC_SYSCLKSOURCE_PLLCLK: return (RCC->CR & RCC_CR_PLLRDY) != 0u;
    default: return (RCC->CR & RCC_CR_HSIRDY) != 0u;
  }
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr || (RCC_OscInitStruct->OscillatorType & ~RCC_OSCILLATORTYPE_HSE) != 0u) {
    return HAL_ERROR;
  }
  if ((RCC_OscInitStruct->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0u) {
    const HAL_StatusTypeDef status = config_hse(RCC_OscInitStruct->HSEState);
    if (status != HAL_OK) {
      return status;
    }
  }
  return config_pll(RCC_OscInitStruct->PLL, RCC_OscInitStruct->HSEPredivValue);
}

extern "C" HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr || FLatency > FLASH_LATENCY_2) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  if ((clk.AHBCLKDivider & ~RCC_CFGR_HPRE) != 0u || (clk.APB1CLKDivider & ~RCC_CFGR_PPRE1) != 0u ||
      (clk.APB2CLKDivider & ~RCC_CFGR_PPRE1) != 0u || clk.SYSCLKSource > RCC_SYSCLKSOURCE_PLLCLK) {
    return HAL_ERROR;
  }
  // More wait states before a faster clock, fewer only after a slower one.
  const uint32_t old_latency = FLASH->ACR & FLASH_ACR_LATENCY;
  if (FLatency > old_latency && set_latency(FLatency) != HAL_OK) {
    return HAL_ERROR;
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0u) {
    // APB at its slowest while HCLK changes, so no bus ever runs too fast.
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) {
      modify_bits(RCC->CFGR, RCC_CFGR_PPRE1, RCC_HCLK_DIV16);
    }
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) {
      modify_bits(RCC->CFGR, RCC_CFGR_PPRE2, RCC_HCLK_DIV16 << 3u);
    }
    modify_bits(RCC->CFGR, RCC_CFGR_HPRE, clk.AHBCLKDivider);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0u) {
    if (!source_ready(clk.SYSCLKSource)) {
      return HAL_ERROR;
    }
    modify_bits(RCC->CFGR, RCC_CFGR_SW, clk.SYSCLKSource);
    const HAL_StatusTypeDef status =
        wait_flag(RCC->CFGR, RCC_CFGR_SWS, clk.SYSCLKSource << RCC_CFGR_SWS_Pos, CLOCKSWITCH_TIMEOUT_VALUE);
    if (status != HAL_OK) {
      return status;
    }
  }
  if (FLatency < old_latency && set_latency(FLatency) != HAL_OK) {
    return HAL_ERROR;
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) {
    modify_bits(RCC->CFGR, RCC_CFGR_PPRE1, clk.APB1CLKDivider);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) {
    modify_bits(RCC->CFGR, RCC_CFGR_PPRE2, clk.APB2CLKDivider << 3u);
  }
  SystemCoreClock = sysclk_hz() >> kAhbShift[(RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
  return hal::tick::init(TICK_INT_PRIORITY);
}

extern "C" uint32_t HAL_RCC_GetHCLKFreq(void) { return SystemCoreClock; }

namespace hal::rcc {

uint32_t pclk1_hz() { return SystemCoreClock >> kApbShift[(RCC->CFGR & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos]; }

}  // namespace hal::rcc
