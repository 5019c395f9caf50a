// A program linked to libvantor.so (not the internal library the tests
// link): installs a crash handler writing into argv[1] and dies of an
// uncaught exception, so that a test can read the library's own frames.
#include <stdexcept>
#include <string>

#include "vantor/ExceptionHandlerWrap.h"

[[noreturn]] __attribute__((noinline)) void ThrowFromSharedChild() {
  throw std::runtime_error("nobody catches this");
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string folder = argv[1];
  CExceptionHandlerWrap wrap(std::wstring(folder.begin(), folder.end()), nullptr, nullptr, nullptr,
                             CExceptionHandlerWrap::HANDLER_ALL);
  ThrowFromSharedChild();
}
