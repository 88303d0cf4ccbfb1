#pragma once
// Code that a host's thread enters: the library's exports and every procedure user32 calls
// while the library's window is up. A 32-bit host (and user32 itself) may call with the stack
// aligned to 4 bytes only, where the compiler's code expects 16: such functions realign it.
#if defined(__i386__)
#define VANTREL_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define VANTREL_HOST_ENTRY
#endif
