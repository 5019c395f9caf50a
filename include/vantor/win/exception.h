// The crash records that the crash callbacks of CExceptionHandlerWrap receive
// (vantor/ExceptionHandlerWrap.h), in the shapes of their Windows namesakes.
#ifndef VANTOR_WIN_EXCEPTION_H_
#define VANTOR_WIN_EXCEPTION_H_

#include <signal.h>
#include <stdint.h>
#include <ucontext.h>

// What the failing thread was doing when it failed. Windows pairs an
// exception record with a context record; on Linux the exception record is
// the signal's siginfo_t and the context is the thread's ucontext_t. Both
// pointers stay valid only during the callback and point into the failing
// thread's memory: read them, never keep them.
struct EXCEPTION_POINTERS {
  int Signal;                  // SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS or SIGTRAP
  siginfo_t* ExceptionRecord;  // the kernel's account of the signal (si_code, si_addr, ...)
  ucontext_t* ContextRecord;   // the thread's registers at the failure
};

// The crash-reporting library's assertion record (the layout of Breakpad's
// MDRawAssertionInfo; text in UTF-16). On Windows it describes a failed
// runtime-library check; Linux has no such source, so the callbacks always
// receive null in its place.
struct MDRawAssertionInfo {
  uint16_t expression[128];
  uint16_t function[128];
  uint16_t file[128];
  uint32_t line;
  uint32_t type;
};

#endif  // VANTOR_WIN_EXCEPTION_H_
