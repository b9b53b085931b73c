// Status and lock types shared by every HAL module.
#pragma once

#include <stdint.h>

enum HAL_StatusTypeDef : uint8_t {
  HAL_OK = 0x00,
  HAL_ERROR = 0x01,
  HAL_BUSY = 0x02,
  HAL_TIMEOUT = 0x03,
};

// A handle is locked for the length of one blocking call; a second caller is
// answered with HAL_BUSY instead of waiting.
enum HAL_LockTypeDef : uint8_t {
  HAL_UNLOCKED = 0x00,
  HAL_LOCKED = 0x01,
};
