// Process services on Linux: clock_gettime, /proc, stdio and signals.
#include "port/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "port/cancel.h"
#include "port/filesystem.h"
#include "vantor/Platform.h"

namespace vantor::port {
namespace {

// The installed sink and handler. Installation is meant to happen before
// other threads use the library; atomics keep a late installation safe.
std::atomic<DebugOutputSink> g_sink{nullptr};
// The user pointers are stored before their function pointers in the setters and loaded after them
// in the callers, so a thread that sees a newly installed handler also sees the user pointer given
// with it, or a later one.
std::atomic<void*> g_sink_user{nullptr};
std::atomic<MessageBoxHandler> g_box{nullptr};
std::atomic<void*> g_box_user{nullptr};

// Without an attached tracer the text is dropped. Each call rereads /proc/self/status to decide
// this.
void DefaultSink(const char* text) {
  if (IsDebuggerAttached()) {
    fputs(text, stderr);
    fflush(stderr);
  }
}

int DefaultMessageBox(const char* text, const char* caption, UINT type) {
  fprintf(stderr, "[%s] %s\n", caption, text);
  // The low four bits pick the button set. Only MB_OKCANCEL asks a question, and only when
  // standard input is a terminal; every other case answers IDOK without reading anything.
  const bool ok_cancel = (type & 0x0Fu) == MB_OKCANCEL;
  if (!ok_cancel || !isatty(STDIN_FILENO)) return IDOK;
  for (;;) {
    fputs("OK or Cancel? [o/c] ", stderr);
    fflush(stderr);
    // The first character of the line is the answer, and the rest of the line is read away so the
    // next prompt starts on a fresh line. "cancel" gives IDCANCEL, an empty line asks again, and
    // end of input gives IDOK.
    int c = getchar();
    int rest = c;
    while (rest != '\n' && rest != EOF) rest = getchar();
    if (c == EOF) return IDOK;
    if (c == 'o' || c == 'O') return IDOK;
    if (c == 'c' || c == 'C') return IDCANCEL;
  }
}

}  // namespace

LocalTime GetLocalTime() noexcept {
  NoCancellation no_cancel;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts;
  localtime_r(&ts.tv_sec, &parts);
  // tm_year counts from 1900 and tm_mon from 0. Milliseconds are the truncated nanoseconds, so
  // 123987654 ns gives 123.
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

DWORD GetTickCount() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The sum is formed in 64 bits and only then cut to 32.
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

unsigned long GetProcessId() noexcept { return static_cast<unsigned long>(getpid()); }

size_t GetExecutablePath(char* buf, size_t size) noexcept {
  NoCancellation no_cancel;
  if (buf == nullptr || size == 0) return 0;
  char path[4096];
  // readlink adds no NUL and may cut a target longer than 4095 bytes. The result is then cut again
  // to the caller's size: for size 10 and a 20-byte path, 9 bytes are copied and buf[9] is set to
  // NUL.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) {
    buf[0] = '\0';
    return 0;
  }
  size_t len = static_cast<size_t>(n) < size - 1 ? static_cast<size_t>(n) : size - 1;
  memcpy(buf, path, len);
  buf[len] = '\0';
  return len;
}

bool IsDebuggerAttached() noexcept {
  NoCancellation no_cancel;
  // Read with plain system calls into a stack buffer: the default debugger
  // output asks this for every trace line, which must not allocate.
  const int fd = OpenDescriptor("/proc/self/status", O_RDONLY);
  if (fd < 0) return false;
  char status[4096];
  const long got = ReadAll(fd, status, sizeof(status) - 1);
  close(fd);
  const size_t used = got > 0 ? static_cast<size_t>(got) : 0;
  status[used] = '\0';
  const char* field = strstr(status, "\nTracerPid:");
  // The offset 11 is the length of "\nTracerPid:", and strtol skips the blanks before the number.
  // A nonzero tracer pid means a tracer is attached. A field beyond the first 4095 bytes is not
  // seen.
  return field != nullptr && strtol(field + 11, nullptr, 10) != 0;
}

void OutputDebugString(const char* text) noexcept {
  NoCancellation no_cancel;
  if (text == nullptr) return;
  DebugOutputSink sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr) {
    sink(text, g_sink_user.load(std::memory_order_acquire));
  } else {
    DefaultSink(text);
  }
}

int MessageBox(const char* text, const char* caption, UINT type) noexcept {
  NoCancellation no_cancel;
  MessageBoxHandler box = g_box.load(std::memory_order_acquire);
  // The handler receives the caption before the text, which is the reverse of this function's own
  // parameter order.
  if (box != nullptr) return box(caption, text, type, g_box_user.load(std::memory_order_acquire));
  return DefaultMessageBox(text, caption, type);
}

void FatalExit() noexcept {
  // With a debugger attached, SIGTRAP hands it control first. If execution goes on, _exit ends the
  // process without running atexit handlers or flushing stdio.
  if (IsDebuggerAttached()) raise(SIGTRAP);
  _exit(255);
}

}  // namespace vantor::port

namespace vantor {

void SetDebugOutputSink(DebugOutputSink sink, void* user) {
  port::g_sink_user.store(user, std::memory_order_release);
  port::g_sink.store(sink, std::memory_order_release);
}

void SetMessageBoxHandler(MessageBoxHandler handler, void* user) {
  port::g_box_user.store(user, std::memory_order_release);
  port::g_box.store(handler, std::memory_order_release);
}

}  // namespace vantor
