// USART2 on PA2 (TX) / PA3 (RX), the console: 115200 8N1.
#pragma once

#include "stm32f1xx_hal.h"

extern "C" {
extern UART_HandleTypeDef huart2;
void MX_USART2_UART_Init(void);
}
