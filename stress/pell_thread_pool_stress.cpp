// Stress run of the thread pool, for a while (60 s by default, or the number
// of seconds given as the first argument), in two parts.
//
// Load (two thirds of the time): 4 caller threads hand out tasks in bursts,
// crossing the growth and shrink marks again and again, while they also ask
// random tasks to stop (StopThread) and end random workers by force
// (TestStopThread); some tasks end their own thread (pthread_exit), some spin
// without a cancellation point (a forced end acts when they return), some
// hand one more task to the pool when their stop flag is set. A fifth thread
// keeps changing the watchdog's limit (SetTaskTimeLimit). Afterwards no task
// may be left counted, and with nothing outstanding the pool must come back
// to at most 50 workers (fewer when workers died).
//
// Shutdowns (the rest): pools are loaded and then destroyed while their
// tasks still run and hand on tasks, with DestroyPool(INFINITE) or a short
// time-out that forces spinning tasks (their threads end after the pool is
// gone). A shutdown that does not end within a minute counts as a hang.
//
// Throughout: every accepted task ran exactly once, no refused task ran, the
// watchdog named no run twice, no thread outlives the pools, and the process
// does not abort. Memory leaks are left to the sanitizer the program is built
// with (LeakSanitizer in the ASan build). Exit status 0 means all held.
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "vantor/DebugTrace.h"
#include "vantor/PellThreadPool.h"
#include "vantor/Platform.h"

namespace {

enum class Mode { kQuick, kSleep, kExit, kSpin, kHandOn };

// A task's parameter block; bytes 4-7 are the stop flag the pool sets.
struct Job {
  int nSeq;
  int bStop;
  Mode mode;
  int nSleepMs;
  std::atomic<int> nRuns{0};
  std::atomic<bool> bAccepted{false};
  CPellThreadPool* pPool = nullptr;
  std::unique_ptr<Job> pChild;  // kHandOn: the task it hands on when stopped
  char szName[16] = {};
};

// How often the watchdog named each task run, by task number.
constexpr int kMaxWatched = 1 << 22;
std::atomic<uint8_t>* g_overruns = new std::atomic<uint8_t>[kMaxWatched]();
std::atomic<int> g_nextSeq{0};
std::atomic<long> g_overrunCalls{0};
std::atomic<long> g_overrunTwice{0};

void OnOverrun(void*, int, const char* name, DWORD, DWORD) {
  g_overrunCalls.fetch_add(1);
  const long seq = strtol(name, nullptr, 10);
  if (seq >= 0 && seq < kMaxWatched && g_overruns[seq].fetch_add(1) != 0) {
    g_overrunTwice.fetch_add(1);
  }
}

std::unique_ptr<Job> NewJob(std::mt19937& rng, bool bShutdowns) {
  std::uniform_int_distribution<int> percent(0, 99);
  auto job = std::make_unique<Job>();
  job->nSeq = g_nextSeq.fetch_add(1);
  snprintf(job->szName, sizeof(job->szName), "%d", job->nSeq);
  job->bStop = 0;
  const int roll = percent(rng);
  if (bShutdowns) {
    job->mode = roll < 10   ? Mode::kSpin
                : roll < 40 ? Mode::kHandOn
                : roll < 70 ? Mode::kSleep
                            : Mode::kQuick;
  } else {
    job->mode = roll < 2    ? Mode::kExit
                : roll < 5  ? Mode::kSpin
                : roll < 10 ? Mode::kHandOn
                : roll < 55 ? Mode::kSleep
                            : Mode::kQuick;
  }
  job->nSleepMs = 5 + percent(rng) % 40;
  // At shutdown, long enough to overrun a 30 ms time-out and the time the
  // pool gives a forced thread before it detaches it.
  if (bShutdowns && job->mode == Mode::kSpin) job->nSleepMs = 50 + percent(rng) * 2;
  if (job->mode == Mode::kHandOn) {
    job->pChild = std::make_unique<Job>();
    Job* child = job->pChild.get();
    child->nSeq = g_nextSeq.fetch_add(1);
    snprintf(child->szName, sizeof(child->szName), "%d", child->nSeq);
    child->bStop = 0;
    child->mode = Mode::kSleep;
    child->nSleepMs = 5 + percent(rng) % 40;
  }
  return job;
}
static_assert(offsetof(Job, bStop) == 4, "the stop flag is the second 32-bit word");

// Sleeps in 1 ms steps, leaving early when the stop flag is set. The raw
// system call keeps ThreadSanitizer's view of a cancelled thread intact; the
// cancellation point is pthread_testcancel.
void PoliteSleep(Job* job) {
  for (int i = 0; i < job->nSleepMs; ++i) {
    if (__atomic_load_n(&job->bStop, __ATOMIC_ACQUIRE) != 0) return;
    pthread_testcancel();
    timespec pause{0, 1000000};
    syscall(SYS_nanosleep, &pause, nullptr);
  }
}

// Spins on the clock for nSleepMs, with no cancellation point and without
// looking at its stop flag.
void Spin(Job* job) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(job->nSleepMs);
  while (std::chrono::steady_clock::now() < end) {
  }
}

