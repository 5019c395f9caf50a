// Tour: crash dumps. A child process installs a CExceptionHandlerWrap,
// traces a few lines, writes a dump on request and goes on, then crashes on
// purpose; the tour shows the files it left and the symbolised report that
// vantor-stackwalk makes of the crash.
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
#include "vantor/DebugTrace.h"
#include "vantor/ExceptionHandlerWrap.h"

namespace {

// Runs inside the crashing child, in its signal handler: write(2) only.
bool TellWhereTheDumpWent(const wchar_t* dump_path, const wchar_t* minidump_id, void*,
                          EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo*, bool succeeded) {
  // A fixed stack buffer, because a signal handler must not allocate; both lambdas stop one byte
  // short, so n never exceeds 511 and no terminator is needed for write.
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
  // The signal tag is added only when exinfo is present and carries SIGSEGV.
  put(exinfo != nullptr && exinfo->Signal == SIGSEGV ? " signal=SIGSEGV\n" : "\n");
  ssize_t ignored = write(STDOUT_FILENO, line, n);
  (void)ignored;
  return succeeded;
}

// noinline keeps a separate frame for the stack walk, and no_sanitize("undefined") keeps the
// sanitizer from reporting the null write before the signal arrives; the volatile pointer keeps
// the store from being optimised away.
__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

// Also noinline, so the report shows this frame above WriteThroughNull.
__attribute__((noinline)) void SaveTheOrderBook() {
  if (CDebugTrace::CanTrace(2))
    CDebugTrace::BeginTrace(2, __FILE__, __LINE__).TraceFormat("saving the order book");
  WriteThroughNull();
}

}  // namespace

void TourCrash() {
  TourHeading("Crash dumps");
  const std::string folder = TourScratchDir() + "/dumps";
  // The result is ignored, so a folder that already exists is fine.
  mkdir(folder.c_str(), 0755);
  printf(
      "a child process installs a handler for %s, traces, asks for a dump, goes on,\n"
      "then writes through a null pointer\n",
      folder.c_str());
  // Flushed before fork so that buffered text is not printed twice, once by each process.
  fflush(stdout);

  pid_t pid = fork();
  if (pid == 0) {
    // Core dumps are turned off in the child, so the crash leaves only the handler's files.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // The handler stays installed while wrap lives, which covers both the requested dump and the
    // crash.
    CExceptionHandlerWrap wrap(std::wstring(folder.begin(), folder.end()), nullptr,
                               TellWhereTheDumpWent, nullptr, CExceptionHandlerWrap::HANDLER_ALL);
    if (CDebugTrace::CanTrace(2))
      CDebugTrace::BeginTrace(2, __FILE__, __LINE__).TraceFormat("order book: %d orders", 3);
    printf("  [child] WriteMinidump() on request: %s\n",
           wrap.WriteMinidump() ? "written" : "failed");
    printf("  [child] ... and it goes on\n");
    fflush(stdout);
    SaveTheOrderBook();
    // Reached only if the null write did not crash; _exit skips the stdio flushing and atexit
    // handlers inherited from the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    printf("the child ended by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
  } else {
    printf("the child exited with status %d\n", WEXITSTATUS(status));
  }

  // Two dumps, each with its attachment: the requested one and the crash.
  std::string dump;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Keeps names ending in .dmp with at least one character before the suffix: "x.dmp" (5
      // characters) passes, ".dmp" (4) does not.
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".dmp") != 0) continue;
      // The attachment shares the dump's base name, so abc.dmp pairs with abc.txt.
      std::string text_path = folder + "/" + name.substr(0, name.size() - 4) + ".txt";
      char first[256] = {0};
      if (FILE* text = fopen(text_path.c_str(), "r")) {
        if (fgets(first, sizeof first, text) == nullptr) first[0] = '\0';
        fclose(text);
      }
      // Cuts the first line at its newline; when there is none, strcspn returns the length and the
      // write lands on the existing terminator.
      first[strcspn(first, "\n")] = '\0';
      printf("  %s + .txt: %s\n", name.c_str(), first[0] != '\0' ? first : "(no attachment)");
      // A dump whose attachment line lacks "requested" is taken as the crash dump; if several
      // match, the last one listed wins.
      if (strstr(first, "requested") == nullptr) dump = folder + "/" + name;
    }
    closedir(dir);
  }
  if (dump.empty()) {
    printf("no dump was written\n");
    return;
  }
  struct stat st {};
  // If stat fails, st stays zeroed and the size prints as 0.
  stat(dump.c_str(), &st);
  printf("dump file: %s (%lld bytes)\n", dump.c_str(), static_cast<long long>(st.st_size));

#ifdef VANTOR_STACKWALK_TOOL
  printf("vantor-stackwalk %s %s\n", dump.c_str(), VANTOR_TOUR_SYMBOLS);
  // Each part is single-quoted for the shell, and 2>&1 folds the tool's errors into the same pipe.
  std::string command = std::string("'") + VANTOR_STACKWALK_TOOL + "' '" + dump + "' '" +
                        VANTOR_TOUR_SYMBOLS + "' 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[1024];
    int frames = 0;
    bool in_frames = false;
    while (fgets(line, sizeof line, pipe) != nullptr) {
      // The failing thread's first frames are enough here.
      if (strncmp(line, "Failing thread:", 15) == 0) in_frames = true, frames = 0;
      if (in_frames && line[0] == '\n') in_frames = false;
      // The check uses post-increment, so lines with counts 0 to 8 print: the header plus eight
      // more lines. The rest are skipped until a blank line ends the block, and that blank line
      // still prints.
      if (in_frames && frames++ > 8) continue;
      printf("  | %s", line);
    }
    pclose(pipe);
  }
#endif
}
