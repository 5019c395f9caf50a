// Threads on pthreads.
//
// Each thread has a reference-counted record shared by its handle and by the
// running thread, so either side may go first. The thread's outermost frame
// (Trampoline) records the exit status in a guard's destructor, which runs
// whether the entry returned, threw, called pthread_exit or was cancelled.
#include "port/thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>

#include "port/altstack.h"
#include "port/cancel.h"
#include "port/event.h"
#include "port/fault_injection.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vantor::port {
namespace {

struct Thread {
  ThreadEntry entry = nullptr;
  void* arg = nullptr;
  pthread_t pthread{};
  pthread_t self{};          // written by the thread itself before its entry runs
  HANDLE ended = nullptr;    // manual reset; set once the status is recorded
  std::atomic<int> refs{2};  // the handle and the running thread
  std::atomic<DWORD> exit_code{kStillActive};

  std::mutex mutex;  // guards the fields below
  std::condition_variable started_cv;
  bool started = false;
  unsigned int tid = 0;
  bool in_window = false;  // written only by the thread itself
  bool terminate_requested = false;
  DWORD terminate_code = 0;
  int64_t cpu_at_request = -1;  // the thread's CPU time (ns) when the forced end was asked
  bool has_cpu_clock = false;
  clockid_t cpu_clock{};  // the thread's CPU-time clock

  char* stack_low = nullptr;  // lowest address of the thread's stack (AddressSanitizer builds)
};

thread_local Thread* t_current = nullptr;

// ThreadClose detaches a forced thread that is still in its window once it
// has spent this much CPU time since the forced end was asked (it spins
// without a cancellation point; a thread that reaches one needs a fraction
// of that), or once ThreadClose has waited this long for it (it is stuck in
// a call that is no cancellation point). A thread that merely waits for a
// CPU, or sleeps in its unwinding, is joined. Measuring each thread's CPU
// time from its own request lets spinners forced together all be
// recognised within one such span, however many share the CPUs.
constexpr int64_t kForcedSpinNs = 20 * 1000000LL;
constexpr DWORD kForcedWaitLimitMs = 10000;
constexpr DWORD kForcedPollMs = 10;

int64_t ClockNs(clockid_t clock) {
  timespec ts;
  if (clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Waits for a thread ended by force to end. False when it should be left
// detached instead (see kForcedSpinNs).
bool AwaitForcedEnd(Thread* t) {
  const int64_t wall_start = ClockNs(CLOCK_MONOTONIC);
  for (;;) {
    if (EventWait(t->ended, kForcedPollMs) == WaitResult::kSignalled) return true;
    bool in_window;
    int64_t cpu_start;
    {
      std::lock_guard<std::mutex> lock(t->mutex);
      in_window = t->in_window;  // out of it: unwinding below the task, ends soon
      cpu_start = t->has_cpu_clock ? t->cpu_at_request : -1;
    }
    const int64_t cpu = in_window && cpu_start >= 0 ? ClockNs(t->cpu_clock) : -1;
    if (cpu >= 0 && cpu - cpu_start >= kForcedSpinNs) return false;
    if (ClockNs(CLOCK_MONOTONIC) - wall_start >= int64_t{kForcedWaitLimitMs} * 1000000LL) {
      return false;
    }
  }
}

void Release(Thread* t) {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    EventDestroy(t->ended);
    delete t;
  }
}

#if defined(__SANITIZE_ADDRESS__)
void NoteStackBounds(Thread* t) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) t->stack_low = static_cast<char*>(low);
  pthread_attr_destroy(&attr);
}

// glibc unwinds a cancelled thread (and pthread_exit) without telling
// AddressSanitizer, so the frames it pops keep their red zones. The first
// landing pad would then trip over them inside the sanitizer's own
// bookkeeping; clear everything below the current frame first.
void ForgetUnwoundFrames(const Thread* t) {
  char* here = static_cast<char*>(__builtin_frame_address(0));
  if (t->stack_low != nullptr && here > t->stack_low) {
    __asan_unpoison_memory_region(t->stack_low, static_cast<size_t>(here - t->stack_low));
  }
}
#else
void NoteStackBounds(Thread*) {}
void ForgetUnwoundFrames(const Thread*) {}
#endif

using NoCancel = NoCancellation;

