// CExceptionHandlerWrap: real crashes in child processes, checked on the dump
// files, the callbacks' reports and Breakpad's own minidump reader.
//
// Each crash runs in a child that re-executes this program ("--crash-child
// <scenario> <folder> <report>"), so that the parent survives and the child
// starts with sanitizer options of its own: AddressSanitizer would otherwise
// report a SIGSEGV itself (when Breakpad passes the signal on) instead of
// letting the signal end the child, and it must not turn aborts into reports.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <exception>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "port/uuid.h"
#include "vantor/ExceptionHandlerWrap.h"

// Calls Run() while only the base part exists. The classes have external
// linkage and the call goes through a volatile pointer, so that no optimiser
// can see the whole hierarchy or the object the call reaches.
namespace crash_test {
struct PureBase {
  PureBase();
  virtual ~PureBase() = default;
  virtual void Run() = 0;
};
PureBase* volatile g_under_construction = nullptr;
PureBase::PureBase() {
  g_under_construction = this;
  g_under_construction->Run();
}
struct PureDerived : PureBase {
  void Run() override;
};
void PureDerived::Run() {}
}  // namespace crash_test

namespace {

using Wrap = CExceptionHandlerWrap;

// ---------------------------------------------------------------- child side

// The child's report file: callbacks append "key=value" lines to it.
int g_report = -1;

void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (n > 0 && g_report >= 0) {
    ssize_t ignored =
        write(g_report, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    (void)ignored;
  }
}

bool RecordingFilter(void* context, EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo* assertion) {
  Report("filter_context=%s\n", static_cast<const char*>(context));
  Report("filter_signal=%d\n", exinfo != nullptr ? exinfo->Signal : -1);
  Report("filter_assertion=%s\n", assertion == nullptr ? "null" : "set");
  return true;
}

bool DecliningFilter(void*, EXCEPTION_POINTERS*, MDRawAssertionInfo*) {
  Report("filter=declined\n");
  return false;
}

bool RecordingCallback(const wchar_t* dump_path, const wchar_t* minidump_id, void* context,
                       EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo* assertion, bool succeeded) {
  char folder[256] = {0}, id[64] = {0};
  for (size_t i = 0; dump_path[i] != 0 && i + 1 < sizeof folder; ++i)
    folder[i] = static_cast<char>(dump_path[i]);
  for (size_t i = 0; minidump_id[i] != 0 && i + 1 < sizeof id; ++i)
    id[i] = static_cast<char>(minidump_id[i]);
  Report("callback_folder=%s\n", folder);
  Report("callback_id=%s\n", id);
  Report("callback_context=%s\n", static_cast<const char*>(context));
  Report("callback_written=%d\n", succeeded ? 1 : 0);
  Report("callback_assertion=%s\n", assertion == nullptr ? "null" : "set");
  if (exinfo != nullptr) {
    Report("callback_signal=%d\n", exinfo->Signal);
    Report("callback_si_signo=%d\n", exinfo->ExceptionRecord->si_signo);
    Report("callback_has_context=%d\n", exinfo->ContextRecord != nullptr ? 1 : 0);
    if (exinfo->Signal == SIGSEGV) {
      Report("callback_fault_address=%p\n", exinfo->ExceptionRecord->si_addr);
    }
  }
  return succeeded;
}

__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 42;
}

[[noreturn]] void ThrowUncaught() { throw std::runtime_error("nobody catches this"); }

