// The Blowfish cipher object and the shared instance goEnDecrypt.
//
// QZEnDecrypt is Blowfish (64-bit blocks, 16 rounds, the published round
// function and initial tables) with a key schedule of its own, and a small
// buffer format on top of it:
//
//   plaintext:  2-byte length (little-endian) | payload | zero fill to a multiple of 8
//   ciphertext: every 8-byte block of that enciphered on its own (ECB), each
//               block read as two little-endian 32-bit halves (bytes 0..3 the
//               left half, bytes 4..7 the right half) on every host.
//
// The key schedule departs from textbook Blowfish and is part of the format:
// for each of the 18 subkeys four key bytes are read (the key is read
// cyclically), each sign-extended and ORed into the word, and the word is
// shifted left by 8 bits after every byte. So the first of the four bytes has
// no influence, the low byte of every word is zero, and a byte of 0x80 or
// above sets every bit above its own byte. Only the first 72 key bytes are
// ever read.
//
// Ownership: the object holds only its cipher state (P-array and S-boxes);
// every buffer belongs to the caller. Thread-safety: QzEncrypt and QzDecrypt
// only read the state, so any number of threads may use one keyed object at
// once, goEnDecrypt included; InitPassword and assignment must not overlap
// with any other use of the same object. Nothing here throws.
//
//   char out[64 + 9];
//   unsigned short outLen = 0;
//   if (goEnDecrypt.QzEncrypt(text, 64, out, outLen) == 1) { /* outLen bytes */ }
#ifndef VANTOR_ENDECRYPT_H_
#define VANTOR_ENDECRYPT_H_

#include <cstdint>

#include "vantor/export.h"

class VANTOR_EXPORT QZEnDecrypt {
 public:
  // Keys the object with the default key (the 8 bytes "Xq4,7wPa").
  QZEnDecrypt();
  // Keys the object with keyLen bytes at key (see InitPassword).
  QZEnDecrypt(const char* key, int keyLen);
  // Copies the whole cipher state: a copy enciphers exactly like its source.
  QZEnDecrypt(const QZEnDecrypt&) = default;
  QZEnDecrypt& operator=(const QZEnDecrypt&) = default;
  ~QZEnDecrypt() = default;

  // (Re)keys the object, replacing its whole state. Keys longer than 72 bytes
  // act as their first 72; shorter ones are repeated. With keyLen <= 0 only
  // key[0] is read (as the one byte of the key); a null key keys the object
  // as a key made of one zero byte.
  // Must not overlap with any other use of this object.
  void InitPassword(const char* key, int keyLen);

  // Enciphers inLen bytes at in into out in the format above and sets outLen
  // to the ciphertext length (inLen + 2 rounded up to a multiple of 8; 8 for
  // an empty input). out needs room for inLen + 9 bytes; in and out may
  // overlap. Returns 1, or -1 without writing anything when inLen exceeds
  // 65526 (the length would not fit the format), out is null, or in is null
  // with inLen > 0.
  int QzEncrypt(const char* in, unsigned short inLen, char* out, unsigned short& outLen) const;

  // Deciphers inLen bytes at in (a ciphertext made by QzEncrypt), writes the
  // payload to out and its length to outLen. out needs room for inLen - 2
  // bytes; in and out may overlap. Returns 1 on success; -1 without writing
  // anything for an inLen of 0 or not a multiple of 8 or a null in or out;
  // -1 with outLen set to the decoded length when that length exceeds
  // inLen - 2. There is no integrity check: a wrong key either gives -1 or
  // meaningless bytes with result 1. Padding bytes are not examined.
  int QzDecrypt(const char* in, unsigned short inLen, char* out, unsigned short& outLen) const;

  // Writes len pseudo-random bytes (each 0..128, zero bytes included, no
  // terminating zero) to buf, for use as a key. The generator is seeded with
  // the calendar time in whole seconds on every call, so two calls within the
  // same second give the same bytes. It is private to the call: the C
  // library's rand() sequence is left alone, and calls may run on any thread.
  // Nothing is written when len <= 0 or buf is null.
  void CreatePassword(char* buf, const int& len) const;

 private:
  // The round function: ((S0[a] + S1[b]) ^ S2[c]) + S3[d] for the bytes
  // a (high) .. d (low) of x.
  uint32_t F(uint32_t x) const;
  // One block, halves in place.
  void Blowfish_encipher(uint32_t* xl, uint32_t* xr) const;
  void Blowfish_decipher(uint32_t* xl, uint32_t* xr) const;

  uint32_t m_P[18];      // round subkeys P[0]..P[17]
  uint32_t m_S[4][256];  // S-boxes S0..S3
};

// The process-wide cipher, keyed with the default key when the library is
// loaded, before any caller can reach it. The library never rekeys it; a
// caller that rekeys it does so for every user in the process.
extern VANTOR_EXPORT QZEnDecrypt goEnDecrypt;

#endif  // VANTOR_ENDECRYPT_H_
