// Crash dumps: CExceptionHandlerWrap.
//
// For as long as a CExceptionHandlerWrap lives, failures of the process are
// caught and a minidump is written into the caller's folder, with the
// caller's callbacks before and after. The library catches the failures
// itself (signal handlers, a terminate handler) and writes the dump with
// Google Breakpad's Linux minidump writer, from a process cloned for the
// purpose that reads the failing one through ptrace (where a seccomp profile
// forbids ptrace, no dump is written and the callback gets false); the dumps
// are ordinary minidumps. Read them with the vantor-stackwalk command, which
// prints a symbolised report (see README, "From a crash to a readable
// report").
//
// Handler types (the constructor's last argument), as they map on Linux:
//   HANDLER_EXCEPTION (1)         fatal signals: SIGSEGV, SIGABRT, SIGFPE,
//                                 SIGILL, SIGBUS, SIGTRAP, caught by the
//                                 library's signal handlers on the thread's
//                                 alternate signal stack, so that a stack
//                                 overflow is caught too (see
//                                 InstallThreadStack for which threads have
//                                 one).
//   HANDLER_INVALID_PARAMETER (2) std::terminate with an exception in flight:
//                                 an uncaught C++ exception, or one thrown out
//                                 of a noexcept function.
//   HANDLER_PURECALL (4)          std::terminate with no exception in flight:
//                                 a pure virtual call (the C++ runtime
//                                 reports it through std::terminate), or a
//                                 direct call of std::terminate.
// Bits 2 and 4 install a terminate handler that writes the dump and then
// calls the terminate handler that was there before (which prints what
// happened and aborts). Since a terminate ends in abort(), with bit 1 alone
// an uncaught exception is still dumped, as a SIGABRT from abort(). Either
// way a failure gives at most one dump.
//
// A failure of a selected kind:
//   1. calls the filter (if any) with the context, the crash record and a
//      null assertion record; false means no dump, and the failure goes on
//      to an older wrapper, then to whatever handled it before (for a
//      signal, the signal handler in place before the first wrapper);
//   2. writes "<folder>/<id>.dmp" (mode 0600; the wide folder name is
//      converted to UTF-8), id a fresh UUID written
//      "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", and beside it the
//      attachment "<folder>/<id>.txt" (text): what happened (the signal with
//      its code and fault address; "uncaught exception" with the exception's
//      type and what(); "terminate without an exception"; "requested"), the
//      library version, the time (UTC), the process id, the thread id, the
//      program's path and the last 256 lines the debug trace emitted, kept in
//      memory whatever the trace options and log file are;
//   3. calls the minidump callback (if any) with the folder, the id, the
//      context, the crash record, a null assertion record and whether the
//      dump was written completely (false, for example, when the folder does
//      not exist or cannot be written; no file is left then). Its result
//      says whether the failure counts as handled; without a callback,
//      whether the dump was written decides. Then the process ends with the
//      signal (for a terminate, through abort()).
// The crash record (vantor/win/exception.h) holds the signal, its siginfo
// and the thread's registers; for bits 2 and 4 it describes a SIGABRT raised
// at std::terminate by the failing thread. It is null only if the library
// could not keep one (more than 64 threads failing at once).
//
// A filter that declines a signal hands it to the signal handler that was
// there before the first wrapper, called as the kernel would call it; when
// that handler recovers (returns, or jumps away as a memory probe does), the
// wrappers stay ready for the next failure.
//
// Callbacks run on the failing thread, inside a signal handler or inside
// std::terminate, while the process may be damaged: they should allocate no
// memory, take no lock and call only async-signal-safe functions (write(2),
// open(2), ...). The strings they receive are valid only during the call.
// Between the failure and the end of the process the library itself only
// makes async-signal-safe calls and allocates nothing.
//
// One failure is reported at a time: a thread that fails while another
// thread's failure (or a WriteMinidump) is being reported waits until that
// report is over.
//
// Wrappers nest: while several live, a failure goes to the newest first.
// Destroy them in the reverse order of their creation; when the last one
// goes, the signal handlers, alternate signal stack and terminate handler
// that were there before are back. Construct and destroy wrappers from one
// thread at a time; failures on any thread are caught. While a wrapper
// lives, the library starts a process of its own only to write a dump.
#ifndef VANTOR_EXCEPTIONHANDLERWRAP_H_
#define VANTOR_EXCEPTIONHANDLERWRAP_H_

#include <string>

#include "vantor/export.h"
#include "vantor/win/exception.h"

class VANTOR_EXPORT CExceptionHandlerWrap {
 public:
  // Called before a dump is written; false means no dump.
  using FilterCallback = bool (*)(void* context, EXCEPTION_POINTERS* exinfo,
                                  MDRawAssertionInfo* assertion);
  // Called after a dump attempt with the dump folder, the dump's id (the
  // file is "<dump_path>/<minidump_id>.dmp"), the context, the records and
  // whether the dump was written; returns whether the failure is handled.
  using MinidumpCallback = bool (*)(const wchar_t* dump_path, const wchar_t* minidump_id,
                                    void* context, EXCEPTION_POINTERS* exinfo,
                                    MDRawAssertionInfo* assertion, bool succeeded);

  enum HandlerType : int {
    HANDLER_NONE = 0,
    HANDLER_EXCEPTION = 1 << 0,
    HANDLER_INVALID_PARAMETER = 1 << 1,
    HANDLER_PURECALL = 1 << 2,
    HANDLER_ALL = HANDLER_EXCEPTION | HANDLER_INVALID_PARAMETER | HANDLER_PURECALL
  };

  // Installs a crash handler that writes dumps into dump_path (no trailing
  // "/"; an empty path means the current directory; the folder is not
  // created and need not exist yet). filter and callback may be null;
  // callback_context is handed to both. handler_types is a set of the bits
  // above; other bits are ignored, and 0 installs a handler that catches
  // nothing. Throws std::bad_alloc; no handler is installed then (and the
  // library holds no lock while the exception propagates).
  CExceptionHandlerWrap(const std::wstring& dump_path, FilterCallback filter,
                        MinidumpCallback callback, void* callback_context, int handler_types);
  // Removes the handler and destroys it.
  ~CExceptionHandlerWrap();

  // Writes a dump of the running process now, into this wrapper's folder,
  // named as above, with its attachment ("requested"); then calls the
  // minidump callback with null exception and assertion records (the
  // filter is not asked). Returns whether the dump was written; the process
  // goes on. Callable from any thread. While another thread's failure is
  // being reported it waits (the process usually ends meanwhile); called
  // from inside a callback of a report on the same thread it returns false.
  // Not for signal handlers.
  bool WriteMinidump();

  // Gives the calling thread an alternate signal stack (128 KiB), released
  // when the thread ends, unless it has one at least that large already.
  // A stack overflow is caught only on a thread that has one. The threads
  // the library starts (thread-pool workers, the pool's check thread) get
  // one by themselves; the thread that constructs the first wrapper
  // watching signals gets one for as long as wrappers live. Call this at the
  // start of your own threads (std::thread, pthread_create) so that a stack
  // overflow there is dumped too. Returns whether the thread has one.
  static bool InstallThreadStack();

  CExceptionHandlerWrap(const CExceptionHandlerWrap&) = delete;
  CExceptionHandlerWrap& operator=(const CExceptionHandlerWrap&) = delete;

 private:
  class CHandler;
  // The handler this wrapper owns; null when none is held.
  CHandler* m_pHandler = nullptr;
};

#endif  // VANTOR_EXCEPTIONHANDLERWRAP_H_
