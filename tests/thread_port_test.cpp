// The thread port: exit status however a thread ends, forced ends inside and
// outside the forcible window, and release of the handle.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "port/event.h"
#include "port/thread.h"

namespace port = vantor::port;

namespace {

std::atomic<int> g_tid{0};
std::atomic<bool> g_inWindow{false};
std::atomic<bool> g_release{false};
std::atomic<int> g_afterWindow{0};
// How WindowedNap enters its window: 0 without a handle, otherwise with the
// handle in g_windowHandle (once the test has put one there).
std::atomic<int> g_handleMode{0};
std::atomic<HANDLE> g_windowHandle{nullptr};

// A cancellation point ThreadSanitizer can follow (see the pool's tests).
void ForcibleNap() {
  pthread_testcancel();
  timespec pause{0, 1000000};
  syscall(SYS_nanosleep, &pause, nullptr);
}

unsigned int Return7(void*) {
  g_tid = static_cast<int>(gettid());
  return 7;
}
unsigned int CallPthreadExit(void*) { pthread_exit(nullptr); }
unsigned int Throw(void*) { throw std::runtime_error("escapes"); }

unsigned int NapUntilReleased(void*) {
  g_inWindow = true;
  while (!g_release) ForcibleNap();
  return 3;
}

// Runs NapUntilReleased inside the window and notes whether it came back.
unsigned int WindowedNap(void*) {
  if (g_handleMode == 0) {
    port::ThreadRunForcible(NapUntilReleased, nullptr);
  } else {
    HANDLE handle;
    while ((handle = g_windowHandle.load()) == nullptr) ForcibleNap();  // outside the window
    port::ThreadRunForcible(handle, NapUntilReleased, nullptr);
  }
  g_afterWindow.fetch_add(1);
  return 1;
}

// Waits outside the window until released, then tries to enter it.
unsigned int WaitThenEnterWindow(void*) {
  g_inWindow = true;
  while (!g_release) ForcibleNap();  // cancellation is disabled here
  port::ThreadRunForcible(Return7, nullptr);
  g_afterWindow.fetch_add(1);
  return 1;
}

DWORD EndedStatus(HANDLE thread) {
  EXPECT_EQ(port::EventWait(port::ThreadEndedEvent(thread), 10000), port::WaitResult::kSignalled);
  return port::ThreadExitCode(thread);
}

void Reset() {
  g_inWindow = false;
  g_release = false;
  g_afterWindow = 0;
  g_handleMode = 0;
  g_windowHandle = nullptr;
}

TEST(ThreadPort, RecordsExitStatusHoweverTheThreadEnds) {
  struct Case {
    const char* name;
    port::ThreadEntry entry;
    DWORD status;
  };
  const Case cases[] = {
      {"return", Return7, 7},
      {"pthread_exit", CallPthreadExit, 0},
      {"exception", Throw, port::kExitUncaughtException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned int tid = 0;
    HANDLE thread = port::ThreadStart(c.entry, nullptr, &tid);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(EndedStatus(thread), c.status);
    EXPECT_TRUE(port::ThreadEndRequested(thread));
    port::ThreadClose(thread);
  }
}

TEST(ThreadPort, ReportsTheKernelThreadId) {
  unsigned int tid = 0;
  HANDLE thread = port::ThreadStart(Return7, nullptr, &tid);
  ASSERT_NE(thread, nullptr);
  EndedStatus(thread);
  EXPECT_EQ(tid, static_cast<unsigned int>(g_tid.load()));
  port::ThreadClose(thread);
}

// The window is entered without a handle, with the thread's own handle, and
// with another thread's handle (which must be ignored).
TEST(ThreadPort, ForcedEndInsideTheWindowUnwindsWithTheGivenStatus) {
  HANDLE other = port::ThreadStart(Return7, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    Reset();
    g_handleMode = mode;
    HANDLE thread = port::ThreadStart(WindowedNap, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    if (mode != 0) g_windowHandle = mode == 1 ? thread : other;
    while (!g_inWindow) ForcibleNap();
    EXPECT_EQ(port::ThreadExitCode(thread), port::kStillActive);
    EXPECT_FALSE(port::ThreadEndRequested(thread));
    port::ThreadTerminate(thread, 42);
    EXPECT_TRUE(port::ThreadEndRequested(thread));
    EXPECT_EQ(EndedStatus(thread), 42u);
    EXPECT_EQ(g_afterWindow, 0);
    port::ThreadClose(thread);
  }
  port::ThreadClose(other);
}

TEST(ThreadPort, ForcedEndOutsideTheWindowWaitsForTheNextWindow) {
  Reset();
  g_tid = 0;
  HANDLE thread = port::ThreadStart(WaitThenEnterWindow, nullptr, nullptr);
  ASSERT_NE(thread, nullptr);
  while (!g_inWindow) ForcibleNap();
  port::ThreadTerminate(thread, 9);
  // Cancellation is off outside the window: the thread keeps running.
  for (int i = 0; i < 20; ++i) ForcibleNap();
  EXPECT_EQ(port::ThreadExitCode(thread), port::kStillActive);
  g_release = true;
  EXPECT_EQ(EndedStatus(thread), 9u);  // ended in the window, not after it
  EXPECT_EQ(g_afterWindow, 0);
  // The task handed to the window still started: a forced end that comes
  // before a task starts must not make the task silently vanish.
  EXPECT_NE(g_tid, 0);
  port::ThreadClose(thread);
}

TEST(ThreadPort, TerminateAfterTheEndChangesNothing) {
  HANDLE thread = port::ThreadStart(Return7, nullptr, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(EndedStatus(thread), 7u);
  port::ThreadTerminate(thread, 1);
  EXPECT_EQ(port::ThreadExitCode(thread), 7u);
  port::ThreadClose(thread);
}

TEST(ThreadPort, RunForcibleOnAForeignThreadIsAPlainCall) {
  EXPECT_EQ(port::ThreadRunForcible(Return7, nullptr), 7u);
  HANDLE other = port::ThreadStart(Return7, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(port::ThreadRunForcible(other, Return7, nullptr), 7u);
  port::ThreadClose(other);
}

TEST(ThreadPort, NullHandlesAreHarmless) {
  EXPECT_EQ(port::ThreadStart(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(port::ThreadExitCode(nullptr), 0u);
  EXPECT_EQ(port::ThreadEndedEvent(nullptr), nullptr);
  port::ThreadTerminate(nullptr, 0);
  port::ThreadClose(nullptr);
}

}  // namespace

namespace {

std::atomic<bool> g_spinRelease{false};
std::atomic<bool> g_spinDone{false};
unsigned int SpinInWindow(void*) {
  g_inWindow = true;
  while (!g_spinRelease.load()) {
  }
  return 0;
}
unsigned int SpinThenNote(void*) {
  port::ThreadRunForcible(SpinInWindow, nullptr);
  return 1;
}

// A forced thread that its owner has let go of (detached) ends on its own
// later; the forced unwind passes the thread's entry and ends only it.
TEST(ThreadPortDeathTest, ForcedThreadEndingAfterItsHandleIsReleasedEndsOnlyItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Reset();
        HANDLE thread = port::ThreadStart(SpinThenNote, nullptr, nullptr);
        while (!g_inWindow) ForcibleNap();
        port::ThreadTerminate(thread, 5);
        port::ThreadClose(thread);  // detaches it: it cannot end while it spins
        g_spinRelease = true;
        for (int i = 0; i < 1000; ++i) ForcibleNap();  // time for it to end
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

struct SizedStackProbe {
  pthread_t caller;
  bool ran = false;
  bool other_thread = false;
  size_t stack_size = 0;
};

void ProbeSizedStack(void* arg) {
  SizedStackProbe* probe = static_cast<SizedStackProbe*>(arg);
  probe->ran = true;
  probe->other_thread = pthread_equal(pthread_self(), probe->caller) == 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr;
    pthread_attr_getstack(&attr, &addr, &probe->stack_size);
    pthread_attr_destroy(&attr);
  }
}

TEST(ThreadPort, RunOnSizedStackRunsOnAThreadWithTheRequestedStack) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // From 1 MiB: ThreadSanitizer cannot start a thread on a smaller stack.
  for (size_t bytes : {(size_t{1} << 20) + 1, size_t{2} << 20, (size_t{256} << 20) + 1}) {
    SizedStackProbe probe;
    probe.caller = pthread_self();
    ASSERT_TRUE(port::RunOnSizedStack(ProbeSizedStack, &probe, bytes)) << bytes;
    EXPECT_TRUE(probe.ran);
    EXPECT_TRUE(probe.other_thread);
    const size_t least = static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN));
    EXPECT_EQ(probe.stack_size, (std::max(bytes, least) + page - 1) / page * page) << bytes;
  }
  // A stack the address space cannot hold: nothing runs.
  SizedStackProbe probe;
  probe.caller = pthread_self();
  EXPECT_FALSE(port::RunOnSizedStack(ProbeSizedStack, &probe, SIZE_MAX - 1));
  EXPECT_FALSE(port::RunOnSizedStack(ProbeSizedStack, &probe, size_t{1} << 62));
  EXPECT_FALSE(probe.ran);
}

}  // namespace