unsigned int RunJob(void* param) {
  Job* job = static_cast<Job*>(param);
  job->nRuns.fetch_add(1, std::memory_order_relaxed);
  switch (job->mode) {
    case Mode::kQuick:
      break;
    case Mode::kSleep:
      PoliteSleep(job);
      break;
    case Mode::kExit:
      pthread_exit(nullptr);
    case Mode::kSpin:
      Spin(job);
      break;
    case Mode::kHandOn:
      PoliteSleep(job);
      if (__atomic_load_n(&job->bStop, __ATOMIC_ACQUIRE) != 0) {
        Job* child = job->pChild.get();
        child->pPool = job->pPool;
        const int id = job->pPool->BeginThread(RunJob, child, child->szName);
        child->bAccepted = id >= 0;
      }
      break;
  }
  return 0;
}

int CountThreads() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

struct Totals {
  std::atomic<long> accepted{0};
  std::atomic<long> refused{0};
  std::atomic<long> stops{0};
  std::atomic<long> kills{0};
  std::atomic<long> dead_traces{0};
  std::atomic<long> alerts{0};
  std::atomic<long> overrun_traces{0};
  std::atomic<long> over_timeout{0};
};
Totals g_totals;

// Counts the pool's supervision traces instead of printing them.
void CountTrace(const char* text, void*) {
  if (strstr(text, "Non-Nature Dead") != nullptr) g_totals.dead_traces.fetch_add(1);
  if (strstr(text, "Alart level") != nullptr) g_totals.alerts.fetch_add(1);
  if (strstr(text, "Over Time Limit") != nullptr) g_totals.overrun_traces.fetch_add(1);
  if (strstr(text, "Over TimeOut") != nullptr) g_totals.over_timeout.fetch_add(1);
}

void Caller(CPellThreadPool* pool, int index, std::chrono::steady_clock::time_point end,
            std::deque<std::unique_ptr<Job>>* jobs, bool bShutdowns) {
  std::mt19937 rng(1234u + static_cast<unsigned>(index) + (bShutdowns ? 77u : 0u));
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<int> recent_ids;
  while (std::chrono::steady_clock::now() < end) {
    // One burst: a load that rises past one or more marks, then drains.
    const int burst = 10 + percent(rng) % 80;
    for (int i = 0; i < burst; ++i) {
      auto job = NewJob(rng, bShutdowns);
      job->pPool = pool;
      const int id = pool->BeginThread(RunJob, job.get(), job->szName);
      job->bAccepted = id >= 0;
      (id >= 0 ? g_totals.accepted : g_totals.refused).fetch_add(1);
      if (id >= 0) recent_ids.push_back(id);
      jobs->push_back(std::move(job));

      const int action = percent(rng);
      if (!recent_ids.empty() && action < 5) {
        pool->StopThread(static_cast<unsigned>(recent_ids[percent(rng) % recent_ids.size()]));
        g_totals.stops.fetch_add(1);
      } else if (!recent_ids.empty() && action < 7) {
        pool->TestStopThread(recent_ids[percent(rng) % recent_ids.size()]);
        g_totals.kills.fetch_add(1);
      }
      if (recent_ids.size() > 64) recent_ids.erase(recent_ids.begin(), recent_ids.begin() + 32);
    }
    // Let the load fall back through the marks.
    std::this_thread::sleep_for(std::chrono::milliseconds(percent(rng) % 80));
  }
}

struct Tally {
  long ran_once = 0, ran_twice = 0, accepted_not_run = 0, refused_ran = 0, accepted = 0;
  void Add(const Job& job) {
    const int runs = job.nRuns.load();
    if (job.bAccepted) {
      ++accepted;
      if (runs == 1) ++ran_once;
      if (runs > 1) ++ran_twice;
      if (runs == 0) ++accepted_not_run;
    } else if (runs != 0) {
      ++refused_ran;
    }
    if (job.pChild) Add(*job.pChild);
  }
  bool Ok() const {
    return ran_once == accepted && ran_twice == 0 && accepted_not_run == 0 && refused_ran == 0;
  }
};

