// The text encryption envelope: bytes to a printable hexadecimal text and back.
//
// An envelope of an n-byte payload is 2n + 6 lower-case hexadecimal digits:
// a 3-byte header (the per-message seed, 256..999, as three decimal digits,
// scrambled with a fixed key) and the n payload bytes scrambled with the
// seed as start key. The scrambling is a byte stream with ciphertext feedback
// and a 16-bit key; the seed comes from the millisecond field of the clock,
// so one payload usually gives a different text each time. This is
// obfuscation, not strong encryption, and carries no integrity check. It is
// independent of QZEnDecrypt.
//
// Ownership: each function hands out a buffer allocated with new[]; the
// caller releases it with delete[]. Thread-safety: no shared state; both
// functions may run on any number of threads at once.
//
//   char* text = nullptr;
//   Encrypt(payload, n, &text);            // "1f03a9..." (2n + 6 digits)
//   char* back = nullptr; long len = 0;
//   if (Decrypt(text, &back, &len) == 1) { /* len bytes, then a zero byte */ }
//   delete[] back;
//   delete[] text;
#ifndef VANTOR_ENVELOPE_H_
#define VANTOR_ENVELOPE_H_

#include "vantor/export.h"

// Makes the envelope of the n bytes at payload. *out receives a new[]
// buffer of 2n + 7 bytes: the 2n + 6 digits and a terminating zero byte.
// Returns 1. Returns -2 with *out null (when out is not null) for a null out,
// a negative n, or a null payload with n > 0. Throws std::bad_alloc when the
// buffer cannot be allocated (*out is null then).
VANTOR_EXPORT int Encrypt(const char* payload, long n, char** out);

// Opens an envelope: text must be a zero-terminated string of an even number
// (6 or more) of hexadecimal digits, in either case. *out receives a new[]
// buffer of n + 1 bytes (the payload and a zero byte, so a text payload can
// be used as a C string) and *outLen the payload length n. Returns 1; returns
// -2 without writing either out-parameter for a malformed text or a null
// argument. A well-formed text that Encrypt did not make (or that was
// altered) gives meaningless bytes and 1. Throws std::bad_alloc when the
// buffer cannot be allocated.
VANTOR_EXPORT int Decrypt(const char* text, char** out, long* outLen);

#endif  // VANTOR_ENVELOPE_H_
