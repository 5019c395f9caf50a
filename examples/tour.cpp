// A tour of Vantor: every family at work on real data, printing what it did.
#include "tour.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include "vantor/vantor.h"

// Prints the heading on a line of its own, with a blank line before it so that sections stay apart
// in the output.
void TourHeading(const char* title) { printf("\n== %s ==\n", title); }

std::string Utf8(const std::wstring& text) {
  // 65001 is the UTF-8 code page, so the library's own conversion produces the bytes that the tour
  // prints.
  return NLS_COM::WStringToAString(text.c_str(), 65001);
}

std::string Utf8(const wchar_t* text) {
  // A null pointer yields an empty string and is never passed to the converter.
  return text != nullptr ? NLS_COM::WStringToAString(text, 65001) : "";
}

// Widens each byte to one character, so the result is only correct for ASCII input.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string TourScratchDir() {
  // Static, so every section shares one folder, and mkdtemp runs only while it is still empty.
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/vantor-tour-XXXXXX";
    const char* made = mkdtemp(tmpl);
    // If mkdtemp fails, the folder falls back to /tmp; because dir is then non-empty, no later
    // call tries again.
    dir = made != nullptr ? made : "/tmp";
  }
  return dir;
}

namespace {

// Shows what the library sends to the debugger output.
void PrintDebugOutput(const char* text, void*) { printf("  [debugger] %s", text); }

}  // namespace

void TourTrace() {
  TourHeading("Debug trace");
  // From here until the end of the function, library debug output goes to stdout through
  // PrintDebugOutput.
  vantor::SetDebugOutputSink(PrintDebugOutput, nullptr);

  printf("level is 4: CanTrace(4)=%d CanTrace(5)=%d\n", CDebugTrace::CanTrace(4),
         CDebugTrace::CanTrace(5));

  const std::string log = TourScratchDir() + "/trace.log";
  CDebugTrace::SetLogFileName(log.c_str());
  CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_FILE);
  printf("default options (time, file):\n");
  // Each BeginTrace and TraceFormat pair emits one line, so this call and the next show the same
  // message under two option sets.
  CDebugTrace::BeginTrace(2, "tour", __LINE__).TraceFormat("x=%d", 5);

  CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_LEVEL | TRACE_SOURCE | TRACE_PID | TRACE_FILE);
  printf("all prefixes:\n");
  CDebugTrace::BeginTrace(2, "net\\link", 57).TraceFormat("x=%d", 5);

  printf("stream operators:\n");
  // Held by reference because the stream form is finished by the explicit EndTrace call below, not
  // by a format call.
  CDebugTrace& line = CDebugTrace::BeginTrace(1, nullptr, 0);
  line << "answer=" << 42 << " ok=" << true << " pi=" << 3.14159 << " big=" << 1234567890123LL
       << "\r\n";
  CDebugTrace::EndTrace(line);

  // -1 is below every level, so even level 0 is filtered out.
  CDebugTrace::SetTraceLevel(-1);
  printf("level -1: CanTrace(0)=%d (the pool's messages are filtered out)\n",
         CDebugTrace::CanTrace(0));
  CDebugTrace::SetTraceLevel(4);

  printf("log file %s holds:\n", log.c_str());
  // Reads back what TRACE_FILE wrote to the log file named above.
  std::ifstream in(log);
  for (std::string text; std::getline(in, text);) printf("  | %s\n", text.c_str());

  // Puts back time and file as the options, clears the log name and detaches the sink, so later
  // sections trace as before.
  CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_FILE);
  CDebugTrace::SetLogFileName("");
  vantor::SetDebugOutputSink(nullptr, nullptr);
}

int main() {
  printf("Vantor tour\n");
  TourTrace();
  TourCrypto();
  // TourCrash forks, and the child never comes back here: it ends in _exit or by signal.
  TourCrash();
  TourWin32Com();
  TourDialogs();
  TourDrawing();
  TourXmlControl();
  TourNls();
  TourXml();
  TourPool();
  printf("\nTour finished.\n");
  return 0;
}
