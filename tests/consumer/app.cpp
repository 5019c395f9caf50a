// A program that reports its own failures, built against the installed
// package with find_package(Vantor) and vantor_add_symbols(app).
//   app request <folder>   writes a dump on request and goes on (status 0)
//   app crash <folder>     traces, then fails with an uncaught exception
#include <vantor/vantor.h>

#include <cstdio>
#include <stdexcept>
#include <string>

__attribute__((noinline)) void ParseOrderLine(const char* line) {
  throw std::runtime_error(std::string("cannot parse ") + line);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  CExceptionHandlerWrap wrap(std::wstring(folder.begin(), folder.end()), nullptr, nullptr, nullptr,
                             CExceptionHandlerWrap::HANDLER_ALL);
  for (int step = 1; step <= 3; ++step) {
    if (CDebugTrace::CanTrace(2))
      CDebugTrace::BeginTrace(2, __FILE__, __LINE__).TraceFormat("consumer step %d", step);
  }
  if (mode == "request") {
    if (!wrap.WriteMinidump()) return 3;
    std::printf("consumer went on after its dump\n");
    return 0;
  }
  ParseOrderLine("order #42");
  return 4;
}
