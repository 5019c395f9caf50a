// Tour section: the Blowfish object, the text envelope and MD5.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tour.h"
#include "vantor/EnDecrypt.h"
#include "vantor/Envelope.h"
#include "vantor/IxMD5.h"

namespace {

// Prints each byte as two lower-case hex digits; the cast to unsigned char stops bytes above 0x7f
// from sign-extending.
void PrintHex(const char* label, const char* p, size_t n) {
  printf("%s", label);
  for (size_t i = 0; i < n; ++i) printf("%02x", static_cast<unsigned char>(p[i]));
  printf("\n");
}

}  // namespace

void TourCrypto() {
  TourHeading("Cryptography");

  // The shared cipher, keyed with the default key when the library loaded.
  const char text[] = "Order 4711: two crates of tea";
  // The cipher takes an unsigned short length; this text is 29 bytes, so sizeof text is 30.
  const auto len = static_cast<unsigned short>(strlen(text));
  char sealed[sizeof text + 9];
  unsigned short sealedLen = 0;
  // sealedLen receives the enciphered length, and only that many bytes of sealed are printed or
  // deciphered.
  goEnDecrypt.QzEncrypt(text, len, sealed, sealedLen);
  printf("goEnDecrypt enciphers %u bytes into %u:\n", len, sealedLen);
  PrintHex("  ", sealed, sealedLen);
  char opened[sizeof text];
  unsigned short openedLen = 0;
  const int rc = goEnDecrypt.QzDecrypt(sealed, sealedLen, opened, openedLen);
  printf("and deciphers them (result %d): \"%.*s\"\n", rc, openedLen, opened);

  QZEnDecrypt other("another key", 11);
  // The output buffers are reused; only the result code is examined for the wrong key.
  const int wrong = other.QzDecrypt(sealed, sealedLen, opened, openedLen);
  printf("a cipher with another key gives result %d (no integrity check: -1 or other bytes)\n",
         wrong);

  char key[16];
  const int keyLen = sizeof key;
  // The key is filled in place for keyLen bytes, with no terminator, so it is printed by length.
  goEnDecrypt.CreatePassword(key, keyLen);
  PrintHex("CreatePassword, 16 bytes in 0..128: ", key, sizeof key);

  // The envelope: printable hex digits, a fresh seed per message.
  const char payload[] = "user=alice;token=42";
  char* envelope = nullptr;
  // Encrypt allocates the envelope itself, and the tour releases it with delete[] at the end.
  Encrypt(payload, static_cast<long>(strlen(payload)), &envelope);
  printf("envelope of \"%s\" (%zu digits): %s\n", payload, strlen(envelope), envelope);
  usleep(5000);  // the seed comes from the clock's millisecond field
  char* again = nullptr;
  Encrypt(payload, static_cast<long>(strlen(payload)), &again);
  printf("the same payload 5 ms later:       %s\n", again);
  char* back = nullptr;
  long backLen = 0;
  // back receives a newly allocated array, and backLen its length.
  const int opens = Decrypt(envelope, &back, &backLen);
  printf("Decrypt gives %d and %ld bytes: \"%s\"\n", opens, backLen, back);
  printf("Decrypt of \"12345\" gives %d\n", Decrypt("12345", &back, &backLen));
  delete[] back;
  delete[] again;
  delete[] envelope;

  // MD5, as 32 hex digits.
  CIxMD5 md5;
  // Holds 32 hex digits plus the terminator.
  char digest[33];
  md5.Encrypt2String("abc", 3, digest);
  printf("MD5(\"abc\") = %s\n", digest);
  md5.Encrypt2String(text, len, digest);
  printf("MD5(\"%s\") = %s\n", text, digest);
}
