// The supervised thread pool.
//
// CPellThreadPool runs caller-supplied task functions on pre-started worker
// threads. It starts 50 workers, grows by 50 when the number of outstanding
// tasks reaches 45, 95, 145, 195 or 245 and shrinks back to the size those
// marks give when the count falls back to one of them, never holds more than 300
// (MAXQUEUE) workers, and runs a check thread that clears workers whose
// thread died in the middle of a task. Every diagnostic goes to the shared
// debug trace (vantor/DebugTrace.h) at level 0, with the source file
// .\src\PellThreadPool (as the Windows library wrote it) and the line.
//
//   struct Job { int nData; int bStop; };          // bytes 4-7: the stop flag
//   unsigned int Run(void* p) {
//     Job* job = static_cast<Job*>(p);
//     while (!__atomic_load_n(&job->bStop, __ATOMIC_ACQUIRE)) { ... }
//     return 0;
//   }
//   CPellThreadPool pool;
//   Job job{42, 0};
//   int id = pool.BeginThread(Run, &job, "poller");   // -1 on failure
//   pool.StopThread(id);                              // sets job.bStop to 1
//
// Ownership: the caller owns the pool and every parameter block; a block
// must stay valid until its task function has returned. The pool owns its
// workers, their records and events, and the check thread.
//
// Threads: BeginThread, GetThreadNums, StopThread, TestStopThread and
// SetTaskTimeLimit may be called from any threads at once. DestroyPool and
// the destructor must not run while another thread still calls the pool.
// Task functions run without any pool lock held and may call BeginThread and
// StopThread themselves, also while the pool shuts down (once the destructor
// has begun, BeginThread refuses).
//
// Task ids are small and reused: a task gets the smallest id that no running
// task carries, and the id is free again when its function returns (or its
// worker is found dead). Ids name running tasks only.
//
// Hand-off: a task goes to the idle worker in the lowest slot and starts as
// soon as that worker wakes; a worker goes straight back to waiting for its
// next task when one returns (it takes no pause between tasks).
//
// Size: growth adds 50 workers when the count of outstanding tasks reaches a
// mark (45, 95, 145, 195, 245). When the count falls to a mark, idle workers
// are asked to leave until the pool is back to the size the marks give for
// that count (50 up to 45 outstanding tasks, 100 up to 95, ...); the check
// thread also brings a pool that stays oversized back to that size within
// about half a second, whichever way the count got there. Growth can
// overshoot (a count that keeps touching a mark grows the pool each time);
// the check thread takes the excess back. BeginThread refuses a task only
// when MAXQUEUE tasks are outstanding: slots of workers that are leaving are
// reused at once.
//
// Watchdog: SetTaskTimeLimit names tasks that run too long (see there).
//
// Forced ends are pthread_cancel: a task ends at its next cancellation point
// (sleep, wait, blocking I/O) or, failing that, as soon as its function
// returns. A task that spins without reaching a cancellation point cannot be
// ended by force before it returns. A task that calls pthread_exit or lets an
// exception escape ends its worker the same way; the check thread then clears
// it (see TestStopThread). Task functions should not do either.
//
// fork(): the pool's threads stay in the parent. In the child, BeginThread
// refuses ("Pool belongs to the parent process, BeginThread Fail."),
// StopThread, TestStopThread, SetTaskTimeLimit and DestroyPool do nothing, and the destructor
// returns at once, leaving the parent's copy of the pool unreleased (waiting
// for threads that do not exist there would never end), so a child that
// calls exit() with a pool alive does not hang.
//
// Nothing here throws; failures are return values and trace lines.
#ifndef VANTOR_PELLTHREADPOOL_H_
#define VANTOR_PELLTHREADPOOL_H_

#include <atomic>
#include <cstdint>

#include "vantor/Sync.h"
#include "vantor/export.h"
#include "vantor/win/types.h"

// Number of worker slots, and the limit of outstanding tasks.
#define MAXQUEUE 300