// Ends the process when a shutdown does not finish within a minute.
std::atomic<long> g_shutdownStartedMs{-1};
long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 60;
  vantor::SetDebugOutputSink(CountTrace, nullptr);
  CDebugTrace::SetTraceOptions(0);  // no log file, no console: count only

  // A first thread start lets sanitizer runtimes start their own helper
  // thread, so that the count below is the program's alone.
  std::thread([] {}).join();
  const int threads_before = CountThreads();
  std::atomic<bool> finished{false};
  std::thread hang_watch([&] {
    while (!finished) {
      const long started = g_shutdownStartedMs.load();
      if (started >= 0 && NowMs() - started > 60000) {
        printf("stress: FAILED (a shutdown hangs)\n");
        fflush(stdout);
        _exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const int threads_base = threads_before + 1;  // with hang_watch
  std::deque<std::unique_ptr<Job>> jobs[4];
  bool ok = true;
  const int load_seconds = std::max(1, seconds * 2 / 3);
  {
    CPellThreadPool pool;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(load_seconds);
    std::atomic<bool> load_done{false};
    std::thread watch_changer([&] {
      std::mt19937 rng(99);
      while (!load_done) {
        const DWORD limit = rng() % 4 == 0 ? 0 : 10 + rng() % 40;
        pool.SetTaskTimeLimit(limit, rng() % 3 == 0 ? nullptr : OnOverrun, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 50));
      }
      pool.SetTaskTimeLimit(0, nullptr, nullptr);
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back(Caller, &pool, i, end, &jobs[i], false);
    for (auto& t : callers) t.join();
    load_done = true;
    watch_changer.join();

    // Every task either returns or has its dead worker cleared by the check
    // thread; wait (generously) for the count to come back to 0.
    for (int i = 0; i < 6000 && pool.m_TaskNums.Get() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int outstanding = pool.m_TaskNums.Get();
    // With nothing outstanding the pool comes back to the marks' size (or
    // below: workers found dead are not replaced).
    for (int i = 0; i < 1000 && pool.GetThreadNums() > 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    printf("after the load: %d tasks outstanding, %d workers\n", outstanding, pool.GetThreadNums());
    if (outstanding != 0) ok = false;
    if (pool.GetThreadNums() > 50) {
      int states[4] = {}, in_task = 0, handed = 0;
      {
        CAutoLock slots(pool.m_csThreads);
        for (const stThreadInfo* info : pool.m_Threads) {
          if (info == nullptr) continue;
          ++states[info->nState & 3];
          in_task += info->bInTask;
          handed += info->bHanded.load();
        }
      }
      printf(
          "the pool did not come down to 50 workers: slots idle %d, working %d, stopping %d, "
          "ended %d; in a task %d, handed %d\n",
          states[0], states[1], states[2], states[3], in_task, handed);
      ok = false;
    }
  }

  // Shutdowns while tasks run and hand on tasks.
  std::deque<std::unique_ptr<Job>> shutdown_jobs[2];
  int rounds = 0, forced_rounds = 0;
  const auto shutdowns_end =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, seconds - load_seconds));
  for (std::mt19937 rng(7); std::chrono::steady_clock::now() < shutdowns_end; ++rounds) {
    CPellThreadPool* pool = new CPellThreadPool;
    const auto load_end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + rng() % 80);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
      callers.emplace_back(Caller, pool, 10 + rounds * 2 + i, load_end, &shutdown_jobs[i], true);
    }
    for (auto& t : callers) t.join();
    g_shutdownStartedMs = NowMs();
    const bool forced = rng() % 2 == 0;
    forced_rounds += forced;
    pool->DestroyPool(forced ? 30 : INFINITE);
    delete pool;
    g_shutdownStartedMs = -1;
  }

  // Forced threads of spinning tasks end on their own once their spin ends.
  int threads_after = CountThreads();
  for (int i = 0; i < 3000 && threads_after != threads_base; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    threads_after = CountThreads();
  }
  finished = true;
  hang_watch.join();

  Tally load, shutdowns;
  for (auto& list : jobs) {
    for (auto& job : list) load.Add(*job);
  }
  for (auto& list : shutdown_jobs) {
    for (auto& job : list) shutdowns.Add(*job);
  }
  printf("callers: accepted %ld, refused %ld, StopThread %ld, TestStopThread %ld\n",
         g_totals.accepted.load(), g_totals.refused.load(), g_totals.stops.load(),
         g_totals.kills.load());
  printf("traces: %ld alerts, %ld dead workers cleared, %ld overruns named\n",
         g_totals.alerts.load(), g_totals.dead_traces.load(), g_totals.overrun_traces.load());
  printf("watchdog: %ld calls, %ld runs named twice\n", g_overrunCalls.load(),
         g_overrunTwice.load());
  for (const Tally* t : {&load, &shutdowns}) {
    printf(
        "%s: accepted %ld, ran once %ld, more than once %ld, accepted but never ran %ld, "
        "refused but ran %ld\n",
        t == &load ? "load" : "shutdowns", t->accepted, t->ran_once, t->ran_twice,
        t->accepted_not_run, t->refused_ran);
    if (!t->Ok()) ok = false;
  }
  printf("shutdown rounds %d (%d with a 30 ms time-out), %ld forced over time-out\n", rounds,
         forced_rounds, g_totals.over_timeout.load());
  printf("threads before %d, after %d\n", threads_base, threads_after);
  if (threads_after != threads_base) ok = false;
  if (g_totals.alerts.load() == 0) {
    printf("the load never reached a growth mark\n");
    ok = false;
  }
  if (g_overrunTwice.load() != 0 || g_overrunCalls.load() == 0) ok = false;
  if (rounds == 0) ok = false;
  vantor::SetDebugOutputSink(nullptr, nullptr);
  printf("%s\n", ok ? "stress: all checks held" : "stress: FAILED");
  return ok ? 0 : 1;
}
