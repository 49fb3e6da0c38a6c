/* SPDX-License-Identifier: MIT */
/* The DOS program as a small-model MZ .EXE: a 32-byte header, the code in a
   segment of its own at offset 0, then the data segment (constants and
   initialised data, followed in memory by zeroed data, heap and stack),
   which starts at a paragraph and holds DS = SS = ES. The header's
   load-relative CS (0) and SS give both segments, so there are no
   relocations. DOS allocates exactly the 64 KiB data segment on top of the
   image. */
OUTPUT_FORMAT(elf32-i386)  /* objcopy -O binary makes the .EXE: GC needs ELF */
ENTRY(_start)

__stack_size = 0x2000;
__data_segment_size = 0x10000;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                         /* "MZ" */
    SHORT(__file_size % 512)              /* bytes in the last page */
    SHORT((__file_size + 511) / 512)      /* pages of 512 bytes */
    SHORT(0)                              /* relocations */
    SHORT(2)                              /* header paragraphs */
    SHORT(__extra_paragraphs)             /* memory beyond the image, least */
    SHORT(__extra_paragraphs)             /* and most */
    SHORT(__code_paragraphs)              /* SS, load-relative */
    SHORT(__stack_top)                    /* SP */
    SHORT(0)                              /* checksum, unused */
    SHORT(_start)                         /* IP */
    SHORT(0)                              /* CS, load-relative */
    SHORT(0x1C)                           /* relocation table offset */
    SHORT(0)                              /* overlay */
    . = 32;
  }

  .text 0 : AT(32)
  {
    *(.text.wexil_start)
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paragraphs = __code_size / 16;

  .data 0 : AT(32 + __code_size)
  {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    . = ALIGN(16);
  }
  __image_data_size = SIZEOF(.data);
  __file_size = 32 + __code_size + __image_data_size;

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __heap_start = __bss_end;
  __stack_top = __data_segment_size - 4;
  __heap_end = __data_segment_size - __stack_size;
  __extra_paragraphs = (__data_segment_size - __image_data_size) / 16;

  ASSERT(__code_size <= 0x10000, "the code does not fit in one 64 KiB segment")
  ASSERT(__heap_end > __heap_start + 0x4000, "too little room left for the heap in the data segment")

  /DISCARD/ :
  {
    *(.eh_frame .eh_frame_hdr .gcc_except_table .gcc_except_table.*)
    *(.note .note.* .comment .fini_array .fini_array.* .dtors)
  }
}
