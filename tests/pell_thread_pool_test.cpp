// The thread pool: dispatch, ids, growth and shrink, supervision, stop and
// shutdown. Every wait is for a condition, with a generous bound.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "vantor/DebugTrace.h"
#include "vantor/PellThreadPool.h"
#include "vantor/Platform.h"

namespace {

// A task's parameter block: the stop flag is the second 32-bit word.
struct Job {
  int32_t nData = 0;
  std::atomic<int32_t> bStop{0};
  std::atomic<int> nRuns{0};
  std::atomic<bool> bStarted{false};
  std::atomic<bool> bRelease{false};
  std::atomic<int> nTid{0};
  std::atomic<int> nId{-1};            // set by the test after BeginThread
  std::atomic<bool> bFinished{false};  // set by tasks that note their end
};
static_assert(offsetof(Job, bStop) == 4, "the stop flag must be bytes 4-7");

template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void Begin(Job* job) {
  job->nTid = static_cast<int>(gettid());
  job->nRuns.fetch_add(1);
  job->bStarted = true;
}

// Sleeps for about 5 ms after a cancellation point. ThreadSanitizer loses
// track of a thread cancelled inside one of its intercepted calls (nanosleep
// and the like), so the cancellation point is pthread_testcancel and the
// sleep a plain system call that is none.
void ForcibleNap() {
  pthread_testcancel();
  timespec pause{0, 5000000};
  syscall(SYS_nanosleep, &pause, nullptr);
}

// Blocks until released; may be ended by force. Slow polling keeps hundreds
// of these cheap.
unsigned int BlockUntilReleased(void* p) {
  Job* job = static_cast<Job*>(p);
  Begin(job);
  while (!job->bRelease) ForcibleNap();
  return 0;
}

unsigned int RunUntilStopFlag(void* p) {
  Job* job = static_cast<Job*>(p);
  Begin(job);
  while (job->bStop == 0) Nap();
  return 0;
}

unsigned int ReturnAtOnce(void* p) {
  Begin(static_cast<Job*>(p));
  return 0;
}

unsigned int ExitThread(void* p) {
  Begin(static_cast<Job*>(p));
  pthread_exit(nullptr);
}

unsigned int Throw(void* p) {
  Begin(static_cast<Job*>(p));
  throw std::runtime_error("task failed");
}

// Writes trace lines (to a log file too) until released; may be ended by
// force between two lines.
std::atomic<int> g_tracedLines{0};
unsigned int TraceUntilReleased(void* p) {
  Job* job = static_cast<Job*>(p);
  Begin(job);
  while (!job->bRelease) {
    CDebugTrace::BeginTrace(1, "task", __LINE__).TraceFormat("tick %d", g_tracedLines.fetch_add(1));
    pthread_testcancel();
  }
  return 0;
}

// Blocks until released, then notes that it is about to return.
unsigned int ReturnWhenReleased(void* p) {
  Job* job = static_cast<Job*>(p);
  Begin(job);
  while (!job->bRelease) ForcibleNap();
  job->bFinished = true;
  return 0;
}

// Naps a while at cancellation points, then notes that it finished.
unsigned int NapThenFinish(void* p) {
  Job* job = static_cast<Job*>(p);
  Begin(job);
  for (int i = 0; i < 10; ++i) ForcibleNap();
  job->bFinished = true;
  return 0;
}

int ThreadsInProcess() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

std::string Format(const char* format, int value) {
  char text[128];
  snprintf(text, sizeof(text), format, value);
  return text;
}

// Captures the debugger output, where the trace sends every line.
class PoolTest : public testing::Test {
 protected:
  void SetUp() override {
    CDebugTrace::SetTraceLevel(4);
    CDebugTrace::SetTraceOptions(TRACE_TIME);
    vantor::SetDebugOutputSink(&PoolTest::Capture, this);
  }
  void TearDown() override {
    vantor::SetDebugOutputSink(nullptr, nullptr);
    CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_FILE);
  }

  static void Capture(const char* text, void* user) {
    PoolTest* self = static_cast<PoolTest*>(user);
    std::lock_guard<std::mutex> hold(self->m_mutex);
    self->m_lines.emplace_back(text);
  }

  // Number of captured lines that contain text.
  int Traced(const std::string& text) {
    std::lock_guard<std::mutex> hold(m_mutex);
    int n = 0;
    for (const std::string& line : m_lines) n += line.find(text) != std::string::npos;
    return n;
  }

  static stThreadInfo* Slot(CPellThreadPool& pool, int i) {
    CAutoLock hold(pool.m_csThreads);
    return pool.m_Threads[i];
  }

  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

using PellThreadPool = PoolTest;

TEST_F(PellThreadPool, StartsFiftyWorkersAndRunsFirstTaskAsIdZeroOnSlotZero) {
  CPellThreadPool pool;
  EXPECT_EQ(pool.GetThreadNums(), 50);
  Job job;
  EXPECT_EQ(pool.BeginThread(ReturnAtOnce, &job, "first"), 0);
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  EXPECT_EQ(job.nRuns, 1);
  EXPECT_EQ(static_cast<unsigned int>(job.nTid), Slot(pool, 0)->nThreadId);
  EXPECT_STREQ(Slot(pool, 0)->szName, "first");
}

// A task goes to the idle worker in the lowest slot, as workers are
// claimed, become idle again, and are cleared after dying.
TEST_F(PellThreadPool, HandsEachTaskToTheIdleWorkerInTheLowestSlot) {
  CPellThreadPool pool;
  auto startOn = [&](Job& job) {
    job.nId = pool.BeginThread(BlockUntilReleased, &job, "t");
    EXPECT_NE(job.nId, -1);
    EXPECT_TRUE(Eventually([&] { return job.bStarted.load(); }));
    return static_cast<unsigned int>(job.nTid);
  };
  std::vector<Job> jobs(5);
  unsigned int tids[3];
  for (int i = 0; i < 3; ++i) {
    tids[i] = startOn(jobs[i]);
    EXPECT_EQ(tids[i], Slot(pool, i)->nThreadId);
  }
  jobs[1].bRelease = true;  // slot 1 becomes idle again
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 2; }));
  EXPECT_EQ(startOn(jobs[3]), tids[1]);

  pool.TestStopThread(jobs[0].nId);  // slot 0 dies and is cleared
  ASSERT_TRUE(Eventually([&] { return pool.GetThreadNums() == 49; }));
  EXPECT_EQ(Slot(pool, 0), nullptr);
  EXPECT_EQ(startOn(jobs[4]), Slot(pool, 3)->nThreadId);
  for (Job& job : jobs) job.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
}

