// CDebugTrace: the shared trace object, its line building and its outputs.
#include "vantor/DebugTrace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "module.h"
#include "port/cancel.h"
#include "port/filesystem.h"
#include "port/process.h"
#include "trace_ring.h"

namespace {
constexpr int kLineCapacity = 2048;   // 2047 characters and the NUL
constexpr int kFormatCapacity = 512;  // TraceFormat's text: 511 characters
constexpr size_t kReportCapacity = 512;
constexpr size_t kProgramCapacity = 200;  // executable path: 199 characters
}  // namespace

// The level starts at 4, so with nothing set CanTrace passes levels 0 to 4 and filters 5 and
// above.
CDebugTrace::CDebugTrace(unsigned int options) : m_nLength(0), m_nLevel(4), m_nOptions(options) {
  m_szBuffer[0] = '\0';
  memset(m_szLogFile, 0, sizeof(m_szLogFile));
}

CDebugTrace& CDebugTrace::Shared() { return vantor::detail::SharedTrace(); }

// The static-style setters and getters below act on the shared object only, never on another
// CDebugTrace.
void CDebugTrace::SetTraceLevel(int level) { Shared().m_nLevel = level; }

bool CDebugTrace::CanTrace(int level) { return level <= Shared().m_nLevel; }

void CDebugTrace::SetTraceOptions(unsigned int options) { Shared().m_nOptions = options; }

unsigned int CDebugTrace::GetTraceOptions() { return Shared().m_nOptions; }

// A null path keeps the previous name. A longer path is cut to fit m_szLogFile.
void CDebugTrace::SetLogFileName(const char* path) {
  if (path == nullptr) return;
  CDebugTrace& t = Shared();
  snprintf(t.m_szLogFile, sizeof(t.m_szLogFile), "%s", path);
}

// Append assumes m_szBuffer holds at least kLineCapacity bytes. A room of 1 leaves space only for
// the NUL, so nothing is written.
void CDebugTrace::Append(const char* format, ...) {
  const int room = kLineCapacity - m_nLength;
  if (room <= 1) return;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(m_szBuffer + m_nLength, static_cast<size_t>(room), format, args);
  va_end(args);
  // vsnprintf returns the full length it wanted, so on truncation the length stops at room - 1.
  // For example, with length 2040 and a 20-character value, 7 characters are kept and the length
  // becomes 2047. A negative return leaves the length unchanged.
  if (n > 0) m_nLength += n < room ? n : room - 1;
}

void CDebugTrace::AppendText(const char* text) { Append("%s", text); }

// Cancellation is switched off before the lock is taken and restored only after the outermost
// EndTrace releases it. This keeps the thread from being cancelled while holding the lock.
CDebugTrace& CDebugTrace::BeginTrace(int level, const char* file, int line) {
  CDebugTrace& t = Shared();
  const int cancel_state = vantor::port::DisableCancellation();
  t.m_Lock.Enter();
  t.m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Only the outermost BeginTrace keeps the saved cancel state; the states from nested calls are
  // dropped.
  if (t.m_nDepth++ == 0) t.m_nCancelState = cancel_state;
  // Every BeginTrace restarts the line, so a nested one on the same thread discards the outer
  // line's text.
  t.m_nLength = 0;
  t.m_szBuffer[0] = '\0';
  // The options are read once, so every prefix part sees the same flags.
  const unsigned int options = t.m_nOptions;
  if (options & TRACE_TIME) {
    const vantor::port::LocalTime now = vantor::port::GetLocalTime();
    t.Append("%02d:%02d:%02d:%03d ", now.hour, now.minute, now.second, now.millisecond);
  }
  if (options & TRACE_LEVEL) t.Append("%d ", level);
  if (options & TRACE_SOURCE) t.Append("%s(%d) ", file != nullptr ? file : "NULL", line);
  if (options & TRACE_PID) t.Append("(PID:%lu) ", vantor::port::GetProcessId());
  return t;
}

