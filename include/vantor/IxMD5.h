// CIxMD5: the MD5 message digest of RFC 1321, as 16 bytes or 32 hex digits.
//
// Each public call digests one complete message; there is no incremental
// interface. Between calls an object is always in the initial state, so one
// object may digest any number of messages, and a copy behaves like a new
// object.
//
// Ownership: the caller owns every buffer. Thread-safety: a call modifies the
// object, so one object must not be used by two threads at once; separate
// objects are independent. Nothing here fails or throws.
//
//   char hex[33];
//   CIxMD5().Encrypt2String(data, len, hex);   // "900150983cd24fb0..."
#ifndef VANTOR_IXMD5_H_
#define VANTOR_IXMD5_H_

#include <cstdint>

#include "vantor/export.h"

class VANTOR_EXPORT CIxMD5 {
 public:
  CIxMD5();
  CIxMD5(const CIxMD5&) = default;
  CIxMD5& operator=(const CIxMD5&) = default;
  virtual ~CIxMD5() = default;

  // Writes the 16-byte digest of the len bytes at in to digest. A negative
  // len or a null in digests the empty message; a null digest writes nothing.
  void Encrypt(const char* in, int len, unsigned char* const digest);

  // As Encrypt, but writes the digest as 32 lower-case hexadecimal digits and
  // a terminating zero byte (33 bytes) to hex.
  void Encrypt2String(const char* in, int len, char* const hex);

 private:
  // The steps of the RFC 1321 reference implementation.
  void MD5Init();
  void MD5Update(const unsigned char* input, unsigned int inputLen);
  void MD5Final(unsigned char* const digest);
  static void MD5Transform(uint32_t* const state, const unsigned char* const block);
  static void Encode(unsigned char* output, const uint32_t* input, unsigned int len);
  static void Decode(uint32_t* output, const unsigned char* input, unsigned int len);
  static void MD5_memcpy(unsigned char* output, const unsigned char* input, unsigned int len);
  static void MD5_memset(unsigned char* output, int value, unsigned int len);
  // 16 digest bytes to 32 lower-case hex digits and a zero byte.
  static void ConvertString(const char* digest, char* hex);

  uint32_t m_state[4];          // chaining values A, B, C, D
  uint32_t m_count[2];          // message bits so far, modulo 2^64, low word first
  unsigned char m_buffer[64];   // input not yet transformed
  unsigned char m_padding[64];  // 0x80 and 63 zero bytes
};

#endif  // VANTOR_IXMD5_H_
