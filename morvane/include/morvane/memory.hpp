#pragma once

namespace morvane {

// Hands the free memory the allocator holds back to the system where it can: the whole pages
// inside free blocks of every heap, not only those at a heap's end. Worth it after a phase that
// freed much of what it had allocated among blocks that stay (a merge of several files' objects
// frees the copies it folded in): without it, those pages stay resident for as long as the
// process lives. It walks every heap, so it costs time in proportion to what the process holds
// (tenths of a second for a gigabyte): once after such a phase, never in a loop. The freed
// blocks stay available to the allocator. Nothing where the allocator offers no such call.
void give_back_free_memory();

// From now on, lets the allocator grow and trim its heaps in steps of 64 MB rather than of a
// few pages (once per process; the steps are address space, pages become resident only as they
// are used, and give_back_free_memory still hands back every free page). Threads that allocate
// and free much at once otherwise resize their heaps page run after page run, and each resize
// takes the address-space lock that every page fault of every thread waits on: decoding 1.2 GB
// of model files made about 285,000 such calls and, depending on the machine, took up to twice
// as long. Called when a job on several threads over large inputs starts; a process that never
// runs one keeps the allocator's defaults. Nothing where the allocator offers no such setting.
void allocate_in_large_steps();

}  // namespace morvane
