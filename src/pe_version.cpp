// Version resources of PE files, read by hand from the bytes.
//
// Layout walked (all little-endian):
//   DOS header "MZ", e_lfanew at 0x3C -> "PE\0\0", COFF header (20 bytes),
//   optional header (PE32 magic 0x10B or PE32+ 0x20B) with the data
//   directories, the resource directory being entry 2 -> section table
//   (40 bytes per section) to map relative virtual addresses to file offsets
//   -> resource directory tree: type -> name -> language -> data entry ->
//   VS_VERSIONINFO block: wLength, wValueLength, wType, L"VS_VERSION_INFO",
//   padding to 4 bytes, VS_FIXEDFILEINFO (52 bytes, signature 0xFEEF04BD).
#include "pe_version.h"

#include <cstring>

namespace vantor::detail {
namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kVersionInfoName = 1;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr size_t kFixedInfoSize = 52;
// Offset of the fixed record inside the block: 6 bytes of header, then the
// 16 UTF-16 units of L"VS_VERSION_INFO" with its NUL, padded to 4 bytes.
constexpr size_t kFixedInfoOffset = 40;
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_pointer;
};

struct DirectoryEntry {
  uint32_t name;    // an id, or a name offset with the high bit set
  uint32_t target;  // a data entry offset, or a subdirectory offset with the high bit set
};

// The parts of a PE image that the resource lookup needs.
class PeImage {
 public:
  explicit PeImage(const ByteSource& source) : m_source(source) {}

