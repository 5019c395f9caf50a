// The shared debug trace: prefixes, filtering, outputs, cuts and the assertion report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vantor/DebugTrace.h"
#include "vantor/Platform.h"

namespace {

// Reads the whole file as binary. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Captures debugger output and restores the trace's defaults around each test.
class TraceTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in tmpl, and dir_ keeps a copy before tmpl goes out of scope.
    // The trace settings are static and shared, so each test starts from level 4, TRACE_TIME |
    // TRACE_FILE (which the next test reads back as 9) and an empty log name.
    char tmpl[] = "/tmp/vantor-trace-XXXXXX";
    dir_ = mkdtemp(tmpl);
    log_ = dir_ + "/trace.log";
    vantor::SetDebugOutputSink(&TraceTest::Capture, &captured_);
    CDebugTrace::SetTraceLevel(4);
    CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_FILE);
    CDebugTrace::SetLogFileName("");
  }
  void TearDown() override {
    // The sink is detached before captured_ is destroyed, and the defaults are reset so that no
    // test leaks its settings into the next. rmdir succeeds only once the log has been removed.
    vantor::SetDebugOutputSink(nullptr, nullptr);
    CDebugTrace::SetTraceLevel(4);
    CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_FILE);
    CDebugTrace::SetLogFileName("");
    std::remove(log_.c_str());
    rmdir(dir_.c_str());
  }
  // The sink is a plain function pointer with a user pointer, so the member is static and receives
  // captured_ through user.
  static void Capture(const char* text, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
  }

  std::string dir_;
  std::string log_;
  std::vector<std::string> captured_;
};

TEST_F(TraceTest, SharedObjectStartsWithLevelFourAndOptionsNine) {
  // SetUp restored these values; the library's start-up gives the same ones,
  // which the consumer program checks on a fresh process.
  EXPECT_EQ(CDebugTrace::GetTraceOptions(), 9u);
  EXPECT_TRUE(CDebugTrace::CanTrace(4));
  EXPECT_FALSE(CDebugTrace::CanTrace(5));
  // A negative level turns off even level 0.
  CDebugTrace::SetTraceLevel(-1);
  EXPECT_FALSE(CDebugTrace::CanTrace(0));
}

TEST_F(TraceTest, PrefixesComeInOrder) {
  struct Case {
    unsigned options;
    const char* file;
    std::string pattern;
  };
  const std::string pid = std::to_string(getpid());
  // Prefixes come in a fixed order: time, level, source, PID, then the text and CR LF. A null file
  // prints as NULL, and backslashes in the file are kept. PIDNUM is replaced with this process's
  // id before matching.
  const Case cases[] = {
      {0, "net\\link", "^x=5\r\n$"},
      {TRACE_TIME, "net\\link", "^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d x=5\r\n$"},
      {TRACE_LEVEL, "net\\link", "^2 x=5\r\n$"},
      {TRACE_SOURCE, "net\\link", "^net\\\\link\\(57\\) x=5\r\n$"},
      {TRACE_SOURCE, nullptr, "^NULL\\(57\\) x=5\r\n$"},
      {TRACE_PID, "f", "^\\(PID:PIDNUM\\) x=5\r\n$"},
      {TRACE_TIME | TRACE_LEVEL | TRACE_SOURCE | TRACE_PID, "net\\link",
       "^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d 2 net\\\\link\\(57\\) \\(PID:PIDNUM\\) x=5\r\n$"},
  };
  for (const Case& c : cases) {
    captured_.clear();
    CDebugTrace::SetTraceOptions(c.options);
    CDebugTrace::BeginTrace(2, c.file, 57).TraceFormat("x=%d", 5);
    ASSERT_EQ(captured_.size(), 1u);
    std::string pattern = std::regex_replace(c.pattern, std::regex("PIDNUM"), pid);
    EXPECT_TRUE(std::regex_match(captured_[0], std::regex(pattern)))
        << "options " << c.options << ": " << captured_[0];
  }
}

