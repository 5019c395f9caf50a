// Directory chains, file versions, calendar and digit tests, plug-in
// registration, the local IP address and opening URLs.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "saved_env.h"
#include "vantor/Win32Com.h"
#include "wide_text.h"

namespace {

std::string PeData() {
  // VANTOR_TEST_DATA overrides the data root. Otherwise "tests/data" is resolved against the
  // current directory, so the tests must start in the folder that holds it.
  const char* root = getenv("VANTOR_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/pe";
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string, because the failed stream yields an empty iterator
  // range.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The file is created or truncated. Write failures are not reported.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder removed after each test.
class ScratchTest : public testing::Test {
 protected:
  // Each test gets a fresh folder from mkdtemp. TearDown's remove_all deletes it together with any
  // files, fifos or fake browsers it holds.
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-win32com-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};
class CreateDirTest : public ScratchTest {};
class GetFileVersionTest : public ScratchTest {};

TEST(GetDays, FollowsTheGregorianCalendar) {
  struct Case {
    int year, month, days;
  };
  // A year is a leap year when it is divisible by 4, except for centuries not divisible by 400.
  // This also holds for zero and negative years: 0 and -400 are leap years, -100 is not. INT_MIN
  // is divisible by 4 but not by 100, so February has 29 days. INT_MAX is odd, so it has 28. A
  // month outside 1..12 gives 0.
  const Case cases[] = {
      {2000, 2, 29},    {1900, 2, 28},    {2004, 2, 29},      {2023, 2, 28},  {2100, 2, 28},
      {-400, 2, 29},    {-100, 2, 28},    {-4, 2, 29},        {-1, 2, 28},    {0, 2, 29},
      {2023, 1, 31},    {2023, 3, 31},    {2023, 4, 30},      {2023, 5, 31},  {2023, 6, 30},
      {2023, 7, 31},    {2023, 8, 31},    {2023, 9, 30},      {2023, 10, 31}, {2023, 11, 30},
      {2023, 12, 31},   {1, 4, 30},       {2023, 0, 0},       {2023, 13, 0},  {2023, -1, 0},
      {INT_MIN, 2, 29}, {INT_MAX, 2, 28}, {2023, INT_MIN, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WIN32_COM::GetDays(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(IsNumber, AcceptsOnlyDecimalDigits) {
  struct Case {
    const wchar_t* text;
    bool number;
  };
  // Only ASCII '0' to '9' count as digits, so signs, spaces, points and other scripts' digits are
  // rejected. The empty string counts as a number. The global IsNumber returns bool, while
  // WIN32_COM::IsNumber returns 1 or 0.
  const Case cases[] = {
      {L"", true},
      {L"0", true},
      {L"0123456789", true},
      {L"12a", false},
      {L"-1", false},
      {L" 1", false},
      {L"1.5", false},
      {L"1 ", false},
      {L"+1", false},
      {L"\u0661\u0662", false},  // Arabic-Indic digits
      {L"\uFF11\uFF12", false},  // full-width digits
  };
  for (const Case& c : cases) {
    const CString text(c.text);
    EXPECT_EQ(IsNumber(text), c.number) << Utf8(c.text);
    EXPECT_EQ(WIN32_COM::IsNumber(c.text), c.number ? 1 : 0) << Utf8(c.text);
  }
  // A null pointer is treated like the empty string.
  EXPECT_EQ(WIN32_COM::IsNumber(nullptr), 1);
}

// Cases of directory chains, below the scratch folder.
struct ChainCase {
  std::wstring path;
  // Each path is relative to the scratch folder. After the call, made must exist and absent must
  // not.
  std::vector<std::wstring> made;    // exist afterwards
  std::vector<std::wstring> absent;  // do not
};

TEST_F(CreateDirTest, GlobalStopsAtTheLastSlash) {
  // The global CreateDir makes every folder before the last '/'. So "/a/b" makes only "/a", while
  // a trailing slash makes the whole chain. Doubled slashes collapse: "//i//j/" gives "/i/j".
  // "/k\\l\\m" has no '/' after the first, so nothing is created.
  const ChainCase cases[] = {
      {L"/a/b", {L"/a"}, {L"/a/b"}},           {L"/c/d/", {L"/c", L"/c/d"}, {}},
      {L"/e/f/g/h/", {L"/e/f/g/h"}, {}},       {L"//i//j/", {L"/i/j"}, {}},
      {L"/k\\l\\m", {}, {L"/k\\l\\m", L"/k"}},  // a backslash is a plain character
      {L"/目录/子/", {L"/目录/子"}, {}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    CreateDir((Wide(dir_) + c.path).c_str());
    for (const std::wstring& made : c.made)
      EXPECT_TRUE(IsDirectory(dir_ + Utf8(made))) << Utf8(made);
    for (const std::wstring& absent : c.absent)
      EXPECT_FALSE(IsDirectory(dir_ + Utf8(absent))) << Utf8(absent);
  }
}

TEST_F(CreateDirTest, NamespaceCreatesTheLastComponentToo) {
  // Here the final component is created even without a trailing slash. "/k\\l\\m" becomes a single
  // folder whose name contains backslashes.
  const ChainCase cases[] = {
      {L"/a/b", {L"/a", L"/a/b"}, {}},
      {L"/c/d/", {L"/c/d"}, {}},
      {L"/e/f/g/h", {L"/e/f/g/h"}, {}},
      {L"/k\\l\\m", {L"/k\\l\\m"}, {L"/k"}},  // one folder with backslashes in its name
      {L"/目录/子", {L"/目录/子"}, {}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    WIN32_COM::CreateDir((Wide(dir_) + c.path).c_str());
    for (const std::wstring& made : c.made)
      EXPECT_TRUE(IsDirectory(dir_ + Utf8(made))) << Utf8(made);
    for (const std::wstring& absent : c.absent)
      EXPECT_FALSE(IsDirectory(dir_ + Utf8(absent))) << Utf8(absent);
  }
  WIN32_COM::CreateDir(Wide(dir_) + L"/by/value");  // the std::wstring overload
  EXPECT_TRUE(IsDirectory(dir_ + "/by/value"));
}

TEST_F(CreateDirTest, WorksOnRelativePathsAndSurvivesBadOnes) {
  // Relative paths resolve against the current directory. It is restored before the checks, so a
  // failing expectation never leaves later tests in the scratch folder. By the last-slash rule,
  // "rel/sub" makes only "rel".
  const std::filesystem::path cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  CreateDir(L"rel/sub");
  WIN32_COM::CreateDir(L"other/sub");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(IsDirectory(dir_ + "/rel"));
  EXPECT_FALSE(IsDirectory(dir_ + "/rel/sub"));
  EXPECT_TRUE(IsDirectory(dir_ + "/other/sub"));

  // mkdir fails below a regular file. Neither function may crash or throw, and null, empty and "/"
  // paths must be harmless as well.
  WriteFile(dir_ + "/file", "x");  // a file in the way: nothing is created, nothing fails
  CreateDir((Wide(dir_) + L"/file/x/").c_str());
  WIN32_COM::CreateDir((Wide(dir_) + L"/file/y").c_str());
  EXPECT_FALSE(IsDirectory(dir_ + "/file/x"));
  CreateDir(nullptr);
  WIN32_COM::CreateDir(static_cast<const wchar_t*>(nullptr));
  WIN32_COM::CreateDir(L"");
  CreateDir(L"/");
  WIN32_COM::CreateDir(L"/");
}

// Wide paths that hold escaped bytes (as the path functions give for names
// that are not UTF-8) reach the file system as those bytes.
TEST_F(CreateDirTest, EscapedBytesReachTheFileSystemUnchanged) {
  // L'\xDCE9' must reach the file system as the single byte 0xE9, as the check on "caf\xE9"
  // expects. GetFileVersion then opens a file through the same escaped name.
  WIN32_COM::CreateDir(Wide(dir_) + L"/caf\xDCE9/sub");
  EXPECT_TRUE(IsDirectory(dir_ + "/caf\xE9/sub"));
  std::filesystem::copy_file(PeData() + "/product_1_2_0_4.dll", dir_ + "/caf\xE9/v.dll");
  EXPECT_EQ(GetFileVersion((Wide(dir_) + L"/caf\xDCE9/v.dll").c_str()), L"1.2.0.4");
}

TEST(GetFileVersion, PrintsTheProductVersionOfPeFiles) {
  struct Case {
    const char* file;
    const wchar_t* dotted;
    const wchar_t* commas;
  };
  const Case cases[] = {
      {"product_1_2_0_0.dll", L"1.2", L"1,2"},  // its file version is 9.8.7.6
      {"product_1_2_3_0.dll", L"1.2.3.0", L"1,2,3,0"},
      {"product_1_2_0_4.dll", L"1.2.0.4", L"1,2,0,4"},
      {"product_0_0_0_1.dll", L"0.0.0.1", L"0,0,0,1"},
      {"product_0_0_0_0.dll", L"", L""},  // its file version is 3.0.0.0
      {"product_65535.dll", L"65535.65535.65535.65535", L"65535,65535,65535,65535"},
      {"product_1_2_3_0_pe32.dll", L"1.2.3.0", L"1,2,3,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::wstring path = Wide(PeData() + "/" + c.file);
    EXPECT_EQ(GetFileVersion(path.c_str()), c.dotted);
    EXPECT_EQ(WIN32_COM::GetFileVersion(path.c_str()), c.dotted);
    EXPECT_EQ(WIN32_COM::GetFileVersion(path.c_str(), L',').str(), c.commas);
  }
  const std::wstring path = Wide(PeData() + "/product_1_2_3_0.dll");
  // Any wide character can be the separator, not only ASCII.
  EXPECT_EQ(WIN32_COM::GetFileVersion(path.c_str(), L'·').str(), L"1·2·3·0");
}

TEST_F(GetFileVersionTest, OfAnythingElseIsEmpty) {
  const std::string good = ReadFile(PeData() + "/product_1_2_3_0.dll");
  WriteFile(dir_ + "/empty.dll", "");
  WriteFile(dir_ + "/text.dll", "MZ but not a program");
  WriteFile(dir_ + "/cut.dll", good.substr(0, good.size() / 2));
  ASSERT_EQ(mkfifo((dir_ + "/fifo.dll").c_str(), 0600), 0);  // must not block
  // The list covers an empty file, text that starts with "MZ", a truncated program, a fifo
  // (opening it must not wait for a writer), a missing path, a directory, /dev/null, a non-PE
  // executable, and PE files without a version or without resources. All must give an empty
  // version.
  const std::string paths[] = {
      dir_ + "/empty.dll",
      dir_ + "/text.dll",
      dir_ + "/cut.dll",
      dir_ + "/fifo.dll",
      dir_ + "/missing",
      dir_,
      "/dev/null",
      "/proc/self/exe",
      PeData() + "/no_version.dll",
      PeData() + "/no_resources.dll",
  };
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(GetFileVersion(Wide(p).c_str()), L"");
    EXPECT_TRUE(WIN32_COM::GetFileVersion(Wide(p).c_str(), L',').IsEmpty());
  }
  EXPECT_EQ(GetFileVersion(nullptr), L"");
  EXPECT_TRUE(WIN32_COM::GetFileVersion(nullptr, L',').IsEmpty());
}

TEST_F(GetFileVersionTest, ReadsNonAsciiPaths) {
  const std::wstring name = L"/插件 ü.dll";
  std::filesystem::copy_file(PeData() + "/product_1_2_0_4.dll", dir_ + Utf8(name));
  EXPECT_EQ(GetFileVersion((Wide(dir_) + name).c_str()), L"1.2.0.4");
}

TEST(RegisterActiveX, CallsTheEntryPointAndKeepsTheLibraryLoaded) {
  // This first check ensures the module is not loaded yet. The NOLOAD dlopen after the call then
  // proves that RegisterActiveX loaded it and left it loaded. The counter the module exports shows
  // its entry point ran exactly once.
  ASSERT_EQ(dlopen(REGISTER_SERVER_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(WIN32_COM::RegisterActiveX(Wide(REGISTER_SERVER_MODULE).c_str()), 1);
  void* loaded = dlopen(REGISTER_SERVER_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr) << "stays loaded";
  const int* calls = static_cast<const int*>(dlsym(loaded, "vantor_test_register_calls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(*calls, 1);
  dlclose(loaded);  // our own reference; the library's stays
}

TEST(RegisterActiveX, UnloadsALibraryWithoutEntryPoint) {
  // Returning 0 while the NOLOAD dlopen finds nothing shows that the handle was released after the
  // entry point was not found.
  EXPECT_EQ(WIN32_COM::RegisterActiveX(Wide(NO_REGISTER_SERVER_MODULE).c_str()), 0);
  EXPECT_EQ(dlopen(NO_REGISTER_SERVER_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded again";
}

TEST(RegisterActiveX, FailsForWhatCannotBeLoaded) {
  const std::string not_elf = PeData() + "/product_1_2_3_0.dll";
  // A missing file, a PE file that dlopen cannot load, and an empty path all fail with 0, as does
  // a null pointer.
  for (const std::string& p : {std::string("/nonexistent/lib.so"), not_elf, std::string("")}) {
    EXPECT_EQ(WIN32_COM::RegisterActiveX(Wide(p).c_str()), 0) << p;
  }
  EXPECT_EQ(WIN32_COM::RegisterActiveX(nullptr), 0);
}

bool IsDottedIPv4(const std::string& text) {
  static const std::regex kDotted("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$");
  std::smatch m;
  if (!std::regex_match(text, m, kDotted)) return false;
  for (size_t i = 1; i <= 4; ++i) {
    if (std::stoi(m[i].str()) > 255) return false;
  }
  return true;
}

TEST(GetLocalIP, ResolvesThroughTheSystemResolver) {
  EXPECT_EQ(GetLocalIP("no-such-host.invalid"), "127.0.0.1");
  EXPECT_EQ(WIN32_COM::GetLocalIP("no-such-host.invalid"), "127.0.0.1");
  EXPECT_EQ(GetLocalIP("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(GetLocalIP("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(GetLocalIP("localhost").rfind("127.", 0), 0u) << GetLocalIP("localhost");
  char own[256] = {};
  // Passing sizeof - 1 keeps the zeroed last byte as a terminator, even if gethostname truncates
  // the name.
  ASSERT_EQ(gethostname(own, sizeof(own) - 1), 0);
  const std::string mine = GetLocalIP(own);
  EXPECT_TRUE(IsDottedIPv4(mine)) << mine;
  // An empty or null name means this machine's own host name, so the result must equal
  // GetLocalIP(own).
  EXPECT_EQ(GetLocalIP(""), mine);
  EXPECT_EQ(GetLocalIP(nullptr), mine);
  EXPECT_EQ(WIN32_COM::GetLocalIP(nullptr), mine);
}

TEST(GetLocalIP, ServesConcurrentCallers) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    // Eight threads alternate between localhost and an unresolvable name. Each result must begin
    // with "127.", since both cases lead to a loopback address.
    threads.emplace_back([&results, i] {
      results[i] = GetLocalIP(i % 2 == 0 ? "localhost" : "no-such-host.invalid");
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r.rfind("127.", 0), 0u) << r;
}

// OpenUrl with fake browsers: scripts that record their name and arguments
// (NUL-separated) into <name>.log in the scratch folder. PATH holds only the
// scratch folder, so no real browser can ever start.
class OpenUrlTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    SaveEnv("PATH", &path_);
    SaveEnv("BROWSER", &browser_);
    // PATH is narrowed to the scratch folder and BROWSER is unset, both saved first, so only fake
    // browsers can be found. TearDown restores them before the folder is removed.
    setenv("PATH", dir_.c_str(), 1);
    unsetenv("BROWSER");
  }
  void TearDown() override {
    RestoreEnv("PATH", path_);
    RestoreEnv("BROWSER", browser_);
    ScratchTest::TearDown();
  }

  // Writes an executable fake browser named name into the scratch folder.
  std::string FakeBrowser(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    const std::string log = dir_ + "/" + name + ".log";
    // The script first records "open" or "closed" for fd 57, then each argument ended by a NUL. It
    // writes to a .part file and renames it, so the log appears complete and Recorded never reads
    // half of it.
    WriteFile(path,
              "#!/bin/sh\n"
              "if [ -e /proc/$$/fd/57 ]; then fd=open; else fd=closed; fi\n"
              "printf '%s\\0' \"$fd\" \"$@\" > '" +
                  log +
                  ".part'\n"
                  "/bin/mv '" +
                  log + ".part' '" + log + "'\n");
    // The script needs execute permission to be started from PATH.
    chmod(path.c_str(), 0755);
    return path;
  }

  // The arguments the fake browser name was started with (after the fd
  // probe), waiting up to 20 s for it to run. Empty when it never ran.
  std::vector<std::string> Recorded(const std::string& name, std::string* fd_state = nullptr) {
    const std::string log = dir_ + "/" + name + ".log";
    // The browser runs detached, so OpenUrl returns before the log exists. The loop polls every 10
    // ms, up to 2000 times.
    for (int i = 0; i < 2000 && access(log.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> args;
    const std::string text = ReadFile(log);
    // Each item ends with a NUL from printf, so splitting at NULs yields exactly the recorded
    // items. The first item is the fd state, which is removed from the argument list.
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\0', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    if (!args.empty()) {
      if (fd_state != nullptr) *fd_state = args.front();
      args.erase(args.begin());
    }
    return args;
  }

  SavedEnv path_, browser_;
};

TEST_F(OpenUrlTest, BrowserGetsTheUrlAsOneUnchangedArgument) {
  // The URL holds spaces, quotes, $(...), backticks, a pipe, a backslash, non-ASCII text, "%s" and
  // "%1". It must arrive as one argument equal to its UTF-8 form. No shell may run the embedded
  // touch, so "pwned" must not exist.
  const std::wstring url =
      L"http://example.com/a b?q='x'&r=\"y\";$(touch " + Wide(dir_) + L"/pwned)`id`|z\\ é %s %1";
  const std::string browser = FakeBrowser("fake-browser");
  setenv("BROWSER", (browser + " %s").c_str(), 1);
  EXPECT_EQ(WIN32_COM::OpenUrl(url.c_str()), 1);
  EXPECT_EQ(Recorded("fake-browser"), std::vector<std::string>{Utf8(url)});
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
}

TEST_F(OpenUrlTest, BrowserCommandsFollowTheBrowserConvention) {
  FakeBrowser("fake browser");  // a space in the program's name
  FakeBrowser("second");
  struct Case {
    std::string browser;
    std::string program;
    std::vector<std::string> args;
  };
  const std::string url = "http://h/p";
  // Without %s the URL goes last. Colon-separated entries are tried in turn, and empty ones are
  // skipped. "%%" gives '%', and "%c" gives ':'. Quotes group words into one argument, including a
  // program name with a space.
  const Case cases[] = {
      {"second --new-window", "second", {"--new-window", url}},  // no %s: the URL goes last
      {"missing-one:second %s --x", "second", {url, "--x"}},     // the first that starts wins
      {"second --a=%%%c%s", "second", {"--a=%:" + url}},
      {"'fake browser' \"two words\" %s", "fake browser", {"two words", url}},
      {":  :second", "second", {url}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    setenv("BROWSER", c.browser.c_str(), 1);
    EXPECT_EQ(WIN32_COM::OpenUrl(Wide(url).c_str()), 1);
    EXPECT_EQ(Recorded(c.program), c.args);
    // Removing the log makes the next case's Recorded wait for a fresh run.
    unlink((dir_ + "/" + c.program + ".log").c_str());
  }
}

TEST_F(OpenUrlTest, FallsBackToXdgOpenThenToKnownBrowsers) {
  // BROWSER names a program that is not there and no xdg-open exists yet, so firefox is started.
  FakeBrowser("firefox");
  setenv("BROWSER", "missing-browser %s", 1);
  EXPECT_EQ(WIN32_COM::OpenUrl(L"http://one"), 1);
  EXPECT_EQ(Recorded("firefox"), std::vector<std::string>{"http://one"});

  // Once xdg-open exists it is used ahead of firefox, even though firefox is still present.
  FakeBrowser("xdg-open");
  EXPECT_EQ(WIN32_COM::OpenUrl(L"http://two"), 1);
  EXPECT_EQ(Recorded("xdg-open"), std::vector<std::string>{"http://two"});
}

// A URL starting with '-' would reach the browser as an option: refused,
// and no program starts.
TEST_F(OpenUrlTest, UrlThatLooksLikeAnOptionStartsNothing) {
  // All three fakes exist, so any program started by a refused URL would leave a log behind.
  const std::string browser = FakeBrowser("fake-browser");
  FakeBrowser("xdg-open");
  FakeBrowser("firefox");
  setenv("BROWSER", browser.c_str(), 1);
  for (const wchar_t* url : {L"--renderer-cmd-prefix=touch /tmp/x", L"-h", L"-"}) {
    EXPECT_EQ(WIN32_COM::OpenUrl(url), 0) << Utf8(url);
  }
  // A URL that does start proves the fakes work; none ran before it.
  EXPECT_EQ(WIN32_COM::OpenUrl(L"http://after"), 1);
  EXPECT_EQ(Recorded("fake-browser"), std::vector<std::string>{"http://after"});
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/xdg-open.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/firefox.log"));
}

TEST_F(OpenUrlTest, FailsWhenNothingCanStart) {
  // Every candidate fails. BROWSER names a missing program, xdg-open is not executable, and
  // firefox is executable but cannot be run. The result of 0 shows that a failed exec counts as a
  // failure to start.
  WriteFile(dir_ + "/xdg-open", "#!/bin/sh\n");  // not executable
  WriteFile(dir_ + "/firefox", "not a program");
  chmod((dir_ + "/firefox").c_str(), 0755);  // executable, but exec fails
  setenv("BROWSER", "missing-browser", 1);
  EXPECT_EQ(WIN32_COM::OpenUrl(L"http://h"), 0);
  EXPECT_EQ(WIN32_COM::OpenUrl(nullptr), 0);
}

TEST_F(OpenUrlTest, BrowserRunsDetachedWithoutOurFilesOrZombies) {
  // Fd 57 stays open across exec unless OpenUrl closes it. The script reports "closed", which
  // shows the browser inherits none of our descriptors.
  const int fd = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  setenv("BROWSER", FakeBrowser("fake-browser").c_str(), 1);
  EXPECT_EQ(WIN32_COM::OpenUrl(L"http://h"), 1);
  std::string fd_state;
  EXPECT_EQ(Recorded("fake-browser", &fd_state), std::vector<std::string>{"http://h"});
  EXPECT_EQ(fd_state, "closed");
  close(57);
  // The browser is not our child: nothing is left for us to wait for.
  errno = 0;
  // ECHILD means this process has no children left, so the browser's process was never left for us
  // to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
