// Port contract: process services.
//
// Local time, tick count, process id, the executable's path, debugger
// detection, debugger output, message boxes and fatal exit. Every function
// may be called from any thread; none throws.
#ifndef VANTOR_PORT_PROCESS_H_
#define VANTOR_PORT_PROCESS_H_

#include <cstddef>
#include <cstdint>

#include "vantor/win/types.h"

namespace vantor::port {

struct LocalTime {
  int year, month, day;  // month 1-12
  int hour, minute, second, millisecond;
};

// Wall-clock time in the machine's time zone, with milliseconds.
LocalTime GetLocalTime() noexcept;

// Milliseconds of the monotonic clock, truncated to 32 bits (wraps after
// about 49.7 days, like the Windows tick count).
DWORD GetTickCount() noexcept;

// The calling process's id.
unsigned long GetProcessId() noexcept;

// Copies the path of the running executable (from /proc/self/exe) into buf,
// cut to size - 1 bytes and NUL-terminated. Returns the number of bytes
// written, 0 on failure (buf then holds "").
size_t GetExecutablePath(char* buf, size_t size) noexcept;

// True while a tracer (a debugger) is attached to the process.
bool IsDebuggerAttached() noexcept;

// Sends text to the debugger-output sink (see vantor/Platform.h).
void OutputDebugString(const char* text) noexcept;

// Shows a message box through the installed handler (see vantor/Platform.h).
int MessageBox(const char* text, const char* caption, UINT type) noexcept;

// Ends the process at once with exit status 255, without clean-up. Raises
// SIGTRAP first when a debugger is attached so that it gets control.
[[noreturn]] void FatalExit() noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_PROCESS_H_
