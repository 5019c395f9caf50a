// Thread pool figures: hand-off latency against a bare mutex + condition
// variable and against a thread per task, BeginThread throughput from four
// callers, and the cost of constructing and destroying a pool.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vantor/DebugTrace.h"
#include "vantor/PellThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHandOffs = 2000;
constexpr int kPerRound = 40;  // below the first growth mark (45)

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
  double p50, p99;
};

Percentiles Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

// The measuring thread waits by yielding, so that a woken thread placed on
// its CPU runs at once.
void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

// Tasks of one round stay blocked here so that every hand-off of the round
// goes to a worker that is waiting, never to one in its after-task pause.
std::mutex g_gateMutex;
std::condition_variable g_gateCv;
bool g_gateOpen = false;

struct HandOff {
  int nData = 0;
  int bStop = 0;  // bytes 4-7: the stop flag
  Clock::time_point started;
  std::atomic<bool> bStarted{false};
};

unsigned int RecordStartThenWait(void* p) {
  HandOff* h = static_cast<HandOff*>(p);
  h->started = Clock::now();
  h->bStarted.store(true, std::memory_order_release);
  std::unique_lock<std::mutex> lock(g_gateMutex);
  g_gateCv.wait(lock, [] { return g_gateOpen; });
  return 0;
}

// One waiting thread woken through a bare mutex and condition variable. It
// notes the time as soon as the wait returns, still holding the mutex, or,
// with bAfterUnlock, once it has released the mutex, where a task taken from
// a condition-variable queue would start. (glibc retakes the mutex after a
// condition wait in its "contended" state, so that release is a system call.)
class CondVarWorker {
 public:
  explicit CondVarWorker(bool bAfterUnlock)
      : m_bAfterUnlock(bAfterUnlock), m_thread([this] { Run(); }) {}
  ~CondVarWorker() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_quit = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }

  double HandOff() {
    for (;;) {  // until the thread is back in its wait
      std::lock_guard<std::mutex> hold(m_mutex);
      if (m_waiting) break;
    }
    m_bStarted = false;
    const Clock::time_point begin = Clock::now();
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_work = true;
    }
    m_cv.notify_one();
    WaitFor(m_bStarted);
    return Micros(m_started - begin);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_waiting = true;
      m_cv.wait(lock, [&] { return m_work || m_quit; });
      m_waiting = false;
      if (m_quit) return;
      m_work = false;
      if (m_bAfterUnlock) lock.unlock();
      m_started = Clock::now();
      m_bStarted.store(true, std::memory_order_release);
      if (m_bAfterUnlock) lock.lock();
    }
  }

  const bool m_bAfterUnlock;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_work = false, m_quit = false, m_waiting = false;
  Clock::time_point m_started;
  std::atomic<bool> m_bStarted{false};
  std::thread m_thread;
};

double ThreadPerTask() {
  Clock::time_point started;
  const Clock::time_point begin = Clock::now();
  std::thread t([&] { started = Clock::now(); });
  t.join();
  return Micros(started - begin);
}

