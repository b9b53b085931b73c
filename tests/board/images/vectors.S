@ A vector table entry with bit 0 (Thumb) clear, per CASE: 1 the reset
@ vector, 2 the SysTick vector. The core faults on such an entry.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .section .vectors, "a"
  .word 0x20005000
#if CASE == 1
  .word reset_even          @ a plain label: the linker adds no Thumb bit
#else
  .word Reset_Handler
#endif
  .word Default_Handler     @ NMI
  .word HardFault_Handler
  .rept 11
  .word Default_Handler
  .endr
#if CASE == 2
  .word systick_even
#else
  .word SysTick_Handler
#endif

  .text
  .global Reset_Handler, HardFault_Handler, Default_Handler, SysTick_Handler
  .type Reset_Handler, %function
  .thumb_func
Reset_Handler:
reset_even:
  ldr r0, =0xE000E014       @ SYST_RVR: 1 ms at 8 MHz
  movw r1, #7999
  str r1, [r0]
  ldr r0, =0xE000E010       @ SYST_CSR: on, interrupt, HCLK
  movs r1, #7
  str r1, [r0]
1:b 1b
  .size Reset_Handler, . - Reset_Handler

  .type HardFault_Handler, %function
  .thumb_func
HardFault_Handler:
  b .
  .size HardFault_Handler, . - HardFault_Handler

  .type Default_Handler, %function
  .thumb_func
Default_Handler:
  b .
  .size Default_Handler, . - Default_Handler

  .type SysTick_Handler, %function
  .thumb_func
SysTick_Handler:
systick_even:
  bx lr
  .size SysTick_Handler, . - SysTick_Handler
  .ltorg
