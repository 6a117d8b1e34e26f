/* The default window icon, built into the executable. */
  .section .rodata.vandrel_default_icon,"a"
  .balign 16
  .globl vandrel_default_icon
  .type vandrel_default_icon, @object
vandrel_default_icon:
  .incbin "vandrel.png"
  .globl vandrel_default_icon_end
vandrel_default_icon_end:
  .byte 0
  .section .note.GNU-stack,"",@progbits