// Records the exit status when the outermost frame ends, by return or by
// unwinding.
class ExitRecorder {
 public:
  explicit ExitRecorder(Thread* t) : t_(t) {}
  ~ExitRecorder() {
    DWORD code = m_code;
    if (!m_finished) {
      std::lock_guard<std::mutex> lock(t_->mutex);
      code = t_->terminate_requested ? t_->terminate_code : 0;
    }
    t_->exit_code.store(code, std::memory_order_release);
    EventSet(t_->ended);
    t_current = nullptr;
    Release(t_);
  }
  ExitRecorder(const ExitRecorder&) = delete;
  ExitRecorder& operator=(const ExitRecorder&) = delete;

  void Finish(DWORD code) {
    m_code = code;
    m_finished = true;
  }

 private:
  Thread* t_;
  DWORD m_code = 0;
  bool m_finished = false;
};

void* Trampoline(void* p) {
  Thread* t = static_cast<Thread*>(p);
  EnsureAltSignalStack();  // a stack overflow here is caught too; released at thread end
  // Only the forcible window may be cancelled.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  t_current = t;
  t->self = pthread_self();
  NoteStackBounds(t);
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->tid = static_cast<unsigned int>(gettid());
    t->has_cpu_clock = pthread_getcpuclockid(pthread_self(), &t->cpu_clock) == 0;
    t->started = true;
    t->started_cv.notify_all();
  }
  ExitRecorder recorder(t);
  try {
    recorder.Finish(t->entry(t->arg));
  } catch (...) {
    // Cancellation and pthread_exit unwind the stack with
    // abi::__forced_unwind, which glibc needs to see through to the end
    // ("FATAL: exception not rethrown" otherwise). It is a foreign exception
    // with no C++ object: std::current_exception() gives an empty pointer
    // for it, and for no C++ exception. (A handler typed
    // abi::__forced_unwind& would bind a reference to that null object, and
    // __cxa_current_exception_type reads past it.)
    if (!std::current_exception()) throw;
    recorder.Finish(kExitUncaughtException);
  }
  return nullptr;
}

// Leaves the forcible window on return or unwinding.
class Window {
 public:
  explicit Window(Thread* t) : t_(t) {}
  // Runs with the window still open only when the thread is unwinding.
  ~Window() {
    if (m_open) {
      ForgetUnwoundFrames(t_);
      Leave();
    }
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Closes the window; true when a forced end has been requested.
  bool Leave() {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    m_open = false;
    std::lock_guard<std::mutex> lock(t_->mutex);
    t_->in_window = false;
    return t_->terminate_requested;
  }

 private:
  Thread* t_;
  bool m_open = true;
};

[[noreturn]] void EndCallingThread() { pthread_exit(nullptr); }

}  // namespace

HANDLE ThreadStart(ThreadEntry entry, void* arg, unsigned int* thread_id) noexcept {
  if (thread_id != nullptr) *thread_id = 0;
  if (entry == nullptr) return nullptr;
  Thread* t = new (std::nothrow) Thread;
  if (t == nullptr) return nullptr;
  t->entry = entry;
  t->arg = arg;
  t->ended = EventCreate(true, false);
  if (t->ended == nullptr || FailureInjected(FaultPoint::kThreadCreate) ||
      pthread_create(&t->pthread, nullptr, Trampoline, t) != 0) {
    EventDestroy(t->ended);
    delete t;
    return nullptr;
  }
  NoCancel no_cancel;
  std::unique_lock<std::mutex> lock(t->mutex);
  t->started_cv.wait(lock, [t] { return t->started; });
  if (thread_id != nullptr) *thread_id = t->tid;
  return t;
}

DWORD ThreadExitCode(HANDLE thread) noexcept {
  Thread* t = static_cast<Thread*>(thread);
  return t == nullptr ? 0 : t->exit_code.load(std::memory_order_acquire);
}

bool ThreadEndRequested(HANDLE thread) noexcept {
  Thread* t = static_cast<Thread*>(thread);
  if (t == nullptr) return true;
  std::lock_guard<std::mutex> lock(t->mutex);
  return t->terminate_requested || t->exit_code.load(std::memory_order_acquire) != kStillActive;
}

bool ThreadIsCalling(HANDLE thread) noexcept {
  Thread* t = static_cast<Thread*>(thread);
  return t != nullptr && pthread_equal(t->self, pthread_self()) != 0;
}