// Runs one scenario; the crashing ones never return.
int RunCrashChild(const std::string& scenario, const std::string& folder,
                  const std::string& report) {
  g_report = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::wstring wfolder(folder.begin(), folder.end());
  static char context[] = "ctx";

  if (scenario == "segv") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    WriteThroughNull();
  } else if (scenario == "segv-no-callbacks") {
    Wrap wrap(wfolder, nullptr, nullptr, nullptr, Wrap::HANDLER_EXCEPTION);
    WriteThroughNull();
  } else if (scenario == "segv-thread") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    std::thread worker(WriteThroughNull);
    worker.join();
  } else if (scenario == "two-threads-fail") {
    // An uncaught exception and a null write at the same moment, on two
    // threads: one failure is reported, the process ends, nothing hangs.
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    static std::atomic<bool> go{false};
    std::thread thrower([] {
      while (!go.load()) {
      }
      ThrowUncaught();
    });
    std::thread writer([] {
      while (!go.load()) {
      }
      WriteThroughNull();
    });
    go.store(true);
    thrower.join();
    writer.join();
  } else if (scenario == "abort") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    abort();
  } else if (scenario == "throw-all") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    ThrowUncaught();
  } else if (scenario == "throw-bit2") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context,
              Wrap::HANDLER_INVALID_PARAMETER);
    ThrowUncaught();
  } else if (scenario == "throw-bit1") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_EXCEPTION);
    ThrowUncaught();
  } else if (scenario == "purecall-bit4") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_PURECALL);
    crash_test::PureDerived object;
  } else if (scenario == "throw-bit4") {
    // An uncaught exception is not a bit-4 failure: the terminate ends the
    // process without a dump.
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_PURECALL);
    ThrowUncaught();
  } else if (scenario == "segv-bit2") {
    Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context,
              Wrap::HANDLER_INVALID_PARAMETER);
    WriteThroughNull();
  } else if (scenario == "declined") {
    Wrap wrap(wfolder, DecliningFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    WriteThroughNull();
  } else if (scenario == "destroyed") {
    { Wrap wrap(wfolder, RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL); }
    WriteThroughNull();
  } else if (scenario == "nested-inner-declines") {
    // The newest wrapper is asked first; it declines, so the older one dumps.
    Wrap outer(wfolder + L"/outer", RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    Wrap inner(wfolder + L"/inner", DecliningFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    WriteThroughNull();
  } else if (scenario == "nested-inner-destroyed") {
    Wrap outer(wfolder + L"/outer", RecordingFilter, RecordingCallback, context, Wrap::HANDLER_ALL);
    {
      Wrap inner(wfolder + L"/inner", RecordingFilter, RecordingCallback, context,
                 Wrap::HANDLER_ALL);
    }
    WriteThroughNull();
  } else {
    fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }
  return 0;
}

// --------------------------------------------------------------- parent side

struct ChildResult {
  bool finished = false;  // false: still running after the bound, killed
  int status = 0;
};

// Runs a scenario in a fresh process of this program and waits for it (at
// most a minute: a hang is a failure, not a stuck test run).
ChildResult RunScenario(const std::string& scenario, const std::string& folder,
                        const std::string& report) {
  ChildResult result;
  pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Let fatal signals reach Breakpad and, when it passes them on, end the
    // child; keep leak checking for the scenarios that exit.
    setenv("ASAN_OPTIONS",
           "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0", 1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);  // terminate and Breakpad chatter
    execl("/proc/self/exe", "exception_handler_wrap_test", "--crash-child", scenario.c_str(),
          folder.c_str(), report.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
    if (waitpid(pid, &result.status, WNOHANG) == pid) {
      result.finished = true;
      return result;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &result.status, 0);
  return result;
}

std::string MakeTempDir() {
  char tmpl[] = "/tmp/vantor-crash-XXXXXX";
  const char* made = mkdtemp(tmpl);
  return made != nullptr ? made : "";
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// The report as key -> values (a key written twice keeps both, in order).
std::multimap<std::string, std::string> ReadReport(const std::string& path) {
  std::multimap<std::string, std::string> entries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) entries.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return entries;
}

std::string First(const std::multimap<std::string, std::string>& report, const std::string& key) {
  auto it = report.find(key);
  return it == report.end() ? std::string("<missing>") : it->second;
}

std::string Stackwalk(const std::string& dump) {
  std::string command = std::string(VANTOR_MINIDUMP_STACKWALK) + " '" + dump + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    pclose(pipe);
  }
  return output;
}

const std::regex kDumpName("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp");

class CrashTest : public testing::Test {
 protected:
  void SetUp() override {
    m_root = MakeTempDir();
    ASSERT_FALSE(m_root.empty());
    m_folder = m_root + "/dumps";
    m_report = m_root + "/report.txt";
    ASSERT_EQ(0, mkdir(m_folder.c_str(), 0755));
  }
  void TearDown() override { RemoveTree(m_root); }

  // Runs the scenario and expects it to end by the given signal.
  void Crash(const std::string& scenario, int expected_signal) {
    ChildResult child = RunScenario(scenario, m_folder, m_report);
    ASSERT_TRUE(child.finished) << scenario << " hung";
    ASSERT_TRUE(WIFSIGNALED(child.status))
        << scenario << " exited with "
        << (WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1);
    EXPECT_EQ(expected_signal, WTERMSIG(child.status)) << scenario;
    m_entries = ReadReport(m_report);
  }

  // Expects exactly one dump in dir, named by a fresh UUID, and returns its path.
  std::string OnlyDump(const std::string& dir) {
    std::vector<std::string> names = ListDir(dir);
    EXPECT_EQ(1u, names.size()) << dir;
    if (names.size() != 1) return "";
    EXPECT_TRUE(std::regex_match(names[0], kDumpName)) << names[0];
    return dir + "/" + names[0];
  }

  std::string Id(const std::string& dump) {
    std::string name = dump.substr(dump.rfind('/') + 1);
    return name.substr(0, name.size() - 4);
  }

  std::string m_root, m_folder, m_report;
  std::multimap<std::string, std::string> m_entries;
};

TEST_F(CrashTest, NullWriteLeavesOneDumpNamedByTheIdTheCallbackGot) {
  Crash("segv", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());

  EXPECT_EQ("11", First(m_entries, "filter_signal"));
  EXPECT_EQ("ctx", First(m_entries, "filter_context"));
  EXPECT_EQ("null", First(m_entries, "filter_assertion"));
  EXPECT_EQ(m_folder, First(m_entries, "callback_folder"));
  EXPECT_EQ(Id(dump), First(m_entries, "callback_id"));
  EXPECT_EQ("ctx", First(m_entries, "callback_context"));
  EXPECT_EQ("1", First(m_entries, "callback_written"));
  EXPECT_EQ("11", First(m_entries, "callback_signal"));
  EXPECT_EQ("11", First(m_entries, "callback_si_signo"));
  EXPECT_EQ("1", First(m_entries, "callback_has_context"));
  EXPECT_EQ("(nil)", First(m_entries, "callback_fault_address"));
  EXPECT_EQ("null", First(m_entries, "callback_assertion"));
  EXPECT_EQ(1u, m_entries.count("callback_id"));

  std::string walk = Stackwalk(dump);
  EXPECT_NE(std::string::npos, walk.find("Crash reason:  SIGSEGV")) << walk;
  EXPECT_NE(std::string::npos, walk.find("Crash address: 0x0")) << walk;
  EXPECT_NE(std::string::npos, walk.find("Thread 0 (crashed)")) << walk;
}

TEST_F(CrashTest, CrashOnAnotherThreadNamesThatThread) {
  Crash("segv-thread", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  std::string walk = Stackwalk(dump);
  EXPECT_NE(std::string::npos, walk.find("Crash reason:  SIGSEGV")) << walk;
  std::smatch crashed;
  ASSERT_TRUE(std::regex_search(walk, crashed, std::regex("Thread ([0-9]+) \\(crashed\\)")))
      << walk;
  EXPECT_NE("0", crashed[1].str()) << "the main thread did not crash";
}

TEST_F(CrashTest, TwoThreadsFailingAtOnceGiveOneDumpAndNoHang) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ChildResult child = RunScenario("two-threads-fail", m_folder, m_report);
    ASSERT_TRUE(child.finished) << "hung";
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_TRUE(WTERMSIG(child.status) == SIGSEGV || WTERMSIG(child.status) == SIGABRT)
        << WTERMSIG(child.status);
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ("1", First(ReadReport(m_report), "callback_written"));
    unlink(dump.c_str());
    unlink(m_report.c_str());
  }
}

TEST_F(CrashTest, WithoutCallbacksTheDumpIsStillWritten) {
  Crash("segv-no-callbacks", SIGSEGV);
  std::string dump = OnlyDump(m_folder);
  ASSERT_FALSE(dump.empty());
  EXPECT_NE(std::string::npos, Stackwalk(dump).find("Crash reason:  SIGSEGV"));
}

// Each failure the handler types select gives one dump, reported as SIGABRT.
TEST_F(CrashTest, AbortsAndTerminatesGiveOneDumpEach) {
  const char* scenarios[] = {"abort", "throw-all", "throw-bit1", "throw-bit2", "purecall-bit4"};
  for (const char* scenario : scenarios) {
    SCOPED_TRACE(scenario);
    Crash(scenario, SIGABRT);
    std::string dump = OnlyDump(m_folder);
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(Id(dump), First(m_entries, "callback_id"));
    EXPECT_EQ("1", First(m_entries, "callback_written"));
    EXPECT_EQ("6", First(m_entries, "callback_signal"));
    EXPECT_EQ(1u, m_entries.count("filter_signal"));
    std::string walk = Stackwalk(dump);
    EXPECT_NE(std::string::npos, walk.find("Crash reason:  SIGABRT")) << walk;
    EXPECT_NE(std::string::npos, walk.find("(crashed)")) << walk;
    RemoveTree(dump);
    RemoveTree(m_report);
  }
}

// Failures the handler types leave out write nothing.
TEST_F(CrashTest, UnselectedFailuresWriteNoDump) {
  struct Case {
    const char* scenario;
    int signal;
  } cases[] = {{"throw-bit4", SIGABRT}, {"segv-bit2", SIGSEGV}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Crash(c.scenario, c.signal);
    EXPECT_TRUE(ListDir(m_folder).empty());
    EXPECT_EQ(0u, m_entries.count("filter_signal"));
    EXPECT_EQ(0u, m_entries.count("callback_id"));
  }
}

TEST_F(CrashTest, DecliningFilterMeansNoDumpAndNoCallback) {
  Crash("declined", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder).empty());
  EXPECT_EQ("declined", First(m_entries, "filter"));
  EXPECT_EQ(0u, m_entries.count("callback_id"));
}

