/*
 * Combines a process-wide switch, initially on, with Avx2Available; relaxed order suffices, as the
 * flag guards no other data.
 */
#include "resample_dispatch.h"

#include <atomic>

#include "resample_x86_avx2.h"

namespace r1k::resample {
namespace {
std::atomic<bool> allowed{true};
}

bool VectorKernelsEnabled() { return allowed.load(std::memory_order_relaxed) && Avx2Available(); }

void SetVectorKernelsAllowed(bool value) { allowed.store(value, std::memory_order_relaxed); }

}  // namespace r1k::resample
