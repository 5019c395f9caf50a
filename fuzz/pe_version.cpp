// The PE version-resource reader behind GetFileVersion: any bytes must give a
// version or nothing, never a crash, a hang or a read outside the input.
#include "pe_version.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::detail::FixedVersion version;
  vantor::detail::ReadPeFixedVersion(vantor::detail::MemoryByteSource(data, size), &version);
  return 0;
}