TEST_F(CrashTest, DestroyedWrapperLeavesNoHandler) {
  Crash("destroyed", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder).empty());
  EXPECT_TRUE(m_entries.empty());
}

TEST_F(CrashTest, MissingOrUnusableFolderReportsNotWritten) {
  // Root may write anywhere, so "unusable" is a folder below a plain file.
  std::ofstream(m_root + "/plain-file") << "x";
  const std::string folders[] = {m_root + "/does-not-exist", m_root + "/plain-file/dumps"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ChildResult child = RunScenario("segv", folder, m_report);
    ASSERT_TRUE(child.finished) << "hung";
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(SIGSEGV, WTERMSIG(child.status));
    auto entries = ReadReport(m_report);
    EXPECT_EQ("0", First(entries, "callback_written"));
    EXPECT_EQ(folder, First(entries, "callback_folder"));
    EXPECT_TRUE(std::regex_match(First(entries, "callback_id") + ".dmp", kDumpName));
    RemoveTree(m_report);
  }
  struct stat st;
  EXPECT_NE(0, stat((m_root + "/does-not-exist").c_str(), &st)) << "the folder is not created";
  EXPECT_TRUE(ListDir(m_folder).empty());
  std::vector<std::string> left = ListDir(m_root);
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"dumps", "plain-file"}), left);
}

