#pragma once

// How the process's allocator gives memory back to the system. Clipboard images are a few megabytes
// each and come and go as the stack turns over; glibc's malloc, left to itself, keeps what they used.
// Everything allocator-specific lives here; elsewhere these are no-ops.
namespace heaprelease {

// Gives every block of `largeBlockBytes` or more a mapping of its own, returned to the system when it
// is freed. glibc does that from 128 KiB at first, but raises the threshold to the size of each
// mapped block freed (up to 32 MiB): after the first image is freed, the next ones come from the heap,
// and their pages stay with the process once they are freed (measured: 7 to 10 MB kept after ten
// 4.9 MB PNGs left a 20-clip stack). Setting the threshold fixes it. Call once, first thing in main().
inline constexpr int largeBlockBytes = 128 * 1024;
void keepLargeBlocksInOwnMappings();

// Hands the free pages of every heap (the main one and each thread's arena) back to the system: what
// the blocks below the threshold left behind. Costs a walk over the free lists; call it after
// something large has gone, not on every change.
void returnFreedMemory();

} // namespace heaprelease
