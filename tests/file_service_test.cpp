// The file service of the platform layer: whole-file reads and writes,
// appends, on hostile paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fault_injection.h"
#include "file_limits.h"
#include "port/filesystem.h"

namespace vantor::port {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileService : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-files-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string dir_;
};

TEST_F(FileService, ReadsRegularFilesWithinTheCap) {
  Put("a", "hello");
  std::string bytes = "old";
  ASSERT_TRUE(ReadWholeFile(Path("a"), 5, &bytes).ok());
  EXPECT_EQ(bytes, "hello");
  Put("empty", "");
  ASSERT_TRUE(ReadWholeFile(Path("empty"), 5, &bytes).ok());
  EXPECT_EQ(bytes, "");
  std::vector<uint8_t> raw;
  ASSERT_TRUE(ReadWholeFile(Path("a"), 100, &raw).ok());
  EXPECT_EQ(raw.size(), 5u);
}

// A FIFO without a writer, devices, folders and over-large files fail at
// once, and the caller's buffer stays as it was.
TEST_F(FileService, RefusesWhatIsNotARegularFileOrTooLarge) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Put("big", std::string(6, 'x'));
  const struct {
    std::string path;
    FileError error;
  } kCases[] = {
      {Path("fifo"), FileError::kNotRegular}, {"/dev/zero", FileError::kNotRegular},
      {"/dev/null", FileError::kNotRegular},  {dir_, FileError::kNotRegular},
      {Path("big"), FileError::kTooLarge},    {Path("none"), FileError::kNotFound},
      {Path("none/x"), FileError::kNotFound},
  };
  for (const auto& c : kCases) {
    std::string bytes = "kept";
    EXPECT_EQ(ReadWholeFile(c.path, 5, &bytes).error, c.error) << c.path;
    EXPECT_EQ(bytes, "kept");
  }
}

// Reading a FIFO's name must not act as its reader: a writer waiting in
// open(2) for one would be let through, and what it then writes would be
// lost (or end it with SIGPIPE) once the read gives up. Devices alike are
// refused by their type without being opened (opening some has effects).
// inotify reports every open of the FIFO.
TEST_F(FileService, RefusesAFifoWithoutOpeningIt) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Path("fifo").c_str(), IN_OPEN), 0);
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(Path("fifo"), 100, &bytes).error, FileError::kNotRegular);
  ReadOnlyFile file;
  EXPECT_FALSE(file.Open(Path("fifo")));
  alignas(inotify_event) char events[4096];
  EXPECT_EQ(read(watch, events, sizeof(events)), -1) << "the FIFO was opened";
  EXPECT_EQ(errno, EAGAIN);
  // The watch does see an open.
  const int fd = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_GT(read(watch, events, sizeof(events)), 0);
  close(watch);
}

// /proc files report size 0 and are read to their end all the same.
TEST_F(FileService, ReadsFilesThatReportNoSize) {
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", 1 << 20, &bytes).ok());
  EXPECT_NE(bytes.find("Pid:"), std::string::npos);
  EXPECT_EQ(ReadWholeFile("/proc/self/status", 10, &bytes).error, FileError::kTooLarge);
}

TEST_F(FileService, WritesNewFilesWithTheUmaskMode) {
  const mode_t old = umask(027);
  ASSERT_TRUE(WriteWholeFile(Path("new"), "abc", 3).ok());
  umask(old);
  EXPECT_EQ(Slurp(Path("new")), "abc");
  EXPECT_EQ(ModeOf(Path("new")), 0640u);
  EXPECT_EQ(FolderEntries(dir_).size(), 1u);
}

TEST_F(FileService, ReplacingKeepsTheOldFilesMode) {
  Put("f", "old");
  ASSERT_EQ(chmod(Path("f").c_str(), 0604), 0);
  ASSERT_TRUE(WriteWholeFile(Path("f"), "new", 3).ok());
  EXPECT_EQ(Slurp(Path("f")), "new");
  EXPECT_EQ(ModeOf(Path("f")), 0604u);
}

