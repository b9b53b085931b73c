// UART, polled transmit.
#pragma once

#include <stdint.h>

#include "hal_def.h"
#include "stm32f103_regs.h"

// UART_InitTypeDef values, in the positions of the USART control registers.
inline constexpr uint32_t UART_WORDLENGTH_8B = 0x0u;
inline constexpr uint32_t UART_STOPBITS_1 = 0x0u;
inline constexpr uint32_t UART_PARITY_NONE = 0x0u;
inline constexpr uint32_t UART_MODE_TX_RX = USART_CR1_TE | USART_CR1_RE;
inline constexpr uint32_t UART_HWCONTROL_NONE = 0x0u;
inline constexpr uint32_t UART_OVERSAMPLING_16 = 0x0u;
static_assert(UART_MODE_TX_RX == 0x0Cu);

struct UART_InitTypeDef {
  uint32_t BaudRate;
  uint32_t WordLength;
  uint32_t StopBits;
  uint32_t Parity;
  uint32_t Mode;
  uint32_t HwFlowCtl;
  uint32_t OverSampling;
};

enum HAL_UART_StateTypeDef : uint8_t {
  HAL_UART_STATE_RESET = 0x00,  // never initialised: the zeroed handle
  HAL_UART_STATE_READY = 0x20,
  HAL_UART_STATE_BUSY = 0x24,  // inside HAL_UART_Init
  HAL_UART_STATE_BUSY_TX = 0x21,
};

inline constexpr uint32_t HAL_UART_ERROR_NONE = 0x00u;
inline constexpr uint32_t HAL_UART_ERROR_TIMEOUT = 0x20u;

struct UART_HandleTypeDef {
  USART_TypeDef* Instance;
  UART_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_UART_StateTypeDef gState;
  volatile uint32_t ErrorCode;
};

extern "C" {
// Sets up a zeroed handle once: first calls HAL_UART_MspInit, then the
// baud-rate divider from PCLK1 (USART2 and USART3 sit on APB1). HAL_ERROR for
// a handle already set up and for settings this HAL does not support: it
// transmits and receives 8N1 without flow control, 16-times oversampling.
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);  // board hook, supplied by the board
// Hands each byte to the transmitter (TXE) and returns once the last one has
// left the line (TC). HAL_BUSY on a handle that is not ready, including one
// never initialised; HAL_TIMEOUT when a step outlasts Timeout ticks.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout);
}

namespace hal::uart {
// Receive by interrupt: RXNEIE on, so the USART's interrupt comes with each
// byte (and with an overrun).
void enable_receive_interrupt(UART_HandleTypeDef* huart);
// In the USART's interrupt: the byte received, or -1 when none is waiting.
// Reads SR, then DR, which also clears an overrun.
int take_received(UART_HandleTypeDef* huart);
}  // namespace hal::uart
