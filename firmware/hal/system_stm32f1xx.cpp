// Reset-time clock set-up, called from Reset_Handler before memory is ready.
#include "system_stm32f1xx.h"

#include "hal_bits.h"
#include "stm32f103_regs.h"

extern "C" {
uint32_t SystemCoreClock = HSI_VALUE;  // SystemInit leaves SYSCLK on the HSI
}

// Used: only the reset handler's assembly calls it.
extern "C" __attribute__((used)) void SystemInit(void) {
  // HSI on first, so SYSCLK has a running source when SW is cleared below.
  set_bits(RCC->CR, RCC_CR_HSION);
  // SYSCLK from HSI, AHB/APB1/APB2/ADC dividers 1, no clock output.
  clear_bits(RCC->CFGR, RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2 | RCC_CFGR_ADCPRE | RCC_CFGR_MCO);
  clear_bits(RCC->CR, RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
  // HSEBYP may only change while the HSE is off.
  clear_bits(RCC->CR, RCC_CR_HSEBYP);
  clear_bits(RCC->CFGR, RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL | RCC_CFGR_USBPRE);
  // All clock interrupts off, every pending ready/CSS flag cleared.
  RCC->CIR = RCC_CIR_LSIRDYC | RCC_CIR_LSERDYC | RCC_CIR_HSIRDYC | RCC_CIR_HSERDYC | RCC_CIR_PLLRDYC | RCC_CIR_CSSC;
  SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}
