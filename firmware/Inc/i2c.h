// I2C1 on PB8 (SCL) / PB9 (SDA), the sensor bus.
#pragma once

#include "stm32f1xx_hal.h"

extern "C" {
extern I2C_HandleTypeDef hi2c1;
void MX_I2C1_Init(void);
}
