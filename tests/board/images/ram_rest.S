@ An image whose declared RAM is its 2 KiB stack at the bottom of RAM; the
@ simulator maps the rest of RAM apart. The rest must still be RAM: a loop that
@ counts there ends (a proof comparing only the declared part would skip the
@ exit), and code copied there runs.
#define INITIAL_SP 0x20000800
#include "common.inc"

#define COUNTER  0x20003000  /* in the rest of RAM */
#define RAM_CODE 0x20002000  /* likewise */

  .section .stack, "aw", %nobits
  .space 0x800 - 8          @ above TICKS and STATUS: 0x20000008..0x20000800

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
2:ldr r2, =RAM_CODE
  ldr r1, =0x4770202A       @ movs r0, #42; bx lr
  str r1, [r2]
  dsb
  isb
  movs r0, #0
  adds r2, #1               @ Thumb
  blx r2
  cmp r0, #42
  bne 3f
  ldr r0, =STATUS
  ldr r1, =PASS
  str r1, [r0]
3:b 3b
ENDFUNC main
  .ltorg