TEST_F(PellThreadPool, RefusesNullFunctionOrParameterBlock) {
  CDebugTrace::SetTraceOptions(TRACE_SOURCE);
  CPellThreadPool pool;
  Job job;
  EXPECT_EQ(pool.BeginThread(nullptr, &job, "x"), -1);
  EXPECT_EQ(pool.BeginThread(ReturnAtOnce, nullptr, "x"), -1);
  EXPECT_EQ(pool.m_TaskNums.Get(), 0);
  EXPECT_EQ(Traced(".\\src\\PellThreadPool("), 2);
  EXPECT_EQ(Traced(") BeginThread Parameter Wrong\r\n"), 2);
  EXPECT_EQ(job.nRuns, 0);
}

TEST_F(PellThreadPool, CopiesTaskNameCutTo127Characters) {
  CPellThreadPool pool;
  const std::string longName(200, 'n');
  Job a, b;
  ASSERT_EQ(pool.BeginThread(ReturnAtOnce, &a, longName.c_str()), 0);
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  EXPECT_EQ(std::string(Slot(pool, 0)->szName), longName.substr(0, 127));
  // Slot 0 is in its after-task pause but idle, so it takes the next task.
  ASSERT_EQ(pool.BeginThread(ReturnAtOnce, &b, nullptr), 0);
  EXPECT_STREQ(Slot(pool, 0)->szName, "");
  ASSERT_TRUE(Eventually([&] { return b.nRuns == 1; }));
}

// Ids are the smallest that no running task carries, so two running tasks
// never share one and StopThread reaches the intended task.
TEST_F(PellThreadPool, GivesEachRunningTaskTheSmallestFreeId) {
  CPellThreadPool pool;
  Job a, b, c, d;
  ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &a, "a"), 0);
  ASSERT_EQ(pool.BeginThread(RunUntilStopFlag, &b, "b"), 1);
  a.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 1; }));
  // Id 1 is still b's: the new task takes the freed 0.
  ASSERT_EQ(pool.BeginThread(RunUntilStopFlag, &c, "c"), 0);
  ASSERT_TRUE(Eventually([&] { return c.bStarted.load(); }));
  pool.StopThread(1);
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 1; }));
  EXPECT_EQ(b.bStop, 1);
  EXPECT_EQ(c.bStop, 0);
  pool.StopThread(0);
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  EXPECT_EQ(pool.BeginThread(ReturnAtOnce, &d, "d"), 0);
}

TEST_F(PellThreadPool, IgnoresIdsNoRunningTaskCarries) {
  CPellThreadPool pool;
  Job a, done;
  ASSERT_EQ(pool.BeginThread(ReturnAtOnce, &done, "done"), 0);
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  ASSERT_EQ(pool.BeginThread(RunUntilStopFlag, &a, "a"), 0);
  ASSERT_TRUE(Eventually([&] { return a.bStarted.load(); }));
  for (int id : {1, 7, 299, 300, -1}) {
    pool.StopThread(static_cast<unsigned int>(id));
    pool.TestStopThread(id);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // two check passes
  EXPECT_EQ(a.bStop, 0);
  EXPECT_EQ(pool.m_TaskNums.Get(), 1);
  EXPECT_EQ(pool.GetThreadNums(), 50);
  EXPECT_EQ(Traced("Non-Nature Dead"), 0);
  pool.StopThread(0);
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
}

// Growing at every mark, the alert levels, the MAXQUEUE limit, and the
// refusal (not a process exit) of a task no worker can take.
TEST_F(PellThreadPool, GrowsAtEachMarkUpToMaxQueueThenRefusesTasks) {
  std::vector<Job> jobs(MAXQUEUE + 1);
  {
    CPellThreadPool pool;
    const int marks[] = {45, 95, 145, 195, 245};
    int next = 0;
    for (int i = 0; i < MAXQUEUE; ++i) {
      ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &jobs[i], "blocker"), i);
      if (next < 5 && i + 1 == marks[next]) {
        ++next;
        EXPECT_EQ(pool.GetThreadNums(), 50 + 50 * next) << "after task " << i + 1;
        EXPECT_EQ(Traced(Format("Thread Nums is %3d,Alart level ", 50 + 50 * next) +
                         std::to_string(next) + "\r\n"),
                  1);
      }
    }
    EXPECT_EQ(pool.GetThreadNums(), MAXQUEUE);
    EXPECT_EQ(pool.m_TaskNums.Get(), MAXQUEUE);

    EXPECT_EQ(pool.BeginThread(BlockUntilReleased, &jobs[MAXQUEUE], "one too many"), -1);
    EXPECT_EQ(pool.m_TaskNums.Get(), MAXQUEUE);
    EXPECT_EQ(Traced("Task numbers exceed MAXQUEUE:300, BeginThread Fail.\r\n"), 1);
    EXPECT_EQ(pool.GetThreadNums(), MAXQUEUE);
    for (Job& job : jobs) job.bRelease = true;
    ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  }
  for (int i = 0; i < MAXQUEUE; ++i) EXPECT_EQ(jobs[i].nRuns, 1) << i;
  EXPECT_EQ(jobs[MAXQUEUE].nRuns, 0);
}

