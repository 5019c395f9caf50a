// Crash handling on Google Breakpad's Linux client.
//
// Breakpad catches the fatal signals and writes the dump from a cloned
// process; this unit adds what the contract needs beyond that: the crash
// record for the hooks, the choice of which failures a handler watches, the
// terminate handler, and the dump's final name.
#include "port/crash_handler.h"

#include <cxxabi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "client/linux/handler/exception_handler.h"
#include "client/linux/handler/minidump_descriptor.h"
#include "common/linux/breakpad_getcontext.h"
#include "port/uuid.h"

namespace vantor::port {

struct CrashHandler::State {
  unsigned kinds = 0;
  CrashHooks hooks{};
  // "<folder>/" followed by room for "<id>.dmp" and a NUL; the id is written
  // in at the failure, so that the crash path allocates nothing.
  std::unique_ptr<char[]> path;
  size_t prefix_length = 0;
  std::unique_ptr<google_breakpad::ExceptionHandler> breakpad;
};

namespace {

constexpr unsigned kAllKinds = kCrashSignal | kCrashException | kCrashTerminate;
constexpr unsigned kTerminateKinds = kCrashException | kCrashTerminate;

// The failure in progress on each failing thread: Breakpad hands its filter
// only the handler's context, so the record is kept here, by thread id, from
// the first moment the failure is seen. A thread that finds no free slot
// reports its failure without a record (and as a signal).
struct RecordSlot {
  std::atomic<pid_t> tid;  // 0: free
  unsigned kind;
  CrashRecord record;
};
constexpr int kRecordSlots = 64;
RecordSlot g_slots[kRecordSlots];

// Guards the registry and the terminate bookkeeping below. Taken by construction, destruction and
// the terminate handler; never by the signal path (Breakpad serialises that).
std::mutex g_registry_lock;
// Live handlers, oldest first (Breakpad keeps the same order for signals).
std::vector<CrashHandler::State*>* g_registry = nullptr;
// The terminate handler before ours, and how many handlers watch terminate.
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};
int g_terminate_watchers = 0;

// Set once std::terminate has offered its failure to the handlers: the
// abort() that follows is the same failure and gets no second dump.
std::atomic<bool> g_terminate_reported{false};
// Set by the first thread that enters the terminate handler.
std::atomic<bool> g_in_terminate{false};

pid_t CurrentThreadId() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The thread whose failure is being reported (0: none yet). Breakpad's
// signal path and the terminate path share its dump machinery (context
// buffer, pipe to the dump process, temporary file), and the process ends
// after the first failure anyway: a second thread that fails meanwhile waits
// here, in its signal handler or terminate handler, until the process ends.
// The owning thread may come back (terminate, then the abort that follows).
std::atomic<pid_t> g_reporting_thread{0};

void ClaimReporting() noexcept {
  const pid_t self = CurrentThreadId();
  pid_t expected = 0;
  if (g_reporting_thread.compare_exchange_strong(expected, self) || expected == self) return;
  for (;;) pause();  // async-signal-safe; ends with the process
}

RecordSlot* FindSlot(pid_t tid) noexcept {
  for (RecordSlot& slot : g_slots) {
    if (slot.tid.load(std::memory_order_acquire) == tid) return &slot;
  }
  return nullptr;
}

RecordSlot* ClaimSlot(pid_t tid) noexcept {
  if (RecordSlot* own = FindSlot(tid)) return own;
  for (RecordSlot& slot : g_slots) {
    pid_t expected = 0;
    if (slot.tid.compare_exchange_strong(expected, tid, std::memory_order_acq_rel)) return &slot;
  }
  return nullptr;
}

void NoteFailure(unsigned kind, int signal, siginfo_t* info, ucontext_t* context) noexcept {
  if (RecordSlot* slot = ClaimSlot(CurrentThreadId())) {
    slot->kind = kind;
    slot->record = CrashRecord{signal, info, context};
  }
}

// Breakpad's first look at a fatal signal, before any handler's filter.
bool OnSignal(int signal, siginfo_t* info, void* context) {
  ClaimReporting();
  NoteFailure(kCrashSignal, signal, info, static_cast<ucontext_t*>(context));
  return false;  // not recovered: Breakpad goes on with its handlers
}

bool BreakpadFilter(void* context) {
  auto* state = static_cast<CrashHandler::State*>(context);
  RecordSlot* slot = FindSlot(CurrentThreadId());
  const unsigned kind = slot != nullptr ? slot->kind : kCrashSignal;
  CrashRecord* record = slot != nullptr ? &slot->record : nullptr;
  if (kind == kCrashSignal && g_terminate_reported.load() &&
      (record == nullptr || record->signal == SIGABRT)) {
    return false;
  }
  if ((state->kinds & kind) == 0) return false;
  return state->hooks.filter == nullptr || state->hooks.filter(state->hooks.user, record);
}

bool BreakpadDumped(const google_breakpad::MinidumpDescriptor& descriptor, void* context,
                    bool succeeded) {
  auto* state = static_cast<CrashHandler::State*>(context);
  RecordSlot* slot = FindSlot(CurrentThreadId());
  CrashRecord* record = slot != nullptr ? &slot->record : nullptr;

  char id[kUuidTextLength + 1];
  NewUuidText(id);
  char* path = state->path.get();
  memcpy(path + state->prefix_length, id, kUuidTextLength);
  memcpy(path + state->prefix_length + kUuidTextLength, ".dmp", sizeof ".dmp");

  // Breakpad names its file in its own GUID style; callers expect the
  // dump under the id they are given. A dump that is not complete under
  // that name is removed rather than left behind under another.
  if (succeeded && rename(descriptor.path(), path) != 0) succeeded = false;
  if (!succeeded) unlink(descriptor.path());

  if (state->hooks.dumped == nullptr) return succeeded;
  return state->hooks.dumped(state->hooks.user, path, id, record, succeeded);
}

[[noreturn]] void OnTerminate() noexcept {
  ClaimReporting();
  if (!g_in_terminate.exchange(true)) {
    // As the runtime's own terminate handler does, tell an exception in
    // flight by its type.
    const unsigned kind =
        abi::__cxa_current_exception_type() != nullptr ? kCrashException : kCrashTerminate;
    // The record of a SIGABRT raised here, by this thread: what the abort
    // that ends a terminate would show.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGABRT;
    info.si_code = SI_TKILL;
    info.si_pid = getpid();
    info.si_uid = getuid();
    ucontext_t context;
    memset(&context, 0, sizeof context);
    // Breakpad's own getcontext: a plain snapshot of the registers, which
    // (unlike the C library's, declared returns-twice) never resumes here.
    breakpad_getcontext(&context);
    NoteFailure(kind, SIGABRT, &info, &context);

    std::lock_guard<std::mutex> lock(g_registry_lock);
    bool offered = false;
    if (g_registry != nullptr) {
      for (auto it = g_registry->rbegin(); it != g_registry->rend(); ++it) {
        if (((*it)->kinds & kind) == 0) continue;
        offered = true;
        if ((*it)->breakpad->HandleSignal(SIGABRT, &info, &context)) break;
      }
    }
    if (offered) g_terminate_reported.store(true);
  }
  // The earlier handler reports the failure in its own way and ends the
  // process; ours must not return either way. (A second failing thread, or
  // a hook that fails again, comes straight here without the lock.)
  std::terminate_handler previous = g_previous_terminate.load();
  if (previous != nullptr && previous != OnTerminate) previous();
  abort();
}

}  // namespace

