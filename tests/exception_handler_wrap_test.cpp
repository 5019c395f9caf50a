// CExceptionHandlerWrap: real crashes in child processes, checked on the dump
// files, the callbacks' reports and Breakpad's own minidump reader.
//
// Each crash runs in a child that re-executes this program ("--crash-child
// <scenario> <folder> <report>"), so that the parent survives and the child
// starts with sanitizer options of its own: AddressSanitizer would otherwise
// report a SIGSEGV itself (when Breakpad passes the signal on) instead of
// letting the signal end the child, and it must not turn aborts into reports.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <exception>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "port/uuid.h"
#include "vantor/DebugTrace.h"
#include "vantor/ExceptionHandlerWrap.h"
#include "vantor/PellThreadPool.h"

// Allocation failure on demand: while g_fail_countdown is positive, each
// allocation counts it down and the one that brings it to zero fails. The
// whole program's operator new and delete go through malloc and free here.
namespace {
std::atomic<int> g_fail_countdown{0};
void* Allocate(size_t size) {
  int left = g_fail_countdown.load();
  while (left > 0 && !g_fail_countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) throw std::bad_alloc();
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

// Calls Run() while only the base part exists. The classes have external
// linkage and the call goes through a volatile pointer, so that no optimiser
// can see the whole hierarchy or the object the call reaches.
namespace crash_test {
struct PureBase {
  PureBase();
  virtual ~PureBase() = default;
  virtual void Run() = 0;
};
PureBase* volatile g_under_construction = nullptr;
PureBase::PureBase() {
  g_under_construction = this;
  g_under_construction->Run();
}
struct PureDerived : PureBase {
  void Run() override;
};
void PureDerived::Run() {}
}  // namespace crash_test

namespace {

using Wrap = CExceptionHandlerWrap;

// ---------------------------------------------------------------- child side

// The child's report file: callbacks append "key=value" lines to it.
int g_report = -1;

void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (n > 0 && g_report >= 0) {
    ssize_t ignored =
        write(g_report, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    (void)ignored;
  }
}

bool RecordingFilter(void* context, EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo* assertion) {
  Report("filter_context=%s\n", static_cast<const char*>(context));
  Report("filter_signal=%d\n", exinfo != nullptr ? exinfo->Signal : -1);
  Report("filter_assertion=%s\n", assertion == nullptr ? "null" : "set");
  return true;
}

bool DecliningFilter(void*, EXCEPTION_POINTERS*, MDRawAssertionInfo*) {
  Report("filter=declined\n");
  return false;
}

bool RecordingCallback(const wchar_t* dump_path, const wchar_t* minidump_id, void* context,
                       EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo* assertion, bool succeeded) {
  char folder[256] = {0}, id[64] = {0};
  for (size_t i = 0; dump_path[i] != 0 && i + 1 < sizeof folder; ++i)
    folder[i] = static_cast<char>(dump_path[i]);
  for (size_t i = 0; minidump_id[i] != 0 && i + 1 < sizeof id; ++i)
    id[i] = static_cast<char>(minidump_id[i]);
  Report("callback_folder=%s\n", folder);
  Report("callback_id=%s\n", id);
  Report("callback_context=%s\n", static_cast<const char*>(context));
  Report("callback_written=%d\n", succeeded ? 1 : 0);
  Report("callback_assertion=%s\n", assertion == nullptr ? "null" : "set");
  if (exinfo != nullptr) {
    Report("callback_signal=%d\n", exinfo->Signal);
    Report("callback_si_signo=%d\n", exinfo->ExceptionRecord->si_signo);
    Report("callback_has_context=%d\n", exinfo->ContextRecord != nullptr ? 1 : 0);
    if (exinfo->Signal == SIGSEGV) {
      Report("callback_fault_address=%p\n", exinfo->ExceptionRecord->si_addr);
    }
  }
  return succeeded;
}

__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 42;
}

[[noreturn]] void ThrowUncaught() { throw std::runtime_error("nobody catches this"); }

// Recurses until the stack runs out.
volatile int g_depth_limit = 1 << 30;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[2048];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

unsigned int OverflowTask(void*) { return static_cast<unsigned int>(Recurse(0)); }

void Trace(int i) {
  if (CDebugTrace::CanTrace(1))
    CDebugTrace::BeginTrace(1, __FILE__, __LINE__).TraceFormat("line %d", i);
}

// A memory probe, the usual way: a SIGSEGV handler installed before any
// wrapper jumps back out of a read that faults. Outside a probe it puts the
// default action back and lets the fault end the process.
sigjmp_buf g_probe_jump;
volatile sig_atomic_t g_probing = 0;
void ProbeHandler(int signal) {
  if (g_probing) siglongjmp(g_probe_jump, 1);
  ::signal(signal, SIG_DFL);
}
bool ProbeFilter(void*, EXCEPTION_POINTERS*, MDRawAssertionInfo*) {
  if (g_probing) {
    Report("filter=declined-probe\n");
    return false;
  }
  return true;
}
// True when the byte at p can be read.
bool Probe(const volatile char* p) {
  if (sigsetjmp(g_probe_jump, 1) != 0) {
    g_probing = 0;
    return false;
  }
  g_probing = 1;
  (void)*p;
  g_probing = 0;
  return true;
}

CExceptionHandlerWrap* g_wrap = nullptr;
bool RequestingCallback(const wchar_t*, const wchar_t*, void*, EXCEPTION_POINTERS*,
                        MDRawAssertionInfo*, bool succeeded) {
  // A dump requested from inside a report on the same thread is refused.
  Report("nested_request=%d\n", g_wrap->WriteMinidump() ? 1 : 0);
  return succeeded;
}

// Runs one scenario; the crashing ones never return.
int RunCrashChild(const std::string& scenario, const std::string& folder,
                  const std::string& report) {
  g_report = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::wstring wfolder(folder.begin(), folder.end());
  static char context[] = "ctx";

  if (scenario == "segv") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    WriteThroughNull();
  } else if (scenario == "segv-no-callbacks") {
    Wrap wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_EXCEPTION);
    WriteThroughNull();
  } else if (scenario == "segv-thread") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    std::thread worker(WriteThroughNull);
    worker.join();
  } else if (scenario == "two-threads-fail") {
    // An uncaught exception and a null write at the same moment, on two
    // threads: one failure is reported, the process ends, nothing hangs.
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    static std::atomic<bool> go{false};
    std::thread thrower([] {
      while (!go.load()) {
      }
      ThrowUncaught();
    });
    std::thread writer([] {
      while (!go.load()) {
      }
      WriteThroughNull();
    });
    go.store(true);
    thrower.join();
    writer.join();
  } else if (scenario == "abort") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    abort();
  } else if (scenario == "throw-all") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    ThrowUncaught();
  } else if (scenario == "throw-bit2") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context,
              Wrap::HANDLER_INVALID_PARAMETER);
    ThrowUncaught();
  } else if (scenario == "throw-bit1") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    ThrowUncaught();
  } else if (scenario == "purecall-bit4") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_PURECALL);
    crash_test::PureDerived object;
  } else if (scenario == "throw-bit4") {
    // An uncaught exception is not a bit-4 failure: the terminate ends the
    // process without a dump.
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_PURECALL);
    ThrowUncaught();
  } else if (scenario == "segv-bit2") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context,
              Wrap::HANDLER_INVALID_PARAMETER);
    WriteThroughNull();
  } else if (scenario == "declined") {
    Wrap wrap(wfolder, DecliningFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    WriteThroughNull();
  } else if (scenario == "destroyed") {
    { Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL); }
    WriteThroughNull();
  } else if (scenario == "nested-inner-declines") {
    // The newest wrapper is asked first; it declines, so the older one dumps.
    Wrap outer(wfolder + L"/outer", RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    Wrap inner(wfolder + L"/inner", DecliningFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    WriteThroughNull();
  } else if (scenario == "nested-inner-destroyed") {
    Wrap outer(wfolder + L"/outer", RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    {
      Wrap inner(wfolder + L"/inner", RecordingFilter, RecordingCallback, context,
                 Wrap::HANDLER_ALL);
    }
    WriteThroughNull();
  } else if (scenario == "trace-throw") {
    // 300 lines, then an uncaught exception: the attachment holds the last 256.
    Wrap wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    for (int i = 0; i < 300; ++i) Trace(i);
    ThrowUncaught();
  } else if (scenario == "request") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    Trace(7);
    Report("request_main=%d\n", wrap.WriteMinidump() ? 1 : 0);
    std::thread other([&wrap] { Report("request_thread=%d\n", wrap.WriteMinidump() ? 1 : 0); });
    other.join();
    Report("went_on=1\n");
  } else if (scenario == "request-racing") {
    // Requests from two threads at once, while a third thread fails: no
    // deadlock, the failure is dumped and ends the process.
    Wrap wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    static std::atomic<int> started{0};
    auto requester = [&wrap] {
      started.fetch_add(1);
      for (;;) wrap.WriteMinidump();
    };
    std::thread a(requester), b(requester);
    while (started.load() < 2) {
    }
    usleep(20000);
    std::thread writer(WriteThroughNull);
    writer.join();
    a.join();
    b.join();
  } else if (scenario == "request-in-callback") {
    Wrap wrap(wfolder, nullptr, RequestingCallback, nullptr, Wrap::HANDLER_ALL);
    g_wrap = &wrap;
    WriteThroughNull();
  } else if (scenario == "probe-then-throw" || scenario == "probe-then-segv") {
    signal(SIGSEGV, ProbeHandler);
    Wrap wrap(wfolder, ProbeFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    const long page = sysconf(_SC_PAGESIZE);
    char* guarded =
        static_cast<char*>(mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    Report("probe=%d\n", Probe(guarded) ? 1 : 0);
    Report("probe_again=%d\n", Probe(guarded) ? 1 : 0);
    std::thread later(scenario == "probe-then-throw" ? ThrowUncaught : WriteThroughNull);
    later.join();
  } else if (scenario == "oom-constructor") {
    // Every allocation of the constructor fails in turn: each failure leaves
    // nothing installed, and a wrapper made afterwards still dumps.
    struct sigaction before;
    sigaction(SIGSEGV, nullptr, &before);
    const std::terminate_handler before_terminate = std::get_terminate();
    int failures = 0;
    for (int k = 1; k < 1000; ++k) {
      g_fail_countdown.store(k);
      try {
        Wrap attempt(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
        g_fail_countdown.store(0);
        break;
      } catch (const std::bad_alloc&) {
        g_fail_countdown.store(0);
        ++failures;
        struct sigaction now;
        sigaction(SIGSEGV, nullptr, &now);
        if (now.sa_handler != before.sa_handler || std::get_terminate() != before_terminate) {
          Report("installed_after_failure=%d\n", k);
        }
      }
    }
    Report("failures=%d\n", failures);
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    WriteThroughNull();
  } else if (scenario.rfind("oom-second-", 0) == 0) {
    // The k-th allocation of a second wrapper's construction fails and the
    // bad_alloc is not caught: the first wrapper reports it.
    const int k = atoi(scenario.c_str() + strlen("oom-second-"));
    Wrap outer(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    g_fail_countdown.store(k);
    Wrap inner(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    g_fail_countdown.store(0);
    return 3;  // no allocation failed
  } else if (scenario == "overflow-pool") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    CPellThreadPool pool;
    static int job[2] = {0, 0};
    pool.BeginThread(OverflowTask, job, "deep");
    for (int i = 0; i < 600; ++i) usleep(100000);
    pool.DestroyPool(0);
  } else if (scenario == "overflow-main") {
    // The thread that makes the first wrapper gets an alternate stack.
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    Recurse(0);
  } else if (scenario == "overflow-own-thread") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    std::thread deep([] {
      Report("thread_stack=%d\n", CExceptionHandlerWrap::InstallThreadStack() ? 1 : 0);
      Recurse(0);
    });
    deep.join();
  } else if (scenario == "int3") {
    // A breakpoint trap is reported after the instruction: the process must
    // still end with it.
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    asm volatile("int3");
    Report("went_on=1\n");
  } else if (scenario == "nul-folder") {
    // A NUL inside the folder: the system would see only ".../x".
    std::wstring folder_with_nul = wfolder + L"/x";
    folder_with_nul += L'\0';
    folder_with_nul += L"y";
    Wrap wrap(folder_with_nul, nullptr, RecordingCallback, context, Wrap::HANDLER_ALL);
    Report("request=%d\n", wrap.WriteMinidump() ? 1 : 0);
  } else if (scenario == "latin1-folder") {
    // A folder named in Latin-1 ("caf\xe9"), as the path functions give it in
    // wide text: the byte 0xE9 as U+DCE9.
    Wrap wrap(wfolder + L"/caf\xDCE9", nullptr, RecordingCallback, context, Wrap::HANDLER_ALL);
    Report("request=%d\n", wrap.WriteMinidump() ? 1 : 0);
  } else if (scenario.rfind("file-size-limit-", 0) == 0) {
    // 256 trace lines of 2000 characters make an attachment of about 500 KB,
    // far more than a dump; the file size limit is the scenario's number.
    Wrap wrap(wfolder, nullptr, RecordingCallback, context, Wrap::HANDLER_ALL);
    const std::string long_text(2000, 'x');
    CDebugTrace::SetTraceOptions(0);
    for (int i = 0; i < 256; ++i) {
      CDebugTrace& trace = CDebugTrace::BeginTrace(0, nullptr, 0);
      trace << long_text.c_str();
      CDebugTrace::EndTrace(trace);
    }
    const rlim_t limit = strtoul(scenario.c_str() + strlen("file-size-limit-"), nullptr, 10);
    rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    Report("request=%d\n", wrap.WriteMinidump() ? 1 : 0);
    Report("went_on=1\n");
  } else if (scenario == "undumpable-request") {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    Wrap wrap(wfolder, nullptr, RecordingCallback, context, Wrap::HANDLER_ALL);
    const bool written = wrap.WriteMinidump();
    Report("request=%d\n", written ? 1 : 0);
    Report("dumpable_after=%d\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  } else if (scenario == "requests-amid-signals") {
    // Another thread takes a signal after signal while dumps are written;
    // each dump suspends it, and none may leave it, or the process, stopped.
    Wrap wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    static std::atomic<int> delivered{0};
    struct sigaction count {};
    count.sa_handler = [](int) { delivered.fetch_add(1); };
    sigemptyset(&count.sa_mask);
    sigaction(SIGUSR1, &count, nullptr);
    static std::atomic<bool> stop{false};
    static std::atomic<int> sent{0};
    std::thread noisy([] {
      while (!stop.load()) {
        raise(SIGUSR1);
        sent.fetch_add(1);
      }
    });
    int written = 0;
    for (int i = 0; i < 40; ++i) written += wrap.WriteMinidump() ? 1 : 0;
    stop.store(true);
    noisy.join();
    Report("written=%d\n", written);
    // raise() returns after its signal's handler has run, dumps or not.
    Report("signals_lost=%d\n", sent.load() - delivered.load());
  } else if (scenario == "wrappers-across-threads") {
    // Each wrapper is made on one thread and destroyed on another (one at a
    // time, as allowed); the alternate stacks made for the threads that
    // made them must not pile up.
    auto mappings = [] {
      std::ifstream maps("/proc/self/maps");
      int lines = 0;
      for (std::string line; std::getline(maps, line);) ++lines;
      return lines;
    };
    const int before = mappings();
    for (int i = 0; i < 100; ++i) {
      Wrap* made = nullptr;
      std::thread maker(
          [&] { made = new Wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_EXCEPTION); });
      maker.join();
      std::thread destroyer([&] { delete made; });
      destroyer.join();
    }
    Report("mappings_added=%d\n", mappings() - before);
    // The handlers still work after all that.
    Wrap wrap(wfolder, nullptr, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    WriteThroughNull();
  } else if (scenario == "fork-during-requests") {
    // Children forked while another thread writes dumps fail in turn: each
    // must be reported and end (a child once waited for ever for the dump
    // its parent's thread was writing).
    Wrap wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    static std::atomic<bool> stop{false};
    static std::atomic<int> requests{0};
    std::thread requester([&wrap] {
      while (!stop.load()) {
        wrap.WriteMinidump();
        requests.fetch_add(1);
      }
    });
    while (requests.load() < 1) usleep(1000);
    int ended_by_segv = 0;
    for (int i = 0; i < 10; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);  // no orphan if this scenario is killed
        WriteThroughNull();
        _exit(0);
      }
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ++ended_by_segv;
    }
    stop.store(true);
    requester.join();
    Report("children_ended_by_segv=%d\n", ended_by_segv);
  } else if (scenario == "one-shot-earlier-handler") {
    // An earlier handler installed for one use only (SA_RESETHAND) notes the
    // fault and returns; the fault comes back and must end the process by
    // the default action, as without a wrapper.
    static std::atomic<int> calls{0};
    struct sigaction once {};
    once.sa_handler = [](int) {
      if (calls.fetch_add(1) < 3) Report("earlier_handler=1\n");
    };
    once.sa_flags = SA_RESETHAND;
    sigemptyset(&once.sa_mask);
    sigaction(SIGSEGV, &once, nullptr);
    static std::atomic<int> asked{0};
    Wrap wrap(
        wfolder,
        [](void*, EXCEPTION_POINTERS*, MDRawAssertionInfo*) {
          if (asked.fetch_add(1) < 3) Report("filter=declined\n");
          return false;
        },
        RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    WriteThroughNull();
  } else if (scenario == "forced-end-during-requests") {
    // A pool task that writes dumps is ended by force: the forced end must
    // wait until the dump is over (it once unwound through the library's
    // noexcept code and ended the whole process), and the next dump works.
    static Wrap* wrap = new Wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    static std::atomic<int> requests{0};
    static std::atomic<bool> ended{false};
    struct Ended {
      ~Ended() { ended.store(true); }
    };
    CPellThreadPool pool;
    static int job[2] = {0, 0};
    const int id = pool.BeginThread(
        [](void*) -> unsigned int {
          Ended on_end;
          for (;;) {
            wrap->WriteMinidump();
            requests.fetch_add(1);
            pthread_testcancel();
          }
        },
        job, "dumper");
    for (int waited = 0; requests.load() < 1 && waited < 60000; ++waited) usleep(1000);
    pool.TestStopThread(id);
    for (int waited = 0; !ended.load() && waited < 60000; ++waited) usleep(1000);
    Report("task_ended=%d\n", ended.load() ? 1 : 0);
    Report("request=%d\n", wrap->WriteMinidump() ? 1 : 0);
    Report("went_on=1\n");
    pool.DestroyPool(0);
    delete wrap;
  } else if (scenario == "crash-with-cancel-pending") {
    // A thread with a cancellation pending fails: the report must not be
    // cut at its first cancellation point (open, write), which unwound the
    // thread out of the signal handler and let the process run on.
    Wrap wrap(wfolder, nullptr, RecordingCallback, context, Wrap::HANDLER_ALL);
    std::thread failing([] {
      pthread_cancel(pthread_self());
      WriteThroughNull();
    });
    failing.join();
    Report("went_on=1\n");
  } else if (scenario == "requests-with-the-writer-signalled") {
    // Another thread sends SIGSEGV to every child of this process it finds:
    // the processes that write the dumps. Each such signal once ran the
    // handler the writer inherited, which waited for ever for the claim its
    // parent held, and the request with it.
    Wrap wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    static std::atomic<bool> stop{false};
    std::thread hunter([] {
      const pid_t self = getpid();
      while (!stop.load()) {
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return;
        while (dirent* entry = readdir(proc)) {
          const pid_t pid = atoi(entry->d_name);
          if (pid <= 0 || pid == self) continue;
          char path[64], stat_text[512];
          snprintf(path, sizeof path, "/proc/%d/stat", pid);
          const int fd = open(path, O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          const ssize_t n = read(fd, stat_text, sizeof stat_text - 1);
          close(fd);
          if (n <= 0) continue;
          stat_text[n] = '\0';
          const char* after_name = strrchr(stat_text, ')');
          char state;
          int parent;
          if (after_name != nullptr && sscanf(after_name + 2, "%c %d", &state, &parent) == 2 &&
              parent == self) {
            kill(pid, SIGSEGV);
          }
        }
        closedir(proc);
      }
    });
    int written = 0;
    for (int i = 0; i < 10; ++i) written += wrap.WriteMinidump() ? 1 : 0;
    stop.store(true);
    hunter.join();
    Report("written=%d\n", written);
  } else {
    fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }
  return 0;
}

// --------------------------------------------------------------- parent side

struct ChildResult {
  bool finished = false;  // false: still running after the bound, killed
  int status = 0;
};

// Runs a scenario in a fresh process of this program and waits for it (at
// most a minute: a hang is a failure, not a stuck test run).
ChildResult RunScenario(const std::string& scenario, const std::string& folder,
                        const std::string& report) {
  ChildResult result;
  pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Let fatal signals reach the wrapper and, when it passes them on, end
    // the child; keep leak checking for the scenarios that exit. No
    // alternate signal stacks from the sanitizer: the ones the library
    // gives threads are under test.
    setenv("ASAN_OPTIONS",
           "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
           "use_sigaltstack=0",
           1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);  // terminate and Breakpad chatter
    execl("/proc/self/exe", "exception_handler_wrap_test", "--crash-child", scenario.c_str(),
          folder.c_str(), report.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
    if (waitpid(pid, &result.status, WNOHANG) == pid) {
      result.finished = true;
      return result;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &result.status, 0);
  return result;
}

std::string MakeTempDir() {
  char tmpl[] = "/tmp/vantor-crash-XXXXXX";
  const char* made = mkdtemp(tmpl);
  return made != nullptr ? made : "";
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// The report as key -> values (a key written twice keeps both, in order).
std::multimap<std::string, std::string> ReadReport(const std::string& path) {
  std::multimap<std::string, std::string> entries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) entries.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return entries;
}

std::string First(const std::multimap<std::string, std::string>& report, const std::string& key) {
  auto it = report.find(key);
  return it == report.end() ? std::string("<missing>") : it->second;
}

std::string Stackwalk(const std::string& dump) {
  std::string command = std::string(VANTOR_MINIDUMP_STACKWALK) + " '" + dump + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    pclose(pipe);
  }
  return output;
}

const std::regex kDumpName("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp");

class CrashTest : public testing::Test {
 protected:
  void SetUp() override {
    m_root = MakeTempDir();
    ASSERT_FALSE(m_root.empty());
    m_folder = m_root + "/dumps";
    m_report = m_root + "/report.txt";
    ASSERT_EQ(0, mkdir(m_folder.c_str(), 0755));
  }
  void TearDown() override { RemoveTree(m_root); }

  // Runs the scenario and expects it to end by the given signal.
  void Crash(const std::string& scenario, int expected_signal) {
    ChildResult child = RunScenario(scenario, m_folder, m_report);
    ASSERT_TRUE(child.finished) << scenario << " hung";
    ASSERT_TRUE(WIFSIGNALED(child.status))
        << scenario << " exited with "
        << (WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1);
    EXPECT_EQ(expected_signal, WTERMSIG(child.status)) << scenario;
    m_entries = ReadReport(m_report);
  }

  // Expects exactly one dump in dir, named by a fresh UUID, with its
  // attachment beside it and nothing else, and returns the dump's path.
  std::string OnlyDump(const std::string& dir) {
    std::vector<std::string> dumps = Dumps(dir);
    EXPECT_EQ(1u, dumps.size()) << dir;
    EXPECT_EQ(2u, ListDir(dir).size()) << dir << ": a dump and its attachment only";
    if (dumps.size() != 1) return "";
    return dumps[0];
  }

  // Every dump in dir (full paths); each must have its attachment.
  std::vector<std::string> Dumps(const std::string& dir) {
    std::vector<std::string> dumps;
    for (const std::string& name : ListDir(dir)) {
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dmp") != 0) continue;
      EXPECT_TRUE(std::regex_match(name, kDumpName)) << name;
      dumps.push_back(dir + "/" + name);
      struct stat st;
      EXPECT_EQ(0, stat(Attachment(dumps.back()).c_str(), &st)) << "no attachment for " << name;
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
  }

  static std::string Attachment(const std::string& dump) {
    return dump.substr(0, dump.size() - 4) + ".txt";
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string Id(const std::string& dump) {
    std::string name = dump.substr(dump.rfind('/') + 1);
    return name.substr(0, name.size() - 4);
  }

  std::string m_root, m_folder, m_report;
  std::multimap<std::string, std::string> m_entries;
};

TEST_F(CrashTest, NullWriteLeavesOneDumpNamedByTheIdTheCallbackGot) {
  Crash("segv", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());

  EXPECT_EQ("11", First(m_entries, "filter_signal"));
  EXPECT_EQ("ctx", First(m_entries, "filter_context"));
  EXPECT_EQ("null", First(m_entries, "filter_assertion"));
  EXPECT_EQ(m_folder, First(m_entries, "callback_folder"));
  EXPECT_EQ(Id(dump), First(m_entries, "callback_id"));
  EXPECT_EQ("ctx", First(m_entries, "callback_context"));
  EXPECT_EQ("1", First(m_entries, "callback_written"));
  EXPECT_EQ("11", First(m_entries, "callback_signal"));
  EXPECT_EQ("11", First(m_entries, "callback_si_signo"));
  EXPECT_EQ("1", First(m_entries, "callback_has_context"));
  EXPECT_EQ("(nil)", First(m_entries, "callback_fault_address"));
  EXPECT_EQ("null", First(m_entries, "callback_assertion"));
  EXPECT_EQ(1u, m_entries.count("callback_id"));

  std::string walk = Stackwalk(dump);
  EXPECT_NE(std::string::npos, walk.find("Crash reason:  SIGSEGV")) << walk;
  EXPECT_NE(std::string::npos, walk.find("Crash address: 0x0")) << walk;
  EXPECT_NE(std::string::npos, walk.find("Thread 0 (crashed)")) << walk;
}

TEST_F(CrashTest, CrashOnAnotherThreadNamesThatThread) {
  Crash("segv-thread", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  std::string walk = Stackwalk(dump);
  EXPECT_NE(std::string::npos, walk.find("Crash reason:  SIGSEGV")) << walk;
  std::smatch crashed;
  ASSERT_TRUE(std::regex_search(walk, crashed, std::regex("Thread ([0-9]+) \\(crashed\\)")))
      << walk;
  EXPECT_NE("0", crashed[1].str()) << "the main thread did not crash";
}

TEST_F(CrashTest, TwoThreadsFailingAtOnceGiveOneDumpAndNoHang) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ChildResult child = RunScenario("two-threads-fail", m_folder, m_report);
    ASSERT_TRUE(child.finished) << "hung";
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_TRUE(WTERMSIG(child.status) == SIGSEGV || WTERMSIG(child.status) == SIGABRT)
        << WTERMSIG(child.status);
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ("1", First(ReadReport(m_report), "callback_written"));
    unlink(dump.c_str());
    unlink(Attachment(dump).c_str());
    unlink(m_report.c_str());
  }
}

TEST_F(CrashTest, WithoutCallbacksTheDumpIsStillWritten) {
  Crash("segv-no-callbacks", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  EXPECT_NE(std::string::npos, Stackwalk(dump).find("Crash reason:  SIGSEGV"));
}

// Each failure the handler types select gives one dump, reported as SIGABRT.
TEST_F(CrashTest, AbortsAndTerminatesGiveOneDumpEach) {
  const char* scenarios[] = {"abort", "throw-all", "throw-bit1", "throw-bit2", "purecall-bit4"};
  for (const char* scenario : scenarios) {
    SCOPED_TRACE(scenario);
    Crash(scenario, SIGABRT);
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(Id(dump), First(m_entries, "callback_id"));
    EXPECT_EQ("1", First(m_entries, "callback_written"));
    EXPECT_EQ("6", First(m_entries, "callback_signal"));
    EXPECT_EQ(1u, m_entries.count("filter_signal"));
    std::string walk = Stackwalk(dump);
    EXPECT_NE(std::string::npos, walk.find("Crash reason:  SIGABRT")) << walk;
    EXPECT_NE(std::string::npos, walk.find("(crashed)")) << walk;
    RemoveTree(dump);
    RemoveTree(Attachment(dump));
    RemoveTree(m_report);
  }
}

// Failures the handler types leave out write nothing.
TEST_F(CrashTest, UnselectedFailuresWriteNoDump) {
  struct Case {
    const char* scenario;
    int signal;
  } cases[] = {{"throw-bit4", SIGABRT}, {"segv-bit2", SIGSEGV}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Crash(c.scenario, c.signal);
    EXPECT_TRUE(ListDir(m_folder).empty());
    EXPECT_EQ(0u, m_entries.count("filter_signal"));
    EXPECT_EQ(0u, m_entries.count("callback_id"));
  }
}

TEST_F(CrashTest, DecliningFilterMeansNoDumpAndNoCallback) {
  Crash("declined", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder).empty());
  EXPECT_EQ("declined", First(m_entries, "filter"));
  EXPECT_EQ(0u, m_entries.count("callback_id"));
}

TEST_F(CrashTest, DestroyedWrapperLeavesNoHandler) {
  Crash("destroyed", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder).empty());
  EXPECT_TRUE(m_entries.empty());
}

TEST_F(CrashTest, MissingOrUnusableFolderReportsNotWritten) {
  // Root may write anywhere, so "unusable" is a folder below a plain file.
  std::ofstream(m_root + "/plain-file") << "x";
  const std::string folders[] = {m_root + "/does-not-exist", m_root + "/plain-file/dumps"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ChildResult child = RunScenario("segv", folder, m_report);
    ASSERT_TRUE(child.finished) << "hung";
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(SIGSEGV, WTERMSIG(child.status));
    auto entries = ReadReport(m_report);
    EXPECT_EQ("0", First(entries, "callback_written"));
    EXPECT_EQ(folder, First(entries, "callback_folder"));
    EXPECT_TRUE(std::regex_match(First(entries, "callback_id") + ".dmp", kDumpName));
    RemoveTree(m_report);
  }
  struct stat st;
  EXPECT_NE(0, stat((m_root + "/does-not-exist").c_str(), &st)) << "the folder is not created";
  EXPECT_TRUE(ListDir(m_folder).empty());
  std::vector<std::string> left = ListDir(m_root);
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"dumps", "plain-file"}), left);
}

TEST_F(CrashTest, NewestWrapperIsAskedFirstAndDeclinesToTheOlder) {
  ASSERT_EQ(0, mkdir((m_folder + "/outer").c_str(), 0755));
  ASSERT_EQ(0, mkdir((m_folder + "/inner").c_str(), 0755));
  Crash("nested-inner-declines", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder + "/inner").empty());
  std::string dump = OnlyDump(m_folder + "/outer");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ("declined", First(m_entries, "filter"));
  EXPECT_EQ(m_folder + "/outer", First(m_entries, "callback_folder"));
  EXPECT_EQ(Id(dump), First(m_entries, "callback_id"));
}

TEST_F(CrashTest, DestroyingTheNewestWrapperLeavesTheOlderOneWorking) {
  ASSERT_EQ(0, mkdir((m_folder + "/outer").c_str(), 0755));
  ASSERT_EQ(0, mkdir((m_folder + "/inner").c_str(), 0755));
  Crash("nested-inner-destroyed", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder + "/inner").empty());
  std::string dump = OnlyDump(m_folder + "/outer");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(m_folder + "/outer", First(m_entries, "callback_folder"));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each kind of failure is told in the attachment's first line; the rest
// names the library, the time, the process and the program.
TEST_F(CrashTest, AttachmentTellsWhatHappened) {
  struct Case {
    const char* scenario;
    int signal;
    const char* what;
  } cases[] = {
      {"segv", SIGSEGV,
       "What happened: signal SIGSEGV (11), code 1 (SEGV_MAPERR), fault address 0x0\n"},
      {"throw-all", SIGABRT,
       "What happened: uncaught exception std::runtime_error: nobody catches this\n"},
      {"purecall-bit4", SIGABRT, "What happened: terminate without an exception\n"},
      {"abort", SIGABRT, "What happened: signal SIGABRT (6), code -6 (SI_TKILL)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Crash(c.scenario, c.signal);
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    std::string text = ReadFile(Attachment(dump));
    EXPECT_EQ(0u, text.find(c.what)) << text;
    EXPECT_TRUE(Contains(text, "\nLibrary: Vantor 1.")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nTime: 20[0-9]{2}-[0-9]{2}-[0-9]{2} "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nProcess: [1-9][0-9]*\n"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nProgram: /.*/exception_handler_wrap_test\n")))
        << text;
    EXPECT_TRUE(Contains(text, "\nDump: " + Id(dump) + ".dmp\n")) << text;
    RemoveTree(dump);
    RemoveTree(Attachment(dump));
    RemoveTree(m_report);
  }
}

TEST_F(CrashTest, AttachmentHoldsTheLast256TraceLines) {
  Crash("trace-throw", SIGABRT);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  std::string text = ReadFile(Attachment(dump));
  EXPECT_EQ(0u,
            text.find("What happened: uncaught exception std::runtime_error: nobody catches this"))
      << text;
  size_t kept = 0;
  for (size_t at = text.find(" line "); at != std::string::npos; at = text.find(" line ", at + 1)) {
    ++kept;
  }
  EXPECT_EQ(256u, kept) << text;
  EXPECT_TRUE(Contains(text, " line 44\r\n")) << text;
  EXPECT_FALSE(Contains(text, " line 43\r\n")) << text;
  EXPECT_TRUE(Contains(text, " line 299\r\n")) << text;
  EXPECT_LT(text.find(" line 44\r\n"), text.find(" line 299\r\n"));
}

TEST_F(CrashTest, WriteMinidumpWritesADumpAndTheProgramGoesOn) {
  ChildResult child = RunScenario("request", m_folder, m_report);
  ASSERT_TRUE(child.finished) << "hung";
  ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
  EXPECT_EQ(0, WEXITSTATUS(child.status));
  auto entries = ReadReport(m_report);
  EXPECT_EQ("1", First(entries, "request_main"));
  EXPECT_EQ("1", First(entries, "request_thread"));
  EXPECT_EQ("1", First(entries, "went_on"));
  EXPECT_EQ(0u, entries.count("filter_signal")) << "no filter for a requested dump";
  EXPECT_EQ(0u, entries.count("callback_signal")) << "no exception records";
  EXPECT_EQ(2u, entries.count("callback_written"));
  std::vector<std::string> dumps = Dumps(m_folder);
  ASSERT_EQ(2u, dumps.size());
  std::set<std::string> ids;
  for (auto it = entries.find("callback_id"); it != entries.end() && it->first == "callback_id";
       ++it)
    ids.insert(it->second);
  for (const std::string& dump : dumps) {
    EXPECT_EQ(1u, ids.count(Id(dump))) << dump;
    std::string text = ReadFile(Attachment(dump));
    EXPECT_EQ(0u, text.find("What happened: requested")) << text;
    EXPECT_TRUE(Contains(text, " line 7\r\n")) << text;
    std::string walk = Stackwalk(dump);
    EXPECT_TRUE(Contains(walk, "Crash reason:  DUMP_REQUESTED")) << walk;
  }
}

// Two threads request dumps in a loop while a third fails: the failure is
// reported and ends the process; nothing deadlocks.
TEST_F(CrashTest, RequestsRacingAFailureNeitherDeadlockNorHideIt) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Crash("request-racing", SIGSEGV);
    int failures = 0;
    for (const std::string& dump : Dumps(m_folder)) {
      std::string text = ReadFile(Attachment(dump));
      if (text.find("What happened: signal SIGSEGV") == 0) {
        ++failures;
      } else {
        EXPECT_EQ(0u, text.find("What happened: requested")) << text;
      }
    }
    EXPECT_EQ(1, failures);
    for (const std::string& name : ListDir(m_folder)) RemoveTree(m_folder + "/" + name);
  }
}

TEST_F(CrashTest, WriteMinidumpInsideACallbackReturnsFalse) {
  Crash("request-in-callback", SIGSEGV);
  EXPECT_EQ("0", First(m_entries, "nested_request"));
  EXPECT_FALSE(OnlyDump(m_folder).empty());
}

TEST_F(CrashTest, DeclinedFaultReachesAOneShotEarlierHandlerOnce) {
  Crash("one-shot-earlier-handler", SIGSEGV);
  EXPECT_EQ(1u, m_entries.count("earlier_handler"));
  EXPECT_EQ(2u, m_entries.count("filter")) << "the fault and its return";
  EXPECT_TRUE(ListDir(m_folder).empty());
}

// A probe's fault that the filter declines goes to the handler that was
// there before, which recovers; the wrapper then reports the next failure
// of another thread (which once waited for ever, or found no handler).
TEST_F(CrashTest, DeclinedFailureLeavesTheWrapperReadyForTheNext) {
  struct Case {
    const char* scenario;
    int signal;
    const char* what;
  } cases[] = {
      {"probe-then-throw", SIGABRT, "What happened: uncaught exception std::runtime_error"},
      {"probe-then-segv", SIGSEGV, "What happened: signal SIGSEGV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Crash(c.scenario, c.signal);
    EXPECT_EQ("0", First(m_entries, "probe"));
    EXPECT_EQ("0", First(m_entries, "probe_again"));
    EXPECT_EQ(2u, m_entries.count("filter"));
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ("1", First(m_entries, "callback_written"));
    EXPECT_EQ(0u, ReadFile(Attachment(dump)).find(c.what));
    RemoveTree(dump);
    RemoveTree(Attachment(dump));
    RemoveTree(m_report);
  }
}

TEST_F(CrashTest, AllocationFailureWhileConstructingInstallsNothing) {
  Crash("oom-constructor", SIGSEGV);
  EXPECT_NE("0", First(m_entries, "failures"));
  EXPECT_EQ(0u, m_entries.count("installed_after_failure"))
      << First(m_entries, "installed_after_failure");
  EXPECT_FALSE(OnlyDump(m_folder).empty());
  EXPECT_EQ("1", First(m_entries, "callback_written"));
}

// An uncaught bad_alloc from a second wrapper's constructor is an uncaught
// exception like any other: the first wrapper reports it (no lock is left
// held for the terminate path to wait on).
TEST_F(CrashTest, UncaughtAllocationFailureOfASecondWrapperIsDumped) {
  int failing_points = 0;
  for (int k = 1; k < 60; ++k) {
    SCOPED_TRACE(k);
    ChildResult child = RunScenario("oom-second-" + std::to_string(k), m_folder, m_report);
    ASSERT_TRUE(child.finished) << "hung";
    if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 3) break;  // no failure left
    ++failing_points;
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(SIGABRT, WTERMSIG(child.status));
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(0u,
              ReadFile(Attachment(dump)).find("What happened: uncaught exception std::bad_alloc"));
    RemoveTree(dump);
    RemoveTree(Attachment(dump));
    RemoveTree(m_report);
  }
  EXPECT_GT(failing_points, 2);
}

// Stack overflows on a pool worker and on a program's own thread that asked
// for an alternate stack are dumped.
TEST_F(CrashTest, StackOverflowOnOtherThreadsIsDumped) {
  for (const char* scenario : {"overflow-pool", "overflow-own-thread"}) {
    SCOPED_TRACE(scenario);
    Crash(scenario, SIGSEGV);
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ("1", First(m_entries, "callback_written"));
    EXPECT_EQ(0u, ReadFile(Attachment(dump)).find("What happened: signal SIGSEGV"));
    std::string walk = Stackwalk(dump);
    std::smatch crashed;
    ASSERT_TRUE(std::regex_search(walk, crashed, std::regex("Thread ([0-9]+) \\(crashed\\)")));
    EXPECT_NE("0", crashed[1].str());
    if (std::string(scenario) == "overflow-own-thread") {
      EXPECT_EQ("1", First(m_entries, "thread_stack"));
    }
    RemoveTree(dump);
    RemoveTree(Attachment(dump));
    RemoveTree(m_report);
  }
}

TEST_F(CrashTest, BreakpointTrapEndsTheProcessAfterItsDump) {
  Crash("int3", SIGTRAP);
  EXPECT_EQ(0u, m_entries.count("went_on"));
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ("1", First(m_entries, "callback_written"));
  EXPECT_EQ("5", First(m_entries, "callback_signal"));
  EXPECT_EQ(0u, ReadFile(Attachment(dump)).find("What happened: signal SIGTRAP (5)"));
}

// Runs a scenario that must end normally and returns its report.
std::multimap<std::string, std::string> RunToEnd(const std::string& scenario,
                                                 const std::string& folder,
                                                 const std::string& report) {
  ChildResult child = RunScenario(scenario, folder, report);
  EXPECT_TRUE(child.finished) << scenario << " hung";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
      << scenario << ": status " << child.status;
  return ReadReport(report);
}

TEST_F(CrashTest, FolderWithANulCharacterGetsNoDump) {
  auto entries = RunToEnd("nul-folder", m_folder, m_report);
  EXPECT_EQ("0", First(entries, "request"));
  EXPECT_EQ("0", First(entries, "callback_written"));
  // Nothing at ".../x", the part of the path before the NUL.
  EXPECT_TRUE(ListDir(m_folder).empty());
}

TEST_F(CrashTest, FolderNamedInAnotherEncodingReceivesTheDump) {
  const std::string latin1 = m_folder + "/caf\xe9";
  ASSERT_EQ(0, mkdir(latin1.c_str(), 0755));
  auto entries = RunToEnd("latin1-folder", m_folder, m_report);
  EXPECT_EQ("1", First(entries, "request"));
  std::string dump = OnlyDump(latin1);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(Id(dump), First(entries, "callback_id"));
}

// A file size limit below the dump leaves no dump; one between the dump and
// the attachment cuts the attachment short. Either way the program goes on
// (it was once ended by SIGXFSZ).
TEST_F(CrashTest, FileSizeLimitNeitherEndsTheProgramNorPassesForADump) {
  struct Case {
    int limit;
    const char* written;
  } cases[] = {{1000, "0"}, {300000, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto entries = RunToEnd("file-size-limit-" + std::to_string(c.limit), m_folder, m_report);
    EXPECT_EQ("1", First(entries, "went_on"));
    EXPECT_EQ(c.written, First(entries, "request"));
    EXPECT_EQ(c.written, First(entries, "callback_written"));
    if (std::string(c.written) == "1") {
      std::string dump = OnlyDump(m_folder);
      ASSERT_FALSE(dump.empty());
      struct stat st;
      ASSERT_EQ(0, stat(Attachment(dump).c_str(), &st));
      EXPECT_EQ(c.limit, st.st_size);
      EXPECT_NE(std::string::npos, Stackwalk(dump).find("Crash reason:  DUMP_REQUESTED"));
    } else {
      EXPECT_TRUE(ListDir(m_folder).empty()) << "a cut dump was left";
    }
    for (const std::string& name : ListDir(m_folder)) RemoveTree(m_folder + "/" + name);
    RemoveTree(m_report);
  }
}

TEST_F(CrashTest, RequestedDumpLeavesAnUndumpableProcessUndumpable) {
  auto entries = RunToEnd("undumpable-request", m_folder, m_report);
  EXPECT_EQ("1", First(entries, "request"));
  EXPECT_EQ("0", First(entries, "dumpable_after"));
  EXPECT_FALSE(OnlyDump(m_folder).empty());
}

// Dumps suspend every thread through ptrace; a thread that takes a signal
// meanwhile once kept a stop signal that stopped the whole process after
// the dump, and lost the signal it took.
TEST_F(CrashTest, RequestsAmidSignalsOnAnotherThreadLoseNothingAndStopNothing) {
  auto entries = RunToEnd("requests-amid-signals", m_folder, m_report);
  EXPECT_EQ("40", First(entries, "written"));
  EXPECT_EQ("0", First(entries, "signals_lost"));
}

TEST_F(CrashTest, WrappersMadeAndDestroyedOnDifferentThreadsLeaveNoStacksBehind) {
  Crash("wrappers-across-threads", SIGSEGV);
  EXPECT_LT(std::stoi(First(m_entries, "mappings_added")), 20) << "alternate stacks left behind";
  EXPECT_FALSE(OnlyDump(m_folder).empty());
}

TEST_F(CrashTest, ChildrenForkedDuringADumpReportTheirOwnFailures) {
  auto entries = RunToEnd("fork-during-requests", m_folder, m_report);
  EXPECT_EQ("10", First(entries, "children_ended_by_segv"));
  int failures = 0;
  for (const std::string& dump : Dumps(m_folder)) {
    if (ReadFile(Attachment(dump)).find("What happened: signal SIGSEGV") == 0) ++failures;
  }
  EXPECT_EQ(10, failures);
}

TEST_F(CrashTest, ForcedEndOfATaskWritingADumpWaitsForTheDump) {
  auto entries = RunToEnd("forced-end-during-requests", m_folder, m_report);
  EXPECT_EQ("1", First(entries, "task_ended"));
  EXPECT_EQ("1", First(entries, "request"));
  EXPECT_EQ("1", First(entries, "went_on"));
  for (const std::string& dump : Dumps(m_folder)) {
    EXPECT_EQ(0u, ReadFile(Attachment(dump)).find("What happened: requested")) << dump;
  }
}

TEST_F(CrashTest, FailureOfAThreadWithACancellationPendingIsReportedToTheEnd) {
  Crash("crash-with-cancel-pending", SIGSEGV);
  EXPECT_EQ(0u, m_entries.count("went_on"));
  EXPECT_EQ("1", First(m_entries, "callback_written"));
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(0u, ReadFile(Attachment(dump)).find("What happened: signal SIGSEGV"));
}

TEST_F(CrashTest, StackOverflowOnTheThreadThatMadeTheWrapperIsDumped) {
  Crash("overflow-main", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ("1", First(m_entries, "callback_written"));
  EXPECT_TRUE(Contains(Stackwalk(dump), "Thread 0 (crashed)"));
}

TEST_F(CrashTest, SignalsSentToTheDumpWriterNeitherHangNorSpoilTheDump) {
  auto entries = RunToEnd("requests-with-the-writer-signalled", m_folder, m_report);
  EXPECT_EQ("10", First(entries, "written"));
  for (const std::string& dump : Dumps(m_folder)) {
    EXPECT_TRUE(Contains(Stackwalk(dump), "Crash reason:  DUMP_REQUESTED")) << dump;
  }
}

// ------------------------------------------------------- vantor-stackwalk

struct ToolResult {
  int status = -1;
  std::string out, err;
};

// Runs vantor-stackwalk with args (shell words) in the folder cwd (or here).
ToolResult RunTool(const std::string& args, const std::string& scratch,
                   const std::string& cwd = "") {
  ToolResult result;
  std::string command = (cwd.empty() ? std::string() : "cd '" + cwd + "' && ") + "'" +
                        VANTOR_STACKWALK_TOOL + "' " + args + " >'" + scratch + "/tool.out' 2>'" +
                        scratch + "/tool.err'";
  int status = system(command.c_str());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream out(scratch + "/tool.out"), err(scratch + "/tool.err");
  std::stringstream o, e;
  o << out.rdbuf();
  e << err.rdbuf();
  result.out = o.str();
  result.err = e.str();
  return result;
}

TEST_F(CrashTest, StackwalkToolNamesTheFailingFunctionAndShowsTheAttachment) {
  Crash("segv", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  ToolResult r = RunTool("'" + dump + "' '" + VANTOR_TEST_SYMBOLS + "'", m_root);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nWhat happened: signal SIGSEGV (11), code 1 (SEGV_MAPERR)"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\nCrash reason: SIGSEGV /SEGV_MAPERR at 0x0\n")) << r.out;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("Failing thread:\n  0  exception_handler_wrap_test!"
                                          "[^\n]*WriteThroughNull[^\n]*"
                                          "exception_handler_wrap_test.cpp : [0-9]+")))
      << r.out;
  EXPECT_TRUE(
      Contains(r.out, "Attachment (" + Attachment(dump) + "):\n  What happened: signal SIGSEGV"))
      << r.out;
}

