// CPellThreadPool: worker slots, task hand-out, growth and shrink, the check
// thread, stopping tasks and shutdown.
//
// Record lifetime. A record leaves its slot in one of three ways: its worker
// leaves its loop, the check thread finds its thread dead, or the destructor
// takes it. In every case it is first "retired" (moved, under the slot lock,
// to m_pRetired) and released later, outside the slot lock, by the check
// thread or the destructor: releasing joins the worker thread, so no record,
// event or thread outlives the pool, and DestroyPool can keep waiting on an
// end event while the worker retires its own record (the check thread stops
// releasing once m_bStop is set).
//
// Hand-off. A claim (under the slot lock, of an idle worker only) stores the
// task in the record, raises bHanded and signals the work event. The worker
// takes a task whenever bHanded is up, whichever event woke it, and leaves
// only after seeing, under the slot lock, that it is asked to stop and that
// nothing was handed to it: a stopping worker is no longer idle, so nothing
// can be handed to it afterwards. An accepted task therefore always runs.
// A worker goes straight back to its wait after a task: the 10 ms start-up
// and 20 ms after-task pauses of the Windows library would make a task
// handed to a worker in them wait that long, so they are gone (a wait on the
// worker's events is the only pause).
//
// Size. BeginThread grows the pool when its increment lands on a mark; a
// worker whose decrement lands on a mark shrinks it to the marks' size for
// the count (so no mark passes unseen when several tasks end at once); the
// check thread trims what neither step caught (a worker found dead, workers
// started because none was idle) once the pool has been oversized for
// kTrimPasses passes.
//
// Forced ends. Workers run pool code with cancellation disabled; only the
// task function runs inside the port's forcible window. Nothing between the
// window and the thread entry (DoWork, ThreadExecute) holds a lock or an
// object with a destructor across the task call, so a worker unwound by
// cancellation, pthread_exit or an exception touches nothing of the pool on
// its way out.
#include "vantor/PellThreadPool.h"

#include <string.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <new>
#include <thread>

#include "port/event.h"
#include "port/process.h"
#include "port/thread.h"
#include "vantor/DebugTrace.h"

namespace port = vantor::port;

