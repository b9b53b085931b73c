@ Pre-emption by group priority. SysTick at 0x80, PendSV at 0xC0, pended from
@ thread mode; PendSV waits for a tick. CASE 1: PRIGROUP 3, the tick pre-empts
@ PendSV, then BASEPRI 0x80 holds the tick off in thread mode. CASE 2:
@ PRIGROUP 7, all priorities are sub-priorities: no pre-emption, the tick is
@ tail-chained after PendSV.
#define HAVE_PENDSV_HANDLER
#include "common.inc"

#define RESULT 0x20000008   /* 1: PendSV was pre-empted, 2: it was not */

FUNC PendSV_Handler
  ldr r0, =TICKS
  ldr r1, [r0]
  ldr r2, =40000            @ about 15 ms at 8 MHz
1:ldr r3, [r0]
  cmp r3, r1
  bne 2f
  subs r2, #1
  bne 1b
  movs r3, #2
  b 3f
2:movs r3, #1
3:ldr r0, =RESULT
  str r3, [r0]
  bx lr
ENDFUNC PendSV_Handler

@ Spins about 15 ms; returns the ticks counted meanwhile in r0.
FUNC ticks_during_spin
  ldr r1, =TICKS
  ldr r2, [r1]
  ldr r3, =40000
1:subs r3, #1
  bne 1b
  ldr r0, [r1]
  subs r0, r0, r2
  bx lr
ENDFUNC ticks_during_spin

FUNC main
  push {r4, lr}
  ldr r0, =SCB_AIRCR
#if CASE == 1
  ldr r1, =0x05FA0300
#else
  ldr r1, =0x05FA0700
#endif
  str r1, [r0]
  ldr r0, =SCB_SHPR3
  ldr r1, =0x80C00000
  str r1, [r0]
  movw r0, #7999
  bl systick_start
  ldr r0, =SCB_ICSR
  mov r1, #(1 << 28)        @ PENDSVSET: taken at once from thread mode
  str r1, [r0]
  dsb
  isb
  ldr r0, =RESULT
  ldr r4, [r0]
#if CASE == 1
  cmp r4, #1
  bne fail
  movs r0, #0x80
  msr basepri, r0
  bl ticks_during_spin
  cmp r0, #0
  bne fail
  movs r0, #0
  msr basepri, r0
#else
  cmp r4, #2
  bne fail
#endif
  bl ticks_during_spin
  cmp r0, #0
  beq fail
  ldr r0, =STATUS
  ldr r1, =PASS
  str r1, [r0]
  b .
fail:
  ldr r0, =STATUS
  ldr r1, =FAIL
  str r1, [r0]
  b .
ENDFUNC main
  .ltorg
