// Merging freed small blocks while they are still in the cache.
//
// glibc keeps freed small blocks aside, unmerged, until a large request or a
// large free merges them all at once. Code that frees hundreds of thousands
// of small blocks in one sweep (releasing a large value tree, or a parsed
// document while it is mapped) would leave that merge to a later request,
// which then walks every block long gone cold in the cache and took longer
// than freeing them; until then the freed memory cannot serve blocks of
// other sizes either. Such code asks for a merge after each batch it frees,
// while the blocks are fresh. With other allocators it is one short
// allocation per batch.
#ifndef VANTOR_FREED_BLOCKS_H_
#define VANTOR_FREED_BLOCKS_H_

#include <cstddef>
#include <cstdlib>

namespace vantor::detail {

// Array items released between two merges.
constexpr size_t kItemsBetweenMerges = 16;

// A request of a size that makes glibc merge the freed small blocks (above
// its per-thread cache's 1 KiB), released at once.
inline void MergeFreedBlocks() {
  void* volatile request = std::malloc(4096);
  std::free(request);
}

}  // namespace vantor::detail

#endif  // VANTOR_FREED_BLOCKS_H_
