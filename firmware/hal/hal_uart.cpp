// Polled USART transmitter (RM0008 section 27.3.2).
#include "hal_uart.h"

#include "hal_bits.h"
#include "stm32f1xx_hal.h"

namespace {

// Each call takes its own start tick, so the budget covers one wait, not a whole transfer. The
// loop gives up only if the tick keeps counting: with the tick interrupt masked, a flag that stays
// clear would hold it here for good.
bool wait_sr(const USART_TypeDef* usart, uint32_t flag, uint32_t timeout) {
  const uint32_t start = HAL_GetTick();
  while ((usart->SR & flag) == 0u) {
    if (hal::tick::expired(start, timeout)) {
      return false;
    }
  }
  return true;
}

// The non-zero baud rate matters beyond validation: HAL_UART_Init divides by it.
bool init_supported(const UART_InitTypeDef& init) {
  return init.BaudRate != 0u && init.WordLength == UART_WORDLENGTH_8B && init.StopBits == UART_STOPBITS_1 &&
         init.Parity == UART_PARITY_NONE && init.Mode == UART_MODE_TX_RX && init.HwFlowCtl == UART_HWCONTROL_NONE &&
         init.OverSampling == UART_OVERSAMPLING_16;
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  // Set up once, from the zeroed handle.
  if (huart == nullptr || huart->Instance == nullptr || huart->gState != HAL_UART_STATE_RESET ||
      !init_supported(huart->Init)) {
    return HAL_ERROR;
  }
  huart->Lock = HAL_UNLOCKED;
  // Comes before the first USART register access, because a peripheral ignores writes while its
  // clock is off.
  HAL_UART_MspInit(huart);
  // With 16-times oversampling BRR holds fck / baud: mantissa and 4-bit
  // fraction of fck / (16 * baud). Truncated: 36 MHz / 115200 = 312.5 -> 0x138.
  const uint32_t brr = hal::rcc::pclk1_hz() / huart->Init.BaudRate;
  // Below 16 the mantissa would be 0; above 0xFFFF the divider overflows the 16-bit field. At 36
  // MHz, 550 baud gives 65454 and passes, 549 gives 65573 and fails. gState is still RESET here,
  // so a corrected handle can be tried again.
  if (brr < 16u || brr > 0xFFFFu) {
    return HAL_ERROR;
  }
  USART_TypeDef* usart = huart->Instance;
  huart->gState = HAL_UART_STATE_BUSY;
  clear_bits(usart->CR1, USART_CR1_UE);
  // 8N1, asynchronous, no flow control: the fields for anything else cleared.
  clear_bits(usart->CR2, USART_CR2_STOP | USART_CR2_LINEN | USART_CR2_CLKEN);
  modify_bits(usart->CR1, USART_CR1_M | USART_CR1_PCE | USART_CR1_PS, USART_CR1_TE | USART_CR1_RE);
  clear_bits(usart->CR3, USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
  usart->BRR = brr;
  set_bits(usart->CR1, USART_CR1_UE);
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                               uint32_t Timeout) {
  if (huart == nullptr || huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0u) {
    return HAL_ERROR;
  }
  if (huart->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  huart->Lock = HAL_LOCKED;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  USART_TypeDef* usart = huart->Instance;
  bool sent = true;
  // The first wait that times out ends the loop; bytes already written to DR are not recalled.
  // Sending 10 bytes makes up to 11 waits, each with the full Timeout.
  for (uint16_t i = 0; i < Size && sent; ++i) {
    sent = wait_sr(usart, USART_SR_TXE, Timeout);
    if (sent) {
      usart->DR = pData[i];
    }
  }
  // TC: the stop bit of the last byte is on the line; the transmitter is idle.
  if (sent) {
    sent = wait_sr(usart, USART_SR_TC, Timeout);
  }
  if (!sent) {
    huart->ErrorCode = HAL_UART_ERROR_TIMEOUT;
  }
  // Also reached after a time-out, so the next call may transmit; ErrorCode keeps the result until
  // then.
  huart->gState = HAL_UART_STATE_READY;
  huart->Lock = HAL_UNLOCKED;
  return sent ? HAL_OK : HAL_TIMEOUT;
}

namespace hal::uart {

void enable_receive_interrupt(UART_HandleTypeDef* huart) { set_bits(huart->Instance->CR1, USART_CR1_RXNEIE); }

int take_received(UART_HandleTypeDef* huart) {
  USART_TypeDef& usart = *huart->Instance;
  // ORE is tested too, since RXNEIE raises the interrupt for an overrun as well, and skipping the
  // DR read would leave it pending.
  if ((usart.SR & (USART_SR_RXNE | USART_SR_ORE)) == 0u) {
    return -1;
  }
  return static_cast<int>(usart.DR & 0xFFu);
}

}  // namespace hal::uart
