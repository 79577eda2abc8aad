// Where libdeflate takes the memory of its compressors and decompressors.
#pragma once

namespace r1k {

// From the program's large-block allocation (platform/system/
// block_allocation.h) rather than malloc, so that a compressor made late in
// a run reuses pages freed before instead of faulting in fresh ones. The
// setting is global to libdeflate: a program calls this once, first thing,
// before anything is allocated through libdeflate.
void AllocateDeflateStateAsBlocks();

}  // namespace r1k
