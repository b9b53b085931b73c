@ The stack pointer moves below the stack's bottom (_sstack) while the tick runs.
#include "common.inc"

  .global _sstack
  .set _sstack, 0x20000400

FUNC main
  movw r0, #7999
  bl systick_start
  ldr r0, =0x20000200
  mov sp, r0
1:b 1b
ENDFUNC main
  .ltorg
