/* Tiny test images for the board simulator: code in flash, counters in RAM. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) } > FLASH
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
