// Tour: crash dumps. A child process installs a CExceptionHandlerWrap and
// crashes on purpose; the tour shows the dump it left and what Breakpad's
// reader makes of it.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tour.h"
#include "vantor/ExceptionHandlerWrap.h"

namespace {

// Runs inside the crashing child, in its signal handler: write(2) only.
bool TellWhereTheDumpWent(const wchar_t* dump_path, const wchar_t* minidump_id, void*,
                          EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo*, bool succeeded) {
  char line[512];
  size_t n = 0;
  auto put = [&](const char* text) {
    while (*text != 0 && n + 1 < sizeof line) line[n++] = *text++;
  };
  auto put_wide = [&](const wchar_t* text) {
    while (*text != 0 && n + 1 < sizeof line) line[n++] = static_cast<char>(*text++);
  };
  put("  [child] minidump callback: folder=");
  put_wide(dump_path);
  put(" id=");
  put_wide(minidump_id);
  put(succeeded ? " written=yes" : " written=no");
  put(exinfo != nullptr && exinfo->Signal == SIGSEGV ? " signal=SIGSEGV\n" : "\n");
  ssize_t ignored = write(STDOUT_FILENO, line, n);
  (void)ignored;
  return succeeded;
}

__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace

void TourCrash() {
  TourHeading("Crash dumps");
  const std::string folder = TourScratchDir() + "/dumps";
  mkdir(folder.c_str(), 0755);
  printf("a child process installs a handler for %s and writes through a null pointer\n",
         folder.c_str());
  fflush(stdout);

  pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    CExceptionHandlerWrap wrap(std::wstring(folder.begin(), folder.end()), nullptr,
                               TellWhereTheDumpWent, nullptr, CExceptionHandlerWrap::HANDLER_ALL);
    WriteThroughNull();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    printf("the child ended by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
  } else {
    printf("the child exited with status %d\n", WEXITSTATUS(status));
  }

  std::string dump;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0)
        dump = folder + "/" + name;
    }
    closedir(dir);
  }
  if (dump.empty()) {
    printf("no dump was written\n");
    return;
  }
  struct stat st {};
  stat(dump.c_str(), &st);
  printf("dump file: %s (%lld bytes)\n", dump.c_str(), static_cast<long long>(st.st_size));

#ifdef VANTOR_MINIDUMP_STACKWALK
  printf("minidump_stackwalk reads it as:\n");
  std::string command = std::string(VANTOR_MINIDUMP_STACKWALK) + " '" + dump + "' 2>/dev/null";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      if (strncmp(line, "Crash ", 6) == 0 || strstr(line, "(crashed)") != nullptr)
        printf("  | %s", line);
    }
    pclose(pipe);
  }
#endif
}
