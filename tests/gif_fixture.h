// Test fixture: small GIF files built byte by byte, so that the logical
// screen, the frame's place and size, and where the file stops can be chosen.
#ifndef VANTOR_TESTS_GIF_FIXTURE_H_
#define VANTOR_TESTS_GIF_FIXTURE_H_

#include <cstdint>
#include <vector>

namespace vantor::test {

// A GIF89a with a logical screen of screenWidth x screenHeight, a global
// table of two colours (0 red, 1 blue) and one frame of frameWidth x
// frameHeight at (frameX, frameY). The frame's pixels alternate red, blue,
// red... in reading order (pixel i has colour i % 2). The LZW data restarts
// with a clear code every two pixels, so every code is 3 bits wide.
// Without the trailer the file ends right after the frame. With frames > 1
// the same frame follows again and again (an animation).
inline std::vector<uint8_t> MakeGif(int screenWidth, int screenHeight, int frameX, int frameY,
                                    int frameWidth, int frameHeight, bool trailer = true,
                                    int frames = 1) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&b](int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(screenWidth);
  put16(screenHeight);
  b.insert(b.end(), {0x80, 0, 0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF});  // global table: red, blue
  const size_t frameStart = b.size();
  b.push_back(',');
  put16(frameX);
  put16(frameY);
  put16(frameWidth);
  put16(frameHeight);
  b.push_back(0);
  std::vector<uint8_t> lzw;
  uint32_t bits = 0;
  int count = 0;
  auto code = [&](uint32_t c) {
    bits |= c << count;
    count += 3;
    while (count >= 8) {
      lzw.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  const long pixels = static_cast<long>(frameWidth) * frameHeight;
  for (long i = 0; i < pixels; ++i) {
    if (i % 2 == 0) code(4);  // clear
    code(static_cast<uint32_t>(i % 2));
  }
  code(5);  // end of information
  if (count > 0) lzw.push_back(static_cast<uint8_t>(bits));
  b.push_back(2);  // minimum code size
  for (size_t at = 0; at < lzw.size(); at += 255) {
    const size_t n = lzw.size() - at < 255 ? lzw.size() - at : 255;
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), lzw.begin() + static_cast<long>(at), lzw.begin() + static_cast<long>(at + n));
  }
  b.push_back(0);
  const std::vector<uint8_t> frame(b.begin() + static_cast<long>(frameStart), b.end());
  for (int i = 1; i < frames; ++i) b.insert(b.end(), frame.begin(), frame.end());
  if (trailer) b.push_back(';');
  return b;
}

}  // namespace vantor::test

#endif  // VANTOR_TESTS_GIF_FIXTURE_H_
