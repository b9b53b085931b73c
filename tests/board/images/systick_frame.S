@ Exception round trips: a 97-cycle SysTick interrupts a loop that checks every
@ register and the flags; then a PRIMASK window must hold the tick off.
#include "common.inc"

FUNC main
  movs r0, #96
  bl systick_start
  ldr r0, =0x11
  ldr r1, =0x22
  ldr r2, =0x33
  ldr r3, =0x44
  ldr r4, =0x55
  ldr r5, =0x66
  ldr r6, =0x77
  ldr r7, =0x88
  ldr r8, =0x99
  ldr r9, =0xAA
  ldr r10, =0xBB
  ldr r11, =0xCC
  ldr r12, =0xDD
loop:
  cmp r0, #0x12          @ N=1 Z=0 C=0
  b 1f                   @ a block boundary between setting and testing the flags
1:bpl fail
  beq fail
  bcs fail
  cmp r0, #0x11
  bne fail
  cmp r1, #0x22
  bne fail
  cmp r2, #0x33
  bne fail
  cmp r3, #0x44
  bne fail
  cmp r4, #0x55
  bne fail
  cmp r5, #0x66
  bne fail
  cmp r6, #0x77
  bne fail
  cmp r7, #0x88
  bne fail
  cmp r8, #0x99
  bne fail
  cmp r9, #0xAA
  bne fail
  cmp r10, #0xBB
  bne fail
  cmp r11, #0xCC
  bne fail
  cmp r12, #0xDD
  bne fail
  ldr r0, =TICKS
  ldr r0, [r0]
  cmp r0, #2000
  ldr r0, =0x11
  blo loop
  @ No tick while PRIMASK is set, then the pending one is taken at once.
  cpsid i
  ldr r4, =TICKS
  ldr r5, [r4]
  movw r6, #1000
2:subs r6, #1
  bne 2b
  ldr r6, [r4]
  cmp r5, r6
  bne fail
  cpsie i
  nop
  b 3f
3:ldr r6, [r4]
  cmp r5, r6
  beq fail
  ldr r0, =STATUS
  ldr r1, =PASS
  str r1, [r0]
done:
  b done
fail:
  ldr r0, =STATUS
  ldr r1, =FAIL
  str r1, [r0]
  b done
ENDFUNC main
  .ltorg
