// Crash handling on Google Breakpad's Linux minidump writer.
//
// This unit catches the failures itself (signal handlers, terminate handler),
// chooses the handler that reports one, and writes the dump the way
// Breakpad's own exception handler does: a cloned process reads the failing
// one through ptrace with Breakpad's minidump writer. Breakpad's exception
// handler object is not used: it holds a process-wide lock while it
// allocates (an allocation failure there left the lock taken and hung every
// later crash) and takes that lock in its signal handler, and it removes its
// signal handlers when a failure is declined. Here the failure path takes no
// lock besides the reporting claim below and allocates nothing: every buffer
// is prepared when a handler is constructed, or is static and used only by
// the thread that holds the claim.
#include "port/crash_handler.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

// Breakpad's headers bring in linux_syscall_support.h, whose clone wrapper
// lists the stack pointer among its clobbers; newer compilers call that
// deprecated. It is Breakpad's code, not ours, so that warning is silenced
// for these headers only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
#include "client/linux/handler/exception_handler.h"
#include "client/linux/minidump_writer/minidump_writer.h"
#include "common/linux/breakpad_getcontext.h"
#include "google_breakpad/common/minidump_exception_linux.h"
#include "third_party/lss/linux_syscall_support.h"
#pragma GCC diagnostic pop

#include "port/cancel.h"
#include "port/filesystem.h"
#include "port/uuid.h"
#include "trace_ring.h"

#ifndef VANTOR_VERSION_TEXT
#define VANTOR_VERSION_TEXT "unknown"
#endif

