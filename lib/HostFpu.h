#pragma once
// The floating-point state of the host's thread, kept for the time of a call. Hosts of the
// original's framework run with the x87 exceptions unmasked: a division or a scaling inside
// the library would then raise EXCEPTION_FLT_* in the host. The call masks all of them, for
// the x87 unit and SSE alike, and hands the host its own control words back.
#include <cstdint>

class HostFpuState {
 public:
  HostFpuState() {
    asm volatile("fnstcw %0" : "=m"(x87_));
    asm volatile("stmxcsr %0" : "=m"(mxcsr_));
    const uint16_t x87Masked = x87_ | kX87AllExceptions;
    const uint32_t mxcsrMasked = mxcsr_ | kSseAllExceptions;
    asm volatile("fldcw %0" : : "m"(x87Masked));
    asm volatile("ldmxcsr %0" : : "m"(mxcsrMasked));
  }
  ~HostFpuState() {
    // A flag the library raised while masked would fault at the host's next x87 instruction
    // once its own mask is back: cleared first.
    asm volatile("fnclex");
    asm volatile("fldcw %0" : : "m"(x87_));
    asm volatile("ldmxcsr %0" : : "m"(mxcsr_));
  }
  HostFpuState(const HostFpuState&) = delete;
  HostFpuState& operator=(const HostFpuState&) = delete;

 private:
  static constexpr uint16_t kX87AllExceptions = 0x003F;    // IM DM ZM OM UM PM
  static constexpr uint32_t kSseAllExceptions = 0x1F80;    // the same six, in MXCSR
  uint16_t x87_ = 0;
  uint32_t mxcsr_ = 0;
};
