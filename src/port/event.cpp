// Events on pthread mutexes and condition variables.
//
// Each event has a hub: the mutex that guards it and the condition variable
// its waiters sleep on. A plain event has a hub of its own, so a signal wakes
// only the threads that wait for that event. Linked events share one hub, so
// a wait for either of two linked events is a plain condition-variable wait
// on it. A wait for either of two events with different hubs registers a
// small waiter record (on the waiting thread's stack) with both events; Set
// notifies the registered waiters as well. Lock order: a hub's mutex, then a
// waiter's mutex.
//
// Waits are cancellation points. glibc cancels a thread by unwinding its
// stack, so every lock taken here is released by a guard's destructor, and no
// function on the waiting path is noexcept.
#include "port/event.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>

#include "port/fault_injection.h"

namespace vantor::port {
namespace {

// A thread inside EventWaitAny. It sleeps on its own condition variable and
// is registered with both events through one WaiterLink each.
struct Waiter {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool woken;  // guarded by mutex: some event was signalled since last reset
};

struct WaiterLink {
  Waiter* waiter;
  WaiterLink* next;
};

// The lock that guards events and the condition variable their waiters
// sleep on. Every event has one; linked events share their partner's.
//
// On a shared hub, a thread with cancellation disabled sleeps on the futex
// word seq instead, which every Set raises: waking from a futex costs one
// system call less than waking from a condition variable (glibc marks the
// mutex contended when it is retaken after a condition wait, so the woken
// thread's unlock is a system call too). Condition waits remain for threads
// that may be cancelled, since a futex system call is no cancellation point.
struct Hub {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  std::atomic<int> refs;      // events using the hub
  bool shared;                // guarded by mutex: more than one event uses the hub
  std::atomic<uint32_t> seq;  // raised under mutex by every Set of a shared hub
  int sleepers;               // guarded by mutex: threads asleep on seq
};

struct Event {
  Hub* hub;
  bool manual_reset;
  bool signalled;       // guarded by hub->mutex
  WaiterLink* waiters;  // guarded by hub->mutex
};

// Holds a mutex for a scope, with a way to let it go and take it again.
class Lock {
 public:
  explicit Lock(pthread_mutex_t* m) : m_mutex(m) { pthread_mutex_lock(m_mutex); }
  ~Lock() {
    if (m_held) pthread_mutex_unlock(m_mutex);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Release() {
    pthread_mutex_unlock(m_mutex);
    m_held = false;
  }
  void Retake() {
    pthread_mutex_lock(m_mutex);
    m_held = true;
  }

 private:
  pthread_mutex_t* m_mutex;
  bool m_held = true;
};

// Sleeps while *word holds expected, until woken, interrupted or past the
// deadline (CLOCK_MONOTONIC; null: none). Returns false on time-out. Not a
// cancellation point.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* deadline) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");
  const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE,
                         expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  return r == 0 || errno != ETIMEDOUT;
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

class Guard {
 public:
  explicit Guard(pthread_mutex_t* m) : m_mutex(m) { pthread_mutex_lock(m_mutex); }
  ~Guard() { pthread_mutex_unlock(m_mutex); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  pthread_mutex_t* m_mutex;
};

void InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

timespec DeadlineAfter(DWORD timeout_ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeout_ms / 1000;
  ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Sleeps on cond (mutex held) until signalled or the deadline passes.
// Returns false on time-out.
bool Sleep(pthread_cond_t* cond, pthread_mutex_t* mutex, DWORD timeout_ms,
           const timespec& deadline) {
  if (timeout_ms == INFINITE) {
    pthread_cond_wait(cond, mutex);
    return true;
  }
  return pthread_cond_timedwait(cond, mutex, &deadline) != ETIMEDOUT;
}

// Takes the signal if the event is signalled. REQUIRES: ev->hub->mutex held.
bool ConsumeLocked(Event* ev) {
  if (!ev->signalled) return false;
  if (!ev->manual_reset) ev->signalled = false;
  return true;
}

bool TryConsume(Event* ev) {
  Guard g(&ev->hub->mutex);
  return ConsumeLocked(ev);
}

// Keeps a waiter registered with an event for the lifetime of a scope; the
// destructor also runs when the waiting thread is cancelled.
class Registration {
 public:
  Registration(Event* ev, Waiter* w) : m_ev(ev), m_link{w, nullptr} {
    Guard g(&m_ev->hub->mutex);
    m_link.next = m_ev->waiters;
    m_ev->waiters = &m_link;
  }
  ~Registration() {
    Guard g(&m_ev->hub->mutex);
    for (WaiterLink** p = &m_ev->waiters; *p != nullptr; p = &(*p)->next) {
      if (*p == &m_link) {
        *p = m_link.next;
        break;
      }
    }
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Event* m_ev;
  WaiterLink m_link;
};

class WaiterRecord {
 public:
  WaiterRecord() {
    pthread_mutex_init(&m_waiter.mutex, nullptr);
    InitMonotonicCond(&m_waiter.cond);
    m_waiter.woken = false;
  }
  ~WaiterRecord() {
    pthread_cond_destroy(&m_waiter.cond);
    pthread_mutex_destroy(&m_waiter.mutex);
  }
  WaiterRecord(const WaiterRecord&) = delete;
  WaiterRecord& operator=(const WaiterRecord&) = delete;
  Waiter m_waiter;
};

}  // namespace

HANDLE EventCreate(bool manual_reset, bool initially_signalled) noexcept {
  if (FailureInjected(FaultPoint::kEventCreate)) return nullptr;
  Hub* hub = new (std::nothrow) Hub;
  if (hub == nullptr) return nullptr;
  Event* ev = new (std::nothrow) Event;
  if (ev == nullptr) {
    delete hub;
    return nullptr;
  }
  pthread_mutex_init(&hub->mutex, nullptr);
  InitMonotonicCond(&hub->cond);
  hub->refs.store(1, std::memory_order_relaxed);
  hub->shared = false;
  hub->seq.store(0, std::memory_order_relaxed);
  hub->sleepers = 0;
  ev->hub = hub;
  ev->manual_reset = manual_reset;
  ev->signalled = initially_signalled;
  ev->waiters = nullptr;
  return ev;
}

HANDLE EventCreateLinked(HANDLE partner, bool manual_reset, bool initially_signalled) noexcept {
  Event* other = static_cast<Event*>(partner);
  if (other == nullptr || FailureInjected(FaultPoint::kEventCreate)) return nullptr;
  Event* ev = new (std::nothrow) Event;
  if (ev == nullptr) return nullptr;
  Hub* hub = other->hub;
  hub->refs.fetch_add(1, std::memory_order_relaxed);
  {
    Guard g(&hub->mutex);
    hub->shared = true;
  }
  ev->hub = hub;
  ev->manual_reset = manual_reset;
  ev->signalled = initially_signalled;
  ev->waiters = nullptr;
  return ev;
}

void EventDestroy(HANDLE event) noexcept {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return;
  Hub* hub = ev->hub;
  delete ev;
  if (hub->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    pthread_cond_destroy(&hub->cond);
    pthread_mutex_destroy(&hub->mutex);
    delete hub;
  }
}

void EventSet(HANDLE event) noexcept {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return;
  Hub* hub = ev->hub;
  pthread_mutex_lock(&hub->mutex);
  ev->signalled = true;
  // Each registered waiter is woken after its mutex is released, so that it
  // does not wake only to block on that mutex. Its record stays valid
  // meanwhile: the waiter cannot unregister while the hub's mutex is held.
  for (WaiterLink* link = ev->waiters; link != nullptr; link = link->next) {
    {
      Guard wg(&link->waiter->mutex);
      link->waiter->woken = true;
    }
    pthread_cond_signal(&link->waiter->cond);
  }
  if (hub->shared) {
    // The hub's waiters may wait for the other event: wake them all, and
    // only after the mutex is released, so that the woken thread does not
    // block on it (which would cost it a second sleep and wake-up).
    hub->seq.fetch_add(1, std::memory_order_relaxed);
    const bool futex_sleepers = hub->sleepers > 0;
    pthread_mutex_unlock(&hub->mutex);
    if (futex_sleepers) FutexWakeAll(&hub->seq);
    pthread_cond_broadcast(&hub->cond);
    return;
  }
  // A plain event is woken under its mutex: a waiter may then destroy the
  // event as soon as its wait returns, before this call has returned.
  if (ev->manual_reset) {
    pthread_cond_broadcast(&hub->cond);
  } else {
    pthread_cond_signal(&hub->cond);
  }
  pthread_mutex_unlock(&hub->mutex);
}

void EventReset(HANDLE event) noexcept {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return;
  Guard g(&ev->hub->mutex);
  ev->signalled = false;
}

namespace {

// Takes the signal of the first of the n events (all of ev's hub) that is
// signalled; *which (may be null) gets its index. REQUIRES: the hub's mutex held.
bool ConsumeAnyLocked(Event* const* events, int n, int* which) {
  for (int i = 0; i < n; ++i) {
    if (ConsumeLocked(events[i])) {
      if (which != nullptr) *which = i;
      return true;
    }
  }
  return false;
}

// Waits until one of the n events (all of that hub) can be consumed.
WaitResult WaitOnHub(Hub* hub, Event* const* events, int n, DWORD timeout_ms, int* which) {
  const timespec deadline = DeadlineAfter(timeout_ms == INFINITE ? 0 : timeout_ms);
  int cancel_state = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
  pthread_setcancelstate(cancel_state, nullptr);
  Lock lock(&hub->mutex);
  const bool on_futex = hub->shared && cancel_state == PTHREAD_CANCEL_DISABLE;
  for (;;) {
    if (ConsumeAnyLocked(events, n, which)) {
      return WaitResult::kSignalled;
    }
    if (timeout_ms == 0) return WaitResult::kTimeout;
    bool woken;
    if (on_futex) {
      const uint32_t seen = hub->seq.load(std::memory_order_relaxed);
      ++hub->sleepers;
      lock.Release();
      woken = FutexWait(&hub->seq, seen, timeout_ms == INFINITE ? nullptr : &deadline);
      lock.Retake();
      --hub->sleepers;
    } else {
      woken = Sleep(&hub->cond, &hub->mutex, timeout_ms, deadline);
    }
    if (!woken) {
      return ConsumeAnyLocked(events, n, which) ? WaitResult::kSignalled : WaitResult::kTimeout;
    }
  }
}

}  // namespace

WaitResult EventWait(HANDLE event, DWORD timeout_ms) {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return WaitResult::kFailed;
  return WaitOnHub(ev->hub, &ev, 1, timeout_ms, nullptr);
}

WaitResult EventWaitAny(HANDLE first, HANDLE second, DWORD timeout_ms, int* which) {
  Event* events[2] = {static_cast<Event*>(first), static_cast<Event*>(second)};
  if (events[0] == nullptr || events[1] == nullptr) return WaitResult::kFailed;
  if (events[0] == events[1]) {
    WaitResult r = EventWait(first, timeout_ms);
    if (r == WaitResult::kSignalled && which != nullptr) *which = 0;
    return r;
  }
  if (events[0]->hub == events[1]->hub) {
    return WaitOnHub(events[0]->hub, events, 2, timeout_ms, which);
  }
  const timespec deadline = DeadlineAfter(timeout_ms == INFINITE ? 0 : timeout_ms);
  WaiterRecord record;
  Registration reg0(events[0], &record.m_waiter);
  Registration reg1(events[1], &record.m_waiter);
  for (;;) {
    // Clear the flag before looking at the events: a Set that comes after
    // the look raises it again, so no wake-up is lost.
    {
      Guard g(&record.m_waiter.mutex);
      record.m_waiter.woken = false;
    }
    for (int i = 0; i < 2; ++i) {
      if (TryConsume(events[i])) {
        if (which != nullptr) *which = i;
        return WaitResult::kSignalled;
      }
    }
    if (timeout_ms == 0) return WaitResult::kTimeout;
    bool timed_out = false;
    {
      Guard g(&record.m_waiter.mutex);
      while (!record.m_waiter.woken && !timed_out) {
        timed_out = !Sleep(&record.m_waiter.cond, &record.m_waiter.mutex, timeout_ms, deadline);
      }
    }
    if (timed_out) {
      for (int i = 0; i < 2; ++i) {
        if (TryConsume(events[i])) {
          if (which != nullptr) *which = i;
          return WaitResult::kSignalled;
        }
      }
      return WaitResult::kTimeout;
    }
  }
}

}  // namespace vantor::port
