// Deciphering untrusted input: the text envelope (Decrypt) and the Blowfish
// buffer format (QzDecrypt with the shared key). The first byte picks which.
#include "vantor/Envelope.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vantor/EnDecrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool envelope = (data[0] & 1) != 0;
  ++data;
  --size;
  if (envelope) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    char* out = nullptr;
    long len = -1;
    if (Decrypt(text.c_str(), &out, &len) == 1) {
      // The payload and its terminating zero must be readable.
      volatile char last = out[len];
      (void)last;
      delete[] out;
    }
    return 0;
  }
  if (size > 65535) size = 65535;
  // Exactly the room the contract promises: inLen - 2 bytes (at least one).
  std::vector<char> out(size > 2 ? size - 2 : 1);
  unsigned short outLen = 0;
  goEnDecrypt.QzDecrypt(reinterpret_cast<const char*>(data), static_cast<unsigned short>(size),
                        out.data(), outLen);
  return 0;
}
