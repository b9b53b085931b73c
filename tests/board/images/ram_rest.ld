/* As image.ld, with the image's RAM only its stack at the bottom of RAM: the
   simulator compares that part and maps the rest of RAM on its own. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) } > FLASH
  .stack 0x20000008 (NOLOAD) : { KEEP(*(.stack)) } > RAM
}