// Every hand-off starts after the same quiet gap, so that each kind wakes a
// thread whose CPU has gone idle, as a pool worker waiting for work finds it.
// (Back to back, the condition variable would meet a CPU still polling
// from the previous hand-off, and win by the CPU's wake-up time alone.)
void QuietGap() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The three hand-offs side by side: each round does kPerRound of each, so
// that the load of the machine weighs on all three alike.
void HandOffLatency() {
  std::vector<double> pool, condvar, condvarAfter, spawn;
  CPellThreadPool pellPool;
  // One condition-variable thread per pool worker used in a round, each
  // woken once per round like its pool counterpart: a thread's wake-up cost
  // grows with how long it (and its CPU) slept, so both kinds must sleep
  // equally long between hand-offs.
  // Every other one notes the time after the unlock ((a'), for reference),
  // so that the rhythm stays that of one condition-variable thread per
  // pool hand-off.
  std::vector<std::unique_ptr<CondVarWorker>> workers;
  for (int i = 0; i < kPerRound; ++i) workers.push_back(std::make_unique<CondVarWorker>(i % 2 == 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // workers past their start-up pause
  std::vector<HandOff> blocks(kPerRound);
  while (static_cast<int>(condvarAfter.size()) < kHandOffs) {
    {
      std::lock_guard<std::mutex> hold(g_gateMutex);
      g_gateOpen = false;
    }
    for (int k = 0; k < kPerRound; ++k) {
      HandOff& h = blocks[k];
      h.bStarted = false;
      QuietGap();
      const Clock::time_point begin = Clock::now();
      if (pellPool.BeginThread(RecordStartThenWait, &h, "bench") < 0) {
        fprintf(stderr, "BeginThread refused a task\n");
        return;
      }
      WaitFor(h.bStarted);
      pool.push_back(Micros(h.started - begin));
      QuietGap();
      (k % 2 == 1 ? condvarAfter : condvar).push_back(workers[k]->HandOff());
      QuietGap();
      spawn.push_back(ThreadPerTask());
    }
    {
      std::lock_guard<std::mutex> hold(g_gateMutex);
      g_gateOpen = true;
    }
    g_gateCv.notify_all();
    while (pellPool.m_TaskNums.Get() != 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the 20 ms pause
  }
  const Percentiles p = Summarise(pool), a = Summarise(condvar), a2 = Summarise(condvarAfter),
                    b = Summarise(spawn);
  printf("hand-off latency, call to the task's first instruction (%zu pool hand-offs, %zu of (a),\n"
         "%zu of (a'), %zu of (b)):\n",
         pool.size(), condvar.size(), condvarAfter.size(), spawn.size());
  printf("  %-34s p50 %8.1f us   p99 %8.1f us\n", "CPellThreadPool::BeginThread", p.p50, p.p99);
  printf("  %-34s p50 %8.1f us   p99 %8.1f us\n", "(a) mutex + condition variable", a.p50, a.p99);
  printf("  %-34s p50 %8.1f us   p99 %8.1f us\n", "(a') the same, after the unlock", a2.p50,
         a2.p99);
  printf("  %-34s p50 %8.1f us   p99 %8.1f us\n", "(b) std::thread per task", b.p50, b.p99);
  printf("  pool / (a)  p50 %.2fx (target <= 1.5x)   p99 %.2fx\n", p.p50 / a.p50, p.p99 / a.p99);
  printf("  (b) / pool  p50 %.2fx (target >= 2x)     p99 %.2fx\n", b.p50 / p.p50, b.p99 / p.p99);
  printf("  pool / (a') p50 %.2fx (for reference)     p99 %.2fx\n", p.p50 / a2.p50, p.p99 / a2.p99);
}

unsigned int ReturnAtOnce(void*) { return 0; }

void Throughput() {
  constexpr int kCallers = 4;
  const auto phase = std::chrono::milliseconds(1000);
  static int block[2] = {0, 0};
  std::atomic<long> accepted{0}, refused{0};
  CPellThreadPool pool;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Clock::time_point begin = Clock::now();
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      long ok = 0, no = 0;
      while (Clock::now() - begin < phase) {
        if (pool.BeginThread(ReturnAtOnce, block, "burst") >= 0) {
          ++ok;
        } else {
          ++no;
        }
      }
      accepted += ok;
      refused += no;
    });
  }
  for (std::thread& t : callers) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  while (pool.m_TaskNums.Get() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  printf("throughput, 4 callers, tasks that return at once, %.2f s:\n", seconds);
  printf("  accepted  %10.0f tasks/s\n", static_cast<double>(accepted) / seconds);
  printf("  refused   %10.0f calls/s (all %d workers busy or in their 20 ms after-task pause)\n",
         static_cast<double>(refused) / seconds, pool.GetThreadNums());
  printf("  ceiling   %10.0f tasks/s (300 workers / 20 ms pause)\n", 300 / 0.020);
}

void ConstructDestroy() {
  constexpr int kRounds = 20;
  double construct = 0, destroy = 0;
  for (int i = 0; i < kRounds; ++i) {
    const Clock::time_point t0 = Clock::now();
    CPellThreadPool* pool = new CPellThreadPool;
    const Clock::time_point t1 = Clock::now();
    delete pool;
    const Clock::time_point t2 = Clock::now();
    construct += Micros(t1 - t0);
    destroy += Micros(t2 - t1);
  }
  printf("construct a pool (51 threads): %8.0f us   destroy it: %8.0f us   (mean of %d)\n",
         construct / kRounds, destroy / kRounds, kRounds);
}

}  // namespace

int main() {
  CDebugTrace::SetTraceLevel(-1);  // no trace lines while measuring
  HandOffLatency();
  Throughput();
  ConstructDestroy();
  return 0;
}
