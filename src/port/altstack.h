// Port contract: alternate signal stacks.
//
// A fatal signal caused by a stack overflow can only be handled on a stack of
// its own: the kernel switches to a thread's alternate signal stack for
// handlers installed with SA_ONSTACK. Each thread needs its own.
#ifndef VANTOR_PORT_ALTSTACK_H_
#define VANTOR_PORT_ALTSTACK_H_

#include <cstddef>

namespace vantor::port {

// Size of the alternate signal stacks made here (a guard page lies below).
constexpr size_t kAltSignalStackSize = 128 * 1024;

// Gives the calling thread an alternate signal stack of kAltSignalStackSize
// bytes, unless it already has one at least that large (its own, or one made
// by an earlier call). The stack made here is released when the thread ends
// (returns, pthread_exit, cancellation). Returns whether the thread has a
// large enough alternate stack afterwards. Not for signal handlers (it maps
// memory); never throws.
bool EnsureAltSignalStack() noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_ALTSTACK_H_
