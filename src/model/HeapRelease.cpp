#include "model/HeapRelease.h"

#include <cstdlib> // any C library header defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace heaprelease {

void keepLargeBlocksInOwnMappings() {
#if defined(__GLIBC__)
    // An explicit threshold also turns off glibc's dynamic adjustment of it (and of the trim
    // threshold, which keeps its 128 KiB default).
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
#endif
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace heaprelease
