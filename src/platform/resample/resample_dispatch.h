// The choice between the portable kernels, which define the result, and the
// vector kernels, which compute the same bytes faster where the processor
// has them.
#pragma once

namespace r1k::resample {

// True when the vector kernels run: the processor has them and they have
// not been switched off.
bool VectorKernelsEnabled();

// Switches the vector kernels off or back on, so that tests can compare both
// paths. Not for use while a resample is running.
void SetVectorKernelsAllowed(bool allowed);

}  // namespace r1k::resample
