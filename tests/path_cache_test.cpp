// The three cached folders: where they lie, that they exist, that they are
// filled once (even by concurrent first calls) and never refreshed.
//
// The caches fill once per process, so every case that depends on the
// environment runs in a child process of its own, with HOME and
// XDG_CONFIG_HOME pointing at a scratch folder: no test touches the real home.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vantor/Win32Com.h"
#include "wide_text.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Collects the failed checks of a child process.
class Report {
 public:
  void Check(bool ok, const std::string& what) {
    if (!ok) m_text << what << "\n";
  }
  template <typename A, typename B>
  void Equal(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected)) m_text << what << ": got \"" << Utf8(actual) << "\"\n";
  }
  std::string Text() const { return m_text.str(); }

 private:
  std::ostringstream m_text;
};

// A scratch home; each test body runs in a child process whose HOME and
// XDG_CONFIG_HOME point into it.
class PathCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-paths-XXXXXX";
    home_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  void WriteUserDirs(const std::string& text) {
    std::filesystem::create_directories(home_ + "/conf");
    std::ofstream(home_ + "/conf/user-dirs.dirs") << text;
  }

  // Runs body in a fresh child process; returns its report ("" when all
  // checks passed).
  std::string InChild(const std::function<void(Report*)>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipe_fds[0]);
      setenv("HOME", home_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home_ + "/conf").c_str(), 1);
      Report report;
      body(&report);
      const std::string text = report.Text();
      if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(2);
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof(buf))) > 0;)
      text.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child process failed\n";
    return text;
  }

  std::string home_;
};

TEST_F(PathCacheTest, FoldersLieBelowTheXdgDocumentsFolderAndExist) {
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/My Docs 文档\"\n");
  const std::wstring docs = Wide(home_) + L"/My Docs 文档";
  EXPECT_EQ(InChild([&](Report* r) {
              r->Equal(GetTempPathW(), docs + L"/Morvane/", "product folder");
              r->Equal(GetUserPath(7), docs + L"/Morvane/users/7/", "user 7");
              r->Check(IsDirectory(Utf8(docs) + "/Morvane/users/7"), "user folder created");
            }),
            "");
}

TEST_F(PathCacheTest, UserFolderOfTheFirstCallIsKept) {
  const std::wstring users = Wide(home_) + L"/Documents/Morvane/users/";
  EXPECT_EQ(InChild([&](Report* r) {
              r->Equal(GetUserPath(7), users + L"7/", "first call");
              r->Equal(GetUserPath(8), users + L"7/", "second call");
              r->Check(!IsDirectory(Utf8(users) + "8"), "no folder for user 8");
            }),
            "");
}

TEST_F(PathCacheTest, NegativeUserKeepsItsMinusSign) {
  const std::wstring users = Wide(home_) + L"/Documents/Morvane/users/";
  EXPECT_EQ(InChild([&](Report* r) {
              r->Equal(GetUserPath(-42), users + L"-42/", "user -42");
              r->Check(IsDirectory(Utf8(users) + "-42"), "folder created");
            }),
            "");
  std::filesystem::remove_all(home_ + "/Documents");
  EXPECT_EQ(InChild([&](Report* r) {
              r->Equal(GetUserPath(INT64_MIN), users + L"-9223372036854775808/",
                       "smallest user number");
            }),
            "");
}

// A home folder named in Latin-1 or GBK bytes (not UTF-8): the folders and
// everything created below them land inside it, never in a second tree whose
// name lost its bytes.
TEST_F(PathCacheTest, HomeNamedInLegacyBytesKeepsOneTree) {
  for (const std::string name : {"caf\xE9", "\xD6\xD0\xCE\xC4"}) {
    SCOPED_TRACE(name);
    const std::string home = home_ + "/" + name;
    ASSERT_TRUE(std::filesystem::create_directory(home));
    EXPECT_EQ(InChild([&](Report* r) {
                setenv("HOME", home.c_str(), 1);
                const std::wstring user = GetUserPath(5);
                WIN32_COM::CreateDir(user + L"cache/2024");
                CreateDir((GetTempPathW() + L"logs/").c_str());
                r->Check(IsDirectory(home + "/Documents/Morvane/users/5/cache/2024"),
                         "chain below the home");
                r->Check(IsDirectory(home + "/Documents/Morvane/logs"),
                         "global CreateDir below the home");
              }),
              "");
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(home_))
      entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{name}) << "no parallel tree";
    std::filesystem::remove_all(home);
  }
}

TEST_F(PathCacheTest, CachesAreNotRefreshedWhenHomeChanges) {
  const std::wstring first = Wide(home_) + L"/Documents/Morvane/";
  EXPECT_EQ(InChild([&](Report* r) {
              r->Equal(GetTempPathW(), first, "first call");
              setenv("HOME", (home_ + "/other").c_str(), 1);
              r->Equal(GetTempPathW(), first, "after HOME changed");
              r->Equal(GetUserPath(3), Wide(home_) + L"/other/Documents/Morvane/users/3/",
                       "user cache fills now");
            }),
            "");
}

TEST_F(PathCacheTest, ConcurrentFirstCallsFillEachCacheOnce) {
  const std::wstring product = Wide(home_) + L"/Documents/Morvane/";
  EXPECT_EQ(
      InChild([&](Report* r) {
        constexpr int kThreads = 8;
        std::atomic<bool> go{false};
        std::vector<std::wstring> users(kThreads), products(kThreads), apps(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            users[i] = GetUserPath(100 + i);
            products[i] = GetTempPathW();
            apps[i] = GetAppPath();
          });
        }
        go = true;
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) {
          r->Equal(users[i], users[0], "same user folder for every thread");
          r->Equal(products[i], product, "product folder");
          r->Equal(apps[i], apps[0], "same program folder");
        }
        size_t created = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Utf8(product) + "users")) {
          created += entry.is_directory() ? 1 : 0;
        }
        r->Check(created == 1, "exactly one user folder created, got " + std::to_string(created));
      }),
      "");
}

TEST(GetAppPath, IsTheExecutablesFolderWithoutTrailingSlash) {
  // Independent of the environment, so it runs in the test process itself.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::wstring expected = Wide(exe.substr(0, exe.rfind('/')));
  EXPECT_EQ(GetAppPath(), expected);
  EXPECT_EQ(GetAppPath(), expected);
  EXPECT_NE(GetAppPath().back(), L'/');
}

}  // namespace