namespace vantor::port {

struct CrashHandler::State {
  unsigned kinds = 0;
  CrashHooks hooks{};
  // "<folder>/" followed by room for "<id>.dmp" (or ".txt") and a NUL; the
  // id is written in at the failure, so that the crash path allocates nothing.
  std::unique_ptr<char[]> dump_path;
  std::unique_ptr<char[]> text_path;
  size_t prefix_length = 0;
  // False when the folder cannot name a directory (it holds a NUL byte, so
  // the system would see a shorter path): no dump is attempted.
  bool folder_usable = true;
  State* older = nullptr;  // the next older live handler
};

namespace {

using google_breakpad::ExceptionHandler;

constexpr unsigned kAllKinds = kCrashSignal | kCrashException | kCrashTerminate;
constexpr unsigned kTerminateKinds = kCrashException | kCrashTerminate;
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// Stack of the cloned process that writes a dump.
constexpr size_t kDumperStackSize = 64 * 1024;
// Alternate stack of the thread that installs the signal handlers.
constexpr size_t kHandlerStackSize = 128 * 1024;

pid_t CurrentThreadId() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

// ------------------------------------------------------------ reporting claim

// The thread that is reporting a failure or writing a requested dump, or
// changing the list of handlers (0: none). The dump machinery below is
// shared, and one failure ends the process, so one report runs at a time;
// others wait here. The claim is released when a report is over and the
// process goes on (a requested dump, a failure no handler took); a handled
// failure keeps it until the process ends.
std::atomic<pid_t> g_claim{0};

enum class Claim { kTaken, kAlreadyMine };

Claim TakeClaim() noexcept {
  const pid_t self = CurrentThreadId();
  for (;;) {
    pid_t expected = 0;
    if (g_claim.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
      return Claim::kTaken;
    }
    if (expected == self) return Claim::kAlreadyMine;
    const timespec pause{0, 1000000};  // 1 ms; async-signal-safe
    nanosleep(&pause, nullptr);
  }
}

void ReleaseClaim() noexcept { g_claim.store(0, std::memory_order_release); }

// A child made by fork() has only the thread that forked, under an id of its
// own. A claim another thread held at the fork (a dump being written) would
// never be released there, and the child's first failure or requested dump
// would wait for ever: the child starts without it. A claim the forking
// thread held (a hook that forks) stays with that thread.
thread_local pid_t t_forking_thread = 0;

void NoteForkingThread() { t_forking_thread = CurrentThreadId(); }

void TakeOverClaimInChild() {
  const pid_t holder = g_claim.load(std::memory_order_relaxed);
  if (holder == 0) return;
  g_claim.store(holder == t_forking_thread ? CurrentThreadId() : 0, std::memory_order_release);
}

// ------------------------------------------------- state under the claim

// Live handlers, newest first; changed and read only under the claim.
CrashHandler::State* g_newest = nullptr;
// Set while a report runs (under the claim): a failure inside a hook is
// not reported again.
bool g_reporting = false;

void ClearReportInChild() {
  TakeOverClaimInChild();
  if (g_claim.load(std::memory_order_relaxed) == 0) g_reporting = false;
}

// What happened, for the attachment.
enum class Event { kSignal, kException, kTerminate, kRequested };
struct Failure {
  Event event = Event::kSignal;
  CrashRecord record{};
  char exception_type[256] = {};
  char exception_text[1024] = {};
};
Failure g_failure;

// Starts the account of a failure: what happened, with no exception noted.
void NoteFailure(Event event, const CrashRecord& record) {
  g_failure.event = event;
  g_failure.record = record;
  g_failure.exception_type[0] = '\0';
  g_failure.exception_text[0] = '\0';
}

// The blob Breakpad's minidump writer reads, and scratch space.
ExceptionHandler::CrashContext g_crash_context;
char g_line_scratch[vantor::detail::kTraceRingWidth];
char g_program[4096];

// The mappings and app memory lists Breakpad's writer takes (always empty).
google_breakpad::MappingList g_no_mappings;
google_breakpad::AppMemoryList g_no_app_memory;

// Stack of the cloned dump writer: mapped with the first handler, kept.
char* g_dumper_stack = nullptr;

// --------------------------------------------- state of construction

// Guards the installation bookkeeping below among constructors and
// destructors. Never taken on the failure path.
std::mutex g_install_lock;
int g_signal_watchers = 0;
struct sigaction g_previous_actions[kSignalCount];
stack_t g_previous_stack{};
// Mapping (guard page, then the stack) of the alternate stack given to the
// thread that installed the signal handlers; null once it is released, or
// once that thread has ended.
void* g_handler_stack = nullptr;
size_t g_handler_stack_mapping = 0;
// Each thread's own such mapping, released when the thread ends: wrappers
// may be made on one thread and destroyed on another, and only the thread
// that has a stack can take it off.
pthread_key_t g_stack_key;
bool g_stack_key_made = false;
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};
int g_terminate_watchers = 0;
bool g_fork_handlers_made = false;

// Set once std::terminate has offered its failure to the handlers: the
// abort() that follows is the same failure and gets no second dump.
std::atomic<bool> g_terminate_reported{false};
// Set by the first thread that enters the terminate handler.
std::atomic<bool> g_in_terminate{false};

// ------------------------------------------------------ small formatting

// Buffered output to a file descriptor with hand-made number formatting:
// async-signal-safe.
class Out {
 public:
  explicit Out(int fd) : m_fd(fd) {}
  ~Out() { Flush(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void Bytes(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (m_length == sizeof m_buffer) Flush();
      m_buffer[m_length++] = text[i];
    }
  }
  void Text(const char* text) { Bytes(text, strlen(text)); }
  void Decimal(long long value) {
    char digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Bytes("-", 1);
    while (n > 0) Bytes(&digits[--n], 1);
  }
  void Padded(long long value, int width) {
    long long limit = 1;
    for (int i = 1; i < width; ++i) limit *= 10;
    for (; limit > 1 && value < limit; limit /= 10) Bytes("0", 1);
    Decimal(value);
  }
  void Hex(uintptr_t value) {
    char digits[2 * sizeof value];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value != 0);
    Bytes("0x", 2);
    while (n > 0) Bytes(&digits[--n], 1);
  }
  void Flush() {
    const char* p = m_buffer;
    while (m_length > 0) {
      const ssize_t n = write(m_fd, p, m_length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      m_length -= static_cast<size_t>(n);
    }
    m_length = 0;
  }

 private:
  int m_fd;
  char m_buffer[512];
  size_t m_length = 0;
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGBUS:
      return "SIGBUS";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "signal";
  }
}

const char* SignalCodeName(int signal, int code) {
  switch (code) {
    case SI_USER:
      return "SI_USER";
    case SI_QUEUE:
      return "SI_QUEUE";
    case SI_TKILL:
      return "SI_TKILL";
    case SI_KERNEL:
      return "SI_KERNEL";
    default:
      break;
  }
  if (signal == SIGSEGV) {
    if (code == SEGV_MAPERR) return "SEGV_MAPERR";
    if (code == SEGV_ACCERR) return "SEGV_ACCERR";
  } else if (signal == SIGBUS) {
    if (code == BUS_ADRALN) return "BUS_ADRALN";
    if (code == BUS_ADRERR) return "BUS_ADRERR";
    if (code == BUS_OBJERR) return "BUS_OBJERR";
  } else if (signal == SIGFPE) {
    if (code == FPE_INTDIV) return "FPE_INTDIV";
    if (code == FPE_INTOVF) return "FPE_INTOVF";
    if (code == FPE_FLTDIV) return "FPE_FLTDIV";
  } else if (signal == SIGILL) {
    if (code == ILL_ILLOPC) return "ILL_ILLOPC";
    if (code == ILL_PRVOPC) return "ILL_PRVOPC";
  } else if (signal == SIGTRAP) {
    if (code == TRAP_BRKPT) return "TRAP_BRKPT";
  }
  return nullptr;
}

// Writes a type name as C++ source would, for the names the Itanium ABI
// mangles as a plain or nested name ("St13runtime_error" ->
// "std::runtime_error"); anything else (templates, ...) stays mangled.
void CopyTypeName(const char* mangled, char* out, size_t size) {
  size_t n = 0;
  auto put = [&](const char* text, size_t length) {
    for (size_t i = 0; i < length && n + 1 < size; ++i) out[n++] = text[i];
  };
  const char* p = mangled;
  const bool nested = *p == 'N';
  if (nested) ++p;
  bool first = true;
  bool ok = true;
  if (p[0] == 'S' && p[1] == 't') {
    put("std", 3);
    p += 2;
    first = false;
  }
  while (ok && *p != '\0' && !(nested && *p == 'E')) {
    if (*p < '0' || *p > '9') {
      ok = false;
      break;
    }
    size_t length = 0;
    while (*p >= '0' && *p <= '9') length = length * 10 + static_cast<size_t>(*p++ - '0');
    if (length == 0 || strnlen(p, length) < length) {
      ok = false;
      break;
    }
    if (!first) put("::", 2);
    put(p, length);
    p += length;
    first = false;
    if (!nested) break;
  }
  if (ok && nested && *p == 'E') ++p;
  if (!ok || first || *p != '\0') {
    n = 0;
    put(mangled, strlen(mangled));
  }
  out[n] = '\0';
}

// The date and time (UTC) of seconds since the epoch, without the C
// library's time functions (not async-signal-safe).
void PutUtc(Out& out, long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.Padded(year, 4);
  out.Text("-");
  out.Padded(month, 2);
  out.Text("-");
  out.Padded(day, 2);
  out.Text(" ");
  out.Padded(rest / 3600, 2);
  out.Text(":");
  out.Padded(rest / 60 % 60, 2);
  out.Text(":");
  out.Padded(rest % 60, 2);
  out.Text(" UTC");
}

void PutTraceLine(void* user, const char* text, size_t length) {
  Out& out = *static_cast<Out*>(user);
  out.Text("  ");
  out.Bytes(text, length);
  if (length == 0 || text[length - 1] != '\n') out.Text("\n");
}

// A write past the file size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose
// default action ends the process. While one lives, the calling thread holds
// that signal back and, when it goes, takes back one the writes raised: a
// file that reaches the limit is cut short, and the process goes on (a
// requested dump) or ends by its own failure.
class HoldFileSizeSignal {
 public:
  HoldFileSizeSignal() {
    sigemptyset(&m_only);
    sigaddset(&m_only, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &m_only, &m_saved);
    sigset_t pending;
    m_was_pending = sigpending(&pending) != 0 || sigismember(&pending, SIGXFSZ) == 1;
  }
  ~HoldFileSizeSignal() {
    sigset_t pending;
    if (!m_was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
      const timespec no_wait{0, 0};
      sigtimedwait(&m_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
  }
  HoldFileSizeSignal(const HoldFileSizeSignal&) = delete;
  HoldFileSizeSignal& operator=(const HoldFileSizeSignal&) = delete;

 private:
  sigset_t m_only;
  sigset_t m_saved;
  bool m_was_pending = false;
};

// "<id>.txt" beside the dump: what happened and the last trace lines.
void WriteAttachment(const char* path, const char* id) {
  HoldFileSizeSignal hold;
  const int fd = OpenDescriptor(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return;
  {
    Out out(fd);
    out.Text("What happened: ");
    const Failure& f = g_failure;
    switch (f.event) {
      case Event::kRequested:
        out.Text("requested (a dump written on request; the process went on)");
        break;
      case Event::kException:
        out.Text("uncaught exception ");
        out.Text(f.exception_type[0] != '\0' ? f.exception_type : "(unknown type)");
        if (f.exception_text[0] != '\0') {
          out.Text(": ");
          out.Text(f.exception_text);
        }
        break;
      case Event::kTerminate:
        out.Text("terminate without an exception");
        break;
      case Event::kSignal: {
        const int signal = f.record.signal;
        out.Text("signal ");
        out.Text(SignalName(signal));
        out.Text(" (");
        out.Decimal(signal);
        out.Text(")");
        if (f.record.info != nullptr) {
          const int code = f.record.info->si_code;
          out.Text(", code ");
          out.Decimal(code);
          if (const char* name = SignalCodeName(signal, code)) {
            out.Text(" (");
            out.Text(name);
            out.Text(")");
          }
          if (code > 0 && signal != SIGABRT) {
            out.Text(", fault address ");
            out.Hex(reinterpret_cast<uintptr_t>(f.record.info->si_addr));
          }
        }
        break;
      }
    }
    out.Text("\nLibrary: Vantor " VANTOR_VERSION_TEXT "\nTime: ");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    PutUtc(out, static_cast<long long>(now.tv_sec));
    out.Text("\nProcess: ");
    out.Decimal(getpid());
    out.Text("\nThread: ");
    out.Decimal(CurrentThreadId());
    out.Text("\nProgram: ");
    const ssize_t length = readlink("/proc/self/exe", g_program, sizeof g_program - 1);
    out.Bytes(g_program, length > 0 ? static_cast<size_t>(length) : 0);
    out.Text("\nDump: ");
    out.Text(id);
    out.Text(".dmp\n\nLast trace lines, oldest first:\n");
    vantor::detail::TraceRingForEach(PutTraceLine, &out, g_line_scratch);
  }
  close(fd);
}

// ---------------------------------------------------------- dump writing

struct DumperArgs {
  int dump_fd;
  pid_t process;
  int continue_read;
  int continue_write;
};

// Runs in the cloned process: waits until the parent has allowed it to
// trace, then writes the dump.
int DumperMain(void* p) {
  const DumperArgs* args = static_cast<const DumperArgs*>(p);
  // This process has signal dispositions of its own: a dump that reaches
  // the file size limit fails its write instead of ending it by SIGXFSZ.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  // A failure of this process ends it, and the dump with it: the handlers
  // it inherited would wait for ever for the claim its parent holds. (It
  // starts with every signal blocked, so none of them runs before this; a
  // signal sent to it waits until it is done.)
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int signal : kSignals) sigaction(signal, &dfl, nullptr);
  sys_close(args->continue_write);
  char go = 0;
  while (sys_read(args->continue_read, &go, 1) < 0 && errno == EINTR) {
  }
  sys_close(args->continue_read);
  const bool written = google_breakpad::WriteMinidump(
      args->dump_fd, -1, args->process, &g_crash_context, sizeof g_crash_context, g_no_mappings,
      g_no_app_memory, false, 0, false);
  return written ? 0 : 1;
}

// Writes g_crash_context as a minidump into fd, from a cloned process.
bool GenerateDump(int fd) {
  if (g_dumper_stack == nullptr) return false;
  // The writer must be allowed to trace this process; a process that made
  // itself undumpable is made so again once the dump is over (a requested
  // dump goes on running).
  const int dumpable = sys_prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  sys_prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  int pipe_fds[2];
  if (sys_pipe(pipe_fds) == -1) {
    if (dumpable == 0) sys_prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return false;
  }
  DumperArgs args{fd, getpid(), pipe_fds[0], pipe_fds[1]};
  char* top = g_dumper_stack + kDumperStackSize - 16;
  memset(top, 0, 16);
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t child =
      sys_clone(DumperMain, top, CLONE_FS | CLONE_UNTRACED, &args, nullptr, nullptr, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (child == -1) {
    sys_close(pipe_fds[0]);
    sys_close(pipe_fds[1]);
    if (dumpable == 0) sys_prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return false;
  }
  sys_close(pipe_fds[0]);
  // Yama may allow ptrace only by an ancestor; allow this child.
  sys_prctl(PR_SET_PTRACER, child, 0, 0, 0);
  const char go = 'a';
  while (sys_write(pipe_fds[1], &go, 1) < 0 && errno == EINTR) {
  }
  int status = 0;
  int r;
  do {
    r = sys_waitpid(child, &status, __WALL);
  } while (r == -1 && errno == EINTR);
  sys_close(pipe_fds[1]);
  // The writer is gone: no process (a later one given its id) may trace
  // this one by that permission any more.
  sys_prctl(PR_SET_PTRACER, 0, 0, 0, 0);
  if (dumpable == 0) sys_prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return r != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void FillContext(const siginfo_t* info, const ucontext_t* context) {
  memset(&g_crash_context, 0, sizeof g_crash_context);
  memcpy(&g_crash_context.siginfo, info, sizeof(siginfo_t));
  memcpy(&g_crash_context.context, context, sizeof(ucontext_t));
#if defined(__x86_64__)
  if (context->uc_mcontext.fpregs != nullptr) {
    memcpy(&g_crash_context.float_state, context->uc_mcontext.fpregs,
           sizeof g_crash_context.float_state);
  }
#endif
  g_crash_context.tid = CurrentThreadId();
}

// Writes the dump and attachment for one handler and calls its hook; the
// caller holds the claim and has filled g_crash_context and g_failure.
// Returns whether the failure counts as handled; *written whether the dump
// was written.
bool DumpFor(CrashHandler::State* state, CrashRecord* record, bool* written) {
  char id[kUuidTextLength + 1];
  NewUuidText(id);
  char* dump_path = state->dump_path.get();
  char* text_path = state->text_path.get();
  memcpy(dump_path + state->prefix_length, id, kUuidTextLength);
  memcpy(dump_path + state->prefix_length + kUuidTextLength, ".dmp", sizeof ".dmp");
  memcpy(text_path + state->prefix_length, id, kUuidTextLength);
  memcpy(text_path + state->prefix_length + kUuidTextLength, ".txt", sizeof ".txt");

  *written = false;
  const int fd =
      state->folder_usable ? OpenDescriptor(dump_path, O_WRONLY | O_CREAT | O_EXCL, 0600) : -1;
  if (fd >= 0) {
    *written = GenerateDump(fd);
    if (close(fd) != 0) *written = false;
    if (!*written) unlink(dump_path);  // no partial dump is left behind
  }
  if (*written) WriteAttachment(text_path, id);
  if (state->hooks.dumped == nullptr) return *written;
  return state->hooks.dumped(state->hooks.user, dump_path, id, record, *written);
}

// Offers the failure in g_failure to the handlers, newest first. Returns
// whether one handled it and whether any watched its kind.
bool Dispatch(unsigned kind, bool* offered) {
  g_reporting = true;
  CrashRecord* record = &g_failure.record;
  bool handled = false;
  for (CrashHandler::State* state = g_newest; state != nullptr && !handled; state = state->older) {
    if ((state->kinds & kind) == 0) continue;
    *offered = true;
    if (state->hooks.filter != nullptr && !state->hooks.filter(state->hooks.user, record)) {
      continue;
    }
    bool written = false;
    handled = DumpFor(state, record, &written);
  }
  g_reporting = false;
  return handled;
}

// ----------------------------------------------------------- signal path

int SignalIndex(int signal) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) return i;
  }
  return -1;
}

// Ends the process with the signal through its default action.
void DieBySignal(int signal, const siginfo_t* info) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  // A fault comes back when the handler returns and the instruction runs
  // again; anything sent must be sent again, and so must a trap (int3),
  // which the kernel reports after the instruction: returning would go on
  // behind it.
  if (info->si_code <= 0 || signal == SIGABRT || signal == SIGTRAP) {
    if (syscall(SYS_tgkill, getpid(), CurrentThreadId(), signal) < 0) _exit(1);
  }
}

// Hands a failure no handler took to the handler that was there before, as
// the kernel would have delivered it. If that handler recovers (returns or
// jumps away), ours stay installed for the next failure.
void PassOn(int signal, siginfo_t* info, void* context) {
  const int index = SignalIndex(signal);
  const struct sigaction previous = g_previous_actions[index];
  const bool has_info = (previous.sa_flags & SA_SIGINFO) != 0;
  if (!has_info &&
      (previous.sa_handler == SIG_DFL || (previous.sa_handler == SIG_IGN && info->si_code > 0))) {
    // The kernel does not let a fault be ignored either.
    DieBySignal(signal, info);
    return;
  }
  if (!has_info && previous.sa_handler == SIG_IGN) return;
  if ((previous.sa_flags & SA_RESETHAND) != 0) {
    // The kernel puts the default action back as it delivers a one-shot
    // handler, and so does this stand-in: when the handler returns and the
    // fault comes back, the default action ends the process (instead of the
    // handler running again for ever).
    g_previous_actions[index].sa_handler = SIG_DFL;
    g_previous_actions[index].sa_flags &= ~(SA_SIGINFO | SA_RESETHAND);
  }
  sigset_t mask = previous.sa_mask;
  if ((previous.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, signal);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &mask, &saved);
  if (has_info) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // A cancellation pending for the thread (a pool task ended by force) must
  // not act at a cancellation point of the report (open, write, ...): it
  // would unwind the thread out of the handler, the claim still taken. It
  // stays pending for the handler that was there before.
  const int cancel_state = DisableCancellation();
  const Claim claim = TakeClaim();
  // The abort that ends a terminate already reported, or a failure inside
  // a hook of the report running on this thread: no second dump.
  const bool again = claim == Claim::kAlreadyMine &&
                     (g_reporting || (signal == SIGABRT && g_terminate_reported.load()));
  if (again) {
    RestoreCancellation(cancel_state);
    PassOn(signal, info, context);
    errno = saved_errno;
    return;
  }
  NoteFailure(Event::kSignal, CrashRecord{signal, info, static_cast<ucontext_t*>(context)});
  FillContext(info, static_cast<ucontext_t*>(context));
  bool offered = false;
  if (Dispatch(kCrashSignal, &offered)) {
    DieBySignal(signal, info);  // the claim stays: the process ends
  } else {
    if (claim == Claim::kTaken) ReleaseClaim();
    RestoreCancellation(cancel_state);
    PassOn(signal, info, context);
  }
  errno = saved_errno;
}

size_t GuardSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

// Runs when a thread that was given an alternate stack ends while it still
// has it.
void ReleaseThreadStack(void* mapping) {
  std::lock_guard<std::mutex> lock(g_install_lock);
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 &&
      current.ss_sp == static_cast<char*>(mapping) + GuardSize() &&
      (current.ss_flags & SS_ONSTACK) == 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(mapping, GuardSize() + kHandlerStackSize);
  if (g_handler_stack == mapping) g_handler_stack = nullptr;
}

void InstallSignalHandlersLocked() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], nullptr, &g_previous_actions[i]);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);

  // An alternate stack for this thread, as large as the handlers need,
  // unless it has one already.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_sp != nullptr && current.ss_size >= kHandlerStackSize) {
    return;
  }
  if (!g_stack_key_made) {
    if (pthread_key_create(&g_stack_key, ReleaseThreadStack) != 0) return;
    g_stack_key_made = true;
  }
  const size_t guard = GuardSize();
  void* mapping = mmap(nullptr, guard + kHandlerStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  mprotect(mapping, guard, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + guard;
  stack.ss_size = kHandlerStackSize;
  if (pthread_setspecific(g_stack_key, mapping) != 0) {
    munmap(mapping, guard + kHandlerStackSize);
    return;
  }
  if (sigaltstack(&stack, &g_previous_stack) != 0) {
    pthread_setspecific(g_stack_key, nullptr);
    munmap(mapping, guard + kHandlerStackSize);
    return;
  }
  g_handler_stack = mapping;
  g_handler_stack_mapping = guard + kHandlerStackSize;
}

void RestoreSignalHandlersLocked() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous_actions[i], nullptr);
  if (g_handler_stack == nullptr) return;
  stack_t current{};
  char* ours = static_cast<char*>(g_handler_stack) + GuardSize();
  bool in_use = false;
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == ours) {
    if ((current.ss_flags & SS_ONSTACK) != 0) {
      in_use = true;
    } else if (g_previous_stack.ss_sp != nullptr && (g_previous_stack.ss_flags & SS_DISABLE) == 0) {
      sigaltstack(&g_previous_stack, nullptr);
    } else {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
  }
  // Released here only on the thread it was installed on, and not while a
  // handler runs on it; otherwise the thread that has it may still take a
  // signal on it, and it goes when that thread ends.
  if (!in_use && current.ss_sp == ours) {
    pthread_setspecific(g_stack_key, nullptr);
    munmap(g_handler_stack, g_handler_stack_mapping);
  }
  g_handler_stack = nullptr;
}