// A chain of links, relative and absolute, is written through to its final
// target; the links stay links. A dangling link creates its target.
TEST_F(FileService, WritesThroughSymbolicLinks) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
  Put("real/target", "old");
  ASSERT_EQ(symlink("real/target", Path("hop").c_str()), 0);
  ASSERT_EQ(symlink(Path("hop").c_str(), Path("link").c_str()), 0);
  ASSERT_TRUE(WriteWholeFile(Path("link"), "new", 3).ok());
  EXPECT_EQ(Slurp(Path("real/target")), "new");
  struct stat st;
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(Path("hop").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_EQ(symlink("real/later", Path("dangling").c_str()), 0);
  ASSERT_TRUE(WriteWholeFile(Path("dangling"), "made", 4).ok());
  EXPECT_EQ(Slurp(Path("real/later")), "made");

  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
  EXPECT_FALSE(WriteWholeFile(Path("loop"), "x", 1).ok());
}

TEST_F(FileService, RefusesToReplaceWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(WriteWholeFile(Path("fifo"), "x", 1).error, FileError::kNotRegular);
  EXPECT_EQ(WriteWholeFile(dir_, "x", 1).error, FileError::kNotRegular);
  EXPECT_EQ(WriteWholeFile("/dev/full", "x", 1).error, FileError::kNotRegular);
  EXPECT_EQ(WriteWholeFile(Path("none/x"), "x", 1).error, FileError::kNotFound);
}

// A write that fails part-way (the file-size limit, as a full disk would)
// leaves the old file whole and no temporary file behind.
TEST_F(FileService, FailedWriteLeavesTheOldFileAndNoTemporary) {
  Put("f", "old content");
  const std::string big(64 * 1024, 'n');
  const int result = RunWithFileSizeLimit(4096, [&] {
    const FileStatus status = WriteWholeFile(Path("f"), big.data(), big.size());
    return status.error == FileError::kTooLarge ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Slurp(Path("f")), "old content");
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"f"});
}

// A write the disk refuses (ENOSPC through the test seam) is reported as
// such, leaves the old file whole and removes the temporary file.
TEST_F(FileService, RefusedWriteReportsNoSpaceAndKeepsTheOldFile) {
  Put("f", "old content");
  {
    ScopedFailure refuse(FaultPoint::kFileWrite, 1);
    const FileStatus status = WriteWholeFile(Path("f"), "new", 3);
    EXPECT_EQ(status.error, FileError::kNoSpace);
    EXPECT_EQ(status.system_error, ENOSPC);
  }
  EXPECT_EQ(Slurp(Path("f")), "old content");
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"f"});
  {
    ScopedFailure refuse(FaultPoint::kFileWrite, 1);
    EXPECT_EQ(AppendToFile(Path("f").c_str(), "x", 1).error, FileError::kNoSpace);
  }
  EXPECT_EQ(Slurp(Path("f")), "old content");
}

// With the default SIGXFSZ disposition a write past the file-size limit
// would end the process and leave the temporary file: the limit is checked
// before anything is written, and the call fails with kTooLarge.
TEST_F(FileService, FileSizeLimitFailsTheCallWithoutTheSignal) {
  Put("f", "old content");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    const rlimit r{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(99);
    const std::string big(64 * 1024, 'n');
    if (WriteWholeFile(Path("f"), big.data(), big.size()).error != FileError::kTooLarge) _exit(1);
    if (!WriteWholeFile(Path("g"), big.data(), 4096).ok()) _exit(2);
    if (AppendToFile(Path("g").c_str(), "x", 1).error != FileError::kTooLarge) _exit(3);
    if (AppendToFile(Path("h").c_str(), big.data(), big.size()).error != FileError::kTooLarge)
      _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(Path("f")), "old content");
  EXPECT_EQ(Slurp(Path("g")), std::string(4096, 'n'));
  std::vector<std::string> entries = FolderEntries(dir_);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"f", "g", "h"}));
}

