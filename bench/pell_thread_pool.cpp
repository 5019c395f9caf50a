// Thread pool figures, side by side in one run: CPellThreadPool against
// Poco::ThreadPool and against a std::thread started per task.
//
// Latency is the time from the call that hands a task over (BeginThread,
// Poco::ThreadPool::start, the std::thread constructor) to the task's first
// instruction, p50 and p99, under three arrival patterns:
//   steady  one short task per millisecond;
//   bursts  30 short tasks back to back, then a 50 ms pause;
//   gated   rounds of 40 tasks that stay blocked until the round ends, each
//           after a 1 ms quiet gap (every hand-off meets a waiting worker),
//           with a bare mutex + condition-variable hand-off for reference.
// The contenders take turns within each pattern, so that load from other
// programs falls on all alike. Then BeginThread throughput from 4 callers
// submitting short tasks for one second (the whole cost: until every
// accepted task has run), and the cost of constructing and destroying a pool.
//
// Poco's pool is made with 50 threads started and at most 300, the shape of
// ours (its default of 2 to 16 threads would refuse the gated rounds).
#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vantor/DebugTrace.h"
#include "vantor/PellThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
  double p50, p99;
};

Percentiles Summarise(std::vector<double> samples) {
  if (samples.empty()) return {0, 0};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

// The measuring thread waits by yielding, so that a woken thread placed on
// its CPU runs at once.
void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

// Gated tasks stay blocked here until their round ends.
std::mutex g_gateMutex;
std::condition_variable g_gateCv;
bool g_gateOpen = true;

void CloseGate() {
  std::lock_guard<std::mutex> hold(g_gateMutex);
  g_gateOpen = false;
}
void OpenGate() {
  {
    std::lock_guard<std::mutex> hold(g_gateMutex);
    g_gateOpen = true;
  }
  g_gateCv.notify_all();
}

// One task: its parameter block and what it noted.
struct Sample {
  int nData = 0;
  int bStop = 0;  // bytes 4-7: the pool's stop flag
  bool bGated = false;
  Clock::time_point started;
  std::atomic<bool> bStarted{false};
};

void RunSample(Sample* s) {
  const bool bGated = s->bGated;  // read first: the block is reused once bStarted is up
  s->started = Clock::now();
  s->bStarted.store(true, std::memory_order_release);
  if (bGated) {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    g_gateCv.wait(lock, [] { return g_gateOpen; });
  }
}

unsigned int PoolTask(void* p) {
  RunSample(static_cast<Sample*>(p));
  return 0;
}

class PocoTask : public Poco::Runnable {
 public:
  Sample* m_sample = nullptr;
  void run() override { RunSample(m_sample); }
};

enum Kind { kVantor, kPoco, kThread, kKinds };
const char* const kNames[kKinds] = {"CPellThreadPool", "Poco::ThreadPool", "std::thread per task"};

// The three contenders behind one call. Hand() returns the moment just
// before the hand-off call.
class Contenders {
 public:
  Contenders() : m_poco(50, 300) {}
  ~Contenders() {
    Reap();
    m_poco.joinAll();
  }

  Clock::time_point Hand(Kind kind, Sample* s, PocoTask* task) {
    const Clock::time_point begin = Clock::now();
    switch (kind) {
      case kVantor:
        if (m_pool.BeginThread(PoolTask, s, "bench") < 0) Fail("BeginThread refused a task");
        break;
      case kPoco:
        task->m_sample = s;
        try {
          m_poco.start(*task);
        } catch (const Poco::Exception& e) {
          Fail(e.displayText().c_str());
        }
        break;
      case kThread:
        m_threads.emplace_back([s] { RunSample(s); });
        break;
      default:
        break;
    }
    return begin;
  }

  // Joins the threads started per task (their tasks must have ended).
  void Reap() {
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
  }

  CPellThreadPool& Pool() { return m_pool; }

 private:
  [[noreturn]] static void Fail(const char* what) {
    fprintf(stderr, "benchmark: %s\n", what);
    exit(1);
  }

  CPellThreadPool m_pool;
  Poco::ThreadPool m_poco;
  std::vector<std::thread> m_threads;
};

// One waiting thread woken through a bare mutex and condition variable; it
// notes the time as soon as its wait returns (the gated pattern's
// reference: the least a hand-off to a sleeping thread costs).
class CondVarWorker {
 public:
  CondVarWorker() : m_thread([this] { Run(); }) {}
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
      m_started = Clock::now();
      m_bStarted.store(true, std::memory_order_release);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_work = false, m_quit = false, m_waiting = false;
  Clock::time_point m_started;
  std::atomic<bool> m_bStarted{false};
  std::thread m_thread;
};

// Other programs share the machine, and a spell of their load would spoil
// the p99 of whichever contender it met. So each pattern runs in sessions
// in which the contenders take turns closely, and the figures are the median
// over the sessions of each session's p50 and p99.
class Sessions {
 public:
  void Add(std::vector<double> (&samples)[kKinds]) {
    for (int k = 0; k < kKinds; ++k) {
      const Percentiles p = Summarise(samples[k]);
      m_p50[k].push_back(p.p50);
      m_p99[k].push_back(p.p99);
      m_count[k] += samples[k].size();
      samples[k].clear();
    }
  }
  Percentiles Of(int k) const { return {Median(m_p50[k]), Median(m_p99[k])}; }
  size_t Count() const { return m_count[kVantor]; }
  size_t Size() const { return m_p50[kVantor].size(); }

 private:
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::vector<double> m_p50[kKinds], m_p99[kKinds];
  size_t m_count[kKinds] = {};
};

void PrintPattern(const char* title, const Sessions& sessions) {
  printf("%s\n  (%zu hand-offs each; median of %zu sessions' p50 and p99):\n", title,
         sessions.Count(), sessions.Size());
  for (int k = 0; k < kKinds; ++k) {
    const Percentiles p = sessions.Of(k);
    printf("  %-34s p50 %8.1f us   p99 %8.1f us\n", kNames[k], p.p50, p.p99);
  }
}

int g_goals = 0, g_goalsMet = 0;

void Goal(const char* what, double ratio, double need) {
  const bool held = ratio >= need;
  ++g_goals;
  g_goalsMet += held;
  printf("  %-46s %6.2fx  (goal >= %.0fx) %s\n", what, ratio, need, held ? "holds" : "MISSED");
}

// The goals for one pattern: p50 and p99 no higher than Poco's, p50 at
// least twice as good as a thread per task.
void Judge(const Sessions& sessions, bool bAgainstPoco) {
  const Percentiles v = sessions.Of(kVantor), p = sessions.Of(kPoco), t = sessions.Of(kThread);
  if (bAgainstPoco) {
    Goal("Poco p50 / CPellThreadPool p50", p.p50 / v.p50, 1);
    Goal("Poco p99 / CPellThreadPool p99", p.p99 / v.p99, 1);
  } else {
    printf("  %-46s %6.2fx  p99 %.2fx (for reference)\n", "Poco / CPellThreadPool p50",
           p.p50 / v.p50, p.p99 / v.p99);
  }
  Goal("thread per task p50 / CPellThreadPool p50", t.p50 / v.p50, 2);
}

// Steady stream: one task per millisecond to each contender, the three
// staggered by a third of a millisecond.
void SteadyStream(Contenders& c) {
  constexpr int kTicks = 200, kSessions = 10;
  Sessions sessions;
  std::vector<double> samples[kKinds];
  std::vector<Sample> blocks(kKinds);
  std::vector<PocoTask> tasks(kKinds);
  for (int session = 0; session < kSessions; ++session) {
    Clock::time_point tick = Clock::now();
    for (int i = 0; i < kTicks; ++i) {
      Clock::time_point begins[kKinds];
      for (int j = 0; j < kKinds; ++j) {
        const int k = (j + i) % kKinds;  // the order turns from tick to tick
        tick += std::chrono::microseconds(1000 / kKinds);
        std::this_thread::sleep_until(tick);
        blocks[k].bStarted = false;
        begins[k] = c.Hand(static_cast<Kind>(k), &blocks[k], &tasks[k]);
      }
      for (int k = 0; k < kKinds; ++k) {
        WaitFor(blocks[k].bStarted);
        samples[k].push_back(Micros(blocks[k].started - begins[k]));
      }
      c.Reap();
    }
    sessions.Add(samples);
  }
  PrintPattern("steady stream, one task per millisecond", sessions);
  Judge(sessions, true);
}

// Bursts: 30 tasks back to back, then a pause; the contenders take turns.
void Bursts(Contenders& c) {
  constexpr int kBurst = 30, kPerSession = 5, kSessions = 10;
  Sessions sessions;
  std::vector<double> samples[kKinds];
  std::vector<Sample> blocks(kBurst);
  std::vector<PocoTask> tasks(kBurst);
  for (int session = 0; session < kSessions; ++session) {
    for (int b = 0; b < kPerSession; ++b) {
      for (int j = 0; j < kKinds; ++j) {
        const int k = (j + b + session) % kKinds;
        Clock::time_point begins[kBurst];
        for (int i = 0; i < kBurst; ++i) {
          blocks[i].bStarted = false;
          begins[i] = c.Hand(static_cast<Kind>(k), &blocks[i], &tasks[i]);
        }
        for (int i = 0; i < kBurst; ++i) {
          WaitFor(blocks[i].bStarted);
          samples[k].push_back(Micros(blocks[i].started - begins[i]));
        }
        c.Reap();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    sessions.Add(samples);
  }
  PrintPattern("bursts, 30 tasks back to back then a 50 ms pause", sessions);
  Judge(sessions, true);
}

// Gated rounds: every hand-off goes to a thread that is waiting, after the
// same 1 ms quiet gap for every contender.
void Gated(Contenders& c) {
  constexpr int kPerRound = 40;  // below the first growth mark (45)
  constexpr int kRoundsPerSession = 3, kSessions = 9;
  Sessions sessions;
  std::vector<double> samples[kKinds], condvar;
  std::vector<std::unique_ptr<CondVarWorker>> workers;
  for (int i = 0; i < kPerRound; ++i) workers.push_back(std::make_unique<CondVarWorker>());
  std::vector<Sample> blocks(kPerRound * kKinds);
  std::vector<PocoTask> tasks(kPerRound);
  auto quietGap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  for (int session = 0; session < kSessions; ++session) {
    for (int round = 0; round < kRoundsPerSession; ++round) {
      CloseGate();
      for (int i = 0; i < kPerRound; ++i) {
        for (int j = 0; j < kKinds; ++j) {
          const int k = (j + i) % kKinds;
          Sample& s = blocks[i * kKinds + k];
          s.bGated = true;
          s.bStarted = false;
          quietGap();
          const Clock::time_point begin = c.Hand(static_cast<Kind>(k), &s, &tasks[i]);
          WaitFor(s.bStarted);
          samples[k].push_back(Micros(s.started - begin));
        }
        quietGap();
        condvar.push_back(workers[i]->HandOff());
      }
      OpenGate();
      c.Reap();
      while (c.Pool().m_TaskNums.Get() != 0) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    sessions.Add(samples);
  }
  PrintPattern("gated rounds of 40 blocked tasks, 1 ms quiet gap before each", sessions);
  const Percentiles a = Summarise(condvar);
  printf("  %-34s p50 %8.1f us   p99 %8.1f us   (reference, all samples)\n",
         "mutex + condition variable", a.p50, a.p99);
  Judge(sessions, false);
}

// Four callers hand out tasks that return at once for one second; the
// figure is the tasks accepted per second of the whole run, until every
// accepted task has run.
std::atomic<long> g_ran{0};
unsigned int CountRun(void*) {
  g_ran.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
class PocoCount : public Poco::Runnable {
 public:
  void run() override { g_ran.fetch_add(1, std::memory_order_relaxed); }
};

void Throughput() {
  constexpr int kCallers = 4;
  const auto phase = std::chrono::milliseconds(1000);
  double rate[kKinds] = {};
  printf("throughput, %d callers, tasks that return at once, for one second:\n", kCallers);
  for (int k = 0; k < kKinds; ++k) {
    static int block[2] = {0, 0};
    std::unique_ptr<CPellThreadPool> pool;
    std::unique_ptr<Poco::ThreadPool> poco;
    if (k == kVantor) pool = std::make_unique<CPellThreadPool>();
    if (k == kPoco) poco = std::make_unique<Poco::ThreadPool>(50, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PocoCount pocoTask;
    g_ran = 0;
    std::atomic<long> accepted{0}, refused{0};
    const Clock::time_point begin = Clock::now();
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        long ok = 0, no = 0;
        while (Clock::now() - begin < phase) {
          bool took = true;
          if (k == kVantor) {
            took = pool->BeginThread(CountRun, block, "burst") >= 0;
          } else if (k == kPoco) {
            try {
              poco->start(pocoTask);
            } catch (const Poco::NoThreadAvailableException&) {
              took = false;
            }
          } else {
            try {
              std::thread(CountRun, nullptr).detach();
            } catch (const std::system_error&) {
              took = false;
            }
          }
          (took ? ok : no) += 1;
        }
        accepted += ok;
        refused += no;
      });
    }
    for (std::thread& t : callers) t.join();
    while (g_ran.load() < accepted.load()) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    rate[k] = static_cast<double>(accepted) / seconds;
    printf("  %-34s %10.0f tasks/s   (refused %ld, %.2f s until all ran)\n", kNames[k], rate[k],
           refused.load(), seconds);
    if (poco) poco->joinAll();
  }
  Goal("CPellThreadPool / Poco throughput", rate[kVantor] / rate[kPoco], 1);
  printf("  %-46s %6.2fx  (for reference)\n", "CPellThreadPool / thread per task throughput",
         rate[kVantor] / rate[kThread]);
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
  {
    Contenders c;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every thread waiting
    SteadyStream(c);
    Bursts(c);
    Gated(c);
  }
  Throughput();
  ConstructDestroy();
  printf("goals: %d of %d hold\n", g_goalsMet, g_goals);
  return 0;
}
