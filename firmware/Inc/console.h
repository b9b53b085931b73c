// The console's output: lines of pieces (console_format.h) sent on USART2.
#pragma once

#include "console_format.h"

namespace console {

// One byte through USART2, off the transmitter when put returns; the UART's
// time-out bounds the wait. Until MX_USART2_UART_Init the UART refuses it,
// so nothing is sent before the console exists.
struct Uart {
  static void put(char c);
};

// print("lux = ", lux, "\n\t"): the pieces in order, byte by byte.
template <typename... Pieces>
void print(const Pieces&... pieces) {
  Uart out;
  format_to(out, pieces...);
}

}  // namespace console