TEST_F(CrashTest, NewestWrapperIsAskedFirstAndDeclinesToTheOlder) {
  ASSERT_EQ(0, mkdir((m_folder + "/outer").c_str(), 0755));
  ASSERT_EQ(0, mkdir((m_folder + "/inner").c_str(), 0755));
  Crash("nested-inner-declines", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder + "/inner").empty());
  std::string dump = OnlyDump(m_folder + "/outer");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ("declined", First(m_entries, "filter"));
  EXPECT_EQ(m_folder + "/outer", First(m_entries, "callback_folder"));
  EXPECT_EQ(Id(dump), First(m_entries, "callback_id"));
}

TEST_F(CrashTest, DestroyingTheNewestWrapperLeavesTheOlderOneWorking) {
  ASSERT_EQ(0, mkdir((m_folder + "/outer").c_str(), 0755));
  ASSERT_EQ(0, mkdir((m_folder + "/inner").c_str(), 0755));
  Crash("nested-inner-destroyed", SIGSEGV);
  EXPECT_TRUE(ListDir(m_folder + "/inner").empty());
  std::string dump = OnlyDump(m_folder + "/outer");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(m_folder + "/outer", First(m_entries, "callback_folder"));
}

// ------------------------------------------------------- in-process checks

void NoTerminate() { abort(); }

TEST(ExceptionHandlerWrap, NestedWrappersRestoreHandlersInStackOrder) {
  struct sigaction before_segv, during, after_segv;
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &before_segv));
  std::terminate_handler before_terminate = std::set_terminate(NoTerminate);
  {
    Wrap outer(L"/tmp", nullptr, nullptr, nullptr, Wrap::HANDLER_ALL);
    ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &during));
    EXPECT_NE(before_segv.sa_sigaction, during.sa_sigaction);
    std::terminate_handler outer_terminate = std::get_terminate();
    EXPECT_NE(&NoTerminate, outer_terminate);
    { Wrap inner(L"/tmp", nullptr, nullptr, nullptr, Wrap::HANDLER_ALL); }
    EXPECT_EQ(outer_terminate, std::get_terminate());
    ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &during));
    EXPECT_NE(before_segv.sa_sigaction, during.sa_sigaction);
  }
  EXPECT_EQ(&NoTerminate, std::get_terminate());
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &after_segv));
  EXPECT_EQ(before_segv.sa_sigaction, after_segv.sa_sigaction);
  // (The C library adds its own restorer flag when a handler is set.)
  const int kUserFlags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
  EXPECT_EQ(before_segv.sa_flags & kUserFlags, after_segv.sa_flags & kUserFlags);
  std::set_terminate(before_terminate);
}

TEST(ExceptionHandlerWrap, NoHandlerTypesInstallsNothing) {
  struct sigaction before, during;
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &before));
  std::terminate_handler before_terminate = std::get_terminate();
  Wrap wrap(L"/tmp", nullptr, nullptr, nullptr, Wrap::HANDLER_NONE);
  ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &during));
  EXPECT_EQ(before.sa_sigaction, during.sa_sigaction);
  EXPECT_EQ(before_terminate, std::get_terminate());
}

TEST(NewUuidText, GivesFreshVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    char text[vantor::port::kUuidTextLength + 1];
    vantor::port::NewUuidText(text);
    ASSERT_TRUE(std::regex_match(std::string(text) + ".dmp", kDumpName)) << text;
    EXPECT_EQ('4', text[14]) << text;                      // version
    EXPECT_NE(nullptr, strchr("89ab", text[19])) << text;  // variant
    EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--crash-child") == 0)
    return RunCrashChild(argv[2], argv[3], argv[4]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
