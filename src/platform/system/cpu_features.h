// The instruction sets beyond x86-64's baseline (SSE2) that the processor
// running the program offers, for the kernels written for them; each asked
// of the processor once. Elsewhere (64-bit ARM) every answer is false, and
// the kernels there are chosen when compiling.
#pragma once

namespace r1k {

bool CpuHasSsse3();
bool CpuHasSse41();
bool CpuHasAvx2();
// BMI2's bit deposit (PDEP), with POPCNT, where it is fast: not on AMD's
// processors before Zen 3, which run it as microcode, tens of cycles and
// more.
bool CpuHasFastBitDeposit();

}  // namespace r1k
