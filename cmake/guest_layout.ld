/* Added to the default linker script of a guest-memory program. The reserved
   page at 0xC0000000 moves the kernel's randomised brk start above every guest
   window; __dov_image_end marks the real end of the program image. */
SECTIONS
{
  __dov_image_end = ADDR(.bss) + SIZEOF(.bss);
  .guest_top_reserve 0xC0000000 (NOLOAD) : { KEEP(*(.guest_top_reserve)) . = . + 4096; }
}
INSERT AFTER .bss;
ASSERT(__dov_image_end <= 0x1F800000, "program image reaches into the guest stack window");
