// Port contract: starting programs.
//
// Stands in for starting a program from a command line and for the shell's
// "open". Programs are started from an argument vector, never through a
// shell, so no argument is ever split, quoted or expanded. Every function may
// be called from any thread; none throws except std::bad_alloc.
#ifndef VANTOR_PORT_LAUNCHER_H_
#define VANTOR_PORT_LAUNCHER_H_

#include <string>
#include <vector>

namespace vantor::port {

// The path of the executable file that name stands for: a name holding "/"
// is taken as it is, any other is searched in the folders of $PATH (default
// "/usr/local/bin:/usr/bin:/bin"; an empty entry means the current folder).
// Returns "" when there is no such executable regular file.
std::string FindProgram(const std::string& name);

// Starts the executable at path with the argument vector args (args[0] is the
// name the program sees), detached from the caller: in its own session, with
// the default signal dispositions and an empty signal mask, inheriting the
// environment and standard input, output and error (no other descriptor).
// Does not wait for the program and leaves no zombie behind (an intermediate
// process starts it and ends at once, so the system adopts the program).
// True when the program was started, i.e. its exec succeeded.
bool StartDetached(const std::string& path, const std::vector<std::string>& args);

}  // namespace vantor::port

#endif  // VANTOR_PORT_LAUNCHER_H_
