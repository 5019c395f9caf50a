// File-system services on POSIX: access, mkdir, open and pread.
#include "port/filesystem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/cancel.h"

namespace vantor::port {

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
  // O_NONBLOCK keeps open() from waiting for a writer when path is a FIFO;
  // the type check below rejects it anyway.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  m_size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* dst, size_t n) const noexcept {
  NoCancellation no_cancel;
  if (m_fd < 0 || offset > m_size || n > m_size - offset) return false;
  char* out = static_cast<char*>(dst);
  while (n > 0) {
    const ssize_t got = pread(m_fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // error, or the file shrank since it was opened
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace vantor::port
