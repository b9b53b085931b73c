// Flash program/erase controller (PM0075): unlock, page erase, half-word
// programming, lock. Every wait is bounded by the tick.
#pragma once

#include <stdint.h>

#include "hal_def.h"

extern "C" {
// KEY1, KEY2 into KEYR when CR is locked; HAL_ERROR if it stays locked.
HAL_StatusTypeDef HAL_FLASH_Unlock(void);
// Sets CR.LOCK.
HAL_StatusTypeDef HAL_FLASH_Lock(void);
}

namespace hal::flash {
// Erases the 1 KiB page at `address` (20-40 ms).
HAL_StatusTypeDef erase_page(uint32_t address);
// Programs one erased half-word.
HAL_StatusTypeDef program_half_word(uint32_t address, uint16_t data);
}  // namespace hal::flash
