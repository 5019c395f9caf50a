// Locks and events.
//
// CCriticalSectionEx is a re-entrant, process-local lock; CAutoLock holds one
// for the lifetime of a scope. CEventEx owns one unnamed event (manual or
// auto reset) with a timed wait. All operations may be called from any
// thread, except that CEventEx::Close and the destructor must not race with
// other operations on the same object. None of the classes can be copied.
// Nothing here traces, throws, or allocates except CEventEx::Create.
#ifndef VANTOR_SYNC_H_
#define VANTOR_SYNC_H_

#include <mutex>

#include "vantor/export.h"
#include "vantor/win/types.h"

class VANTOR_EXPORT CCriticalSectionEx {
 public:
  CCriticalSectionEx() = default;
  // REQUIRES: no thread holds the lock.
  ~CCriticalSectionEx() = default;
  CCriticalSectionEx(const CCriticalSectionEx&) = delete;
  CCriticalSectionEx& operator=(const CCriticalSectionEx&) = delete;

  // Blocks until the calling thread holds the lock; at once if it already does.
  void Enter() { m_lock.lock(); }
  // Releases one level of holding. REQUIRES: the calling thread holds the lock.
  void Leave() { m_lock.unlock(); }

 private:
  std::recursive_mutex m_lock;
};

// Enters a CCriticalSectionEx on construction and leaves it on destruction.
class VANTOR_EXPORT CAutoLock {
 public:
  explicit CAutoLock(CCriticalSectionEx& lock) : m_lock(lock) { m_lock.Enter(); }
  ~CAutoLock() { m_lock.Leave(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCriticalSectionEx& m_lock;
};

class VANTOR_EXPORT CEventEx {
 public:
  CEventEx() = default;
  // Same as Close().
  ~CEventEx();
  CEventEx(const CEventEx&) = delete;
  CEventEx& operator=(const CEventEx&) = delete;

  // Creates the event: manual reset when bManualReset is non-zero (it stays
  // signalled until ResetEvent), auto reset otherwise (a successful wait
  // resets it); signalled at once when bInitialState is non-zero. An event
  // the object already holds is closed first. Always returns 1; if the event
  // cannot be created the object stays without one.
  int Create(int bManualReset, int bInitialState);

  // Waits for the event for at most dwTimeout milliseconds (INFINITE: no
  // limit). Returns 0 when it was signalled, -1 when the time-out passed
  // first, -2 on any other outcome (for example when no event exists).
  int WaitForEvent(DWORD dwTimeout);

  // Signals the event. Does nothing when no event exists.
  void SetEvent();
  // Puts the event in the non-signalled state. Does nothing when no event exists.
  void ResetEvent();
  // Closes the event; the handle becomes null. Harmless when no event exists.
  void Close();

  // The event's handle, null while no event exists. The object keeps owning it.
  HANDLE GetHandle() const { return m_hEvent; }

 private:
  HANDLE m_hEvent = nullptr;
};

#endif  // VANTOR_SYNC_H_