// -------------------------------------------------------- terminate path

// Notes the type and text of the exception in flight in the failure
// NoteFailure started (the runtime has caught it before calling the
// terminate handler). Rethrowing the current exception allocates nothing.
void NoteException() {
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    CopyTypeName(type->name(), g_failure.exception_type, sizeof g_failure.exception_type);
  }
  try {
    throw;
  } catch (const std::exception& e) {
    const char* what = e.what();
    if (what != nullptr) {
      const size_t length = strnlen(what, sizeof g_failure.exception_text - 1);
      memcpy(g_failure.exception_text, what, length);
      g_failure.exception_text[length] = '\0';
    }
  } catch (...) {
  }
}

[[noreturn]] void OnTerminate() noexcept {
  // (The process ends: no cancellation may cut the report short.)
  DisableCancellation();
  const Claim claim = TakeClaim();
  const bool again = claim == Claim::kAlreadyMine && g_reporting;
  if (!again && !g_in_terminate.exchange(true)) {
    // As the runtime's own terminate handler does, tell an exception in
    // flight by its type.
    const bool has_exception = abi::__cxa_current_exception_type() != nullptr;
    const unsigned kind = has_exception ? kCrashException : kCrashTerminate;
    // The record of a SIGABRT raised here, by this thread: what the abort
    // that ends a terminate would show.
    static siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGABRT;
    info.si_code = SI_TKILL;
    info.si_pid = getpid();
    info.si_uid = getuid();
    static ucontext_t context;
    memset(&context, 0, sizeof context);
    // Breakpad's own getcontext: a plain snapshot of the registers, which
    // (unlike the C library's, declared returns-twice) never resumes here.
    breakpad_getcontext(&context);
    NoteFailure(has_exception ? Event::kException : Event::kTerminate,
                CrashRecord{SIGABRT, &info, &context});
    if (has_exception) NoteException();
    FillContext(&info, &context);
    bool offered = false;
    Dispatch(kind, &offered);
    if (offered) g_terminate_reported.store(true);
  }
  // The earlier handler reports the failure in its own way and ends the
  // process; ours must not return either way. The claim stays with this
  // thread, so that the abort below comes back here as the same failure.
  std::terminate_handler previous = g_previous_terminate.load();
  if (previous != nullptr && previous != OnTerminate) previous();
  abort();
}

}  // namespace