// After the shrink at 45 only a few idle workers remain; tasks beyond them
// get new workers instead of being dropped.
TEST_F(PellThreadPool, ShrinksAtMarkAndStartsWorkersWhenNoneIsIdle) {
  CPellThreadPool pool;
  std::vector<Job> jobs(46 + 10);
  for (int i = 0; i < 46; ++i) ASSERT_NE(pool.BeginThread(BlockUntilReleased, &jobs[i], "t"), -1);
  ASSERT_EQ(pool.GetThreadNums(), 100);
  jobs[0].bRelease = true;  // 46 -> 45: 50 workers that are not working leave
  ASSERT_TRUE(Eventually([&] { return pool.GetThreadNums() == 50; }));
  ASSERT_EQ(pool.m_TaskNums.Get(), 45);

  for (int i = 46; i < 56; ++i) ASSERT_NE(pool.BeginThread(BlockUntilReleased, &jobs[i], "t"), -1);
  ASSERT_TRUE(Eventually([&] {
    for (int i = 46; i < 56; ++i) {
      if (!jobs[i].bStarted) return false;
    }
    return true;
  }));
  EXPECT_EQ(pool.GetThreadNums(), 55);
  EXPECT_EQ(pool.m_TaskNums.Get(), 55);
  for (Job& job : jobs) job.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
}

// TestStopThread, pthread_exit and an escaping exception all end a working
// worker; the check thread clears it and the pool goes on.
TEST_F(PellThreadPool, CheckThreadClearsWorkerThatDiedInItsTask) {
  struct Case {
    const char* name;
    PELL_THREAD_FUNC task;
    bool forced;
  };
  const Case cases[] = {
      {"TestStopThread", BlockUntilReleased, true},
      {"pthread_exit", ExitThread, false},
      {"exception", Throw, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPellThreadPool pool;
    Job job, after;
    const int id = pool.BeginThread(c.task, &job, c.name);
    ASSERT_EQ(id, 0);
    ASSERT_TRUE(Eventually([&] { return job.bStarted.load(); }));
    if (c.forced) pool.TestStopThread(id);
    const std::string text =
        Format("Working Thread: %5d, Non-Nature Dead,Please Check Reason\r\n", job.nTid);
    ASSERT_TRUE(Eventually([&] { return Traced(text) == 1; }));
    // The counters drop just after the trace line.
    EXPECT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
    EXPECT_TRUE(Eventually([&] { return pool.GetThreadNums() == 49; }));
    EXPECT_EQ(job.nRuns, 1);

    EXPECT_EQ(pool.BeginThread(ReturnAtOnce, &after, "after"), 0);
    ASSERT_TRUE(Eventually([&] { return after.nRuns == 1; }));
    job.bRelease = true;
  }
}

TEST_F(PellThreadPool, DestroyPoolForcesTaskThatIgnoresItsStopFlag) {
  const int before = ThreadsInProcess();
  {
    CPellThreadPool pool;
    Job stubborn;
    ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &stubborn, "stubborn"), 0);
    ASSERT_TRUE(Eventually([&] { return stubborn.bStarted.load(); }));
    pool.DestroyPool(1000);
    EXPECT_EQ(stubborn.bStop, 1);
    EXPECT_EQ(Traced(Format("Thread: %d Over TimeOut\r\n", stubborn.nTid)), 1);
    EXPECT_EQ(Traced("Over TimeOut"), 1);
    pool.DestroyPool(1000);  // does nothing the second time
    EXPECT_EQ(Traced("Over TimeOut"), 1);
  }
  EXPECT_EQ(Traced("Over TimeOut"), 1);  // the destructor did not wait or force again
  EXPECT_TRUE(Eventually([&] { return ThreadsInProcess() == before; }));
}

TEST_F(PellThreadPool, DestroyPoolStopsWorkersThatHadTasksAndSparesTheRest) {
  CPellThreadPool pool;
  Job polite, later;
  ASSERT_EQ(pool.BeginThread(RunUntilStopFlag, &polite, "polite"), 0);
  ASSERT_TRUE(Eventually([&] { return polite.bStarted.load(); }));
  pool.DestroyPool(INFINITE);
  EXPECT_EQ(polite.bStop, 1);
  EXPECT_EQ(polite.nRuns, 1);
  EXPECT_EQ(Slot(pool, 0), nullptr);  // the worker finished its task, then left
  EXPECT_TRUE(Eventually([&] { return pool.GetThreadNums() == 49; }));
  EXPECT_EQ(Traced("Over TimeOut"), 0);
  // Workers that never had a task still take tasks until the destructor.
  EXPECT_EQ(pool.BeginThread(ReturnAtOnce, &later, "later"), 0);
  EXPECT_TRUE(Eventually([&] { return later.nRuns == 1; }));
}

TEST_F(PellThreadPool, LeavesNoThreadBehind) {
  const int before = ThreadsInProcess();
  ASSERT_GT(before, 0);
  { CPellThreadPool idle; }  // destroyed while its workers may still be starting
  EXPECT_TRUE(Eventually([&] { return ThreadsInProcess() == before; }));
  {
    CPellThreadPool pool;
    EXPECT_EQ(ThreadsInProcess(), before + 51);
    Job running;
    ASSERT_EQ(pool.BeginThread(RunUntilStopFlag, &running, "running"), 0);
    ASSERT_TRUE(Eventually([&] { return running.bStarted.load(); }));
  }  // the destructor sets the flag and waits for the task
  EXPECT_TRUE(Eventually([&] { return ThreadsInProcess() == before; }));
}

