// Events on pthread mutexes and condition variables.
//
// Each event has its own mutex and condition variable, so a signal wakes only
// the threads that wait for that event. A wait for either of two events
// registers a small waiter record (on the waiting thread's stack) with both
// events; Set notifies the registered waiters as well. Lock order: an event's
// mutex, then a waiter's mutex.
//
// Waits are cancellation points. glibc cancels a thread by unwinding its
// stack, so every lock taken here is released by a guard's destructor, and no
// function on the waiting path is noexcept.
#include "port/event.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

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

struct Event {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool manual_reset;
  bool signalled;        // guarded by mutex
  WaiterLink* waiters;   // guarded by mutex
};

class Guard {
 public:
  explicit Guard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Guard() { pthread_mutex_unlock(m_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  pthread_mutex_t* m_;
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

// Takes the signal if the event is signalled. REQUIRES: ev->mutex held.
bool ConsumeLocked(Event* ev) {
  if (!ev->signalled) return false;
  if (!ev->manual_reset) ev->signalled = false;
  return true;
}

bool TryConsume(Event* ev) {
  Guard g(&ev->mutex);
  return ConsumeLocked(ev);
}

// Keeps a waiter registered with an event for the lifetime of a scope; the
// destructor also runs when the waiting thread is cancelled.
class Registration {
 public:
  Registration(Event* ev, Waiter* w) : ev_(ev), link_{w, nullptr} {
    Guard g(&ev_->mutex);
    link_.next = ev_->waiters;
    ev_->waiters = &link_;
  }
  ~Registration() {
    Guard g(&ev_->mutex);
    for (WaiterLink** p = &ev_->waiters; *p != nullptr; p = &(*p)->next) {
      if (*p == &link_) {
        *p = link_.next;
        break;
      }
    }
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Event* ev_;
  WaiterLink link_;
};

class WaiterRecord {
 public:
  WaiterRecord() {
    pthread_mutex_init(&w.mutex, nullptr);
    InitMonotonicCond(&w.cond);
    w.woken = false;
  }
  ~WaiterRecord() {
    pthread_cond_destroy(&w.cond);
    pthread_mutex_destroy(&w.mutex);
  }
  WaiterRecord(const WaiterRecord&) = delete;
  WaiterRecord& operator=(const WaiterRecord&) = delete;
  Waiter w;
};

}  // namespace

HANDLE EventCreate(bool manual_reset, bool initially_signalled) noexcept {
  Event* ev = new (std::nothrow) Event;
  if (ev == nullptr) return nullptr;
  pthread_mutex_init(&ev->mutex, nullptr);
  InitMonotonicCond(&ev->cond);
  ev->manual_reset = manual_reset;
  ev->signalled = initially_signalled;
  ev->waiters = nullptr;
  return ev;
}

void EventDestroy(HANDLE event) noexcept {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return;
  pthread_cond_destroy(&ev->cond);
  pthread_mutex_destroy(&ev->mutex);
  delete ev;
}

void EventSet(HANDLE event) noexcept {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return;
  Guard g(&ev->mutex);
  ev->signalled = true;
  if (ev->manual_reset) {
    pthread_cond_broadcast(&ev->cond);
  } else {
    pthread_cond_signal(&ev->cond);
  }
  // Each waiter is woken after its mutex is released, so that it does not
  // wake only to block on that mutex. Its record stays valid meanwhile: the
  // waiter cannot unregister while this event's mutex is held.
  for (WaiterLink* link = ev->waiters; link != nullptr; link = link->next) {
    {
      Guard wg(&link->waiter->mutex);
      link->waiter->woken = true;
    }
    pthread_cond_signal(&link->waiter->cond);
  }
}

void EventReset(HANDLE event) noexcept {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return;
  Guard g(&ev->mutex);
  ev->signalled = false;
}

WaitResult EventWait(HANDLE event, DWORD timeout_ms) {
  Event* ev = static_cast<Event*>(event);
  if (ev == nullptr) return WaitResult::kFailed;
  const timespec deadline = DeadlineAfter(timeout_ms == INFINITE ? 0 : timeout_ms);
  Guard g(&ev->mutex);
  while (!ConsumeLocked(ev)) {
    if (timeout_ms == 0) return WaitResult::kTimeout;
    if (!Sleep(&ev->cond, &ev->mutex, timeout_ms, deadline)) {
      return ConsumeLocked(ev) ? WaitResult::kSignalled : WaitResult::kTimeout;
    }
  }
  return WaitResult::kSignalled;
}

WaitResult EventWaitAny(HANDLE first, HANDLE second, DWORD timeout_ms, int* which) {
  Event* events[2] = {static_cast<Event*>(first), static_cast<Event*>(second)};
  if (events[0] == nullptr || events[1] == nullptr) return WaitResult::kFailed;
  if (events[0] == events[1]) {
    WaitResult r = EventWait(first, timeout_ms);
    if (r == WaitResult::kSignalled && which != nullptr) *which = 0;
    return r;
  }
  const timespec deadline = DeadlineAfter(timeout_ms == INFINITE ? 0 : timeout_ms);
  WaiterRecord record;
  Registration reg0(events[0], &record.w);
  Registration reg1(events[1], &record.w);
  for (;;) {
    // Clear the flag before looking at the events: a Set that comes after
    // the look raises it again, so no wake-up is lost.
    {
      Guard g(&record.w.mutex);
      record.w.woken = false;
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
      Guard g(&record.w.mutex);
      while (!record.w.woken && !timed_out) {
        timed_out = !Sleep(&record.w.cond, &record.w.mutex, timeout_ms, deadline);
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