CrashHandler::CrashHandler(const std::string& folder, unsigned kinds, CrashHooks hooks)
    : m_state(std::make_unique<State>()) {
  // Everything that may throw comes first, before anything is installed or
  // locked.
  State& state = *m_state;
  state.kinds = kinds & kAllKinds;
  state.hooks = hooks;
  const std::string dir = folder.empty() ? std::string(".") : folder;
  state.folder_usable = dir.find('\0') == std::string::npos;
  state.prefix_length = dir.size() + 1;
  const size_t capacity = state.prefix_length + kUuidTextLength + sizeof ".dmp";
  state.dump_path = std::make_unique<char[]>(capacity);
  state.text_path = std::make_unique<char[]>(capacity);
  memcpy(state.dump_path.get(), dir.data(), dir.size());
  state.dump_path[dir.size()] = '/';
  memcpy(state.text_path.get(), state.dump_path.get(), state.prefix_length);

  // A forced end of the calling thread waits until the handler is in place
  // (its TakeClaim may sleep, a cancellation point).
  NoCancellation no_cancellation;
  std::lock_guard<std::mutex> lock(g_install_lock);
  if (!g_fork_handlers_made) {
    g_fork_handlers_made = pthread_atfork(NoteForkingThread, nullptr, ClearReportInChild) == 0;
  }
  if (g_dumper_stack == nullptr) {
    void* stack =
        mmap(nullptr, kDumperStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) throw std::bad_alloc();
    g_dumper_stack = static_cast<char*>(stack);  // kept for the process's life
  }
  // Nothing below throws.
  const Claim claim = TakeClaim();
  state.older = g_newest;
  g_newest = &state;
  if (claim == Claim::kTaken) ReleaseClaim();

  if ((state.kinds & kCrashSignal) != 0 && g_signal_watchers++ == 0) {
    InstallSignalHandlersLocked();
  }
  if ((state.kinds & kTerminateKinds) != 0 && g_terminate_watchers++ == 0) {
    g_previous_terminate.store(std::set_terminate(OnTerminate));
  }
}

