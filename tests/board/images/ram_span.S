@ A loop whose registers repeat while the RAM it counts in does not: the
@ counter lies outside the image's declared RAM (its stack). A proof that
@ compared only the declared RAM would skip the exit.
#include "common.inc"

#define COUNTER 0x20000100  /* outside the stack segment */

  .section .stack, "aw", %nobits
  .space 0x1000             @ 0x20004000..0x20005000: holds the initial SP

  .text
FUNC main
  ldr r2, =COUNTER
1:ldr r1, [r2]
  adds r1, #1
  str r1, [r2]
  cmp r1, #200
  beq 2f
  movs r1, #0               @ the registers are the same at every loop head
  b 1b
2:ldr r0, =STATUS
  ldr r1, =PASS
  str r1, [r0]
3:b 3b
ENDFUNC main
  .ltorg
