// Starting programs with fork and posix_spawn, without a shell.
#include "port/launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantor::port {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* env = getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    std::string folder =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}

bool StartDetached(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty() || args.empty()) return false;
  // Everything the intermediate process needs is prepared here: after fork
  // it only spawns, writes and exits.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  // The program gets standard input, output and error, not the caller's
  // other files and sockets.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The intermediate reports through a pipe, not its exit status, so that a
  // caller that ignores SIGCHLD (and so cannot wait for children) still gets
  // the right answer.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    pid_t pid;
    const char started =
        posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ) == 0 ? 1 : 0;
    ssize_t ignored = write(report[1], &started, 1);
    (void)ignored;
    _exit(0);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(report[1]);
  char started = 0;
  if (child > 0) {
    ssize_t got;
    do {
      got = read(report[0], &started, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) started = 0;
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  return started == 1;
}

}  // namespace vantor::port
