#pragma once
// Memory the allocator holds free, handed back to the system.

namespace kovra::platform {

// glibc keeps for the process what a large passing job has freed (the
// reading of a long history at start-up) wherever it lies among what stays;
// this hands whole free pages back. Elsewhere it does nothing. It walks the
// allocator's free lists: call it once such a job has ended, not often.
void release_free_memory();

}  // namespace kovra::platform
