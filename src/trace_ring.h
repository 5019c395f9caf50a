// The last trace lines, kept in memory for crash reports.
//
// Every line the debug trace emits is copied into a ring of the last
// kTraceRingLines lines, whatever the trace options and the log file. The
// ring is preallocated; appending and reading take no lock and allocate
// nothing, and reading is async-signal-safe (a crash handler calls it).
#ifndef VANTOR_TRACE_RING_H_
#define VANTOR_TRACE_RING_H_

#include <cstddef>

namespace vantor::detail {

constexpr size_t kTraceRingLines = 256;
// Longest line kept, with its NUL (a trace line has at most 2047 characters).
constexpr size_t kTraceRingWidth = 2048;

// Copies a finished line (NUL-terminated; cut at kTraceRingWidth - 1).
void TraceRingAppend(const char* line) noexcept;

// Calls sink(user, text, length) for each kept line, oldest first. A line
// that is overwritten while it is being read is skipped. scratch holds
// kTraceRingWidth bytes; text points into it.
void TraceRingForEach(void (*sink)(void* user, const char* text, size_t length), void* user,
                      char* scratch) noexcept;

}  // namespace vantor::detail

#endif  // VANTOR_TRACE_RING_H_
