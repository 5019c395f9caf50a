// Port contract: crash handling.
//
// A CrashHandler writes a minidump of the process, with Google Breakpad's
// Linux minidump writer, when the process fails in one of the ways it watches:
//   kCrashSignal      a fatal signal (SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS,
//                     SIGTRAP), caught by this unit's signal handlers (on an
//                     alternate signal stack: see port/altstack.h);
//   kCrashException   std::terminate with an exception in flight (an uncaught
//                     C++ exception, or one thrown out of a noexcept function);
//   kCrashTerminate   std::terminate with no exception in flight (a pure virtual
//                     call, or a direct call of std::terminate).
// The two terminate kinds are caught by a terminate handler, installed while
// any CrashHandler watches one of them; it writes the dump, then hands over to
// the terminate handler that was there before (which ends the process). A
// failure produces at most one dump: the abort that ends a terminate already
// reported is not reported again.
//
// Each failure is offered to the live handlers from the newest to the oldest
// until one handles it. For a handler that watches the kind of failure:
//   1. filter(user, record) is called; false means "no dump here", and the
//      failure passes to the next older handler, then to whatever was in
//      place before any handler (for a signal: the earlier signal handler,
//      called as the kernel would; if it recovers, the handlers stay ready).
//   2. A dump is written to "<folder>/<id>.dmp", id a fresh UUID
//      (port/uuid.h), and beside it "<folder>/<id>.txt": what happened, the
//      library version, the time, the process, the program and the last
//      trace lines (trace_ring.h). A partial dump is removed.
//   3. dumped(user, path, id, record, written) is called; path and id are
//      null-terminated and valid only during the call; written says whether
//      the file is complete at path. Its result says whether the failure is
//      handled (true: no older handler hears of it).
// Both hooks run on the failing thread, inside a signal handler or inside
// std::terminate, while the process may be damaged: they must allocate
// nothing, take no lock and call only async-signal-safe functions. So does
// everything this unit does between the failure and the end of the process.
//
// One failure is reported at a time: a thread that fails while another
// thread's failure (or a requested dump) is being reported waits until that
// one is over; a failure that no handler took leaves everything ready for the
// next one.
//
// record is null when no crash record exists; for a terminate it describes a
// SIGABRT raised by the failing thread at the terminate handler.
//
// Handlers nest: destroy them in the reverse order of their creation. When the
// last one goes, the signal handlers, the alternate signal stack and the
// terminate handler that were there before are restored. Construct and destroy
// handlers from one thread at a time; failures on any thread are caught.
#ifndef VANTOR_PORT_CRASH_HANDLER_H_
#define VANTOR_PORT_CRASH_HANDLER_H_

#include <signal.h>
#include <ucontext.h>

#include <memory>
#include <string>

namespace vantor::port {

enum CrashKind : unsigned {
  kCrashSignal = 1u,
  kCrashException = 2u,
  kCrashTerminate = 4u,
};

// What the failing thread was doing: the signal, the kernel's description of
// it and the thread's registers at the failure.
struct CrashRecord {
  int signal;
  siginfo_t* info;
  ucontext_t* context;
};

struct CrashHooks {
  // May be null: every failure watched is dumped.
  bool (*filter)(void* user, CrashRecord* record);
  // May be null: the failure counts as handled when the dump was written.
  bool (*dumped)(void* user, const char* path, const char* id, CrashRecord* record, bool written);
  void* user;
};

class CrashHandler {
 public:
  // Starts watching the kinds in `kinds` (a set of CrashKind bits; others are
  // ignored; none means a handler that never dumps). folder is the dump
  // folder in the file system's encoding; empty means the current directory.
  // The folder is not checked here: a failure to write shows as written=false.
  // Throws std::bad_alloc; nothing is installed then, and no lock is held
  // while it propagates.
  CrashHandler(const std::string& folder, unsigned kinds, CrashHooks hooks);
  // Stops watching and, if it was the last handler, restores what was there
  // before the first one.
  ~CrashHandler();
  // Writes a dump of the running process now, as if it had failed here but
  // without a failure: "<folder>/<id>.dmp" and its ".txt" ("requested"), then
  // dumped(user, path, id, nullptr, written); no filter. Returns whether the
  // dump was written; the process goes on. Waits while another thread's
  // failure or request is being reported; false when called from inside a
  // report on the same thread (a hook). Callable from any thread.
  bool WriteDump() noexcept;

  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace vantor::port

#endif  // VANTOR_PORT_CRASH_HANDLER_H_
