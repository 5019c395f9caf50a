// Stress run of the thread pool: 4 caller threads hand out tasks for a while
// (60 s by default, or the number of seconds given as the first argument),
// crossing the growth and shrink marks again and again, while they also ask
// random tasks to stop (StopThread), end random workers by force
// (TestStopThread), and some tasks end their own thread (pthread_exit).
// At the end it checks that no task is left counted, every accepted task ran
// exactly once and no refused task ran, and that the pool's destructor leaves
// no thread behind. Memory leaks are left to the sanitizer the program is
// built with (LeakSanitizer in the ASan build). Exit status 0 means all held.
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstddef>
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

enum class Mode { kQuick, kSleep, kExit };

// A task's parameter block; bytes 4-7 are the stop flag the pool sets.
struct Job {
  int nSeq;
  int bStop;
  Mode mode;
  int nSleepMs;
  std::atomic<int> nRuns{0};
  bool bAccepted = false;
};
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
};
Totals g_totals;

// Counts the pool's supervision traces instead of printing them.
void CountTrace(const char* text, void*) {
  if (strstr(text, "Non-Nature Dead") != nullptr) g_totals.dead_traces.fetch_add(1);
  if (strstr(text, "Alart level") != nullptr) g_totals.alerts.fetch_add(1);
}

void Caller(CPellThreadPool* pool, int index, std::chrono::steady_clock::time_point end,
            std::deque<std::unique_ptr<Job>>* jobs) {
  std::mt19937 rng(1234u + static_cast<unsigned>(index));
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<int> recent_ids;
  int seq = 0;
  while (std::chrono::steady_clock::now() < end) {
    // One burst: a load that rises past one or more marks, then drains.
    const int burst = 10 + percent(rng) % 80;
    for (int i = 0; i < burst; ++i) {
      auto job = std::make_unique<Job>();
      job->nSeq = seq++;
      job->bStop = 0;
      const int roll = percent(rng);
      job->mode = roll < 2 ? Mode::kExit : roll < 55 ? Mode::kSleep : Mode::kQuick;
      job->nSleepMs = 5 + percent(rng) % 40;
      const int id = pool->BeginThread(RunJob, job.get(), "stress");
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

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 60;
  vantor::SetDebugOutputSink(CountTrace, nullptr);
  CDebugTrace::SetTraceOptions(0);  // no log file, no console: count only

  // A first thread start lets sanitizer runtimes start their own helper
  // thread, so that the count below is the program's alone.
  std::thread([] {}).join();
  const int threads_before = CountThreads();
  std::deque<std::unique_ptr<Job>> jobs[4];
  bool ok = true;
  {
    CPellThreadPool pool;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back(Caller, &pool, i, end, &jobs[i]);
    for (auto& t : callers) t.join();

    // Every task either returns or has its dead worker cleared by the check
    // thread; wait (generously) for the count to come back to 0.
    for (int i = 0; i < 6000 && pool.m_TaskNums.Get() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int outstanding = pool.m_TaskNums.Get();
    printf("after the run: %d tasks outstanding, %d workers\n", outstanding, pool.GetThreadNums());
    if (outstanding != 0) ok = false;
  }
  // Joined workers and the check thread are gone with the pool.
  const int threads_after = CountThreads();

  long ran_once = 0, ran_twice = 0, accepted_not_run = 0, refused_ran = 0;
  for (auto& list : jobs) {
    for (auto& job : list) {
      const int runs = job->nRuns.load();
      if (job->bAccepted) {
        if (runs == 1) ++ran_once;
        if (runs > 1) ++ran_twice;
        if (runs == 0) ++accepted_not_run;
      } else if (runs != 0) {
        ++refused_ran;
      }
    }
  }
  printf("accepted %ld, refused %ld, StopThread %ld, TestStopThread %ld\n", g_totals.accepted.load(),
         g_totals.refused.load(), g_totals.stops.load(), g_totals.kills.load());
  printf("traces: %ld alerts, %ld dead workers cleared\n", g_totals.alerts.load(),
         g_totals.dead_traces.load());
  printf("ran once %ld, more than once %ld, accepted but never ran %ld, refused but ran %ld\n",
         ran_once, ran_twice, accepted_not_run, refused_ran);
  printf("threads before %d, after %d\n", threads_before, threads_after);
  if (ran_once != g_totals.accepted.load() || ran_twice != 0 || accepted_not_run != 0 ||
      refused_ran != 0) {
    ok = false;
  }
  if (threads_after != threads_before) ok = false;
  if (g_totals.alerts.load() == 0) {
    printf("the load never reached a growth mark\n");
    ok = false;
  }
  vantor::SetDebugOutputSink(nullptr, nullptr);
  printf("%s\n", ok ? "stress: all checks held" : "stress: FAILED");
  return ok ? 0 : 1;
}