// Four callers at once: every accepted task runs exactly once, the count
// returns to 0, and no id is carried by two running tasks at the same time.
TEST_F(PellThreadPool, ConcurrentCallersGetEachTaskRunOnceWithDistinctIds) {
  constexpr int kCallers = 4;
  constexpr int kPerCaller = 120;
  static std::atomic<int> s_active[MAXQUEUE];
  static std::atomic<int> s_clashes{0};
  for (auto& a : s_active) a = 0;
  s_clashes = 0;
  auto task = [](void* p) -> unsigned int {
    Job* job = static_cast<Job*>(p);
    Begin(job);
    while (job->nId < 0) Nap();  // the caller stores the id once BeginThread returns
    const int id = job->nId;
    if (s_active[id].fetch_add(1) != 0) s_clashes.fetch_add(1);
    Nap();
    s_active[id].fetch_sub(1);
    return 0;
  };
  std::vector<std::unique_ptr<Job>> jobs(kCallers * kPerCaller);
  for (auto& job : jobs) job = std::make_unique<Job>();
  std::atomic<int> accepted{0};
  {
    CPellThreadPool pool;
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int i = 0; i < kPerCaller; ++i) {
          Job* job = jobs[c * kPerCaller + i].get();
          const int id = pool.BeginThread(task, job, "load");
          if (id >= 0) {
            ASSERT_LT(id, MAXQUEUE);
            accepted.fetch_add(1);
            job->nId = id;
          } else {
            job->bRelease = true;  // refused: must never run
          }
        }
      });
    }
    for (std::thread& t : callers) t.join();
    ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  }
  int ran = 0;
  for (auto& job : jobs) {
    EXPECT_LE(job->nRuns, 1);
    if (job->nId >= 0) {
      EXPECT_EQ(job->nRuns, 1);
    }
    if (job->bRelease) {
      EXPECT_EQ(job->nRuns, 0);
    }
    ran += job->nRuns;
  }
  EXPECT_EQ(ran, accepted.load());
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(s_clashes.load(), 0);
}

TEST_F(PellThreadPool, TracesNothingBelowLevelZero) {
  CDebugTrace::SetTraceLevel(-1);
  {
    CPellThreadPool pool;
    Job job;
    EXPECT_EQ(pool.BeginThread(nullptr, &job, "x"), -1);
  }
  CDebugTrace::SetTraceLevel(4);
  EXPECT_EQ(Traced("BeginThread Parameter Wrong"), 0);
}

TEST_F(PellThreadPool, ForcedEndOfATaskThatTracesLeavesTheTraceUsable) {
  // With the default debugger output and with an installed sink: a task
  // ended by force while it writes trace lines (a log file included) must not
  // take the trace lock with it or end the process.
  char dir[] = "/tmp/vantor-pool-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/trace.log";
  CDebugTrace::SetLogFileName(log.c_str());
  CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_FILE);
  for (bool default_sink : {true, false}) {
    SCOPED_TRACE(default_sink ? "default debugger output" : "installed sink");
    if (default_sink) vantor::SetDebugOutputSink(nullptr, nullptr);
    CPellThreadPool pool;
    Job tracer, after;
    const int id = pool.BeginThread(TraceUntilReleased, &tracer, "tracer");
    ASSERT_GE(id, 0);
    const int start = g_tracedLines;
    ASSERT_TRUE(Eventually([&] { return g_tracedLines > start + 50; }));
    pool.TestStopThread(id);
    ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
    vantor::SetDebugOutputSink(&PoolTest::Capture, this);
    // The trace still opens lines, and the pool still runs tasks.
    CDebugTrace::BeginTrace(0, "test", __LINE__).TraceFormat("trace still usable");
    EXPECT_EQ(Traced("trace still usable"), default_sink ? 1 : 2);
    EXPECT_GE(pool.BeginThread(ReturnAtOnce, &after, "after"), 0);
    EXPECT_TRUE(Eventually([&] { return after.nRuns == 1; }));
    tracer.bRelease = true;
  }
  CDebugTrace::SetLogFileName("");
  std::remove(log.c_str());
  rmdir(dir);
}

TEST_F(PellThreadPool, ForcedEndAfterTheTaskReturnedSparesTheNextTask) {
  CPellThreadPool pool;
  Job first, second;
  const int id = pool.BeginThread(ReturnWhenReleased, &first, "first");
  ASSERT_EQ(id, 0);
  ASSERT_TRUE(Eventually([&] { return first.bStarted.load(); }));
  {
    // Holding the slot lock keeps the worker from going idle after its task
    // returns, so the forced end arrives after the task it was meant for.
    CAutoLock slots(pool.m_csThreads);
    first.bRelease = true;
    ASSERT_TRUE(Eventually([&] { return first.bFinished.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it return
    pool.TestStopThread(id);
  }
  // Once that worker is idle again, the next task goes to it (the idle worker
  // in the lowest slot) and runs to its end.
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  ASSERT_EQ(pool.BeginThread(NapThenFinish, &second, "second"), 0);
  EXPECT_TRUE(Eventually([&] { return second.bFinished.load(); }));
  EXPECT_EQ(second.nTid, first.nTid);
  EXPECT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  EXPECT_EQ(pool.GetThreadNums(), 50);
  EXPECT_EQ(Traced("Non-Nature Dead"), 0);
}

}  // namespace

namespace {

// The first blocking system call a thread makes from now on, read from
// /proc: "futex" while it waits on an event or lock, "sleep" in a timed
// sleep. Returns an empty string when nothing was seen within the bound.
std::string NextBlockingCall(unsigned int tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 200000; ++i) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return "";
    char text[64] = {};
    const bool got = fgets(text, sizeof(text), f) != nullptr;
    fclose(f);
    if (!got || strncmp(text, "running", 7) == 0) continue;
    const long nr = strtol(text, nullptr, 10);
    if (nr == SYS_futex) return "futex";
    if (nr == SYS_nanosleep || nr == SYS_clock_nanosleep) return "sleep";
    return "syscall " + std::to_string(nr);
  }
  return "";
}

// The task a worker finishes and the next one it is handed: the worker goes
// straight back to waiting on its events (it never sleeps between tasks), so
// a task handed to it starts at once.
TEST_F(PellThreadPool, WorkerWaitsForItsNextTaskWithoutAPause) {
  CPellThreadPool pool;
  for (int round = 0; round < 3; ++round) {
    Job job;
    ASSERT_EQ(pool.BeginThread(ReturnAtOnce, &job, "quick"), 0);
    ASSERT_TRUE(Eventually([&] { return job.nRuns == 1; }));
    EXPECT_EQ(NextBlockingCall(Slot(pool, 0)->nThreadId), "futex") << "round " << round;
    ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  }
}

// A task accepted just before the shutdown runs, whether its worker had just
// finished a task (DestroyPool stops it) or had never had one (the
// destructor stops it), and is uncounted.
TEST_F(PellThreadPool, TaskAcceptedJustBeforeShutdownStillRuns) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Job warmup, last, fresh;
    {
      CPellThreadPool pool;
      ASSERT_EQ(pool.BeginThread(ReturnAtOnce, &warmup, "warm-up"), 0);
      ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
      ASSERT_EQ(pool.BeginThread(ReturnAtOnce, &last, "last"), 0);  // on the same worker
      pool.DestroyPool(INFINITE);
      EXPECT_EQ(last.nRuns, 1);
      EXPECT_EQ(pool.m_TaskNums.Get(), 0);
    }
    {
      CPellThreadPool pool;
      ASSERT_EQ(pool.BeginThread(ReturnAtOnce, &fresh, "fresh"), 0);
    }
    EXPECT_EQ(fresh.nRuns, 1);
  }
  EXPECT_EQ(Traced("Over TimeOut"), 0);
}