namespace {

constexpr int kInitialWorkers = 50;
constexpr int kResizeStep = 50;
constexpr int kResizeMarks[] = {45, 95, 145, 195, 245};
constexpr DWORD kCheckPauseMs = 20;
// Check passes (about 20 ms each) that the pool must stay above the marks'
// size before the check thread trims it.
constexpr int kTrimPasses = 10;
constexpr unsigned int kNoSlot = 0xFFFFFFFFu;
// GetUsefulThread: no worker was idle and the extra one could not be started
// (already traced "Create Work Thread Fail").
constexpr unsigned int kStartFailed = 0xFFFFFFFEu;
// GetUsefulThread: the destructor has begun; nothing is handed out any more.
constexpr unsigned int kClosing = 0xFFFFFFFDu;
// Ids of running tasks are below the number of workers, hence below MAXQUEUE.
constexpr int kIdCapacity = ((MAXQUEUE + 63) / 64) * 64;
constexpr int kSlotWords = (MAXQUEUE + 63) / 64;

const char kSource[] = ".\\src\\PellThreadPool";

#define POOL_TRACE(...)                                                       \
  do {                                                                        \
    if (CDebugTrace::CanTrace(0)) {                                           \
      CDebugTrace::BeginTrace(0, kSource, __LINE__).TraceFormat(__VA_ARGS__); \
    }                                                                         \
  } while (0)

bool IsResizeMark(int tasks) {
  for (int mark : kResizeMarks) {
    if (tasks == mark) return true;
  }
  return false;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Workers the marks give for a count of outstanding tasks. A count that has
// risen to a mark has the step above it (the growth step ran); one that has
// fallen to it has the step below (the shrink step ran).
int SizeForRisingCount(int tasks) {
  int size = kInitialWorkers;
  for (int mark : kResizeMarks) size += tasks >= mark ? kResizeStep : 0;
  return size;
}
int SizeForFallingCount(int tasks) {
  int size = kInitialWorkers;
  for (int mark : kResizeMarks) size += tasks > mark ? kResizeStep : 0;
  return size;
}

// Workers not asked to leave (idle or working); the caller holds the slot
// lock.
int CountLiveWorkers(stThreadInfo* const (&threads)[MAXQUEUE]) {
  int nLive = 0;
  for (const stThreadInfo* pInfo : threads) {
    if (pInfo != nullptr &&
        (pInfo->nState == THREAD_STATE_IDLE || pInfo->nState == THREAD_STATE_WORKING)) {
      ++nLive;
    }
  }
  return nLive;
}

// The task's stop flag: the second 32-bit word of its parameter block.
void RaiseStopFlag(void* pParam) {
  if (pParam != nullptr) __atomic_store_n(static_cast<int*>(pParam) + 1, 1, __ATOMIC_SEQ_CST);
}

// Releases a record that is in no slot: waits for its worker thread to end
// (see port::ThreadClose), then frees its events and the record.
void DiscardRecord(stThreadInfo* pInfo) {
  port::ThreadClose(pInfo->hThread);
  // A claimer may still be signalling the work event (GetUsefulThread).
  while (pInfo->nSignalling.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  port::EventDestroy(pInfo->hEndEvent);
  port::EventDestroy(pInfo->hWorkEvent);
  port::EventDestroy(pInfo->hStopEvent);
  delete pInfo;
}

}  // namespace

CPellThreadPool::CPellThreadPool() {
  m_nOwnerPid = static_cast<int>(getpid());
  m_hCheckWake = port::EventCreate(false, false);
  {
    CAutoLock slots(m_csThreads);
    for (int i = 0; i < kInitialWorkers; ++i) {
      if (StartWorker(i) == nullptr) break;
      m_ThreadNums.Add(1);
    }
  }
  m_hCheckThread = port::ThreadStart(CheckThreadState, this, &m_nCheckThreadId);
  if (m_hCheckThread == nullptr) POOL_TRACE("Create Check Thread Fail");
}

CPellThreadPool::~CPellThreadPool() {
  // In a child of fork() none of the pool's threads exist: waiting for them
  // would never end, and their records cannot be released while they may
  // still be in use by the parent's copy of them. The child leaves it all.
  if (InForkedChild()) return;
  DestroyPool(INFINITE);

  m_bStop = 1;
  port::EventSet(m_hCheckWake);
  port::ThreadClose(m_hCheckThread);
  m_hCheckThread = nullptr;

  // Workers DestroyPool left alone (never given a task before it ran) are
  // still waiting, or running a task handed to them afterwards: ask them to
  // leave, then join every one as its record is released.
  // From here on BeginThread refuses tasks (a task that hands one on when
  // stopped, say): a worker started now could land in a slot already
  // emptied below and outlive the pool.
  {
    CAutoLock slots(m_csThreads);
    m_bClosing = true;
    for (int i = 0; i < MAXQUEUE; ++i) {
      stThreadInfo* pInfo = m_Threads[i];
      if (pInfo == nullptr) continue;
      if (pInfo->bInTask) RaiseStopFlag(pInfo->pParam);
      pInfo->nState = THREAD_STATE_STOPPING;
      MarkSlotLocked(i);
      port::EventSet(pInfo->hStopEvent);
    }
  }
  for (int i = 0; i < MAXQUEUE; ++i) PopThread(i);
  ReleaseRetired(true);
  port::EventDestroy(m_hCheckWake);
}

int CPellThreadPool::BeginThread(PELL_THREAD_FUNC pfnThread, void* pParam, const char* szName) {
  if (pfnThread == nullptr || pParam == nullptr) {
    POOL_TRACE("BeginThread Parameter Wrong");
    return -1;
  }
  if (InForkedChild()) {
    POOL_TRACE("Pool belongs to the parent process, BeginThread Fail.");
    return -1;
  }
  bool bFull;
  int nTasks;
  {
    CAutoLock count(m_TaskNums.Lock());
    nTasks = m_TaskNums.Get();
    bFull = nTasks > MAXQUEUE;
    if (!bFull) nTasks = m_TaskNums.Add(1);
  }
  if (!bFull) {
    // The growth step acts only when it finds the count at a mark; a count
    // this call did not raise to one is left to the call that did (as if
    // the step had read the count at once), which keeps the resize lock off
    // the hand-off path.
    if (IsResizeMark(nTasks)) InCreaseNums();
    const unsigned int nId = GetUsefulThread(pfnThread, pParam, szName);
    if (nId != kNoSlot && nId != kStartFailed && nId != kClosing) return static_cast<int>(nId);
    m_TaskNums.Add(-1);                  // the task is refused and not counted
    if (nId == kStartFailed) return -1;  // traced by StartWorker
    if (nId == kClosing) {
      POOL_TRACE("Pool is being destroyed, BeginThread Fail.");
      return -1;
    }
    // Otherwise every slot holds a busy worker.
  }
  POOL_TRACE("Task numbers exceed MAXQUEUE:%d, BeginThread Fail.", MAXQUEUE);
  return -1;
}

int CPellThreadPool::GetThreadNums() { return m_ThreadNums.Get(); }

void CPellThreadPool::SetTaskTimeLimit(DWORD limit_ms, PELL_OVERRUN_FUNC on_overrun,
                                       void* context) {
  if (InForkedChild()) return;  // no check thread here to watch anything
  CAutoLock watch(m_csWatch);
  m_dwTaskTimeLimit = limit_ms;
  m_pfnOverrun = on_overrun;
  m_pOverrunContext = context;
}

void CPellThreadPool::StopThread(unsigned int nUserId) {
  if (InForkedChild()) return;  // the task runs in the parent
  CAutoLock slots(m_csThreads);
  const unsigned int nIndex = GetIndexFromUserId(static_cast<int>(nUserId));
  if (nIndex == kNoSlot) return;
  RaiseStopFlag(m_Threads[nIndex]->pParam);
}

void CPellThreadPool::TestStopThread(int nUserId) {
  if (InForkedChild()) return;
  CAutoLock slots(m_csThreads);
  const unsigned int nIndex = GetIndexFromUserId(nUserId);
  if (nIndex == kNoSlot) return;
  port::ThreadTerminate(m_Threads[nIndex]->hThread, 0);
}

void CPellThreadPool::DestroyPool(DWORD dwTimeOut) {
  if (m_bDestroyed || InForkedChild()) return;
  {
    // Under the slot lock, so that the check thread releases no retired
    // record from here on (see ReleaseRetired).
    CAutoLock slots(m_csThreads);
    m_bStop = 1;
  }

  // The second pass waits for exactly the workers this pass stopped: a
  // worker that gets its first task meanwhile (from a task that saw its stop
  // flag, say) was never asked to leave, so waiting for it would last until
  // the time-out (for ever with INFINITE) and call it overdue. The destructor
  // stops those.
  stThreadInfo* stopped[MAXQUEUE];
  int nStopped = 0;
  for (int i = 0; i < MAXQUEUE; ++i) {
    CAutoLock slots(m_csThreads);
    stThreadInfo* pInfo = m_Threads[i];
    if (pInfo == nullptr || pInfo->nUserId == -1) continue;
    if (pInfo->nState == THREAD_STATE_WORKING) RaiseStopFlag(pInfo->pParam);
    pInfo->nState = THREAD_STATE_STOPPING;
    MarkSlotLocked(i);
    port::EventSet(pInfo->hStopEvent);
    stopped[nStopped++] = pInfo;
  }

  const DWORD dwStart = port::GetTickCount();
  for (int k = 0; k < nStopped; ++k) {
    // The record stays valid while we wait, in its slot or not: a worker
    // that leaves only retires it, and nothing releases retired records
    // now. A worker already ended by force is not waited for: if its task
    // spins, it never signals.
    stThreadInfo* pInfo = stopped[k];
    if (port::ThreadEndRequested(pInfo->hThread)) continue;
    // A task that shuts its own pool down: its worker cannot end before this
    // call returns, so waiting for it would never end (or would end it by
    // force at the time-out). It leaves its loop once the task returns.
    if (port::ThreadIsCalling(pInfo->hThread)) continue;
    int nWhich = -1;
    const port::WaitResult result = port::EventWaitAny(
        pInfo->hEndEvent, port::ThreadEndedEvent(pInfo->hThread), dwTimeOut, &nWhich);
    if (result == port::WaitResult::kTimeout &&
        static_cast<DWORD>(port::GetTickCount() - dwStart) >= dwTimeOut) {
      dwTimeOut = 0;
      port::ThreadTerminate(pInfo->hThread, 0);
      POOL_TRACE("Thread: %d Over TimeOut", static_cast<int>(pInfo->nThreadId));
    }
  }
  // The watchdog ends here: the check thread calls on_overrun under the
  // watchdog's lock and looks at m_bStop before each slot, so once the lock
  // has been free with m_bStop set, no callback runs or starts any more (the
  // caller may release its context).
  { CAutoLock watch(m_csWatch); }
  m_bDestroyed = 1;
}

unsigned int CPellThreadPool::ThreadExecute(void* pParam) {
  // No start-up pause, and the worker works on its own record whether or not
  // its slot still holds it: a worker asked to leave before it ran may have
  // had its slot handed to a new worker already (GetUsefulThread). Such a
  // record is retired and released only after this thread has ended, and
  // DoWork leaves at once when asked to; either way the worker uncounts
  // itself as it goes.
  stThreadParam* pStart = static_cast<stThreadParam*>(pParam);
  CPellThreadPool* pPool = pStart->pPool;
  const int nIndex = pStart->nIndex;
  stThreadInfo* const pInfo = pStart->pInfo;
  delete pStart;

  pPool->DoWork(pInfo, nIndex);

  CAutoLock slots(pPool->m_csThreads);
  if (pPool->m_Threads[nIndex] == pInfo) {
    pInfo->nState = THREAD_STATE_ENDED;
    port::EventSet(pInfo->hEndEvent);
    pPool->RetireRecordLocked(nIndex);
  }
  return 0;
}

unsigned int CPellThreadPool::CheckThreadState(void* pParam) {
  static_cast<CPellThreadPool*>(pParam)->DoCheck();
  return 0;
}

void CPellThreadPool::DoWork(stThreadInfo* pInfo, int nIndex) {
  for (;;) {
    int nWhich = -1;
    const port::WaitResult result =
        port::EventWaitAny(pInfo->hWorkEvent, pInfo->hStopEvent, INFINITE, &nWhich);
    if (!pInfo->bHanded.exchange(false, std::memory_order_acquire)) {
      // Nothing handed over: a stop request, or a work signal whose task was
      // taken already. Leave only when asked to and, under the slot lock,
      // nothing has been handed over meanwhile; a stopping worker cannot be
      // claimed, so no task reaches it afterwards.
      CAutoLock slots(m_csThreads);
      if (!pInfo->bHanded.exchange(false, std::memory_order_acquire)) {
        if (pInfo->nState == THREAD_STATE_STOPPING || pInfo->nState == THREAD_STATE_ENDED) break;
        if (result == port::WaitResult::kFailed) {
          pInfo->nState = THREAD_STATE_STOPPING;
          MarkSlotLocked(nIndex);
          break;
        }
        continue;
      }
    }
    // Written under the slot lock before bHanded was raised and not changed
    // until this worker is idle again: bHanded orders them, and the hand-off
    // does not wait for the claimer to leave the slot lock.
    const PELL_THREAD_FUNC pfnThread = pInfo->pfnThread;
    void* const pParam = pInfo->pParam;
    pInfo->nRunStart.store(NowMs() + 1, std::memory_order_relaxed);

    // No lock and no object with a destructor lives across this call.
    port::ThreadRunForcible(pInfo->hThread, pfnThread, pParam);

    int nTasks;
    {
      // Uncounted under the slot lock, after the id is free and the worker
      // idle: whoever sees the count drop can reuse both.
      CAutoLock slots(m_csThreads);
      // A TestStopThread that came after the task returned (its id was still
      // taken until here) was meant for that task alone: it must not end the
      // next task this worker gets. TestStopThread also holds the slot lock.
      port::ThreadDropEndRequest(pInfo->hThread);
      FreeId(pInfo->nUserId);
      pInfo->bInTask = false;
      pInfo->nRunStart.store(0, std::memory_order_relaxed);
      pInfo->bOverrunReported = false;
      // Asked to leave while the task ran (DestroyPool): it stays stopping
      // and leaves at its next wake-up (its stop event is signalled) instead
      // of going idle, so no task is handed to it on its way out.
      if (pInfo->nState == THREAD_STATE_WORKING) pInfo->nState = THREAD_STATE_IDLE;
      MarkSlotLocked(nIndex);
      nTasks = m_TaskNums.Add(-1);
    }
    // The worker whose decrement lands on a mark shrinks the pool, so a mark
    // is never passed unseen when several tasks end at once.
    if (IsResizeMark(nTasks)) DeCreaseNums();
  }
  m_ThreadNums.Add(-1);
}

unsigned int CPellThreadPool::GetUsefulThread(PELL_THREAD_FUNC pfnThread, void* pParam,
                                              const char* szName) {
  stThreadInfo* pClaimed = nullptr;
  const unsigned int nId = ClaimWorker(pfnThread, pParam, szName, &pClaimed);
  if (pClaimed != nullptr) {
    // Signalled after the slot lock is released: the woken worker often runs
    // at once on this CPU, and would otherwise stop again at the slot lock
    // when its task returns. nSignalling keeps the record's events alive
    // meanwhile (see DiscardRecord).
    port::EventSet(pClaimed->hWorkEvent);
    pClaimed->nSignalling.fetch_sub(1, std::memory_order_release);
  }
  return nId;
}

unsigned int CPellThreadPool::ClaimWorker(PELL_THREAD_FUNC pfnThread, void* pParam,
                                          const char* szName, stThreadInfo** ppClaimed) {
  CAutoLock slots(m_csThreads);
  if (m_bClosing) return kClosing;
  stThreadInfo* pInfo = nullptr;
  int nIndex = -1;
  for (int w = 0; w < kSlotWords; ++w) {
    if (m_IdleSlots[w] != 0) {
      nIndex = w * 64 + __builtin_ctzll(m_IdleSlots[w]);
      pInfo = m_Threads[nIndex];
      break;
    }
  }
  assert(pInfo == nullptr || pInfo->nState == THREAD_STATE_IDLE);
  if (pInfo == nullptr) {
    // No idle worker: start one more in the first empty slot or, failing
    // that, in the first slot whose worker is leaving with no task to finish
    // (after a shrink, say): its record is retired at once and released
    // once that worker has gone, so only slots with outstanding tasks count
    // as full.
    int nFree = -1;
    for (int i = 0; i < MAXQUEUE && nFree < 0; ++i) {
      if (m_Threads[i] == nullptr) nFree = i;
    }
    for (int i = 0; i < MAXQUEUE && nFree < 0; ++i) {
      const stThreadInfo* pOld = m_Threads[i];
      if ((pOld->nState == THREAD_STATE_STOPPING || pOld->nState == THREAD_STATE_ENDED) &&
          !pOld->bInTask) {
        RetireRecordLocked(i);
        nFree = i;
      }
    }
    if (nFree < 0) return kNoSlot;
    pInfo = StartWorker(nFree);
    if (pInfo == nullptr) return kStartFailed;
    m_ThreadNums.Add(1);
    nIndex = nFree;
  }
  if (m_nNextUserId >= kIdCapacity) return kNoSlot;  // cannot happen: ids <= workers

  pInfo->nState = THREAD_STATE_WORKING;
  pInfo->bInTask = true;
  MarkSlotLocked(nIndex);
  pInfo->pfnThread = pfnThread;
  pInfo->pParam = pParam;
  pInfo->nSignalling.fetch_add(1, std::memory_order_relaxed);
  pInfo->bHanded.store(true, std::memory_order_release);
  *ppClaimed = pInfo;
  // The worker reads only the function and the parameter block; the rest of
  // the claim is done under the slot lock too, so that whoever looks at the
  // record sees the claim whole.
  const int nId = m_nNextUserId;
  TakeId(nId);
  pInfo->nUserId = nId;
  if (szName == nullptr) szName = "";
  strncpy(pInfo->szName, szName, sizeof(pInfo->szName) - 1);
  pInfo->szName[sizeof(pInfo->szName) - 1] = '\0';
  return static_cast<unsigned int>(nId);
}

unsigned int CPellThreadPool::GetIndexFromUserId(int nUserId) {
  CAutoLock slots(m_csThreads);
  for (int i = 0; i < MAXQUEUE; ++i) {
    const stThreadInfo* pInfo = m_Threads[i];
    if (pInfo != nullptr && pInfo->nState == THREAD_STATE_WORKING && pInfo->nUserId == nUserId) {
      return static_cast<unsigned int>(i);
    }
  }
  return kNoSlot;
}

void CPellThreadPool::PushThread(stThreadInfo* pInfo, int nIndex) {
  if (pInfo == nullptr || nIndex < 0 || nIndex >= MAXQUEUE) return;
  CAutoLock slots(m_csThreads);
  m_Threads[nIndex] = pInfo;
  MarkSlotLocked(nIndex);
}

void CPellThreadPool::PopThread(int nIndex) {
  if (nIndex < 0 || nIndex >= MAXQUEUE) return;
  stThreadInfo* pInfo;
  {
    CAutoLock slots(m_csThreads);
    pInfo = m_Threads[nIndex];
    if (pInfo == nullptr) return;
    m_Threads[nIndex] = nullptr;
    MarkSlotLocked(nIndex);
  }
  // Outside the slot lock: the worker may need it on its way out.
  DiscardRecord(pInfo);
}

void CPellThreadPool::InCreaseNums() {
  CAutoLock resize(m_csNums);
  if (!IsResizeMark(m_TaskNums.Get())) return;
  AlartThreadNums();
  int nAdded = 0;
  for (int i = 0; i < MAXQUEUE && nAdded < kResizeStep; ++i) {
    // The slot lock is taken per slot so that hand-outs go on meanwhile.
    CAutoLock slots(m_csThreads);
    if (m_bClosing) return;
    if (m_Threads[i] != nullptr) continue;
    if (StartWorker(i) == nullptr) return;
    m_ThreadNums.Add(1);
    ++nAdded;
  }
}

void CPellThreadPool::DeCreaseNums() {
  // Called when a task's end took the count to a mark. The count may have
  // moved since: the pool comes down to the marks' size for the count now
  // (no lower than that, and not at all when the count has risen again).
  CAutoLock resize(m_csNums);
  ShrinkTo(SizeForFallingCount(m_TaskNums.Get()), false);
}

void CPellThreadPool::ShrinkTo(int nTarget, bool bFromTop) {
  CAutoLock slots(m_csThreads);
  int nLive = CountLiveWorkers(m_Threads);
  for (int k = 0; k < MAXQUEUE && nLive > nTarget; ++k) {
    const int i = bFromTop ? MAXQUEUE - 1 - k : k;
    stThreadInfo* pInfo = m_Threads[i];
    if (pInfo == nullptr || pInfo->nState != THREAD_STATE_IDLE) continue;
    pInfo->nState = THREAD_STATE_STOPPING;
    MarkSlotLocked(i);
    port::EventSet(pInfo->hStopEvent);
    --nLive;
  }
}

void CPellThreadPool::TrimIdleWorkers() {
  const int nTarget = SizeForRisingCount(m_TaskNums.Get());
  int nLive;
  {
    CAutoLock slots(m_csThreads);
    nLive = CountLiveWorkers(m_Threads);
  }
  if (nLive <= nTarget) {
    m_nOversizedPasses = 0;
    return;
  }
  // Oversized for a while, not just between a growth and the tasks it
  // serves: the workers least recently handed a task (the highest slots)
  // leave.
  if (++m_nOversizedPasses < kTrimPasses) return;
  m_nOversizedPasses = 0;
  CAutoLock resize(m_csNums);
  ShrinkTo(SizeForRisingCount(m_TaskNums.Get()), true);
}

void CPellThreadPool::WatchSlot(int nIndex, int64_t nNowMs) {
  const DWORD dwLimit = m_dwTaskTimeLimit;
  if (dwLimit == 0) return;
  int nId;
  char szName[sizeof(stThreadInfo::szName)];
  unsigned int nThreadId;
  DWORD dwElapsed;
  {
    CAutoLock slots(m_csThreads);
    stThreadInfo* pInfo = m_Threads[nIndex];
    if (pInfo == nullptr || pInfo->nState != THREAD_STATE_WORKING || pInfo->bOverrunReported) {
      return;
    }
    const int64_t nStart = pInfo->nRunStart.load(std::memory_order_relaxed);
    if (nStart == 0 || nNowMs - (nStart - 1) <= static_cast<int64_t>(dwLimit)) return;
    pInfo->bOverrunReported = true;
    nId = pInfo->nUserId;
    memcpy(szName, pInfo->szName, sizeof(szName));
    nThreadId = pInfo->nThreadId;
    const int64_t nElapsed = nNowMs - (nStart - 1);
    dwElapsed = nElapsed > 0xFFFFFFFE ? 0xFFFFFFFEu : static_cast<DWORD>(nElapsed);
  }
  POOL_TRACE("Task: %d [%s] on Thread: %d Over Time Limit, %u ms", nId, szName,
             static_cast<int>(nThreadId), static_cast<unsigned int>(dwElapsed));
  if (m_pfnOverrun != nullptr) m_pfnOverrun(m_pOverrunContext, nId, szName, nThreadId, dwElapsed);
}

void CPellThreadPool::AlartThreadNums() {
  const int nThreads = m_ThreadNums.Get();
  if (nThreads % kResizeStep != 0 || nThreads < 50 || nThreads > 250) return;
  POOL_TRACE("Thread Nums is %3d,Alart level %d", nThreads + kResizeStep, nThreads / kResizeStep);
}

void CPellThreadPool::DoCheck() {
  while (!m_bStop) {
    for (int i = 0; i < MAXQUEUE; ++i) {
      CAutoLock slots(m_csThreads);
      stThreadInfo* pInfo = m_Threads[i];
      if (pInfo == nullptr || pInfo->nState != THREAD_STATE_WORKING) continue;
      if (port::ThreadExitCode(pInfo->hThread) == port::kStillActive) continue;
      POOL_TRACE("Working Thread: %5d, Non-Nature Dead,Please Check Reason",
                 static_cast<int>(pInfo->nThreadId));
      FreeId(pInfo->nUserId);
      pInfo->nState = THREAD_STATE_STOPPING;
      RetireRecordLocked(i);
      m_ThreadNums.Add(-1);
      m_TaskNums.Add(-1);
    }
    ReleaseRetired(false);
    if (m_bStop) break;
    TrimIdleWorkers();
    {
      CAutoLock watch(m_csWatch);
      const int64_t nNowMs = NowMs();
      for (int i = 0; i < MAXQUEUE && m_dwTaskTimeLimit != 0 && !m_bStop; ++i) {
        WatchSlot(i, nNowMs);
      }
    }
    if (port::EventWait(m_hCheckWake, kCheckPauseMs) == port::WaitResult::kFailed) {
      SleepMs(static_cast<int>(kCheckPauseMs));
    }
  }
}

stThreadInfo* CPellThreadPool::StartWorker(int nIndex) {
  stThreadInfo* pInfo = new (std::nothrow) stThreadInfo;
  stThreadParam* pStart = nullptr;
  if (pInfo != nullptr) {
    pInfo->hEndEvent = port::EventCreate(false, false);
    // Linked: the worker waits for either one, and a task is handed over
    // with a single wake-up of the worker.
    pInfo->hWorkEvent = port::EventCreate(false, false);
    pInfo->hStopEvent = port::EventCreateLinked(pInfo->hWorkEvent, false, false);
    if (pInfo->hEndEvent != nullptr && pInfo->hWorkEvent != nullptr &&
        pInfo->hStopEvent != nullptr) {
      pStart = new (std::nothrow) stThreadParam{this, nIndex, pInfo};
    }
  }
  if (pStart == nullptr) {
    POOL_TRACE("Create stThreadParam Fail");
    if (pInfo != nullptr) DiscardRecord(pInfo);
    return nullptr;
  }
  // The caller holds the slot lock, and the worker reads its slot under it,
  // so the worker cannot look before the record is in place.
  pInfo->hThread = port::ThreadStart(ThreadExecute, pStart, &pInfo->nThreadId);
  if (pInfo->hThread == nullptr) {
    POOL_TRACE("Create Work Thread Fail");
    delete pStart;
    DiscardRecord(pInfo);
    return nullptr;
  }
  PushThread(pInfo, nIndex);
  return pInfo;
}

void CPellThreadPool::RetireRecordLocked(int nIndex) {
  stThreadInfo* pInfo = m_Threads[nIndex];
  m_Threads[nIndex] = nullptr;
  MarkSlotLocked(nIndex);
  pInfo->pNextEnded = m_pRetired;
  m_pRetired = pInfo;
}

void CPellThreadPool::ReleaseRetired(bool bFinal) {
  stThreadInfo* pList;
  {
    CAutoLock slots(m_csThreads);
    if (!bFinal && m_bStop) return;
    pList = m_pRetired;
    m_pRetired = nullptr;
  }
  while (pList != nullptr) {
    stThreadInfo* pNext = pList->pNextEnded;
    DiscardRecord(pList);
    pList = pNext;
  }
}

void CPellThreadPool::TakeId(int nId) {
  m_IdsInUse[nId / 64] |= uint64_t{1} << (nId % 64);
  m_nNextUserId = kIdCapacity;
  for (int w = 0; w < kIdCapacity / 64; ++w) {
    if (m_IdsInUse[w] != ~uint64_t{0}) {
      m_nNextUserId = w * 64 + __builtin_ctzll(~m_IdsInUse[w]);
      break;
    }
  }
}

void CPellThreadPool::MarkSlotLocked(int nIndex) {
  const stThreadInfo* pInfo = m_Threads[nIndex];
  const uint64_t bit = uint64_t{1} << (nIndex % 64);
  if (pInfo != nullptr && pInfo->nState == THREAD_STATE_IDLE) {
    m_IdleSlots[nIndex / 64] |= bit;
  } else {
    m_IdleSlots[nIndex / 64] &= ~bit;
  }
}

bool CPellThreadPool::InForkedChild() const { return static_cast<int>(getpid()) != m_nOwnerPid; }

void CPellThreadPool::FreeId(int nId) {
  if (nId < 0 || nId >= kIdCapacity) return;
  m_IdsInUse[nId / 64] &= ~(uint64_t{1} << (nId % 64));
  if (nId < m_nNextUserId) m_nNextUserId = nId;
}