TEST_F(TraceTest, StreamOperatorsAppendTheirText) {
  // Bools stream as true/false, floats with six decimals, and a null char* as NULL. Each operator
  // appends to one pending line that EndTrace sends.
  CDebugTrace::SetTraceOptions(0);
  CDebugTrace& t = CDebugTrace::BeginTrace(0, nullptr, 0);
  t << 'c' << ' ' << true << ' ' << false << ' ' << static_cast<short>(-3) << ' '
    << static_cast<unsigned short>(65535) << ' ' << -7 << ' ' << 4000000000u << ' ' << -8L << ' '
    << 9UL << ' ' << 1.5f << ' ' << 2.25 << ' ' << static_cast<long long>(-9000000000LL) << ' '
    << static_cast<const char*>(nullptr) << ' ' << "text";
  CDebugTrace::EndTrace(t);
  ASSERT_EQ(captured_.size(), 1u);
  // No line end of its own.
  EXPECT_EQ(captured_[0],
            "c true false -3 65535 -7 4000000000 -8 9 1.500000 2.250000 -9000000000 NULL text");
}

TEST_F(TraceTest, LogFileGetsAppendedLines) {
  CDebugTrace::SetTraceOptions(TRACE_FILE);
  CDebugTrace::SetLogFileName(log_.c_str());
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("one");
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("two %s", "2");
  // Each TraceFormat appends one line ending in CR LF to the log.
  EXPECT_EQ(ReadFile(log_), "one\r\ntwo 2\r\n");
  // Without TRACE_FILE nothing more is written, yet the debugger output still gets the line.
  CDebugTrace::SetTraceOptions(0);
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("three");
  EXPECT_EQ(ReadFile(log_), "one\r\ntwo 2\r\n");
  EXPECT_EQ(captured_.back(), "three\r\n");
}

TEST_F(TraceTest, OneCharacterLogNameMeansNoFile) {
  // Changing into dir_ puts a relative file "x" there if one were created. Changing back to "/"
  // leaves dir_ before TearDown removes it.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  CDebugTrace::SetLogFileName("x");
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("line");
  EXPECT_NE(access((dir_ + "/x").c_str(), F_OK), 0);
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(TraceTest, NullLogNameLeavesNameUnchanged) {
  CDebugTrace::SetTraceOptions(TRACE_FILE);
  CDebugTrace::SetLogFileName(log_.c_str());
  // A null name is ignored, so the earlier log path stays in use.
  CDebugTrace::SetLogFileName(nullptr);
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("kept");
  EXPECT_EQ(ReadFile(log_), "kept\r\n");
}

TEST_F(TraceTest, UnopenableLogFileIsSkippedSilently) {
  const std::string missing = dir_ + "/no/such/dir/trace.log";
  CDebugTrace::SetLogFileName(missing.c_str());
  // TRACE_CONSOLE also writes the line to stdout. A log that cannot be opened must not stop the
  // console or debugger outputs.
  CDebugTrace::SetTraceOptions(TRACE_FILE | TRACE_CONSOLE);
  testing::internal::CaptureStdout();
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("still here");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "still here\r\n");
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0], "still here\r\n");
}

// A log file that is a FIFO nobody reads is skipped at once: the line is
// not held up waiting for a reader.
TEST_F(TraceTest, FifoLogWithoutReaderIsSkippedAtOnce) {
  // The log path is made a FIFO. Reaching the captured line shows the trace call returned instead
  // of blocking.
  ASSERT_EQ(mkfifo(log_.c_str(), 0600), 0);
  CDebugTrace::SetTraceOptions(TRACE_FILE);
  CDebugTrace::SetLogFileName(log_.c_str());
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("not held up");
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0], "not held up\r\n");
}