// A task that sees its stop flag hands one more task to the pool. That task
// goes to a worker that had none when DestroyPool began: DestroyPool must
// neither wait for that worker nor call it overdue; the destructor stops it.
std::atomic<CPellThreadPool*> g_handOnPool{nullptr};
unsigned int HandOnWhenStopped(void* p) {
  Job* job = static_cast<Job*>(p);
  Begin(job);
  while (job->bStop == 0) Nap();
  Job* next = job + 1;
  next->nId = g_handOnPool.load()->BeginThread(RunUntilStopFlag, next, "handed on");
  return 0;
}

TEST_F(PellThreadPool, DestroyPoolWaitsOnlyForWorkersItStopped) {
  for (DWORD timeout : {INFINITE, DWORD{5000}}) {
    SCOPED_TRACE(timeout);
    Job jobs[2];
    {
      CPellThreadPool pool;
      g_handOnPool = &pool;
      ASSERT_EQ(pool.BeginThread(HandOnWhenStopped, &jobs[0], "hands on"), 0);
      ASSERT_TRUE(Eventually([&] { return jobs[0].bStarted.load(); }));
      std::atomic<bool> returned{false};
      std::thread destroyer([&] {
        pool.DestroyPool(timeout);
        returned = true;
      });
      if (!Eventually([&] { return returned.load(); })) {
        ADD_FAILURE() << "DestroyPool does not return";
        fflush(stdout);
        _exit(1);
      }
      destroyer.join();
      EXPECT_EQ(Traced("Over TimeOut"), 0);
      EXPECT_GE(jobs[1].nId, 0);
      EXPECT_TRUE(Eventually([&] { return jobs[1].bStarted.load(); }));
    }  // the destructor sets the handed-on task's stop flag and waits for it
    EXPECT_EQ(jobs[1].nRuns, 1);
    EXPECT_EQ(jobs[1].bStop, 1);
  }
}

// A task that shuts its own pool down: DestroyPool stops the other tasks
// and returns without waiting for the caller's own worker (which cannot end
// before it returns) and without calling that worker overdue; the worker
// leaves once its task has returned.
struct ShutdownJob {
  int32_t nData = 0;
  std::atomic<int32_t> bStop{0};
  CPellThreadPool* pPool = nullptr;
  DWORD dwTimeOut = INFINITE;
  std::atomic<bool> bReturned{false};
};
static_assert(offsetof(ShutdownJob, bStop) == 4, "the stop flag must be bytes 4-7");
unsigned int ShutDownOwnPool(void* p) {
  ShutdownJob* job = static_cast<ShutdownJob*>(p);
  job->pPool->DestroyPool(job->dwTimeOut);
  job->bReturned = true;
  return 0;
}

TEST_F(PellThreadPool, TaskMayShutItsOwnPoolDown) {
  for (DWORD timeout : {INFINITE, DWORD{300}}) {
    SCOPED_TRACE(timeout);
    Job other;
    ShutdownJob shutdown;
    {
      CPellThreadPool pool;
      ASSERT_EQ(pool.BeginThread(RunUntilStopFlag, &other, "other"), 0);
      ASSERT_TRUE(Eventually([&] { return other.bStarted.load(); }));
      shutdown.pPool = &pool;
      shutdown.dwTimeOut = timeout;
      ASSERT_EQ(pool.BeginThread(ShutDownOwnPool, &shutdown, "shuts down"), 1);
      if (!Eventually([&] { return shutdown.bReturned.load(); })) {
        ADD_FAILURE() << "DestroyPool called by a task does not return";
        fflush(stdout);
        _exit(1);
      }
      EXPECT_EQ(other.bStop, 1);
      EXPECT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
      // Both workers that had a task leave.
      EXPECT_TRUE(Eventually([&] { return pool.GetThreadNums() == 48; }));
    }
    EXPECT_EQ(other.nRuns, 1);
    EXPECT_EQ(Traced("Over TimeOut"), 0);
  }
}

// A child of fork() has none of the pool's threads: a task handed to the
// pool there would never run, and a shutdown there would wait for ever for
// workers that do not exist. The child's copy refuses tasks and its
// destructor returns at once; the parent's pool goes on untouched.
TEST_F(PellThreadPool, ForkedChildNeitherRunsTasksNorWaitsForThePool) {
  Job job;
  CPellThreadPool* pool = new CPellThreadPool;
  ASSERT_EQ(pool->BeginThread(RunUntilStopFlag, &job, "parent's"), 0);
  ASSERT_TRUE(Eventually([&] { return job.bStarted.load(); }));
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    Job childJob;
    if (pool->BeginThread(ReturnAtOnce, &childJob, "child's") != -1) _exit(2);
    pool->StopThread(0);
    pool->TestStopThread(0);
    pool->SetTaskTimeLimit(1, nullptr, nullptr);
    pool->DestroyPool(INFINITE);
    delete pool;
    _exit(childJob.nRuns == 0 ? 0 : 3);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const bool ended = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "the child hangs";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(job.bStop, 0);
  EXPECT_EQ(pool->m_TaskNums.Get(), 1);
  pool->StopThread(0);
  delete pool;
  EXPECT_EQ(job.nRuns, 1);
}

