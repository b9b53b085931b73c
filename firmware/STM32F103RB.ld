/* STM32F103RB: 128 KiB flash at 0x08000000, 20 KiB SRAM at 0x20000000.
 * Flash: vector table first, then code, constants and the initial values of
 * .data. RAM: .data, .bss, then the 1 KiB stack above all of them; its top
 * is entry 0 of the vector table. There is no heap. The last 1 KiB page of
 * flash is not the image's: it keeps the settings saved from the console. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 127K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

STACK_SIZE = 1024;

SECTIONS
{
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.glue_7) *(.glue_7t)
    . = ALIGN(4);
  } > FLASH

  /* Unwind tables the C library may carry; nothing here throws. */
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  /* Constructors, run by the start-up code before main. */
  .preinit_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array*))
    __preinit_array_end = .;
  } > FLASH
  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    __init_array_end = .;
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* The stack: above every variable, 8-byte aligned as the AAPCS asks at
   * public interfaces. */
  .stack (NOLOAD) : ALIGN(8)
  {
    _sstack = .;
    . = . + STACK_SIZE;
    _estack = .;
  } > RAM

  /* Nothing is ever freed or exits; the C library's fini code is dead. */
  /DISCARD/ :
  {
    *(.fini_array*)
    *(.init) *(.fini)
  }

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(_estack - _sstack == 1024, "the stack must be 1 KiB")
ASSERT(_estack % 8 == 0, "the stack top must be 8-byte aligned")
ASSERT(_sstack >= _ebss, "the stack must lie above all RAM data")
ASSERT(_estack <= ORIGIN(RAM) + LENGTH(RAM), "RAM overflow")