// The line goes to the ring, the debug output, the console and then the file, all before the lock
// is released. The file is skipped unless its name is longer than one character.
void CDebugTrace::EndTrace(CDebugTrace& trace) {
  vantor::detail::TraceRingAppend(trace.m_szBuffer);  // kept for crash reports
  vantor::port::OutputDebugString(trace.m_szBuffer);
  if (trace.m_nOptions & TRACE_CONSOLE) {
    printf("%s", trace.m_szBuffer);
  }
  if ((trace.m_nOptions & TRACE_FILE) && strlen(trace.m_szLogFile) > 1) {
    // Opened for appending and closed again for every line, as with fopen
    // "a", but without the stdio stream's allocation: one write per line.
    vantor::port::AppendToFile(trace.m_szLogFile, trace.m_szBuffer, strlen(trace.m_szBuffer));
  }
  // Only the thread that opened the line releases the lock; a line closed
  // without BeginTrace (on an object of the caller's) leaves it alone.
  if (trace.m_nDepth > 0 &&
      trace.m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    // Cancellation is restored only after Leave, so the lock is never held while the thread can be
    // cancelled.
    if (--trace.m_nDepth == 0) {
      trace.m_Owner.store(std::thread::id(), std::memory_order_relaxed);
      const int cancel_state = trace.m_nCancelState;
      trace.m_Lock.Leave();
      vantor::port::RestoreCancellation(cancel_state);
    } else {
      trace.m_Lock.Leave();
    }
  }
}

// The formatted text is cut at 511 characters and ended with CRLF. EndTrace then emits the line
// and releases the lock that BeginTrace took.
void CDebugTrace::TraceFormat(const char* format, ...) {
  char text[kFormatCapacity];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  AppendText(text);
  AppendText("\r\n");
  EndTrace(*this);
}

// Each operator only appends; nothing is emitted until EndTrace.
CDebugTrace& CDebugTrace::operator<<(char value) {
  Append("%c", value);
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(bool value) {
  AppendText(value ? "true" : "false");
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(short value) {
  Append("%d", value);
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(unsigned short value) {
  Append("%u", value);
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(int value) {
  Append("%d", value);
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(unsigned int value) {
  Append("%u", value);
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(long value) {
  Append("%ld", value);
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(unsigned long value) {
  Append("%lu", value);
  return *this;
}
// A float is widened to double for varargs and printed with six decimals, so 1.5 gives "1.500000".
CDebugTrace& CDebugTrace::operator<<(float value) {
  Append("%f", static_cast<double>(value));
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(double value) {
  Append("%f", value);
  return *this;
}
CDebugTrace& CDebugTrace::operator<<(long long value) {
  Append("%lld", value);
  return *this;
}
// A null string prints as NULL.
CDebugTrace& CDebugTrace::operator<<(const char* value) {
  AppendText(value != nullptr ? value : "NULL");
  return *this;
}

// The report always reaches the debug output. Only Cancel in the box ends the process; OK returns
// to the caller.
void CDebugTrace::AssertFail(const char* condition, const char* file, unsigned int line) {
  char program[kProgramCapacity];
  vantor::port::GetExecutablePath(program, sizeof(program));
  const char* cond = condition != nullptr ? condition : "NULL";
  const char* source = file != nullptr ? file : "NULL";

  char report[kReportCapacity];
  snprintf(report, sizeof(report),
           " Debug Assertion Failed!\n\n Program:    %s     \n Condition:  ASSERT(%s);       \n"
           " SourceFile: %s       \n LineNum:    %d \n\n Continue?",
           program, cond, source, static_cast<int>(line));
  const int answer = vantor::port::MessageBox(report, "Assert failure", MB_OKCANCEL | MB_ICONERROR);

  // The report buffer is reused for the shorter debug line once the box has been answered.
  snprintf(report, sizeof(report),
           " \nDebug Assertion Failed!\n File: %s Line:%d Cond: ASSERT(%s); \n", source,
           static_cast<int>(line), cond);
  vantor::port::OutputDebugString(report);

  if (answer == IDCANCEL) vantor::port::FatalExit();
}
