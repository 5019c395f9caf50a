// Port contract: the few file-system services of the path helpers.
//
// Paths are narrow strings in the file system's encoding (UTF-8 here); the
// callers convert from wide text. Every function may be called from any
// thread; none throws.
#ifndef VANTOR_PORT_FILESYSTEM_H_
#define VANTOR_PORT_FILESYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantor::port {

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
