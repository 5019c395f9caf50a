// The debug trace and the assertion report.
//
// One shared CDebugTrace object exists from library load to unload (level 4,
// options TRACE_TIME | TRACE_FILE, no log file). The static operations act
// on it. A line is written in this order, on one thread:
//
//   if (CDebugTrace::CanTrace(level)) {
//     CDebugTrace::BeginTrace(level, __FILE__, __LINE__).TraceFormat("x=%d", 5);
//   }
//
// or with any number of operator<< on the object BeginTrace returns, closed by
// CDebugTrace::EndTrace(object). BeginTrace takes the shared lock and EndTrace
// (which TraceFormat calls) releases it, so lines from different threads never
// interleave. A finished line goes to the debugger output (see
// vantor/Platform.h), to standard output with TRACE_CONSOLE, and is appended to
// the log file with TRACE_FILE (opened and closed for every line; a file that
// cannot be opened, a FIFO without a reader included, is skipped silently and
// without waiting). Lines are built in a fixed buffer and
// cut at 2047 characters; nothing is allocated per line.
//
// The setters take no lock: configure the trace before other threads use it.
#ifndef VANTOR_DEBUGTRACE_H_
#define VANTOR_DEBUGTRACE_H_

#include <atomic>
#include <thread>

#include "vantor/Sync.h"
#include "vantor/export.h"

#define TRACE_TIME 0x01u
#define TRACE_LEVEL 0x02u
#define TRACE_SOURCE 0x04u
#define TRACE_FILE 0x08u
#define TRACE_CONSOLE 0x10u
#define TRACE_PID 0x20u

class VANTOR_EXPORT CDebugTrace {
 public:
  explicit CDebugTrace(unsigned int options = 9);
  ~CDebugTrace() = default;
  CDebugTrace(const CDebugTrace&) = delete;
  CDebugTrace& operator=(const CDebugTrace&) = delete;

  // Sets the shared level: messages of this level or a lower number pass.
  static void SetTraceLevel(int level);
  // True when level is at most the shared level.
  static bool CanTrace(int level);
  // Replaces the shared options (TRACE_* bits; other bits are ignored).
  static void SetTraceOptions(unsigned int options);
  static unsigned int GetTraceOptions();
  // Copies the log file's path (at most 511 characters; longer paths are cut).
  // Null leaves the name unchanged; a name of one character or less means none.
  static void SetLogFileName(const char* path);

  // Opens a line on the shared object: takes its lock and writes the prefixes
  // the shared options select (time, level, source file and line, process id).
  // Does not filter by level. A null file is written as "NULL".
  static CDebugTrace& BeginTrace(int level, const char* file, int line);
  // Emits the line held by trace and releases its lock.
  // REQUIRES: the calling thread opened the line with BeginTrace.
  static void EndTrace(CDebugTrace& trace);

  // Shows the assertion report in a message box (OK / Cancel). Returns on OK;
  // on Cancel ends the process with exit status 255 after the debugger output.
  static void AssertFail(const char* condition, const char* file, unsigned int line);

  // Formats printf-style (cut at 511 characters), appends it and "\r\n", and
  // closes the line with EndTrace.
  void TraceFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Each appends the value's text without a line end.
  CDebugTrace& operator<<(char value);
  CDebugTrace& operator<<(bool value);
  CDebugTrace& operator<<(short value);
  CDebugTrace& operator<<(unsigned short value);
  CDebugTrace& operator<<(int value);
  CDebugTrace& operator<<(unsigned int value);
  CDebugTrace& operator<<(long value);
  CDebugTrace& operator<<(unsigned long value);
  CDebugTrace& operator<<(float value);
  CDebugTrace& operator<<(double value);
  CDebugTrace& operator<<(long long value);    // the 64-bit signed overload
  CDebugTrace& operator<<(const char* value);  // "NULL" for a null pointer

 private:
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AppendText(const char* text);
  static CDebugTrace& Shared();

  char m_szBuffer[2048];
  int m_nLength;
  int m_nLevel;
  char m_szLogFile[512];
  unsigned int m_nOptions;
  CCriticalSectionEx m_Lock;  // held from BeginTrace to EndTrace
  // Which thread opened the current line and how often (BeginTrace may be
  // called again on the same thread). Lets EndTrace refuse to release a lock
  // the calling thread does not hold. Written only by the lock's holder.
  std::atomic<std::thread::id> m_Owner{};
  int m_nDepth = 0;
  // The holder's cancellation state before the line was opened: a line is
  // never cut off by a forced end of its thread, so the lock is never left
  // held by a thread that is gone.
  int m_nCancelState = 0;
};

#endif  // VANTOR_DEBUGTRACE_H_