  // Reads the headers and the section table. False when this is not a PE
  // image with a resource directory.
  bool Load() {
    uint8_t dos[64];
    if (!m_source.ReadAt(0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t nt = U32(dos + 0x3C);
    uint8_t head[24];  // signature and COFF header
    if (!m_source.ReadAt(nt, head, sizeof(head)) || std::memcmp(head, "PE\0\0", 4) != 0)
      return false;
    const uint16_t section_count = U16(head + 6);
    const uint16_t optional_size = U16(head + 20);

    std::vector<uint8_t> optional(optional_size);
    if (optional_size < 2 || !m_source.ReadAt(nt + 24, optional.data(), optional.size()))
      return false;
    size_t count_at;
    size_t directories_at;
    switch (U16(optional.data())) {
      case 0x10B:
        count_at = 92, directories_at = 96;
        break;
      case 0x20B:
        count_at = 108, directories_at = 112;
        break;
      default:
        return false;
    }
    const size_t resource_at = directories_at + 2 * 8;
    if (resource_at + 8 > optional.size() || U32(optional.data() + count_at) <= 2) return false;
    m_resource_rva = U32(optional.data() + resource_at);
    if (m_resource_rva == 0) return false;

    std::vector<uint8_t> table(static_cast<size_t>(section_count) * 40);
    if (!m_source.ReadAt(nt + 24 + optional_size, table.data(), table.size())) return false;
    m_sections.reserve(section_count);
    for (size_t i = 0; i < section_count; ++i) {
      const uint8_t* s = table.data() + i * 40;
      m_sections.push_back(Section{U32(s + 12), U32(s + 8), U32(s + 16), U32(s + 20)});
    }
    return true;
  }

  // Reads n bytes at the relative virtual address rva. They must lie in the
  // file data of the section that holds rva.
  bool ReadRva(uint64_t rva, void* dst, size_t n) const {
    for (const Section& s : m_sections) {
      if (rva < s.virtual_address) continue;
      const uint64_t delta = rva - s.virtual_address;
      const uint64_t span = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
      if (delta >= span) continue;
      if (delta > s.raw_size || n > s.raw_size - delta) return false;
      return m_source.ReadAt(uint64_t{s.raw_pointer} + delta, dst, n);
    }
    return false;
  }

  // Reads the resource directory at offset (from the start of the resource
  // data) into entries.
  bool ReadDirectory(uint32_t offset, std::vector<DirectoryEntry>* entries) const {
    uint8_t head[16];
    const uint64_t at = uint64_t{m_resource_rva} + offset;
    if (!ReadRva(at, head, sizeof(head))) return false;
    const size_t count = size_t{U16(head + 12)} + U16(head + 14);
    std::vector<uint8_t> raw(count * 8);
    if (!ReadRva(at + 16, raw.data(), raw.size())) return false;
    entries->clear();
    for (size_t i = 0; i < count; ++i) {
      entries->push_back(DirectoryEntry{U32(raw.data() + i * 8), U32(raw.data() + i * 8 + 4)});
    }
    return true;
  }

  uint32_t resource_rva() const { return m_resource_rva; }

 private:
  const ByteSource& m_source;
  uint32_t m_resource_rva = 0;
  std::vector<Section> m_sections;
};

const DirectoryEntry* FindId(const std::vector<DirectoryEntry>& entries, uint32_t id) {
  for (const DirectoryEntry& e : entries) {
    if ((e.name & kSubdirectoryBit) == 0 && e.name == id) return &e;
  }
  return nullptr;
}

}  // namespace

bool MemoryByteSource::ReadAt(uint64_t offset, void* dst, size_t n) const {
  if (offset > m_size || n > m_size - offset) return false;
  if (n > 0) std::memcpy(dst, m_data + offset, n);
  return true;
}

bool ReadPeFixedVersion(const ByteSource& source, FixedVersion* version) {
  PeImage image(source);
  if (!image.Load()) return false;

  // Type, then name, then language: three levels of directories, each of
  // which may be visited once (a directory pointing back up is a loop).
  std::vector<uint32_t> visited{0};
  std::vector<DirectoryEntry> entries;
  uint32_t directory = 0;
  uint32_t data_entry = 0;
  for (int level = 0; level < 3; ++level) {
    if (!image.ReadDirectory(directory, &entries) || entries.empty()) return false;
    const DirectoryEntry* pick = nullptr;
    if (level == 0) {
      pick = FindId(entries, kResourceTypeVersion);
    } else if (level == 1) {
      pick = FindId(entries, kVersionInfoName);
      if (pick == nullptr) pick = &entries.front();
    } else {
      pick = &entries.front();
    }
    if (pick == nullptr) return false;
    const bool is_directory = (pick->target & kSubdirectoryBit) != 0;
    const uint32_t offset = pick->target & ~kSubdirectoryBit;
    if (level < 2) {
      if (!is_directory) return false;
      for (uint32_t seen : visited) {
        if (seen == offset) return false;
      }
      visited.push_back(offset);
      directory = offset;
    } else {
      if (is_directory) return false;
      data_entry = offset;
    }
  }

  uint8_t data[16];  // relative virtual address, size, code page, reserved
  if (!image.ReadRva(uint64_t{image.resource_rva()} + data_entry, data, sizeof(data))) return false;
  const uint32_t block_rva = U32(data);
  const uint32_t block_size = U32(data + 4);
  uint8_t block[kFixedInfoOffset + kFixedInfoSize];
  if (block_size < sizeof(block) || !image.ReadRva(block_rva, block, sizeof(block))) return false;
  if (U16(block) < sizeof(block) || U16(block + 2) < kFixedInfoSize) return false;
  for (size_t i = 0; i < sizeof(kVersionKey) / sizeof(kVersionKey[0]); ++i) {
    if (U16(block + 6 + 2 * i) != kVersionKey[i]) return false;
  }
  const uint8_t* fixed = block + kFixedInfoOffset;
  if (U32(fixed) != kFixedInfoSignature) return false;
  version->file_ms = U32(fixed + 8);
  version->file_ls = U32(fixed + 12);
  version->product_ms = U32(fixed + 16);
  version->product_ls = U32(fixed + 20);
  return true;
}

}  // namespace vantor::detail
