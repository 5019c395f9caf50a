// URL coding of untrusted text: decoding never fails except with the
// documented out-of-range error for a cut-off "%", and decoding an encoding
// gives the bytes back (white space comes back as spaces).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "vantor/NlsCom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    UrlDecoding(text);
  } catch (const std::out_of_range&) {
    // The documented failure for "%" in the last two positions.
  }
  std::string expected = text;
  for (char& c : expected) {
    if (std::isspace(static_cast<unsigned char>(c))) c = ' ';
  }
  if (UrlDecoding(UrlEncoding(text)) != expected) std::abort();
  return 0;
}
