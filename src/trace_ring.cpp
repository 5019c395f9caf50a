// The ring of the last trace lines: each slot carries a sequence number that
// is odd while a writer fills it, so a reader (possibly a signal handler
// interrupting a writer) can tell a whole line from one half written.
#include "trace_ring.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace vantor::detail {
namespace {

struct Slot {
  std::atomic<uint64_t> seq{0};  // 2 * index + 2 once line `index` is whole
  char text[kTraceRingWidth];
};

Slot g_slots[kTraceRingLines];
std::atomic<uint64_t> g_next{0};  // index of the next line

}  // namespace

void TraceRingAppend(const char* line) noexcept {
  if (line == nullptr) return;
  const size_t length = strnlen(line, kTraceRingWidth - 1);
  const uint64_t index = g_next.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = g_slots[index % kTraceRingLines];
  // Odd while the text changes. The exchange is an acquire operation, so
  // the copy below cannot move before it (a fence would do the same, but
  // ThreadSanitizer does not follow fences).
  slot.seq.exchange(2 * index + 1, std::memory_order_acq_rel);
  memcpy(slot.text, line, length);
  slot.text[length] = '\0';
  slot.seq.store(2 * index + 2, std::memory_order_release);
}

void TraceRingForEach(void (*sink)(void* user, const char* text, size_t length), void* user,
                      char* scratch) noexcept {
  const uint64_t end = g_next.load(std::memory_order_acquire);
  const uint64_t begin = end > kTraceRingLines ? end - kTraceRingLines : 0;
  for (uint64_t index = begin; index < end; ++index) {
    Slot& slot = g_slots[index % kTraceRingLines];
    const uint64_t seq = slot.seq.load(std::memory_order_acquire);
    if (seq != 2 * index + 2) continue;  // being written, or already reused
    memcpy(scratch, slot.text, kTraceRingWidth);
    // A release operation, so the copy above cannot move after this second
    // look at the sequence number.
    if (slot.seq.fetch_add(0, std::memory_order_acq_rel) != seq) continue;
    scratch[kTraceRingWidth - 1] = '\0';
    sink(user, scratch, strlen(scratch));
  }
}

}  // namespace vantor::detail
