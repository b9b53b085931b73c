/* As image.ld, with a stack the image declares: a RAM segment that holds the
   initial stack pointer, so the simulator compares only that part of RAM. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) } > FLASH
  .stack 0x20004000 (NOLOAD) : { KEEP(*(.stack)) } > RAM
}
