// I2C1, the sensor bus: 100 kHz standard mode, 7-bit addressing, master only,
// on the remapped pins PB8 (SCL) and PB9 (SDA).
#include "i2c.h"

#include "main.h"

extern "C" {
I2C_HandleTypeDef hi2c1;
}

extern "C" void MX_I2C1_Init(void) {
  hi2c1.Instance = I2C1;
  hi2c1.Init.ClockSpeed = 100000u;
  hi2c1.Init.DutyCycle = I2C_DUTYCYCLE_2;
  hi2c1.Init.OwnAddress1 = 0u;
  hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
  hi2c1.Init.DualAddressMode = I2C_DUALADDRESS_DISABLE;
  hi2c1.Init.OwnAddress2 = 0u;
  hi2c1.Init.GeneralCallMode = I2C_GENERALCALL_DISABLE;
  hi2c1.Init.NoStretchMode = I2C_NOSTRETCH_DISABLE;
  if (HAL_I2C_Init(&hi2c1) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_I2C_MspInit(I2C_HandleTypeDef* i2cHandle) {
  if (i2cHandle->Instance != I2C1) {
    return;
  }
  // Port B and AFIO clocks are already on (MX_GPIO_Init, HAL_MspInit).
  GPIO_InitTypeDef pins = {};
  pins.Pin = GPIO_PIN_8 | GPIO_PIN_9;
  pins.Mode = GPIO_MODE_AF_OD;
  pins.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(GPIOB, &pins);
  // I2C1 moves from PB6/PB7 to PB8/PB9; the rest of MAPR stays as it is.
  // SWJ_CFG is write-only and reads back undefined, so the write restates
  // the board's debug port setting instead of echoing what was read.
  modify_bits(AFIO->MAPR, AFIO_MAPR_SWJ_CFG, BOARD_SWJ_CFG | AFIO_MAPR_I2C1_REMAP);
  __HAL_RCC_I2C1_CLK_ENABLE();
}
