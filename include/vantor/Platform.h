// Replaceable platform services: debugger output and message boxes.
//
// On Windows these reach the debugger and the desktop. On Linux the library
// sends them to a process-wide sink and a process-wide handler that a caller
// (or a test) may replace:
//  - debugger output goes to standard error while a debugger is attached
//    (nothing is written otherwise), unless a sink is installed;
//  - a message box prints its caption and text to standard error; when
//    standard input is a terminal it asks there (OK/Cancel), otherwise it
//    answers IDOK, unless a handler is installed.
// Install sinks and handlers before other threads use the library; the
// installed function may be called from any thread, and is called with the
// trace lock held when it serves the trace (it must not trace itself).
#ifndef VANTOR_PLATFORM_H_
#define VANTOR_PLATFORM_H_

#include "vantor/export.h"
#include "vantor/win/types.h"

namespace vantor {

// Receives one finished piece of debugger output (NUL-terminated, UTF-8 or
// the ANSI code page, as the caller of the output wrote it).
using DebugOutputSink = void (*)(const char* text, void* user);

// Shows a modal message box with the given UTF-8 caption and text and the
// MB_* button and icon flags; returns the answer (IDOK, IDCANCEL, ...).
using MessageBoxHandler = int (*)(const char* caption, const char* text, UINT type, void* user);

// Replaces the debugger-output sink; a null sink restores the default.
VANTOR_EXPORT void SetDebugOutputSink(DebugOutputSink sink, void* user);

// Replaces the message-box handler; a null handler restores the default.
VANTOR_EXPORT void SetMessageBoxHandler(MessageBoxHandler handler, void* user);

}  // namespace vantor

#endif  // VANTOR_PLATFORM_H_