CrashHandler::~CrashHandler() {
  NoCancellation no_cancellation;  // (a destructor may not be unwound)
  std::lock_guard<std::mutex> lock(g_install_lock);
  State* state = m_state.get();
  if ((state->kinds & kTerminateKinds) != 0 && --g_terminate_watchers == 0) {
    // Leave a terminate handler that someone installed after ours alone.
    if (std::get_terminate() == OnTerminate) std::set_terminate(g_previous_terminate.load());
    g_previous_terminate.store(nullptr);
  }
  if ((state->kinds & kCrashSignal) != 0 && --g_signal_watchers == 0) {
    RestoreSignalHandlersLocked();
  }
  // A report in progress on another thread may be reading the list: wait.
  const Claim claim = TakeClaim();
  for (State** link = &g_newest; *link != nullptr; link = &(*link)->older) {
    if (*link == state) {
      *link = state->older;
      break;
    }
  }
  if (claim == Claim::kTaken) ReleaseClaim();
}

bool CrashHandler::WriteDump() noexcept {
  // A forced end of the calling thread (a pool task) waits until the dump is
  // over: unwinding out of this noexcept function would end the process, and
  // would leave the claim taken.
  NoCancellation no_cancellation;
  if (TakeClaim() == Claim::kAlreadyMine) return false;  // inside a report on this thread
  State* state = m_state.get();
  NoteFailure(Event::kRequested, CrashRecord{0, nullptr, nullptr});
  static ucontext_t context;
  memset(&context, 0, sizeof context);
  breakpad_getcontext(&context);
  static siginfo_t info;
  memset(&info, 0, sizeof info);
  info.si_signo = MD_EXCEPTION_CODE_LIN_DUMP_REQUESTED;
#if defined(__x86_64__)
  info.si_addr = reinterpret_cast<void*>(context.uc_mcontext.gregs[REG_RIP]);
#endif
  FillContext(&info, &context);

  g_reporting = true;
  bool written = false;
  DumpFor(state, nullptr, &written);
  g_reporting = false;
  ReleaseClaim();
  return written;
}

}  // namespace vantor::port