// Spins without a cancellation point until released, so a forced end can
// act only when it returns; then the pool has long let go of its thread.
std::atomic<bool> g_spinRelease{false};
std::atomic<int> g_spinReturned{0};
unsigned int SpinUntilReleased(void* p) {
  Begin(static_cast<Job*>(p));
  while (!g_spinRelease.load(std::memory_order_acquire)) {
  }
  g_spinReturned.fetch_add(1);
  return 0;
}

// Blocks at cancellation points; once ended by force, its clean-up outlasts
// the time the pool gives a forced thread to end before it detaches it.
struct SlowCleanUp {
  ~SlowCleanUp() {
    timespec pause{0, 400000000};
    syscall(SYS_nanosleep, &pause, nullptr);
    g_spinReturned.fetch_add(1);
  }
};
unsigned int SlowToUnwind(void* p) {
  SlowCleanUp cleanUp;
  Begin(static_cast<Job*>(p));
  for (;;) ForcibleNap();
  return 0;
}

// A forced end that completes after the pool is gone ends only that thread.
TEST_F(PellThreadPool, ForcedTaskThatEndsAfterThePoolIsGoneEndsOnlyItsThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (PELL_THREAD_FUNC task : {SpinUntilReleased, SlowToUnwind}) {
    EXPECT_EXIT(
        {
          std::thread([] {}).join();
          const int before = ThreadsInProcess();
          Job job;
          CPellThreadPool* pool = new CPellThreadPool;
          if (pool->BeginThread(task, &job, "stubborn") != 0) _exit(2);
          while (!job.bStarted) Nap();
          pool->DestroyPool(100);
          delete pool;  // the forced thread is detached, still running
          g_spinRelease = true;
          while (g_spinReturned == 0) Nap();
          for (int i = 0; i < 10000 && ThreadsInProcess() != before; ++i) Nap();
          _exit(ThreadsInProcess() == before ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
  }
}

// Sleeps in steps that are no cancellation point, touching its block after
// each, then reaches one: a forced end acts only after a while, with the
// thread using no CPU meanwhile (as a thread that waits for a CPU on a loaded
// machine). The destructor waits for it rather than leaving it running with
// the block in use.
unsigned int SlowToReachACancellationPoint(void* p) {
  Job* job = static_cast<Job*>(p);
  Begin(job);
  for (;;) {
    timespec pause{0, 300000000};
    syscall(SYS_nanosleep, &pause, nullptr);
    job->nData = job->nData + 1;
    pthread_testcancel();
  }
  return 0;
}

TEST_F(PellThreadPool, DestructorWaitsForAForcedTaskThatIsSlowToReachACancellationPoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {}).join();
        const int before = ThreadsInProcess();
        Job* job = new Job;
        CPellThreadPool* pool = new CPellThreadPool;
        if (pool->BeginThread(SlowToReachACancellationPoint, job, "slow") != 0) _exit(2);
        while (!job->bStarted) Nap();
        pool->DestroyPool(50);
        delete pool;
        const bool none_left = ThreadsInProcess() == before;
        delete job;  // nothing of the task runs any more
        _exit(none_left ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// Many tasks end at once and the marks are passed between two reads of the
// count; a worker found dead takes the count over a mark; workers started
// because none was idle: in every case, once nothing is outstanding the pool
// comes back to the size the marks give (50).
TEST_F(PellThreadPool, ComesBackToFiftyWorkersWhenTheLoadIsGone) {
  enum Way { kAllAtOnce, kDeadWorkerAtMark, kExtraWorkers };
  for (Way way : {kAllAtOnce, kDeadWorkerAtMark, kExtraWorkers}) {
    SCOPED_TRACE(way);
    CPellThreadPool pool;
    std::vector<Job> jobs(150);
    int n = way == kAllAtOnce ? 140 : way == kDeadWorkerAtMark ? 45 : 46;
    for (int i = 0; i < n; ++i) ASSERT_GE(pool.BeginThread(BlockUntilReleased, &jobs[i], "t"), 0);
    if (way == kDeadWorkerAtMark) {
      pool.TestStopThread(pool.BeginThread(BlockUntilReleased, &jobs[n++], "t"));  // 46 -> 45
      ASSERT_TRUE(Eventually([&] { return Traced("Non-Nature Dead") == 1; }));
    }
    if (way == kExtraWorkers) {
      jobs[0].bRelease = true;  // 46 -> 45: down to 50 workers
      ASSERT_TRUE(Eventually([&] { return pool.GetThreadNums() == 50; }));
      for (int i = 0; i < 40; ++i)
        ASSERT_GE(pool.BeginThread(BlockUntilReleased, &jobs[n++], "t"), 0);
      ASSERT_GE(pool.GetThreadNums(), 85);
    }
    for (Job& job : jobs) job.bRelease = true;
    ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
    EXPECT_TRUE(Eventually([&] { return pool.GetThreadNums() == 50; })) << pool.GetThreadNums();
  }
}

// A shrink asks idle workers to leave; tasks that arrive before those have
// left must still find a slot as long as fewer than 300 are outstanding.
TEST_F(PellThreadPool, RefusesTasksOnlyWhenThreeHundredAreOutstanding) {
  std::vector<Job> jobs(MAXQUEUE);
  std::vector<Job> again(60);
  CPellThreadPool pool;
  for (int i = 0; i < MAXQUEUE; ++i)
    ASSERT_GE(pool.BeginThread(BlockUntilReleased, &jobs[i], "t"), 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // 55 end (the count falls through 245: 50 idle workers are asked to
    // leave), and 55 new ones arrive at once.
    for (int i = 0; i < 55; ++i) jobs[i].bRelease = true;
    ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 245; }));
    for (int i = 0; i < 55; ++i) {
      jobs[i].bRelease = false;
      jobs[i].bStarted = false;
      EXPECT_GE(pool.BeginThread(BlockUntilReleased, &jobs[i], "again"), 0) << i;
    }
    EXPECT_EQ(Traced("Task numbers exceed MAXQUEUE"), 0);
  }
  EXPECT_EQ(pool.BeginThread(BlockUntilReleased, &again[0], "too many"), -1);
  for (Job& job : jobs) job.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
}

}  // namespace

