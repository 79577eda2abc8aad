// Memory blocks for the program's allocation functions (operator new and
// delete). Small blocks come from malloc; large ones are regions of their
// own (mapped_regions.h): pages freed before are reused, fresh ones from
// 2 MiB are aligned and advised for huge pages (while those are cheap to
// have), because first touching
// fresh memory costs a page fault per 4 KiB page, and a run fills tens of
// megabytes.
#pragma once

#include <cstddef>

namespace r1k {

// Blocks of at least this many bytes are mapped on their own.
inline constexpr size_t kMappedBlockBytes = size_t{256} << 10;

// A block of `size` bytes aligned to 16 bytes, or null when the memory
// cannot be had.
void* AllocateBlock(size_t size) noexcept;

// Frees a block of AllocateBlock; null does nothing.
void FreeBlock(void* block) noexcept;

}  // namespace r1k
