// Port clocks and the sensor's interrupt line PA8.
#include "gpio.h"

#include "main.h"

extern "C" void MX_GPIO_Init(void) {
  __HAL_RCC_GPIOD_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();

  // Open-drain output of the sensor: pulled up here, low while it signals.
  GPIO_InitTypeDef pin = {};
  pin.Pin = SENSOR_INT_Pin;
  pin.Mode = GPIO_MODE_INPUT;
  pin.Pull = GPIO_PULLUP;
  HAL_GPIO_Init(SENSOR_INT_GPIO_Port, &pin);
}