namespace {

// What the watchdog reported, one entry per call.
struct Overrun {
  int id;
  std::string name;
  DWORD tid;
  DWORD elapsed;
};
struct OverrunLog {
  std::mutex mutex;
  std::vector<Overrun> calls;
  CPellThreadPool* stopper = nullptr;  // when set, stops each reported task
  size_t Size() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls.size();
  }
};
void NoteOverrun(void* context, int id, const char* name, DWORD tid, DWORD elapsed) {
  OverrunLog* log = static_cast<OverrunLog*>(context);
  {
    std::lock_guard<std::mutex> hold(log->mutex);
    log->calls.push_back({id, name, tid, elapsed});
  }
  if (log->stopper != nullptr) log->stopper->StopThread(static_cast<unsigned int>(id));
}

// Releases the given jobs when the test ends, also after a failed
// assertion, so that the pool's destructor does not wait for them for ever.
struct ReleaseAtEnd {
  std::vector<Job*> jobs;
  ~ReleaseAtEnd() {
    for (Job* job : jobs) job->bRelease = true;
  }
};

const Overrun* FindOverrun(OverrunLog& log, const std::string& name) {
  std::lock_guard<std::mutex> hold(log.mutex);
  for (const Overrun& call : log.calls) {
    if (call.name == name) return &call;
  }
  return nullptr;
}

