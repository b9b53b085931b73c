@ Clock tree bring-up: HSE, PLL x9, two wait states (CASE 2: none), switch,
@ then a 1 ms tick at 72 MHz. Each wait is bounded by 100 ticks.
#include "common.inc"

@ Waits until (word at r0 AND r1) == r2, at most 100 ticks, else Error_Handler.
FUNC wait_flag
  ldr r3, =TICKS
  ldr r3, [r3]
1:ldr r12, [r0]
  and r12, r12, r1
  cmp r12, r2
  it eq
  bxeq lr
  push {r0}
  ldr r0, =TICKS
  ldr r0, [r0]
  subs r0, r0, r3
  cmp r0, #100
  pop {r0}
  blo 1b
  b Error_Handler
ENDFUNC wait_flag

FUNC main
  push {lr}
  movw r0, #7999
  bl systick_start
  ldr r0, =RCC_CR
  ldr r1, [r0]
  orr r1, r1, #(1 << 16)    @ HSEON
  str r1, [r0]
  mov r1, #(1 << 17)        @ HSERDY
  mov r2, r1
  bl wait_flag
  ldr r0, =FLASH_ACR
#if CASE == 2
  movs r1, #0x10
#else
  movs r1, #0x12            @ prefetch, latency 2
#endif
  str r1, [r0]
  ldr r0, =RCC_CFGR
  ldr r1, =0x001D0400       @ PLLSRC HSE, PLLMUL x9, PPRE1 /2
  str r1, [r0]
  ldr r0, =RCC_CR
  ldr r1, [r0]
  orr r1, r1, #(1 << 24)    @ PLLON
  str r1, [r0]
  mov r1, #(1 << 25)        @ PLLRDY
  mov r2, r1
  bl wait_flag
  ldr r0, =RCC_CFGR
  ldr r1, [r0]
  orr r1, r1, #2            @ SW = PLL
  str r1, [r0]
  movs r1, #0xC
  movs r2, #0x8             @ SWS = PLL
  bl wait_flag
  ldr r0, =71999
  bl systick_start
  ldr r0, =STATUS
  ldr r1, =PASS
  str r1, [r0]
1:b 1b
ENDFUNC main
  .ltorg
