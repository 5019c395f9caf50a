// Port contract: threads.
//
// The Linux stand-in for the Windows thread services the thread pool uses:
// starting a thread, its exit status, ending it by force, and releasing it.
// Threads are referred to by opaque handles (HANDLE).
//
// Exit status. A thread's status is kStillActive (259) until its outermost
// frame ends; it then holds the entry's result when the entry returned, the
// code given to ThreadTerminate when it was ended by force, 0 when it ended
// through pthread_exit, and kExitUncaughtException when an exception escaped
// the entry (the exception is caught there and goes no further).
//
// Forced ends. A forced end is a deferred pthread_cancel, and it applies only
// while the thread is inside ThreadRunForcible (its "forcible window"); the
// rest of a thread started here runs with cancellation disabled, so code
// outside the window is never cut off holding a lock or half-way through an
// update. A forced end requested outside the window takes effect when the
// thread next enters a window (before the function runs); one requested
// inside the window ends the thread at its next cancellation point (sleep,
// wait, blocking I/O), or, when the function returns without reaching one,
// as soon as it returns. A function that spins without a cancellation point
// cannot be ended earlier. glibc cancels by unwinding the stack: frames
// between the window and the thread's entry must not be noexcept and must
// not hold locks across the window, and catch-all blocks there must rethrow
// abi::__forced_unwind.
//
// Thread safety: every function may be called from any thread on the same
// handle, except ThreadClose, which must not race with other calls on that
// handle. None throws.
#ifndef VANTOR_PORT_THREAD_H_
#define VANTOR_PORT_THREAD_H_

#include <cstddef>

#include "vantor/win/types.h"

namespace vantor::port {

using ThreadEntry = unsigned int (*)(void*);

constexpr DWORD kStillActive = STILL_ACTIVE;
// Status of a thread whose entry let an exception escape.
constexpr DWORD kExitUncaughtException = 0xE06D7363u;

// Starts a thread at entry(arg) and stores its kernel thread id (as shown in
// /proc/self/task) in *thread_id (may be null). Returns the handle, or null
// when the thread cannot be started (then nothing runs and *thread_id is 0).
// The caller owns the handle and releases it with ThreadClose.
HANDLE ThreadStart(ThreadEntry entry, void* arg, unsigned int* thread_id) noexcept;

// The thread's exit status (see above); kStillActive while it runs.
// A null handle gives 0.
DWORD ThreadExitCode(HANDLE thread) noexcept;

// True once ThreadTerminate has been called on the thread or it has ended.
bool ThreadEndRequested(HANDLE thread) noexcept;

// True when the calling thread is the one the handle refers to.
bool ThreadIsCalling(HANDLE thread) noexcept;

// A manual-reset event (port/event.h) that is signalled once the thread's
// exit status is recorded. Owned by the handle: valid until ThreadClose.
HANDLE ThreadEndedEvent(HANDLE thread) noexcept;

// Asks for the thread to be ended by force, with the given exit status
// (see "Forced ends"). Does nothing once the thread has ended or when the
// handle is null. Returns at once; it does not wait for the thread to end.
void ThreadTerminate(HANDLE thread, DWORD exit_code) noexcept;

// Withdraws a forced end that was requested while the thread was outside
// its forcible window (the task it was meant for has already returned), so
// that it does not end the next task the thread runs. A request already
// acting (the thread is in its window) is left alone.
void ThreadDropEndRequest(HANDLE thread) noexcept;

// Runs fn(arg) on the calling thread inside its forcible window and returns
// fn's result. When a forced end is requested before or during the call, the
// thread ends at fn's next cancellation point, or when fn returns, and this
// does not return. fn is always entered: a forced end requested before the
// call (deferred cancellation) still lets the task start, so a task handed
// out is never silently skipped. On a thread
// not started by ThreadStart this is a plain call. Exceptions from fn pass
// through.
unsigned int ThreadRunForcible(ThreadEntry fn, void* arg);
// The same for a caller that has its own handle at hand (self, from
// ThreadStart): it saves looking the calling thread up in thread-local
// storage, which in a shared library is a call into the dynamic loader. A
// null handle, or one of another thread, is ignored: the calling thread is
// then looked up as above.
unsigned int ThreadRunForcible(HANDLE self, ThreadEntry fn, void* arg);

// Releases the handle. Waits for the thread to end (joins it), except when
// the thread was ended by force while inside its window and has spent 20 ms
// of CPU time since the request (a function spinning without cancellation
// points), or is still there after 10 s of waiting (stuck in a call that is no
// cancellation point), or when the caller is the thread itself: such a
// thread is detached and leaves nothing behind when it ends. A forced thread
// that only waits for a CPU, or unwinds slowly, is waited for. A detached forced thread never
// returns from ThreadRunForcible: when its function comes back, only the destructors of the frames
// between the window and the entry run, so they must not touch anything the handle's owner may have
// released. Null is ignored.
void ThreadClose(HANDLE thread) noexcept;

// Runs fn(arg) on a new thread whose stack holds stack_bytes bytes (rounded
// up to whole pages, and to the system's least thread stack) above a guard
// page, and waits for it to end. The stack
// is reserved address space: pages are used only as deep as fn goes, and
// running onto the guard page faults rather than overwriting other memory.
// The calling thread cannot be cancelled while it waits, so a cancellation
// request never leaves the thread and its stack behind. Returns false, with
// fn not run, when the stack or the thread cannot be made (stack_bytes too
// large for the address space included). fn must not let an exception
// escape.
bool RunOnSizedStack(void (*fn)(void*), void* arg, size_t stack_bytes) noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_THREAD_H_
