// Port contract: the file service every family uses.
//
// All file access of the library goes through here: whole-file reads and
// writes, line appends, existence tests, directory creation and random reads
// of a regular file. The rules hold for every caller:
// - every descriptor is opened with O_CLOEXEC (no program the library or the
//   caller starts inherits one);
// - system calls interrupted by a signal are retried (RetryOnEintr);
// - errno becomes a FileStatus in one place (FileStatusFromErrno);
// - reads refuse a name that is no regular file without opening it (a FIFO
//   opened for reading would let a waiting writer through; some devices act
//   on open), then open with O_NONBLOCK and check the type again with fstat
//   before reading, so a FIFO, a device or /dev/zero fails at once instead
//   of blocking or never ending;
// - a whole-file write goes to a temporary file in the target's folder that
//   is flushed to disk and renamed over the target: a failure at any point
//   leaves the old file as it was and removes the temporary file. The old
//   file's permission bits are kept, and a symbolic link is written through
//   to the file it names (the link stays a link).
//
// Paths are narrow strings in the file system's encoding, as the bytes of
// the name (callers convert wide paths with WideToPath, codepage.h). Every
// function may be called from any thread and keeps thread cancellation off
// while it runs; none throws except std::bad_alloc where noted.
#ifndef VANTOR_PORT_FILESYSTEM_H_
#define VANTOR_PORT_FILESYSTEM_H_

#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::port {

// Runs call() again while it fails with EINTR; returns its last result.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// What went wrong with a file operation, in the terms callers report.
enum class FileError {
  kNone,
  kNotFound,      // ENOENT, ENOTDIR, a dangling or looping link
  kAccessDenied,  // EACCES, EPERM, EROFS
  kNoSpace,       // ENOSPC, EDQUOT
  kTooLarge,      // over the caller's size cap, EFBIG (file-size limit)
  kNotRegular,    // a folder, FIFO, device or socket where a file was needed
  kIo,            // any other failure
};

struct FileStatus {
  FileError error = FileError::kNone;
  int system_error = 0;  // the errno behind it, 0 when none (a cap, a type check)
  bool ok() const noexcept { return error == FileError::kNone; }
};

// The one translation of errno values into FileStatus.
FileStatus FileStatusFromErrno(int error) noexcept;

// open(2) with O_CLOEXEC added, retried on EINTR. For the port's own reads
// of special files (/proc, /dev/urandom) and the crash handler's files;
// -1 and errno on failure. Async-signal-safe: it allocates nothing.
int OpenDescriptor(const char* path, int flags, unsigned mode = 0) noexcept;

// Reads up to size bytes from fd until end of file; returns the count read,
// or -1 (errno set) on a read error. Retries EINTR and short reads.
long ReadAll(int fd, void* buffer, size_t size) noexcept;

// Writes all size bytes to fd; false (errno set) on failure.
bool WriteAll(int fd, const void* data, size_t size) noexcept;

// Reads the whole regular file at path into *bytes (replaced only on
// success). Fails with kNotRegular for anything that is not a regular file
// (never blocking on a FIFO), with kTooLarge when the file holds more than
// max_bytes (also when it grows past them while being read). Throws
// std::bad_alloc when memory runs out.
FileStatus ReadWholeFile(const std::string& path, size_t max_bytes, std::string* bytes);
FileStatus ReadWholeFile(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes);

// Replaces the file at path with size bytes of data, as described above: the
// old file stays intact unless the whole new content reached the disk. A new
// file gets mode 0666 less the umask. A symbolic link at path (or a chain of
// them) is followed to its final target, which is written (created if the
// link dangles). Fails with kNotRegular when the target exists and is not a
// regular file, and with kTooLarge (EFBIG), writing nothing, when size is
// above the process's file-size limit (RLIMIT_FSIZE), so SIGXFSZ is never
// raised. A target named near the length limit is written too.
FileStatus WriteWholeFile(const std::string& path, const void* data, size_t size) noexcept;

// Appends size bytes to the file at path with one write(2), creating it
// (0666 less the umask) when missing. Opens non-blocking, so a FIFO without
// a reader fails at once. Fails with kTooLarge (EFBIG), writing nothing, when
// the file would grow past the file-size limit. Allocates nothing; path must
// be NUL-terminated.
FileStatus AppendToFile(const char* path, const void* data, size_t size) noexcept;

// True when something exists at path (a file, folder, device, ...; a
// dangling symbolic link does not count). The existence-only access test.
bool PathExists(const std::string& path) noexcept;

// Creates one directory with mode 0777 less the umask. False when it cannot
// be created (it exists already, its parent is missing, no permission, ...).
bool MakeDirectory(const std::string& path) noexcept;

// A regular file opened for reading at any offset. Owns its descriptor and
// closes it on destruction; cannot be copied. One object is used by one thread.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens path for reading. False for a missing file and for anything that is
  // not a regular file (folders, FIFOs, devices); never blocks on a FIFO.
  bool Open(const std::string& path) noexcept;

  // Size of the open file in bytes when it was opened (0 when none is open).
  uint64_t Size() const noexcept { return m_size; }

  // Reads exactly n bytes at offset into dst. False when the range does not
  // lie wholly inside the file or the read fails; dst is then unspecified.
  bool ReadAt(uint64_t offset, void* dst, size_t n) const noexcept;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

}  // namespace vantor::port

#endif  // VANTOR_PORT_FILESYSTEM_H_
