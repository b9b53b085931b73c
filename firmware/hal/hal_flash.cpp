// Flash programming and erase.
#include "hal_flash.h"

#include "stm32f1xx_hal.h"

namespace {

// Longer than the slowest page erase (40 ms) and half-word programming (70 us).
constexpr uint32_t kFlashTimeoutTicks = 50u;
constexpr uint32_t kErrors = FLASH_SR_PGERR | FLASH_SR_WRPRTERR;

// Waits for the end of the operation, then reports and clears its flags.
HAL_StatusTypeDef finish() {
  const uint32_t start = HAL_GetTick();
  while ((FLASH->SR & FLASH_SR_BSY) != 0u) {
    if (hal::tick::expired(start, kFlashTimeoutTicks)) {
      return HAL_TIMEOUT;
    }
  }
  const uint32_t sr = FLASH->SR;
  FLASH->SR = sr & (kErrors | FLASH_SR_EOP);  // written 1: cleared
  return (sr & kErrors) != 0u || (sr & FLASH_SR_EOP) == 0u ? HAL_ERROR : HAL_OK;
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_FLASH_Unlock(void) {
  if ((FLASH->CR & FLASH_CR_LOCK) != 0u) {
    FLASH->KEYR = FLASH_KEY1;
    FLASH->KEYR = FLASH_KEY2;
  }
  return (FLASH->CR & FLASH_CR_LOCK) != 0u ? HAL_ERROR : HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_FLASH_Lock(void) {
  set_bits(FLASH->CR, FLASH_CR_LOCK);
  return HAL_OK;
}

namespace hal::flash {

HAL_StatusTypeDef erase_page(uint32_t address) {
  FLASH->CR = FLASH_CR_PER;
  FLASH->AR = address;
  FLASH->CR = FLASH_CR_PER | FLASH_CR_STRT;
  const HAL_StatusTypeDef status = finish();
  FLASH->CR = 0u;
  return status;
}

HAL_StatusTypeDef program_half_word(uint32_t address, uint16_t data) {
  FLASH->CR = FLASH_CR_PG;
  *reinterpret_cast<volatile uint16_t*>(address) = data;
  const HAL_StatusTypeDef status = finish();
  FLASH->CR = 0u;
  return status;
}

}  // namespace hal::flash
