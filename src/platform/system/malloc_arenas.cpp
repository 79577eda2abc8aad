#include "malloc_arenas.h"

#include <malloc.h>

namespace r1k {

void LimitMallocArenas() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace r1k
