// Tour section: the thread pool at work.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tour.h"
#include "vantor/vantor.h"

namespace {

struct Job {
  int nNumber = 0;
  int bStop = 0;  // bytes 4-7: the stop flag the pool sets
  std::atomic<bool> bRelease{false};
  std::atomic<int> nLoops{0};
};

void PrintTrace(const char* text, void*) { printf("  [trace] %s", text); }

void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Runs until the tour releases it.
unsigned int WaitForRelease(void* p) {
  Job* job = static_cast<Job*>(p);
  while (!job->bRelease) Nap();
  return 0;
}

// Counts until the pool sets its stop flag.
unsigned int CountUntilStopped(void* p) {
  Job* job = static_cast<Job*>(p);
  while (!__atomic_load_n(&job->bStop, __ATOMIC_ACQUIRE)) {
    job->nLoops.fetch_add(1);
    Nap();
  }
  return 0;
}

// Never looks at its stop flag; sleeping makes it endable by force.
unsigned int IgnoreStopFlag(void* p) {
  Job* job = static_cast<Job*>(p);
  for (;;) {
    job->nLoops.fetch_add(1);
    Nap();
  }
  return 0;
}

// The watchdog's callback: names the overrunning task and asks it to stop.
void OnOverrun(void* context, int id, const char* name, DWORD thread_id, DWORD elapsed_ms) {
  printf("watchdog: task %d \"%s\" on thread %u has run %u ms; asking it to stop\n", id, name,
         thread_id, elapsed_ms);
  static_cast<CPellThreadPool*>(context)->StopThread(static_cast<unsigned int>(id));
}

template <typename Pred>
void WaitUntil(Pred pred) {
  for (int i = 0; i < 5000 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void TourPool() {
  TourHeading("Thread pool");
  vantor::SetDebugOutputSink(PrintTrace, nullptr);
  CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_SOURCE);
  {
    CPellThreadPool pool;
    printf("a new pool has %d workers\n", pool.GetThreadNums());

    std::vector<Job> blockers(45);
    printf("handing out 45 tasks that wait; the 45th reaches the first mark:\n");
    for (Job& job : blockers) pool.BeginThread(WaitForRelease, &job, "blocker");
    printf("now %d workers for %d outstanding tasks\n", pool.GetThreadNums(),
           pool.m_TaskNums.Get());
    for (Job& job : blockers) job.bRelease = true;
    WaitUntil([&] { return pool.m_TaskNums.Get() == 0; });

    Job counter;
    const int id = pool.BeginThread(CountUntilStopped, &counter, "counter");
    WaitUntil([&] { return counter.nLoops > 5; });
    pool.StopThread(static_cast<unsigned int>(id));
    WaitUntil([&] { return pool.m_TaskNums.Get() == 0; });
    printf("task %d counted %d loops, saw its stop flag (%d) and returned\n", id,
           counter.nLoops.load(), counter.bStop);

    // The watchdog: tasks running longer than 100 ms are named (a trace line
    // and the callback), once per run.
    pool.SetTaskTimeLimit(100, OnOverrun, &pool);
    Job hung;
    pool.BeginThread(CountUntilStopped, &hung, "hung poller");
    WaitUntil([&] { return pool.m_TaskNums.Get() == 0; });
    printf("the hung poller returned after %d loops\n", hung.nLoops.load());
    pool.SetTaskTimeLimit(0, nullptr, nullptr);  // watchdog off again

    Job stubborn;
    pool.BeginThread(IgnoreStopFlag, &stubborn, "stubborn");
    WaitUntil([&] { return stubborn.nLoops > 0; });
    printf("shutting down with a 200 ms time-out; one task ignores its stop flag:\n");
    pool.DestroyPool(200);
    printf("DestroyPool returned; the stubborn task was ended by force\n");
  }
  printf("pool destroyed: no pool thread is left\n");
  CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_FILE);
  vantor::SetDebugOutputSink(nullptr, nullptr);
}