HANDLE ThreadEndedEvent(HANDLE thread) noexcept {
  Thread* t = static_cast<Thread*>(thread);
  return t == nullptr ? nullptr : t->ended;
}

void ThreadTerminate(HANDLE thread, DWORD exit_code) noexcept {
  Thread* t = static_cast<Thread*>(thread);
  if (t == nullptr) return;
  std::lock_guard<std::mutex> lock(t->mutex);
  if (t->terminate_requested || t->exit_code.load(std::memory_order_acquire) != kStillActive) {
    return;
  }
  t->terminate_requested = true;
  t->terminate_code = exit_code;
  if (t->has_cpu_clock) t->cpu_at_request = ClockNs(t->cpu_clock);
  if (t->in_window) pthread_cancel(t->pthread);
}

void ThreadDropEndRequest(HANDLE thread) noexcept {
  Thread* t = static_cast<Thread*>(thread);
  if (t == nullptr) return;
  std::lock_guard<std::mutex> lock(t->mutex);
  if (!t->in_window) t->terminate_requested = false;
}

unsigned int ThreadRunForcible(ThreadEntry fn, void* arg) {
  return ThreadRunForcible(nullptr, fn, arg);
}

unsigned int ThreadRunForcible(HANDLE handle, ThreadEntry fn, void* arg) {
  Thread* self = static_cast<Thread*>(handle);
  if (self == nullptr || pthread_equal(self->self, pthread_self()) == 0) self = t_current;
  if (self == nullptr) return fn(arg);
  bool requested;
  {
    std::lock_guard<std::mutex> lock(self->mutex);
    requested = self->terminate_requested;
    self->in_window = true;
  }
  Window window(self);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  // A forced end that came before the task started is delivered the way
  // deferred cancellation delivers it: at the task's first cancellation point.
  if (requested) pthread_cancel(pthread_self());
  const unsigned int result = fn(arg);
  if (window.Leave()) EndCallingThread();
  return result;
}

void ThreadClose(HANDLE thread) noexcept {
  Thread* t = static_cast<Thread*>(thread);
  if (t == nullptr) return;
  NoCancel no_cancel;
  bool detach = pthread_equal(pthread_self(), t->pthread) != 0;
  if (!detach) {
    bool forced;
    {
      std::lock_guard<std::mutex> lock(t->mutex);
      forced = t->terminate_requested && t->in_window;
    }
    // A forced thread blocked at a cancellation point is already unwinding,
    // and one waiting for a CPU (a loaded machine) gets there soon: wait for
    // it, so that it is joined rather than left running with its task's
    // frames still in use. Only a spinner is left detached.
    if (forced) detach = !AwaitForcedEnd(t);
  }
  if (detach) {
    pthread_detach(t->pthread);
  } else {
    pthread_join(t->pthread, nullptr);
  }
  Release(t);
}

namespace {

struct SizedStackCall {
  void (*fn)(void*);
  void* arg;
};

void* SizedStackEntry(void* call) {
  SizedStackCall* c = static_cast<SizedStackCall*>(call);
  c->fn(c->arg);
  return nullptr;
}

}  // namespace

bool RunOnSizedStack(void (*fn)(void*), void* arg, size_t stack_bytes) noexcept {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (stack_bytes > SIZE_MAX / 2 - page) return false;
  // pthreads refuses a stack below its minimum.
  const long least = sysconf(_SC_THREAD_STACK_MIN);
  if (least > 0 && stack_bytes < static_cast<size_t>(least))
    stack_bytes = static_cast<size_t>(least);
  const size_t size = (stack_bytes + page - 1) / page * page;
  void* base = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return false;
  // The stack grows down onto the guard page.
  if (mprotect(base, page, PROT_NONE) != 0) {
    munmap(base, size + page);
    return false;
  }
  SizedStackCall call{fn, arg};
  bool ran = false;
  int old_state;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    if (pthread_attr_setstack(&attr, static_cast<char*>(base) + page, size) == 0 &&
        pthread_create(&thread, &attr, SizedStackEntry, &call) == 0) {
      pthread_join(thread, nullptr);
      ran = true;
    }
    pthread_attr_destroy(&attr);
  }
  pthread_setcancelstate(old_state, nullptr);
  munmap(base, size + page);
  return ran;
}

}  // namespace vantor::port