TEST_F(TraceTest, LongTextIsCut) {
  // Three separate limits are checked: the TraceFormat text, the whole streamed line, and the
  // log-file name.
  CDebugTrace::SetTraceOptions(0);
  const std::string big(3000, 'a');
  // TraceFormat's text stops at 511 characters, then CR LF.
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("%s", big.c_str());
  EXPECT_EQ(captured_.back(), std::string(511, 'a') + "\r\n");
  // The line itself stops at 2047 characters.
  CDebugTrace& t = CDebugTrace::BeginTrace(0, nullptr, 0);
  t << big.c_str() << "tail";
  CDebugTrace::EndTrace(t);
  EXPECT_EQ(captured_.back(), std::string(2047, 'a'));
  // The log-file name stops at 511 characters.
  const std::string d1 = dir_ + "/" + std::string(200, 'd');
  const std::string d2 = d1 + "/" + std::string(200, 'e');
  ASSERT_EQ(mkdir(d1.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(d2.c_str(), 0700), 0);
  const std::string long_name = d2 + "/" + std::string(200, 'n');
  ASSERT_GT(long_name.size(), 511u);
  CDebugTrace::SetLogFileName(long_name.c_str());
  CDebugTrace::SetTraceOptions(TRACE_FILE);
  CDebugTrace::BeginTrace(0, nullptr, 0).TraceFormat("cut name");
  const std::string cut = long_name.substr(0, 511);
  EXPECT_EQ(ReadFile(cut), "cut name\r\n");
  std::remove(cut.c_str());
  rmdir(d2.c_str());
  rmdir(d1.c_str());
}

TEST_F(TraceTest, LinesFromManyThreadsNeverInterleave) {
  CDebugTrace::SetTraceOptions(TRACE_TIME | TRACE_PID | TRACE_FILE);
  CDebugTrace::SetLogFileName(log_.c_str());
  // Debugger output is discarded, so only the log file is checked.
  vantor::SetDebugOutputSink([](const char*, void*) {}, nullptr);
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (CDebugTrace::CanTrace(0)) {
          CDebugTrace::BeginTrace(0, __FILE__, __LINE__).TraceFormat("thread %d line %d end", t, i);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::ifstream in(log_, std::ios::binary);
  const std::regex shape(
      "\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d \\(PID:\\d+\\) thread (\\d) line (\\d+) end\r");
  std::set<std::pair<int, int>> seen;
  int count = 0;
  // getline strips only the '\n', so each line keeps the '\r' that the regex expects at its end.
  for (std::string line; std::getline(in, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    seen.insert({std::stoi(m[1]), std::stoi(m[2])});
  }
  EXPECT_EQ(count, kThreads * kLines);
  // 8 threads times 2000 lines gives 16000. Each line must have the full shape, and all 16000
  // (thread, line) pairs must be distinct, so no line may be lost, merged or duplicated.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// The assertion report goes through the message-box handler; the answer
// decides whether the process goes on.
struct BoxCall {
  // Records what the handler received. answer is the button the handler reports.
  std::string caption;
  std::string text;
  UINT type = 0;
  int answer = IDOK;
};

int RecordBox(const char* caption, const char* text, UINT type, void* user) {
  auto* call = static_cast<BoxCall*>(user);
  call->caption = caption;
  call->text = text;
  call->type = type;
  return call->answer;
}

TEST_F(TraceTest, AssertFailAnsweredOkReturns) {
  BoxCall call;
  vantor::SetMessageBoxHandler(RecordBox, &call);
  // An IDOK answer lets AssertFail return. The box text pads its fields and cuts the program path
  // from /proc/self/exe at 199 characters. The debugger output gets a shorter one-line form.
  CDebugTrace::AssertFail("p != 0", "src\\a.cpp", 12);
  vantor::SetMessageBoxHandler(nullptr, nullptr);

  EXPECT_EQ(call.caption, "Assert failure");
  EXPECT_EQ(call.type, static_cast<UINT>(MB_OKCANCEL | MB_ICONERROR));
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  EXPECT_EQ(call.text,
            " Debug Assertion Failed!\n\n Program:    " + std::string(exe).substr(0, 199) +
                "     \n Condition:  ASSERT(p != 0);       \n SourceFile: src\\a.cpp       \n"
                " LineNum:    12 \n\n Continue?");
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0],
            " \nDebug Assertion Failed!\n File: src\\a.cpp Line:12 Cond: ASSERT(p != 0); \n");
}

TEST_F(TraceTest, AssertFailAnsweredCancelEndsProcessWith255) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // fork isolates the expected exit from the test process, and flushing first keeps buffered
  // output from being written twice.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipefd[0]);
    // fd is static so that the captureless lambda, which must convert to a function pointer, can
    // reach it.
    static int fd;
    fd = pipefd[1];
    BoxCall call;
    call.answer = IDCANCEL;
    vantor::SetMessageBoxHandler(RecordBox, &call);
    vantor::SetDebugOutputSink(
        [](const char* text, void*) { (void)!write(fd, text, strlen(text)); }, nullptr);
    CDebugTrace::AssertFail("x", "f", 1);
    _exit(0);  // not reached when Cancel ends the process
  }
  // The parent closes its write end, so read returns 0 once the child exits. Otherwise the loop
  // would never end.
  close(pipefd[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) > 0;) out.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // An IDCANCEL answer ends the child with status 255 before _exit(0) runs, after the report has
  // reached the debugger output.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(out, " \nDebug Assertion Failed!\n File: f Line:1 Cond: ASSERT(x); \n");
}

}  // namespace
