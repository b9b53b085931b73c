@ Reads PA8 the way the firmware does, per CASE: 1 as the floating input it
@ is after reset, 2 with its pull-up on. STATUS gets PASS once read, the
@ level in bit 16 (1 high).
#include "common.inc"

#define GPIOA_CRH 0x40010804
#define GPIOA_IDR 0x40010808
#define GPIOA_ODR 0x4001080C

FUNC main
  ldr r0, =RCC_APB2ENR
  movs r1, #(1 << 2)        @ IOPAEN
  str r1, [r0]
#if CASE == 2
  ldr r0, =GPIOA_CRH
  ldr r1, [r0]
  bic r1, r1, #0xF
  orr r1, r1, #0x8          @ PA8 input with pull-up/down
  str r1, [r0]
  ldr r0, =GPIOA_ODR
  movw r1, #(1 << 8)        @ pull-up
  str r1, [r0]
#endif
  ldr r0, =GPIOA_IDR
  ldr r1, [r0]
  ubfx r1, r1, #8, #1
  lsls r1, r1, #16
  movw r2, #PASS
  orrs r1, r1, r2
  ldr r0, =STATUS
  str r1, [r0]
1:b 1b
ENDFUNC main
  .ltorg
