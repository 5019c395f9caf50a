// The file service on POSIX: open with O_CLOEXEC, fstat, pread, write,
// fsync, rename.
#include "port/filesystem.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "port/cancel.h"
#include "port/fault_injection.h"

namespace vantor::port {
namespace {

// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

// Longest name of one folder entry on Linux file systems (NAME_MAX).
constexpr size_t kMaxNameBytes = 255;

FileStatus Failure(FileError error) noexcept { return FileStatus{error, 0}; }
FileStatus LastError() noexcept { return FileStatusFromErrno(errno); }

// Closes a descriptor when it goes out of scope.
class DescriptorGuard {
 public:
  explicit DescriptorGuard(int fd) : fd_(fd) {}
  ~DescriptorGuard() {
    if (fd_ >= 0) close(fd_);
  }
  DescriptorGuard(const DescriptorGuard&) = delete;
  DescriptorGuard& operator=(const DescriptorGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file for reading. What the name shows to be no regular
// file is refused without being opened: opening a FIFO makes this process
// its reader (a writer waiting for one goes on, and loses what it writes
// once we close), and opening some devices has effects of its own. The
// open is non-blocking all the same (the name may change in between), and
// the type is checked again on the descriptor itself.
FileStatus OpenRegularForReading(const char* path, int* fd_out, uint64_t* size_out) noexcept {
  struct stat named;
  if (path != nullptr && stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
    return Failure(FileError::kNotRegular);
  }
  const int fd = OpenDescriptor(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LastError();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const FileStatus status = LastError();
    close(fd);
    return status;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return Failure(FileError::kNotRegular);
  }
  *fd_out = fd;
  *size_out = static_cast<uint64_t>(st.st_size);
  return FileStatus{};
}

template <typename Buffer>
FileStatus ReadWhole(const std::string& path, size_t max_bytes, Buffer* bytes) {
  NoCancellation no_cancel;
  int fd = -1;
  uint64_t size = 0;
  FileStatus status = OpenRegularForReading(path.c_str(), &fd, &size);
  if (!status.ok()) return status;
  const DescriptorGuard guard(fd);
  if (size > max_bytes) return Failure(FileError::kTooLarge);
  // Read to the end rather than trusting the size: the file may change, and
  // files under /proc report 0. One byte beyond the cap tells "too large".
  Buffer data;
  size_t used = 0;
  data.resize(static_cast<size_t>(size) + 1 <= max_bytes ? static_cast<size_t>(size) + 1
                                                         : static_cast<size_t>(size));
  for (;;) {
    if (used == data.size()) {
      if (used > max_bytes) break;
      size_t grow = used < 65536 ? 65536 : used;
      if (grow > max_bytes + 1 - used) grow = max_bytes + 1 - used;
      data.resize(used + grow);
    }
    const ssize_t n = RetryOnEintr([&] { return read(fd, &data[used], data.size() - used); });
    if (n < 0) {
      status = LastError();
      break;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (status.ok() && used > max_bytes) status = Failure(FileError::kTooLarge);
  data.resize(used);
  if (status.ok()) bytes->swap(data);
  return status;
}

// The file that path finally names after following symbolic links, so that
// a write replaces the target and keeps the link. Relative link targets are
// taken relative to the link's folder.
FileStatus ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == kMaxLinks) return FileStatusFromErrno(ELOOP);
    char buf[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), buf, sizeof(buf));
    if (n < 0) return LastError();
    if (static_cast<size_t>(n) == sizeof(buf)) return FileStatusFromErrno(ENAMETOOLONG);
    std::string next(buf, static_cast<size_t>(n));
    if (next.empty()) return FileStatusFromErrno(ENOENT);
    if (next[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  *target = current;
  return FileStatus{};
}

// A name for the temporary file beside the target named name:
// ".<name>.<random>.tmp", itself a valid name (a target named near the
// limit gets a temporary named after the start of its name).
std::string TemporaryName(const std::string& name, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const unsigned long long mix =
      (static_cast<unsigned long long>(getpid()) << 32) ^
      (static_cast<unsigned long long>(ts.tv_nsec) * 2654435761u) ^
      (static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)) << 16) ^
      attempt;
  char suffix[32];
  const int suffix_length =
      snprintf(suffix, sizeof(suffix), ".%012llx.tmp", mix & 0xFFFFFFFFFFFFull);
  const size_t room = kMaxNameBytes - 1 - static_cast<size_t>(suffix_length);
  return "." + name.substr(0, room) + suffix;
}

// True when a file of size bytes would pass the process's file-size limit.
// A write past it raises SIGXFSZ, which ends the process unless it is
// ignored; so the limit is checked before writing and the call fails as
// the write would have (EFBIG).
bool PassesFileSizeLimit(uint64_t size) noexcept {
  rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         size > limit.rlim_cur;
}

// Makes the rename durable: syncs the folder (folder_fd may be an O_PATH
// descriptor, which cannot be synced itself).
void SyncFolder(int folder_fd) {
  const int fd =
      RetryOnEintr([&] { return openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return;
  fsync(fd);  // best effort: the new content is in place either way
  close(fd);
}

FileStatus WriteWhole(const std::string& path, const void* data, size_t size) {
  if (path.empty()) return FileStatusFromErrno(ENOENT);
  std::string target;
  FileStatus status = ResolveLinks(path, &target);
  if (!status.ok()) return status;

  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return Failure(FileError::kNotRegular);
  if (!exists && errno != ENOENT) return LastError();
  if (PassesFileSizeLimit(size)) return FileStatusFromErrno(EFBIG);

  // The temporary file and the rename are named relative to the target's
  // folder, so a target whose path is near the length limit can be written
  // although the temporary file's full path would pass it.
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return FileStatusFromErrno(ENOENT);  // "missing/": no such folder
  const DescriptorGuard folder_fd(OpenDescriptor(folder.c_str(), O_PATH | O_DIRECTORY));
  if (folder_fd.get() < 0) return LastError();

  // A new temporary file, created exclusively (never an existing one or a
  // link an attacker planted), mode 0666 less the umask like any new file.
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryName(name, attempt);
    fd = RetryOnEintr([&] {
      return openat(folder_fd.get(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0 && errno != EEXIST) return LastError();
  }
  if (fd < 0) return FileStatusFromErrno(EEXIST);

  bool ok = true;
  if (exists) {
    // Keep the old file's permission bits, and its group and owner where
    // we may set them (a failure there leaves ours, as any new file has).
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not ours to give away; the mode below still applies.
    }
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, data, size);
  ok = ok && RetryOnEintr([&] { return fsync(fd); }) == 0;
  if (!ok) status = LastError();
  if (close(fd) != 0 && ok) {
    ok = false;
    status = LastError();
  }
  if (ok && renameat(folder_fd.get(), temporary.c_str(), folder_fd.get(), name.c_str()) != 0) {
    ok = false;
    status = LastError();
  }
  if (!ok) {
    unlinkat(folder_fd.get(), temporary.c_str(), 0);
    if (status.ok()) status = Failure(FileError::kIo);
    return status;
  }
  SyncFolder(folder_fd.get());
  return FileStatus{};
}

}  // namespace

FileStatus FileStatusFromErrno(int error) noexcept {
  FileError kind;
  switch (error) {
    case 0:
      return FileStatus{};
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      kind = FileError::kNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      kind = FileError::kAccessDenied;
      break;
    case ENOSPC:
    case EDQUOT:
      kind = FileError::kNoSpace;
      break;
    case EFBIG:
      kind = FileError::kTooLarge;
      break;
    case EISDIR:
    case ENXIO:
    case ENODEV:
      kind = FileError::kNotRegular;
      break;
    default:
      kind = FileError::kIo;
      break;
  }
  return FileStatus{kind, error};
}

int OpenDescriptor(const char* path, int flags, unsigned mode) noexcept {
  if (path == nullptr) {
    errno = ENOENT;
    return -1;
  }
  return RetryOnEintr([&] { return open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
}

long ReadAll(int fd, void* buffer, size_t size) noexcept {
  char* out = static_cast<char*>(buffer);
  size_t used = 0;
  while (used < size) {
    const ssize_t n = RetryOnEintr([&] { return read(fd, out + used, size - used); });
    if (n < 0) return -1;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  return static_cast<long>(used);
}

bool WriteAll(int fd, const void* data, size_t size) noexcept {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (FailureInjected(FaultPoint::kFileWrite)) {
      errno = ENOSPC;
      return false;
    }
    const ssize_t n = RetryOnEintr([&] { return write(fd, p, size); });
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

FileStatus ReadWholeFile(const std::string& path, size_t max_bytes, std::string* bytes) {
  return ReadWhole(path, max_bytes, bytes);
}

FileStatus ReadWholeFile(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes) {
  return ReadWhole(path, max_bytes, bytes);
}

FileStatus WriteWholeFile(const std::string& path, const void* data, size_t size) noexcept {
  NoCancellation no_cancel;
  try {
    return WriteWhole(path, data, size);
  } catch (...) {  // std::bad_alloc building a name
    return FileStatusFromErrno(ENOMEM);
  }
}

FileStatus AppendToFile(const char* path, const void* data, size_t size) noexcept {
  NoCancellation no_cancel;
  const int fd = OpenDescriptor(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return LastError();
  FileStatus status;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      PassesFileSizeLimit(static_cast<uint64_t>(st.st_size) + size)) {
    status = FileStatusFromErrno(EFBIG);  // nothing written, not part of the line
  } else if (!WriteAll(fd, data, size)) {
    status = LastError();
  }
  close(fd);
  return status;
}

bool PathExists(const std::string& path) noexcept { return access(path.c_str(), F_OK) == 0; }

bool MakeDirectory(const std::string& path) noexcept { return mkdir(path.c_str(), 0777) == 0; }

ReadOnlyFile::~ReadOnlyFile() {
  if (m_fd >= 0) close(m_fd);
}

bool ReadOnlyFile::Open(const std::string& path) noexcept {
  NoCancellation no_cancel;
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
    m_size = 0;
  }
  int fd = -1;
  uint64_t size = 0;
  if (!OpenRegularForReading(path.c_str(), &fd, &size).ok()) return false;
  m_fd = fd;
  m_size = size;
  return true;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* dst, size_t n) const noexcept {
  NoCancellation no_cancel;
  if (m_fd < 0 || offset > m_size || n > m_size - offset) return false;
  char* out = static_cast<char*>(dst);
  while (n > 0) {
    const ssize_t got =
        RetryOnEintr([&] { return pread(m_fd, out, n, static_cast<off_t>(offset)); });
    if (got <= 0) return false;  // error, or the file shrank since it was opened
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace vantor::port
