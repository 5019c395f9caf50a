// Port contract: events.
//
// An Event is a process-local, unnamed event with manual or automatic reset,
// the Linux stand-in for a Windows event object. Events are referred to by
// opaque handles (HANDLE) so that public classes can hold them.
//
// Thread safety: Set, Reset, Wait and WaitAny may be called concurrently on
// the same events from any thread. Destroy must not race with any other call
// on that event. A thread whose wait on a plain event has returned may
// destroy it at once, even while the Set that woke it is still returning;
// for linked events the Set must have returned first.
#ifndef VANTOR_PORT_EVENT_H_
#define VANTOR_PORT_EVENT_H_

#include "vantor/win/types.h"

namespace vantor::port {

enum class WaitResult { kSignalled, kTimeout, kFailed };

// Creates an event; returns null when it cannot be allocated.
HANDLE EventCreate(bool manual_reset, bool initially_signalled) noexcept;
// Creates an event linked to partner (an event from EventCreate or
// EventCreateLinked): linked events share one lock and one wait queue, so a
// wait for either of two linked events (EventWaitAny) is as cheap as a wait
// for one, and Set wakes the waiter after releasing that lock. In exchange,
// Set on a linked event wakes every thread waiting on any event linked to it
// (those waiting for another event go back to sleep), so link only events
// that the same few threads wait for. Returns null when partner is null or
// the event cannot be allocated. The events stay independent otherwise and
// may be destroyed in any order.
HANDLE EventCreateLinked(HANDLE partner, bool manual_reset, bool initially_signalled) noexcept;
// Destroys an event made by EventCreate or EventCreateLinked. Null is ignored.
void EventDestroy(HANDLE event) noexcept;
// Signals the event: wakes every waiter of a manual-reset event, or one
// waiter of an auto-reset event (which then becomes non-signalled again).
void EventSet(HANDLE event) noexcept;
void EventReset(HANDLE event) noexcept;

// Waits at most timeout_ms milliseconds (INFINITE: no limit) for the event.
// A successful wait on an auto-reset event resets it. Null gives kFailed.
// A cancellation point: a thread cancelled while waiting leaves no lock held.
WaitResult EventWait(HANDLE event, DWORD timeout_ms);

// Waits for whichever of two events is signalled first; *which is set to 0
// or 1 on kSignalled. When both are signalled the first one wins; only the
// event that ends the wait is reset (if it is auto-reset). A cancellation point.
WaitResult EventWaitAny(HANDLE first, HANDLE second, DWORD timeout_ms, int* which);

}  // namespace vantor::port

#endif  // VANTOR_PORT_EVENT_H_
