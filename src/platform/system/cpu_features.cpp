#include "cpu_features.h"

namespace r1k {

// __builtin_cpu_init first in each: an answer may be asked for by another
// translation unit's static initialisers, before the runtime's own has run.
#if defined(__x86_64__)
bool CpuHasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

bool CpuHasSse41() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
  }();
  return has;
}

bool CpuHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool CpuHasFastBitDeposit() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
  }();
  return has;
}
#else
bool CpuHasSsse3() { return false; }
bool CpuHasSse41() { return false; }
bool CpuHasAvx2() { return false; }
bool CpuHasFastBitDeposit() { return false; }
#endif

}  // namespace r1k
