// Reading the fixed version record from the version resource of a Windows PE
// file (executable or DLL, 32- or 64-bit).
//
// Plain byte parsing over a ByteSource: every offset and size read from the
// file is checked against the source before use, the resource directory is
// walked to a fixed depth with every directory visited at most once, and the
// amount read is bounded, so any bytes at all (truncated, hostile, or not a
// PE file) give either a record or false, never a read outside the source.
// Stateless and thread-safe; allocates at most about 2.7 MB for hostile files.
#ifndef VANTOR_PE_VERSION_H_
#define VANTOR_PE_VERSION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::detail {

// Random access to the bytes of a file or a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies n bytes at offset into dst. False when [offset, offset + n) does
  // not lie wholly inside the source or cannot be read.
  virtual bool ReadAt(uint64_t offset, void* dst, size_t n) const = 0;
};

// A ByteSource over bytes in memory (not copied; they must outlive it).
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  explicit MemoryByteSource(const std::vector<uint8_t>& bytes)
      : m_data(bytes.data()), m_size(bytes.size()) {}
  bool ReadAt(uint64_t offset, void* dst, size_t n) const override;

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// The version numbers of the fixed version record; each 32-bit word holds two
// 16-bit parts, the higher one first (major.minor, build.revision).
struct FixedVersion {
  uint32_t file_ms = 0;
  uint32_t file_ls = 0;
  uint32_t product_ms = 0;
  uint32_t product_ls = 0;
};

// Finds the version resource (type 16, name 1 or else the first name, first
// language) of the PE image in source and reads its fixed version record.
// False when source is not a PE file, has no version resource, or the
// resource is malformed or lacks the record.
bool ReadPeFixedVersion(const ByteSource& source, FixedVersion* version);

}  // namespace vantor::detail

#endif  // VANTOR_PE_VERSION_H_