// The temporary file's name is longer than the target's; a target whose name
// is near the file system's limit (255 bytes) is written all the same.
TEST_F(FileService, WritesFilesWithNamesAtTheLengthLimit) {
  for (const size_t length : {200u, 237u, 238u, 250u, 255u}) {
    const std::string name(length, 'n');
    ASSERT_TRUE(WriteWholeFile(Path(name), "new", 3).ok()) << length;
    EXPECT_EQ(Slurp(Path(name)), "new");
    ASSERT_TRUE(WriteWholeFile(Path(name), "newer", 5).ok()) << length;
    EXPECT_EQ(Slurp(Path(name)), "newer");
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{name});
    unlink(Path(name).c_str());
  }
  const std::string too_long(256, 'n');
  EXPECT_EQ(WriteWholeFile(Path(too_long), "x", 1).system_error, ENAMETOOLONG);
  EXPECT_TRUE(FolderEntries(dir_).empty());
}

// The temporary file is named relative to the target's folder: a target
// whose full path is near PATH_MAX (4096) is written, though the temporary
// file's full path would be too long.
TEST_F(FileService, WritesFilesWhosePathIsNearTheLengthLimit) {
  std::string folder = dir_;
  while (4094 - folder.size() > 255) {  // leave room for a name of 230-255 bytes
    folder += "/" + std::string(std::min<size_t>(250, 4094 - folder.size() - 1 - 230), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder.size();
  }
  const std::string path = folder + "/" + std::string(4095 - 1 - folder.size(), 'n');
  ASSERT_EQ(path.size(), 4095u);
  const FileStatus first = WriteWholeFile(path, "first", 5);
  ASSERT_TRUE(first.ok()) << first.system_error;
  ASSERT_TRUE(WriteWholeFile(path, "second", 6).ok());
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, 100, &bytes).ok());
  EXPECT_EQ(bytes, "second");
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{path.substr(folder.size() + 1)});
}

TEST_F(FileService, AppendsAndCreates) {
  ASSERT_TRUE(AppendToFile(Path("log").c_str(), "a\n", 2).ok());
  ASSERT_TRUE(AppendToFile(Path("log").c_str(), "b\n", 2).ok());
  EXPECT_EQ(Slurp(Path("log")), "a\nb\n");
  EXPECT_EQ(AppendToFile(Path("none/log").c_str(), "a", 1).error, FileError::kNotFound);
}

// A FIFO nobody reads fails at once instead of waiting for a reader.
TEST_F(FileService, AppendToAFifoWithoutReaderFailsAtOnce) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(AppendToFile(Path("fifo").c_str(), "a", 1).ok());
}

TEST(FileStatusTest, TranslatesErrno) {
  const struct {
    int error;
    FileError kind;
  } kCases[] = {{0, FileError::kNone},
                {ENOENT, FileError::kNotFound},
                {ENOTDIR, FileError::kNotFound},
                {EACCES, FileError::kAccessDenied},
                {EROFS, FileError::kAccessDenied},
                {ENOSPC, FileError::kNoSpace},
                {EDQUOT, FileError::kNoSpace},
                {EFBIG, FileError::kTooLarge},
                {EISDIR, FileError::kNotRegular},
                {EIO, FileError::kIo}};
  for (const auto& c : kCases) {
    EXPECT_EQ(FileStatusFromErrno(c.error).error, c.kind) << c.error;
    EXPECT_EQ(FileStatusFromErrno(c.error).system_error, c.error);
  }
}

// Descriptors the service opens are never inherited: OpenDescriptor adds
// O_CLOEXEC to whatever the caller asks.
TEST(FileDescriptors, AreClosedOnExec) {
  const int fd = OpenDescriptor("/proc/self/status", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

}  // namespace
}  // namespace vantor::port
