// USART2, the console: 115200 baud, 8 data bits, no parity, 1 stop bit, no
// flow control, on PA2 (TX) and PA3 (RX, set up but never read).
#include "usart.h"

#include "console.h"
#include "main.h"

extern "C" {
UART_HandleTypeDef huart2;
}

extern "C" void MX_USART2_UART_Init(void) {
  huart2.Instance = USART2;
  huart2.Init.BaudRate = BOARD_CONSOLE_BAUD;
  huart2.Init.WordLength = UART_WORDLENGTH_8B;
  huart2.Init.StopBits = UART_STOPBITS_1;
  huart2.Init.Parity = UART_PARITY_NONE;
  huart2.Init.Mode = UART_MODE_TX_RX;
  huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart2.Init.OverSampling = UART_OVERSAMPLING_16;
  if (HAL_UART_Init(&huart2) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_UART_MspInit(UART_HandleTypeDef* uartHandle) {
  if (uartHandle->Instance != USART2) {
    return;
  }
  // Default pins, no remap. Port A's clock is already on (MX_GPIO_Init).
  __HAL_RCC_USART2_CLK_ENABLE();

  GPIO_InitTypeDef pin = {};
  pin.Pin = BOARD_CONSOLE_TX_Pin;
  pin.Mode = GPIO_MODE_AF_PP;
  pin.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(BOARD_CONSOLE_GPIO_Port, &pin);

  pin = {};
  pin.Pin = BOARD_CONSOLE_RX_Pin;
  pin.Mode = GPIO_MODE_INPUT;
  pin.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(BOARD_CONSOLE_GPIO_Port, &pin);
}

namespace console {

void Uart::put(char c) {
  const auto byte = static_cast<uint8_t>(c);
  (void)HAL_UART_Transmit(&huart2, &byte, 1u, 0xFFFFu);  // a byte the UART does not take is lost
}

}  // namespace console
