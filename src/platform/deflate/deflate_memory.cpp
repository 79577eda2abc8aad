/*
 * Routes libdeflate's memory through the block allocator.
 */
#include "deflate_memory.h"

#include <libdeflate.h>

#include "platform/system/block_allocation.h"

namespace r1k {

// Set as a pair: FreeBlock releases what AllocateBlock returned.
void AllocateDeflateStateAsBlocks() { libdeflate_set_memory_allocator(AllocateBlock, FreeBlock); }

}  // namespace r1k