// A task function: takes the parameter block, its result is ignored.
using PELL_THREAD_FUNC = unsigned int (*)(void*);

// Called by the check thread for a task that has run longer than the limit
// given to SetTaskTimeLimit: the task's id and name, the kernel thread id of
// its worker, and how long it has run, in milliseconds.
using PELL_OVERRUN_FUNC = void (*)(void* context, int id, const char* name, DWORD thread_id,
                                   DWORD elapsed_ms);

// An int whose every read and change happens under its own re-entrant lock.
class VANTOR_EXPORT CLockedValue {
 public:
  CLockedValue() = default;
  CLockedValue(const CLockedValue&) = delete;
  CLockedValue& operator=(const CLockedValue&) = delete;

  int Get() {
    CAutoLock hold(m_Lock);
    return m_nValue;
  }
  void Set(int value) {
    CAutoLock hold(m_Lock);
    m_nValue = value;
  }
  // Adds delta and returns the new value.
  int Add(int delta) {
    CAutoLock hold(m_Lock);
    m_nValue += delta;
    return m_nValue;
  }
  // Lets callers hold the lock across several operations.
  CCriticalSectionEx& Lock() { return m_Lock; }

 private:
  CCriticalSectionEx m_Lock;
  int m_nValue = 0;
};

// Worker states (stThreadInfo::nState).
enum : int {
  THREAD_STATE_IDLE = 0,      // waiting for a task; may be claimed
  THREAD_STATE_WORKING = 1,   // claimed; its task runs or is about to run
  THREAD_STATE_STOPPING = 2,  // asked to leave its loop
  THREAD_STATE_ENDED = 3,     // has left its loop
};

// The record of one worker, owned by the pool. Fields change only under the
// pool's slot lock; read them only while no task is being handed out.
struct stThreadInfo {
  int nUserId = -1;            // id of the current or last task; -1: never had one
  unsigned int nThreadId = 0;  // kernel thread id of the worker
  HANDLE hThread = nullptr;    // the worker thread
  int nState = THREAD_STATE_IDLE;
  HANDLE hEndEvent = nullptr;            // signalled when the worker has left its loop
  PELL_THREAD_FUNC pfnThread = nullptr;  // function of the current or last task
  void* pParam = nullptr;                // parameter block of the current or last task
  char szName[128] = {};                 // name of the current or last task, at most 127 chars
  HANDLE hWorkEvent = nullptr;           // signalled to hand the worker a task
  HANDLE hStopEvent = nullptr;           // signalled to make the worker leave its loop
  // Internal bookkeeping of the pool (guarded by the slot lock unless noted).
  stThreadInfo* pNextEnded = nullptr;  // link in the pool's list of retired records
  std::atomic<bool> bHanded{false};    // a claimed task waits for the worker to take it
  bool bInTask = false;                // claimed and not yet returned (an outstanding task)
  std::atomic<int64_t> nRunStart{0};   // steady-clock ms + 1 when the running task began; 0: none
  bool bOverrunReported = false;       // the watchdog has named the running task
  std::atomic<int> nSignalling{0};     // claimers yet to signal hWorkEvent (no lock)
};

class CPellThreadPool;

// Start-up record handed to a new worker thread; the worker discards it.
struct stThreadParam {
  CPellThreadPool* pPool;
  int nIndex;           // the worker's slot
  stThreadInfo* pInfo;  // the worker's record
};

class VANTOR_EXPORT CPellThreadPool {
 public:
  // Starts 50 workers and the check thread. Failures are traced ("Create
  // stThreadParam Fail", "Create Work Thread Fail", "Create Check Thread
  // Fail"); the pool then works with the workers it has.
  CPellThreadPool();

