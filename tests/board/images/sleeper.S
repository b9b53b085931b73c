@ Sleeps in WFI between 1 ms ticks; a WFE on the way must not stop anything.
#include "common.inc"

FUNC main
  movw r0, #7999
  bl systick_start
  wfe                       @ a no-op here: the core goes on
  ldr r0, =STATUS
  ldr r1, =PASS
  str r1, [r0]
1:wfi
  b 1b
ENDFUNC main
  .ltorg
