@ One way of stopping for good per CASE (set with -DCASE=n).
#if CASE == 11
#define HAVE_PENDSV_HANDLER
#endif
#include "common.inc"

FUNC main
  movw r0, #7999            @ 1 ms tick at 8 MHz: the trap loops must hold with the tick running
  bl systick_start
#if CASE == 1               /* a peripheral that is not modelled: USART1 */
  ldr r0, =0x40013800
  ldr r0, [r0]
#elif CASE == 2             /* an undefined instruction */
  udf #0
#elif CASE == 3             /* the set-up trap */
  bl Error_Handler
#elif CASE == 4             /* an enabled device interrupt without a handler: WWDG */
  ldr r0, =NVIC_ISER0
  movs r1, #1
  str r1, [r0]
  ldr r0, =NVIC_ISPR0
  str r1, [r0]
#elif CASE == 5             /* an idle loop nothing can leave: tick off */
  ldr r0, =SYST_CSR
  movs r1, #0
  str r1, [r0]
1:b 1b
#elif CASE == 6             /* a write to nowhere */
  ldr r0, =0x30000000
  str r0, [r0]
#elif CASE == 7             /* an idle loop with the tick running but masked */
  cpsid i
1:b 1b
#elif CASE == 8             /* asleep with the tick below the running priority (BASEPRI) */
  movs r0, #0x10
  msr basepri, r0
  ldr r0, =SCB_SHPR3
  movs r1, #0xF0
  lsls r1, r1, #24          @ SysTick at priority 15
  str r1, [r0]
1:wfi
  b 1b
#elif CASE == 9             /* an SVC with the stack pointer outside RAM: no frame can be stacked */
  ldr r0, =0x30000000
  mov sp, r0
  svc #0
#elif CASE == 10            /* in Thread mode a branch to an EXC_RETURN value is a plain branch */
  ldr r0, =0xFFFFFFF9
  bx r0
#elif CASE == 11            /* an exception return to Handler mode with a stacked IPSR of 300 */
  ldr r0, =SCB_ICSR
  movs r1, #1
  lsls r1, r1, #28          @ PENDSVSET
  str r1, [r0]
  dsb
  isb
#endif
2:b 2b
ENDFUNC main
#if CASE == 11
FUNC PendSV_Handler
  ldr r1, [sp, #28]         @ stacked xPSR
  movw r2, #0x1FF
  bics r1, r2
  movw r2, #300
  orrs r1, r2
  str r1, [sp, #28]
  ldr r0, =0xFFFFFFF1       @ back to Handler mode
  bx r0
ENDFUNC PendSV_Handler
#endif
  .ltorg