CrashHandler::CrashHandler(const std::string& folder, unsigned kinds, CrashHooks hooks)
    : m_state(std::make_unique<State>()) {
  State& state = *m_state;
  state.kinds = kinds & kAllKinds;
  state.hooks = hooks;
  const std::string dir = folder.empty() ? std::string(".") : folder;
  state.prefix_length = dir.size() + 1;
  state.path = std::make_unique<char[]>(state.prefix_length + kUuidTextLength + sizeof ".dmp");
  memcpy(state.path.get(), dir.data(), dir.size());
  state.path[dir.size()] = '/';
  google_breakpad::MinidumpDescriptor descriptor(dir);

  std::lock_guard<std::mutex> lock(g_registry_lock);
  const bool made_registry = g_registry == nullptr;
  try {
    if (made_registry) g_registry = new std::vector<State*>;
    g_registry->reserve(g_registry->size() + 1);  // push_back below cannot throw
    google_breakpad::SetFirstChanceExceptionHandler(OnSignal);
    // In-process dumps (no crash server); Breakpad installs its signal
    // handlers only for a handler that watches signals.
    state.breakpad = std::make_unique<google_breakpad::ExceptionHandler>(
        descriptor, BreakpadFilter, BreakpadDumped, &state, (state.kinds & kCrashSignal) != 0, -1);
  } catch (...) {
    if (made_registry) {
      delete g_registry;
      g_registry = nullptr;
    }
    throw;
  }
  g_registry->push_back(&state);
  if ((state.kinds & kTerminateKinds) != 0 && g_terminate_watchers++ == 0) {
    g_previous_terminate.store(std::set_terminate(OnTerminate));
  }
}

CrashHandler::~CrashHandler() {
  std::lock_guard<std::mutex> lock(g_registry_lock);
  State* state = m_state.get();
  if ((state->kinds & kTerminateKinds) != 0 && --g_terminate_watchers == 0) {
    // Leave a terminate handler that someone installed after ours alone.
    if (std::get_terminate() == OnTerminate) std::set_terminate(g_previous_terminate.load());
    g_previous_terminate.store(nullptr);
  }
  // Breakpad restores the earlier signal handlers and alternate stack when
  // its last handler goes.
  state->breakpad.reset();
  for (auto it = g_registry->begin(); it != g_registry->end(); ++it) {
    if (*it == state) {
      g_registry->erase(it);
      break;
    }
  }
  if (g_registry->empty()) {
    delete g_registry;
    g_registry = nullptr;
    for (RecordSlot& slot : g_slots) slot.tid.store(0, std::memory_order_release);
  }
}

}  // namespace vantor::port
