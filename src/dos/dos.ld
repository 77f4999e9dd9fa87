/* SLOWTICK.EXE: a flat .COM image, loaded by DOS at offset 100h of a segment
   that begins with the program segment prefix. The static data and the stack
   follow the image in the same 64 KiB. */
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  __image_end = .;
  /* Small enough to carry on any floppy next to the programs it repairs,
     with room for what its help and checks add. */
  ASSERT(__image_end - 0x100 < 24576, "SLOWTICK.EXE must stay under 24 KiB")
  /* Static constructors would need start-up code that runs them. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "SLOWTICK.EXE runs no static constructors")

  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  .stack (NOLOAD) : ALIGN(16) {
    . += 8192;
    __stack_top = .;
  }
  __paragraphs_needed = (__stack_top + 15) / 16;
  /* What the memory message names: from the program segment prefix to the
     stack's top. */
  __bytes_needed = __paragraphs_needed * 16;
  /* ESP's upper half must stay clear: the stack may not wrap at 64 KiB. */
  ASSERT(__stack_top <= 0xFFF0, "SLOWTICK.EXE does not fit into 64 KiB")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