  // DestroyPool(INFINITE) unless it has already run, then ends every other
  // worker (setting the stop flag of any task still running on one and
  // waiting for it to return), the check thread, and releases everything.
  // No pool thread is left running afterwards, except a worker ended by
  // force whose task spins without a cancellation point (or is stuck for
  // 10 s in a call that is none): it is detached and ends when its task
  // returns, touching nothing of the pool. A forced task that is merely
  // slow to reach its cancellation point or to unwind is waited for.
  virtual ~CPellThreadPool();

  CPellThreadPool(const CPellThreadPool&) = delete;
  CPellThreadPool& operator=(const CPellThreadPool&) = delete;

  // Hands the task to an idle worker (starting one more worker when none is
  // idle) and returns the task's id. Returns -1, running nothing and
  // counting nothing, when pfnThread or pParam is null ("BeginThread
  // Parameter Wrong"), when more than MAXQUEUE tasks are outstanding ("Task
  // numbers exceed MAXQUEUE:300, BeginThread Fail."), when all MAXQUEUE
  // slots hold busy workers, or once the destructor has begun (a task
  // handing on work while the pool is destroyed: "Pool is being destroyed,
  // BeginThread Fail."). pParam must point to at least 8 bytes; the int
  // at bytes 4-7 is the task's stop flag. szName (may be null) is copied,
  // cut to 127 characters.
  int BeginThread(PELL_THREAD_FUNC pfnThread, void* pParam, const char* szName);

  // The number of live workers.
  int GetThreadNums();

  // Watchdog for hung tasks. Once a task has run longer than limit_ms
  // milliseconds, the check thread traces one line naming it ("Task: %d [%s]
  // on Thread: %d Over Time Limit, %u ms") and calls
  // on_overrun(context, id, name, worker thread id, elapsed ms), once for
  // that run of the task. With a null on_overrun it only traces; 0 (the
  // default) turns the watchdog off. Any thread may call this at any time,
  // also on_overrun itself; a task already running is measured from its
  // start under the new limit. on_overrun runs on the check thread with no
  // pool lock held (it may call StopThread, TestStopThread or BeginThread)
  // and should return quickly: the check thread supervises nothing while it
  // runs. After SetTaskTimeLimit returns, the previous on_overrun is no
  // longer running and is never called again, so its context may go. The
  // watchdog ends with the check thread: once DestroyPool has returned,
  // on_overrun is no longer running and is never called again either.
  void SetTaskTimeLimit(DWORD limit_ms, PELL_OVERRUN_FUNC on_overrun, void* context);

  // Sets the stop flag (to 1, atomically) of the running task with that id;
  // an id no running task carries is ignored. Nothing else happens: the task
  // decides when to return.
  void StopThread(unsigned int nUserId);

  // Ends the worker thread of the running task with that id by force (see
  // above); an id no running task carries is ignored. The check thread then
  // traces "Working Thread: %5d, Non-Nature Dead,Please Check Reason" and
  // uncounts the task and the worker.
  void TestStopThread(int nUserId);

  // Stops every worker that was ever given a task: sets the stop flag of the
  // running tasks, asks the workers to leave, and waits for each up to
  // dwTimeOut milliseconds (INFINITE: no limit). A worker that overruns is
  // ended by force and traced "Thread: %d Over TimeOut"; after the first
  // one, workers that have not ended are forced without waiting. Stops the
  // check thread. Runs once; later calls return at once. Workers that never
  // had a task keep accepting tasks until the destructor. A task may call it
  // on its own pool: its own worker is not waited for and leaves once the
  // task returns.
  void DestroyPool(DWORD dwTimeOut);

  // The fields below are public so that callers can watch the pool; treat
  // them as read-only.
  CLockedValue m_ThreadNums;  // live workers
  CLockedValue m_TaskNums;    // outstanding tasks
  HANDLE m_hCheckThread = nullptr;
  unsigned int m_nCheckThreadId = 0;
  std::atomic<int> m_bStop{0};  // non-zero: the check thread is to end
  // Lock order: the watchdog's lock, then m_csNums (resize), then
  // m_csThreads (slots), then the lock of one CLockedValue, then the debug
  // trace's lock.
  CCriticalSectionEx m_csThreads;  // guards m_Threads, every record's state and claim, the ids
  CCriticalSectionEx m_csNums;     // serialises the growth and shrink steps
  stThreadInfo* m_Threads[MAXQUEUE] = {};  // null: empty slot
  std::atomic<int> m_bDestroyed{0};        // non-zero once DestroyPool has completed
  int m_nNextUserId = 0;  // the id the next claimed task gets (guarded by m_csThreads)

