#include "cpu_features.h"

namespace r1k {

#if defined(__x86_64__)
namespace {

struct Features {
  bool ssse3, sse41, avx2, fastBitDeposit;
};

// __builtin_cpu_init first: the answers may be asked for by another
// translation unit's static initialisers, before the runtime's own has run.
const Features& Asked() {
  static const Features features = [] {
    __builtin_cpu_init();
    return Features{
        __builtin_cpu_supports("ssse3") != 0,
        __builtin_cpu_supports("sse4.1") != 0,
        __builtin_cpu_supports("avx2") != 0,
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
            !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h"),
    };
  }();
  return features;
}

}  // namespace

bool CpuHasSsse3() { return Asked().ssse3; }
bool CpuHasSse41() { return Asked().sse41; }
bool CpuHasAvx2() { return Asked().avx2; }
bool CpuHasFastBitDeposit() { return Asked().fastBitDeposit; }
#else
bool CpuHasSsse3() { return false; }
bool CpuHasSse41() { return false; }
bool CpuHasAvx2() { return false; }
bool CpuHasFastBitDeposit() { return false; }
#endif

}  // namespace r1k