TEST_F(CrashTest, StackwalkToolUsesTheLibrarysOwnSymbols) {
  // A program linked to libvantor.so, so that the library's frames are the
  // shared object's.
  std::string command = std::string("'") + VANTOR_CRASH_CHILD_SHARED + "' '" + m_folder + "'";
  int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  ToolResult r = RunTool("'" + dump + "' '" + VANTOR_TEST_SYMBOLS + "'", m_root);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Contains(r.out, "libvantor.so.1!OnTerminate [crash_handler.cpp : ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ThrowFromSharedChild")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nWhat happened: uncaught exception std::runtime_error: nobody"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "  What happened: uncaught exception std::runtime_error")) << r.out;
}

TEST_F(CrashTest, StackwalkToolRefusesBadDumpsWithOneLine) {
  Crash("segv", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  std::string whole = ReadFile(dump);
  std::ofstream(m_root + "/empty.dmp").close();
  std::ofstream(m_root + "/text.dmp") << "this is not a minidump at all, just some text\n";
  std::ofstream(m_root + "/cut.dmp") << whole.substr(0, whole.size() / 2);
  std::ofstream(m_root + "/header-only.dmp") << whole.substr(0, 32);
  std::string garbled = whole;
  for (size_t i = 4; i < 8; ++i) garbled[i] = 'x';  // the version
  std::ofstream(m_root + "/garbled.dmp") << garbled;
  // What a full disk may leave: the dump's size in zero bytes.
  std::ofstream(m_root + "/zeros.dmp") << std::string(whole.size(), '\0');
  const char* names[] = {"missing.dmp",     "empty.dmp",   "text.dmp", "cut.dmp",
                         "header-only.dmp", "garbled.dmp", "dumps",    "zeros.dmp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ToolResult r = RunTool("'" + m_root + "/" + name + "'", m_root);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(0u, r.err.find("vantor-stackwalk: ")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
  EXPECT_EQ(2, RunTool("", m_root).status);
}

// Names the reader would take for options, and names with spaces, are read
// as the files and folders they are.
TEST_F(CrashTest, StackwalkToolReadsDumpsWhateverTheirNames) {
  Crash("segv", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  const std::string odd = m_root + "/odd place";
  ASSERT_EQ(0, mkdir(odd.c_str(), 0755));
  ASSERT_EQ(0, rename(dump.c_str(), (odd + "/-x.dmp").c_str()));
  ASSERT_EQ(0, rename(Attachment(dump).c_str(), (odd + "/-x.txt").c_str()));
  ASSERT_EQ(0, symlink(VANTOR_TEST_SYMBOLS, (odd + "/-symbols").c_str()));
  const std::string args[] = {"-x.dmp -symbols", "./-x.dmp ./-symbols",
                              "'" + odd + "/-x.dmp' '" + odd + "/-symbols'"};
  for (const std::string& a : args) {
    SCOPED_TRACE(a);
    ToolResult r = RunTool(a, m_root, odd);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(Contains(r.out, "\nCrash reason: SIGSEGV /SEGV_MAPERR at 0x0\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "WriteThroughNull")) << r.out;
    EXPECT_TRUE(Contains(r.out, "-x.txt):\n  What happened: signal SIGSEGV")) << r.out;
  }
}

// ------------------------------------------------------- in-process checks

void NoTerminate() { abort(); }

TEST(ExceptionHandlerWrap, NestedWrappersRestoreHandlersInStackOrder) {
  struct sigaction before_segv, during, after_segv;
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &before_segv));
  std::terminate_handler before_terminate = std::set_terminate(NoTerminate);
  {
    Wrap outer(L"/tmp", nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &during));
    EXPECT_NE(before_segv.sa_sigaction, during.sa_sigaction);
    std::terminate_handler outer_terminate = std::get_terminate();
    EXPECT_NE(&NoTerminate, outer_terminate);
    { Wrap inner(L"/tmp", nullptr, nullptr, nullptr, Wrap::HANDLER_ALL); }
    EXPECT_EQ(outer_terminate, std::get_terminate());
    ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &during));
    EXPECT_NE(before_segv.sa_sigaction, during.sa_sigaction);
  }
  EXPECT_EQ(&NoTerminate, std::get_terminate());
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &after_segv));
  EXPECT_EQ(before_segv.sa_sigaction, after_segv.sa_sigaction);
  // (The C library adds its own restorer flag when a handler is set.)
  const int kUserFlags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
  EXPECT_EQ(before_segv.sa_flags & kUserFlags, after_segv.sa_flags & kUserFlags);
  std::set_terminate(before_terminate);
}

TEST(ExceptionHandlerWrap, NoHandlerTypesInstallsNothing) {
  struct sigaction before, during;
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &before));
  std::terminate_handler before_terminate = std::get_terminate();
  Wrap wrap(L"/tmp", nullptr, nullptr, nullptr, Wrap::HANDLER_NONE);
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &during));
  EXPECT_EQ(before.sa_sigaction, during.sa_sigaction);
  EXPECT_EQ(before_terminate, std::get_terminate());
}

TEST(NewUuidText, GivesFreshVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    char text[vantor::port::kUuidTextLength + 1];
    vantor::port::NewUuidText(text);
    ASSERT_TRUE(std::regex_match(std::string(text) + ".dmp", kDumpName)) << text;
    EXPECT_EQ('4', text[14]) << text;                      // version
    EXPECT_NE(nullptr, strchr("89ab", text[19])) << text;  // variant
    EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--crash-child") == 0)
    return RunCrashChild(argv[2], argv[3], argv[4]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
