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

}  // namespace morvane