 private:
  static unsigned int ThreadExecute(void* pParam);
  static unsigned int CheckThreadState(void* pParam);
  void DoWork(stThreadInfo* pInfo, int nIndex);
  unsigned int GetUsefulThread(PELL_THREAD_FUNC pfnThread, void* pParam, const char* szName);
  // The claim under the slot lock; *ppClaimed gets the claimed record, whose
  // work event the caller signals after the lock.
  unsigned int ClaimWorker(PELL_THREAD_FUNC pfnThread, void* pParam, const char* szName,
                           stThreadInfo** ppClaimed);
  unsigned int GetIndexFromUserId(int nUserId);
  void PushThread(stThreadInfo* pInfo, int nIndex);
  void PopThread(int nIndex);
  void InCreaseNums();
  void DeCreaseNums();
  // Asks idle workers to leave until no more than nTarget are live (idle or
  // working), scanning from slot 0 or, with bFromTop, from the last slot.
  // REQUIRES: m_csNums held.
  void ShrinkTo(int nTarget, bool bFromTop);
  // The check thread's part of keeping the pool at the marks' size.
  void TrimIdleWorkers();
  // The watchdog's look at slot nIndex. REQUIRES: m_csWatch held.
  void WatchSlot(int nIndex, int64_t nNowMs);
  void AlartThreadNums();
  void DoCheck();
  // True in a child of fork(), where none of the pool's threads exist.
  bool InForkedChild() const;

  // Starts a worker in slot nIndex (empty, under the slot lock held by the
  // caller); returns its record or null after tracing the failure.
  stThreadInfo* StartWorker(int nIndex);
  // Takes the record out of its slot and queues it for release.
  // REQUIRES: m_csThreads held.
  void RetireRecordLocked(int nIndex);
  // Releases the records queued by RetireRecordLocked (joining their
  // threads); does nothing once m_bStop is set unless bFinal.
  void ReleaseRetired(bool bFinal);
  void TakeId(int nId);
  void FreeId(int nId);
  // Brings slot nIndex's bit in m_IdleSlots in line with the slot: set when
  // it holds an idle worker. Called after every change of a slot or of the
  // state of the record in it. REQUIRES: m_csThreads held.
  void MarkSlotLocked(int nIndex);

  int m_nOwnerPid = 0;            // the process that built the pool
  HANDLE m_hCheckWake = nullptr;  // wakes the check thread from its pause
  // The watchdog's settings; the check thread holds the lock while it calls
  // the callback.
  CCriticalSectionEx m_csWatch;
  DWORD m_dwTaskTimeLimit = 0;               // guarded by m_csWatch
  PELL_OVERRUN_FUNC m_pfnOverrun = nullptr;  // guarded by m_csWatch
  void* m_pOverrunContext = nullptr;         // guarded by m_csWatch
  int m_nOversizedPasses = 0;                // check thread only: see TrimIdleWorkers
  bool m_bClosing = false;                   // the destructor has begun (guarded by m_csThreads)
  stThreadInfo* m_pRetired = nullptr;        // records awaiting release (guarded by m_csThreads)
  uint64_t m_IdsInUse[(MAXQUEUE + 63) / 64] = {};  // ids of running tasks (m_csThreads)
  // Slots holding an idle worker (m_csThreads), so that a hand-off finds the
  // first one without reading every busy worker's record.
  uint64_t m_IdleSlots[(MAXQUEUE + 63) / 64] = {};
};

#endif  // VANTOR_PELLTHREADPOOL_H_
