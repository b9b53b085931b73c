@ A console over an idle wait: every 3 ms of a 1 ms tick, one digit on USART2.
#include "common.inc"

FUNC main
  bl uart_init
  movw r0, #7999
  bl systick_start
  movs r4, #0               @ digit
  ldr r5, =TICKS
loop:
  ldr r6, [r5]
1:ldr r0, [r5]              @ the idle wait: only RAM and the tick change
  subs r0, r0, r6
  cmp r0, #3
  blo 1b
  adds r0, r4, #'0'
  bl uart_putc
  adds r4, #1
  cmp r4, #10
  it eq
  moveq r4, #0
  b loop
ENDFUNC main
  .ltorg
