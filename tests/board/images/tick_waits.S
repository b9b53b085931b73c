@ Sleeps woken by the tick until the tick count says stop, then stores the
@ count it stopped at in STATUS and sleeps for good. The ways to stop:
@   CASE 1: the count equals 300 (compare, masked sleep);
@   CASE 2: bit 8 of the count is set (a shift, which no idle-tick proof follows);
@   CASE 3: a register counted down from 200 reaches zero (unmasked sleep).
#include "common.inc"

FUNC main
  movw r0, #7999
  bl systick_start
  ldr r0, =TICKS
#if CASE == 1
  movw r2, #300
1:cpsid i
  ldr r1, [r0]
  cmp r1, r2
  beq 2f
  wfi
  cpsie i
  b 1b
2:cpsie i
#elif CASE == 2
1:ldr r1, [r0]
  lsls r3, r1, #23
  bmi 2f
  wfi
  b 1b
2:
#else
  movs r4, #200
1:wfi
  subs r4, #1
  bne 1b
  ldr r1, [r0]
#endif
  ldr r0, =STATUS
  str r1, [r0]
3:wfi
  b 3b
ENDFUNC main
  .ltorg
