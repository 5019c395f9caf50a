// CIxMD5: RFC 1321 vectors, the padding boundaries, reuse and copies.
#include "vantor/IxMD5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Encrypt2String must write 32 hex digits and a terminating NUL into the first 33 bytes. The '#'
// placed in hex[33] is a sentinel, so the two checks catch both a missing terminator and a write
// one byte too far. Returning hex builds the string up to that NUL.
std::string Md5Hex(CIxMD5& md5, const std::string& in) {
  char hex[34];
  hex[33] = '#';
  // The interface takes an int length. The longest message here is 1,000,000 bytes, far inside int
  // range.
  md5.Encrypt2String(in.data(), static_cast<int>(in.size()), hex);
  EXPECT_EQ(hex[32], '\0');
  EXPECT_EQ(hex[33], '#');
  return hex;
}

// A fresh object for each message, so a digest cannot depend on earlier use of the same object.
std::string Md5Hex(const std::string& in) {
  CIxMD5 md5;
  return Md5Hex(md5, in);
}

struct Vector {
  std::string message;
  const char* digest;
};

TEST(CIxMD5, MatchesTheRfc1321TestSuite) {
  const Vector kSuite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The message is streamed as well, so a failing row names its input.
  for (const auto& v : kSuite) EXPECT_EQ(Md5Hex(v.message), v.digest) << v.message;
}

// The lengths sit around MD5's 64-byte block. At 55 bytes the 0x80 padding byte and the 8-byte
// length still fit one block (55 + 1 + 8 = 64). At 56 they spill into a second block. 63, 64 and
// 65 straddle a full block, and the million-byte message runs many blocks through the loop.
TEST(CIxMD5, MatchesAtThePaddingBoundaries) {
  const Vector kBoundaries[] = {
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // Only the size is streamed, so a failure does not print a million characters.
  for (const auto& v : kBoundaries) EXPECT_EQ(Md5Hex(v.message), v.digest) << v.message.size();
}

TEST(CIxMD5, EncryptWritesTheSixteenDigestBytes) {
  CIxMD5 md5;
  unsigned char digest[17];
  digest[16] = 0xA5;
  md5.Encrypt("abc", 3, digest);
  const unsigned char kAbc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                  0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  // Both sides are compared as 16-byte strings, so a mismatch prints both values.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16),
            std::string(reinterpret_cast<const char*>(kAbc), 16));
  EXPECT_EQ(digest[16], 0xA5);
}

TEST(CIxMD5, OneObjectDigestsEveryMessageAfresh) {
  CIxMD5 md5;
  // Different lengths leave different partial blocks behind; none may leak
  // into the next digest.
  EXPECT_EQ(Md5Hex(md5, std::string(65, 'a')), "c743a45e0d2e6a95cb859adae0248435");
  // Hashing "abc" twice on one object shows that finishing a digest leaves no state behind that
  // changes a repeat.
  EXPECT_EQ(Md5Hex(md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex(md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The empty message after non-empty ones needs the padding state fully reset.
  EXPECT_EQ(Md5Hex(md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CIxMD5, CopiesDigestLikeNewObjects) {
  CIxMD5 source;
  // The warm-up leaves the source with a used state, so the copies below start from a non-fresh
  // object.
  Md5Hex(source, "warm up with a message");
  CIxMD5 copy(source);
  CIxMD5 assigned;
  assigned = source;
  EXPECT_EQ(Md5Hex(copy, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex(assigned, "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CIxMD5, BadArgumentsDigestTheEmptyMessageOrWriteNothing) {
  CIxMD5 md5;
  // Exactly 32 digits and a NUL, as EXPECT_STREQ needs.
  char hex[33];
  // A negative length and a null input both yield the empty-message digest.
  md5.Encrypt2String("abc", -5, hex);
  EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
  md5.Encrypt2String(nullptr, 10, hex);
  EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
  // Null output buffers must return without writing or crashing.
  md5.Encrypt("abc", 3, nullptr);
  md5.Encrypt2String("abc", 3, nullptr);
  // The object still hashes correctly after the rejected calls.
  EXPECT_EQ(Md5Hex(md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
