// libFuzzer harness for the PE version-resource reader: any bytes must give a
// record or false, never a crash, a hang or a read out of bounds.
//
// Build and run (from the repository root):
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//       fuzz/pe_version_fuzz.cpp src/pe_version.cpp -o /tmp/pe_version_fuzz
//   /tmp/pe_version_fuzz -max_total_time=60 tests/data/pe
#include <cstddef>
#include <cstdint>

#include "pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::detail::FixedVersion version;
  vantor::detail::ReadPeFixedVersion(vantor::detail::MemoryByteSource(data, size), &version);
  return 0;
}