TEST_F(PellThreadPool, WatchdogNamesEachOverrunningRunOnce) {
  Job slow, second, third;
  OverrunLog log;
  CPellThreadPool pool;
  ReleaseAtEnd release{{&slow, &second, &third}};
  pool.SetTaskTimeLimit(50, NoteOverrun, &log);
  ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &slow, "slow one"), 0);
  ASSERT_TRUE(Eventually([&] { return log.Size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten more check passes
  ASSERT_EQ(log.Size(), 1u);
  EXPECT_EQ(log.calls[0].id, 0);
  EXPECT_EQ(log.calls[0].name, "slow one");
  EXPECT_EQ(log.calls[0].tid, static_cast<DWORD>(slow.nTid));
  EXPECT_GT(log.calls[0].elapsed, 50u);
  EXPECT_EQ(
      Traced("Task: 0 [slow one] on Thread: " + std::to_string(slow.nTid) + " Over Time Limit, "),
      1);
  EXPECT_EQ(Traced("Over Time Limit"), 1);

  // A new run, with the id 0 again, is watched afresh.
  ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &second, "again"), 1);
  slow.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 1; }));
  ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &third, "third"), 0);
  ASSERT_TRUE(Eventually([&] { return log.Size() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(log.Size(), 3u);
  const Overrun* again = FindOverrun(log, "again");
  const Overrun* last = FindOverrun(log, "third");
  ASSERT_NE(again, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(again->id, 1);
  EXPECT_EQ(again->tid, static_cast<DWORD>(second.nTid));
  EXPECT_EQ(last->id, 0);
  EXPECT_EQ(last->tid, static_cast<DWORD>(third.nTid));
  second.bRelease = true;
  third.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
}

// Off by default and after a limit of 0; with a null callback it only
// traces; a limit set while a task runs applies to it.
TEST_F(PellThreadPool, WatchdogIsOffUntilALimitIsSet) {
  Job job, later;
  OverrunLog log;
  CPellThreadPool pool;
  ReleaseAtEnd release{{&job, &later}};
  ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &job, "long"), 0);
  ASSERT_TRUE(Eventually([&] { return job.bStarted.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Traced("Over Time Limit"), 0);

  pool.SetTaskTimeLimit(20, nullptr, nullptr);
  ASSERT_TRUE(Eventually([&] { return Traced("Task: 0 [long] on Thread: ") == 1; }));
  job.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));

  pool.SetTaskTimeLimit(0, NoteOverrun, &log);
  ASSERT_EQ(pool.BeginThread(BlockUntilReleased, &later, "later"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log.Size(), 0u);
  EXPECT_EQ(Traced("Over Time Limit"), 1);
  later.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
}

// A callback that is still running when DestroyPool is called: DestroyPool
// returns only after it has returned, and no callback starts afterwards, so
// the caller may release the callback's context once DestroyPool is done.
struct SlowCallback {
  std::atomic<bool> bInside{false};
  std::atomic<bool> bMayReturn{false};
  std::atomic<int> nCalls{0};
};
void SlowOverrun(void* context, int, const char*, DWORD, DWORD) {
  SlowCallback* cb = static_cast<SlowCallback*>(context);
  cb->nCalls.fetch_add(1);
  cb->bInside = true;
  for (int i = 0; i < 4000 && !cb->bMayReturn; ++i) Nap();
  cb->bInside = false;
}

TEST_F(PellThreadPool, DestroyPoolEndsTheWatchdogBeforeItReturns) {
  Job jobs[3];
  SlowCallback cb;
  CPellThreadPool pool;
  pool.SetTaskTimeLimit(1, SlowOverrun, &cb);
  for (Job& job : jobs) ASSERT_GE(pool.BeginThread(RunUntilStopFlag, &job, "overruns"), 0);
  ASSERT_TRUE(Eventually([&] { return cb.bInside.load(); }));
  std::atomic<bool> returned{false};
  std::atomic<bool> insideAtReturn{false};
  std::atomic<int> callsAtReturn{0};
  std::thread destroyer([&] {
    pool.DestroyPool(INFINITE);
    insideAtReturn = cb.bInside.load();
    callsAtReturn = cb.nCalls.load();
    returned = true;
  });
  // The workers end at once (their stop flags are set); give DestroyPool a
  // moment to return early if it did not wait for the callback.
  for (int i = 0; i < 500 && !returned; ++i) Nap();
  cb.bMayReturn = true;
  destroyer.join();
  EXPECT_FALSE(insideAtReturn);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // five check passes
  EXPECT_EQ(cb.nCalls, callsAtReturn);
  EXPECT_FALSE(cb.bInside);
}

// The callback may call the pool: here it stops the hung task. Other
// threads change the limit meanwhile; once SetTaskTimeLimit has returned,
// the old callback is never called again.
TEST_F(PellThreadPool, WatchdogCallbackMayStopTheTaskWhileOthersChangeTheLimit) {
  Job last;
  OverrunLog log, other;
  CPellThreadPool pool;
  ReleaseAtEnd release{{&last}};
  log.stopper = &pool;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      pool.SetTaskTimeLimit(30 + i % 20, NoteOverrun, &log);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<Job> jobs(8);
  for (Job& job : jobs) ASSERT_GE(pool.BeginThread(RunUntilStopFlag, &job, "hung"), 0);
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  done = true;
  changer.join();
  EXPECT_EQ(log.Size(), jobs.size());
  for (Job& job : jobs) EXPECT_EQ(job.bStop, 1);

  pool.SetTaskTimeLimit(10, NoteOverrun, &other);
  const size_t before = log.Size();
  ASSERT_GE(pool.BeginThread(BlockUntilReleased, &last, "last"), 0);
  ASSERT_TRUE(Eventually([&] { return other.Size() == 1; }));
  EXPECT_EQ(log.Size(), before);
  last.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
}

}  // namespace

namespace {

// Each link, once stopped, hands the next link to the pool.
struct Chain {
  Job job;
  CPellThreadPool* pool = nullptr;
  Chain* next = nullptr;
};
static_assert(offsetof(Chain, job) == 0, "the job is the parameter block");
unsigned int HandOnTheChain(void* p) {
  Chain* link = static_cast<Chain*>(p);
  Begin(&link->job);
  while (link->job.bStop == 0) Nap();
  if (link->next != nullptr) {
    link->next->job.nId = link->pool->BeginThread(HandOnTheChain, link->next, "link");
  }
  return 0;
}

// Tasks that hand on work while the destructor runs: each is either run or
// refused, and no worker outlives the pool.
TEST_F(PellThreadPool, TaskHandedOnDuringTheDestructorRunsOrIsRefused) {
  const int before = ThreadsInProcess();
  std::vector<Chain> chain(20);
  {
    CPellThreadPool pool;
    for (size_t i = 0; i < chain.size(); ++i) {
      chain[i].pool = &pool;
      chain[i].next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    }
    chain[0].job.nId = pool.BeginThread(HandOnTheChain, &chain[0], "link");
    ASSERT_EQ(chain[0].job.nId, 0);
    ASSERT_TRUE(Eventually([&] { return chain[0].job.bStarted.load(); }));
  }
  int refused = 0;
  for (size_t i = 1; i < chain.size(); ++i) {
    if (chain[i - 1].job.nRuns == 0) break;
    EXPECT_EQ(chain[i].job.nRuns, chain[i].job.nId >= 0 ? 1 : 0) << i;
    refused += chain[i].job.nId < 0;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(Traced("Pool is being destroyed, BeginThread Fail.\r\n"), 1);
  EXPECT_TRUE(Eventually([&] { return ThreadsInProcess() == before; }));
}

// Failures the system seldom gives (a thread or an event that cannot be
// made), forced through the port's test seam.
using vantor::port::FaultPoint;

TEST_F(PellThreadPool, WorkerThatCannotStartEndsConstructionWithTheWorkersMade) {
  std::unique_ptr<CPellThreadPool> pool;
  {
    ScopedFailure refuse(FaultPoint::kThreadCreate, 1, 10);
    pool = std::make_unique<CPellThreadPool>();
  }
  EXPECT_EQ(pool->GetThreadNums(), 10);
  EXPECT_EQ(Traced("Create Work Thread Fail"), 1);
  EXPECT_EQ(Traced("Create Check Thread Fail"), 0);
  Job job;
  EXPECT_GE(pool->BeginThread(ReturnAtOnce, &job, "after"), 0);
  EXPECT_TRUE(Eventually([&] { return job.nRuns == 1; }));
}

TEST_F(PellThreadPool, CheckThreadThatCannotStartIsTracedAndTasksStillRun) {
  std::unique_ptr<CPellThreadPool> pool;
  {
    ScopedFailure refuse(FaultPoint::kThreadCreate, 1, 50);
    pool = std::make_unique<CPellThreadPool>();
  }
  EXPECT_EQ(pool->GetThreadNums(), 50);
  EXPECT_EQ(Traced("Create Check Thread Fail"), 1);
  Job job;
  EXPECT_GE(pool->BeginThread(ReturnAtOnce, &job, "unsupervised"), 0);
  EXPECT_TRUE(Eventually([&] { return job.nRuns == 1; }));
  pool.reset();  // the destructor copes without a check thread
}

// With every worker busy and no new thread to be had, a task is refused
// with -1 and not counted; every accepted task runs once.
TEST_F(PellThreadPool, TaskIsRefusedWhenNoWorkerCanBeStarted) {
  CPellThreadPool pool;
  std::vector<Job> jobs(60);
  int accepted = 0;
  {
    ScopedFailure refuse(FaultPoint::kThreadCreate, 1000);
    for (Job& job : jobs) {
      job.nId = pool.BeginThread(BlockUntilReleased, &job, "busy");
      if (job.nId >= 0) ++accepted;
    }
  }
  EXPECT_EQ(accepted, 50);
  EXPECT_GE(Traced("Create Work Thread Fail"), 10);
  EXPECT_EQ(pool.m_TaskNums.Get(), 50);
  for (Job& job : jobs) job.bRelease = true;
  ASSERT_TRUE(Eventually([&] { return pool.m_TaskNums.Get() == 0; }));
  for (const Job& job : jobs) EXPECT_EQ(job.nRuns, job.nId >= 0 ? 1 : 0);
}

TEST_F(PellThreadPool, WorkerWhoseEventsCannotBeMadeIsTracedAndNotStarted) {
  std::unique_ptr<CPellThreadPool> pool;
  {
    // The pool's own wake-up event, then four events for each of ten
    // workers (three of its own, one for its thread's end); the eleventh
    // worker's first event fails.
    ScopedFailure refuse(FaultPoint::kEventCreate, 1, 1 + 4 * 10);
    pool = std::make_unique<CPellThreadPool>();
  }
  EXPECT_EQ(pool->GetThreadNums(), 10);
  EXPECT_EQ(Traced("Create stThreadParam Fail"), 1);
}

}  // namespace
