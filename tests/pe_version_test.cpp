// The PE version-resource reader on real fixtures and on damaged bytes.
#include "pe_version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using vantor::detail::FixedVersion;
using vantor::detail::MemoryByteSource;
using vantor::detail::ReadPeFixedVersion;

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  // Without VANTOR_TEST_DATA, the path is relative to the working directory. A missing file yields
  // an empty vector.
  const char* root = std::getenv("VANTOR_TEST_DATA");
  std::ifstream in(std::string(root != nullptr ? root : "tests/data") + "/pe/" + name,
                   std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Read(const std::vector<uint8_t>& bytes, FixedVersion* version) {
  // The exact vector size is passed, so any read past the end is also a read past the heap block.
  return ReadPeFixedVersion(MemoryByteSource(bytes.data(), bytes.size()), version);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // memcpy avoids an unaligned load. The value is in host byte order.
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
void Put16(std::vector<uint8_t>* b, size_t at, uint16_t v) { std::memcpy(b->data() + at, &v, 2); }

// File offsets of the structures in a well-formed 64-bit fixture, found by
// walking its headers the simple way (the fixtures are trusted).
struct Layout {
  size_t nt;            // "PE\0\0"
  size_t sections;      // section table
  size_t rsrc;          // resource root directory
  size_t version_dir;   // the name directory of the version type
  size_t language_dir;  // the language directory
  size_t data_entry;
  size_t block;  // VS_VERSIONINFO
};

// Follows the standard PE layout to file offsets, using only the first section whose start equals
// the resource directory's address.
Layout Locate(const std::vector<uint8_t>& b) {
  Layout l{};
  // Offset 0x3C holds e_lfanew, the file offset of the "PE\0\0" signature.
  l.nt = Get32(b, 0x3C);
  // 24 is the 4-byte signature plus the 20-byte file header.
  const size_t optional = l.nt + 24;
  // SizeOfOptionalHeader sits at nt + 20, so the section table follows the optional header.
  l.sections = optional + (b[l.nt + 20] | (b[l.nt + 21] << 8));
  // Magic 0x10B marks PE32; otherwise the fixture is treated as PE32+.
  const bool pe32 = b[optional] == 0x0B && b[optional + 1] == 0x01;
  // Data directories start 96 (PE32) or 112 (PE32+) bytes into the optional header. Each is 8
  // bytes and resources are entry 2, so +16 reaches the resource address.
  const uint32_t rsrc_rva = Get32(b, optional + (pe32 ? 96 : 112) + 16);
  // NumberOfSections sits at nt + 6.
  const size_t count = b[l.nt + 6] | (b[l.nt + 7] << 8);
  uint32_t va = 0;
  for (size_t i = 0; i < count; ++i) {
    // Section headers are 40 bytes, with VirtualAddress at +12 and PointerToRawData at +20.
    const size_t s = l.sections + i * 40;
    if (Get32(b, s + 12) == rsrc_rva) {
      l.rsrc = Get32(b, s + 20);
      va = Get32(b, s + 12);
    }
  }
  // The fixtures have exactly one entry per level.
  l.version_dir = l.rsrc + (Get32(b, l.rsrc + 20) & 0x7FFFFFFF);
  l.language_dir = l.rsrc + (Get32(b, l.version_dir + 20) & 0x7FFFFFFF);
  // The language entry points to a data entry, which has no high bit to mask.
  l.data_entry = l.rsrc + Get32(b, l.language_dir + 20);
  // The data entry starts with an address. Subtracting the section's address and adding its raw
  // offset turns it into a file offset.
  l.block = l.rsrc + (Get32(b, l.data_entry) - va);
  return l;
}

TEST(PeVersion, ReadsProductAndFileVersionOfFixtures) {
  struct Case {
    const char* file;
    uint32_t product_ms, product_ls, file_ms, file_ls;
  };
  const Case cases[] = {
      {"product_1_2_0_0.dll", 0x00010002, 0x00000000, 0x00090008, 0x00070006},
      {"product_1_2_3_0.dll", 0x00010002, 0x00030000, 0x00010002, 0x00030000},
      {"product_1_2_0_4.dll", 0x00010002, 0x00000004, 0x00010002, 0x00000004},
      {"product_0_0_0_1.dll", 0x00000000, 0x00000001, 0x00000000, 0x00000001},
      {"product_0_0_0_0.dll", 0x00000000, 0x00000000, 0x00030000, 0x00000000},
      {"product_65535.dll", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {"product_1_2_3_0_pe32.dll", 0x00010002, 0x00030000, 0x00010002, 0x00030000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    FixedVersion v;
    ASSERT_TRUE(Read(bytes, &v));
    EXPECT_EQ(v.product_ms, c.product_ms);
    EXPECT_EQ(v.product_ls, c.product_ls);
    EXPECT_EQ(v.file_ms, c.file_ms);
    EXPECT_EQ(v.file_ls, c.file_ls);
  }
}

TEST(PeVersion, FilesWithoutVersionResourceGiveNothing) {
  // make_fixtures.sh is not a PE file at all.
  for (const char* file : {"no_version.dll", "no_resources.dll", "make_fixtures.sh"}) {
    SCOPED_TRACE(file);
    FixedVersion v;
    EXPECT_FALSE(Read(Fixture(file), &v));
  }
  FixedVersion v;
  // Empty input and a bare "MZ" must fail without reading further.
  EXPECT_FALSE(Read({}, &v));
  EXPECT_FALSE(Read({'M', 'Z'}, &v));
}

TEST(PeVersion, EveryTruncationIsSafe) {
  const std::vector<uint8_t> whole = Fixture("product_1_2_3_0.dll");
  const Layout l = Locate(whole);
  // Every prefix length of the file is tried.
  for (size_t size = 0; size < whole.size(); ++size) {
    // An exact-size heap copy, so that AddressSanitizer sees any read past it.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    FixedVersion v;
    const bool found = Read(cut, &v);
    // The fixed record starts 40 bytes into VS_VERSIONINFO (6 header bytes plus the 32-byte UTF-16
    // key, aligned to 4) and is 52 bytes long. A prefix shorter than block + 92 cannot hold it.
    if (size < l.block + 92) {
      EXPECT_FALSE(found) << size;
    }
    // A longer prefix may or may not succeed, but a success must carry the right value.
    if (found) {
      EXPECT_EQ(v.product_ls, 0x00030000u);
    }
  }
}

TEST(PeVersion, DamagedStructuresGiveNothing) {
  const std::vector<uint8_t> good = Fixture("product_1_2_0_0.dll");
  const Layout l = Locate(good);
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>*, const Layout&);
  };
  // Each case changes one structure of a good copy, and Read must fail for every one.
  const Case cases[] = {
      {"no MZ", [](std::vector<uint8_t>* b, const Layout&) { (*b)[0] = 'X'; }},
      {"e_lfanew past the end",
       [](std::vector<uint8_t>* b, const Layout&) { Put32(b, 0x3C, 0xFFFFFFF0u); }},
      {"no PE signature", [](std::vector<uint8_t>* b, const Layout& l) { (*b)[l.nt + 1] = 'X'; }},
      {"unknown optional magic",
       [](std::vector<uint8_t>* b, const Layout& l) { Put16(b, l.nt + 24, 0x107); }},
      {"optional header too small",
       [](std::vector<uint8_t>* b, const Layout& l) { Put16(b, l.nt + 20, 100); }},
      {"65535 sections",
       [](std::vector<uint8_t>* b, const Layout& l) { Put16(b, l.nt + 6, 0xFFFF); }},
      {"two data directories",
       [](std::vector<uint8_t>* b, const Layout& l) { Put32(b, l.nt + 24 + 108, 2); }},
      {"resource raw data past the end",
       [](std::vector<uint8_t>* b, const Layout& l) {
         // Sets PointerToRawData of each section header that lies before the resource data to an
         // offset far past the file.
         for (size_t s = l.sections; s < l.rsrc && s + 40 <= b->size(); s += 40)
           Put32(b, s + 20, 0x7FFFFFF0u);
       }},
      {"root points to itself",
       [](std::vector<uint8_t>* b, const Layout& l) { Put32(b, l.rsrc + 20, 0x80000000u); }},
      {"name level points back to the type directory",
       [](std::vector<uint8_t>* b, const Layout& l) {
         // The name entry is marked as a directory pointing at its own directory, a cycle the
         // reader must not follow forever.
         Put32(b, l.version_dir + 20, 0x80000000u | static_cast<uint32_t>(l.version_dir - l.rsrc));
       }},
      {"language level is a directory",
       [](std::vector<uint8_t>* b, const Layout& l) {
         // The directory bit on the language entry, where a data entry is required.
         Put32(b, l.language_dir + 20, 0x80000000u | Get32(*b, l.language_dir + 20));
       }},
      {"version type is a data entry",
       [](std::vector<uint8_t>* b, const Layout& l) {
         // Clearing the bit makes the root's version entry look like a data entry.
         Put32(b, l.rsrc + 20, Get32(*b, l.rsrc + 20) & 0x7FFFFFFF);
       }},
      {"65535 + 65535 entries",
       [](std::vector<uint8_t>* b, const Layout& l) {
         // NumberOfNamedEntries and NumberOfIdEntries: far more entries than the section holds.
         Put16(b, l.rsrc + 12, 0xFFFF);
         Put16(b, l.rsrc + 14, 0xFFFF);
       }},
      {"no version type",
       [](std::vector<uint8_t>* b, const Layout& l) { Put32(b, l.rsrc + 16, 3); }},
      {"data outside every section",
       [](std::vector<uint8_t>* b, const Layout& l) { Put32(b, l.data_entry, 0xFFFFFF00u); }},
      {"data size too small",
       [](std::vector<uint8_t>* b, const Layout& l) { Put32(b, l.data_entry + 4, 20); }},
      {"wrong key", [](std::vector<uint8_t>* b, const Layout& l) { (*b)[l.block + 6] = 'W'; }},
      {"no fixed record",
       [](std::vector<uint8_t>* b, const Layout& l) { Put16(b, l.block + 2, 0); }},
      {"wrong signature",
       [](std::vector<uint8_t>* b, const Layout& l) { Put32(b, l.block + 40, 0xFEEF04BCu); }},
  };
  FixedVersion v;
  ASSERT_TRUE(Read(good, &v));
  // Confirms Locate found the real key and fixed-record signature before any damage is judged.
  ASSERT_EQ(good[l.block + 6], 'V');  // the layout found the real structures
  ASSERT_EQ(Get32(good, l.block + 40), 0xFEEF04BDu);
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(&bad, l);
    // v is reused; only the return value is checked.
    EXPECT_FALSE(Read(bad, &v)) << c.what;
  }
}

TEST(PeVersion, RandomDamageIsSafe) {
  // Fixed seed: the same bytes on every run. The assertion is that nothing
  // crashes, hangs or reads out of bounds (the sanitizers watch every read).
  std::mt19937 random(20240607);
  for (const char* file : {"product_1_2_3_0.dll", "product_1_2_3_0_pe32.dll"}) {
    const std::vector<uint8_t> good = Fixture(file);
    const Layout l = Locate(good);
    size_t found = 0;
    for (int round = 0; round < 20000; ++round) {
      std::vector<uint8_t> bad = good;
      // Each round changes 1 to 4 bytes of a fresh copy.
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        // Mostly the headers and the resource section, where the offsets are.
        const size_t at = random() % 2 == 0 ? random() % 0x200 : l.rsrc + random() % 0x180;
        // Positions past a shorter file are skipped.
        if (at < bad.size()) bad[at] = static_cast<uint8_t>(random());
      }
      FixedVersion v;
      found += Read(bad, &v) ? 1 : 0;
    }
    // Some rounds must still succeed, which shows the reader does not simply reject all altered
    // input.
    EXPECT_GT(found, 0u) << "some damage leaves the record readable";
  }
}

}  // namespace
