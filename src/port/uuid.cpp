// Fresh UUIDs from the kernel's random source.
#include "port/uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "port/filesystem.h"

namespace vantor::port {
namespace {

// Fills buf from getrandom, then /dev/urandom; false if neither gives all bytes.
bool KernelRandom(uint8_t* buf, size_t size) noexcept {
  size_t done = 0;
  while (done < size) {
    // GRND_NONBLOCK makes getrandom fail rather than wait while the kernel pool is not yet ready.
    // A short read is kept, and the loop asks for the rest; EINTR retries, and any other failure
    // ends the loop.
    ssize_t n = getrandom(buf + done, size - done, GRND_NONBLOCK);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done == size) return true;

  // The fallback fills the whole buffer again, overwriting any bytes getrandom gave.
  const int fd = OpenDescriptor("/dev/urandom", O_RDONLY);
  if (fd < 0) return false;
  const long got = ReadAll(fd, buf, size);
  close(fd);
  return got >= 0 && static_cast<size_t>(got) == size;
}

// Last resort: distinct per call within the machine, though not random.
void ClockBytes(uint8_t* buf, size_t size) noexcept {
  static std::atomic<uint64_t> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The first word is nanoseconds since the epoch. The second holds the pid in its high 32 bits,
  // XORed with a per-process counter.
  uint64_t words[2] = {
      static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec),
      (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(1, std::memory_order_relaxed)};
  // Byte i is byte i%8 of word (i/8)%2, low byte first: bytes 0-7 come from the time, 8-15 from
  // the pid and counter.
  for (size_t i = 0; i < size; ++i)
    buf[i] = static_cast<uint8_t>(words[(i / 8) % 2] >> (8 * (i % 8)));
}

}  // namespace

void NewUuidText(char (&out)[kUuidTextLength + 1]) noexcept {
  uint8_t bytes[16];
  if (!KernelRandom(bytes, sizeof bytes)) ClockBytes(bytes, sizeof bytes);
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static const char kHex[] = "0123456789abcdef";
  size_t pos = 0;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give 8-4-4-4-12 digits; pos ends at 32 + 4 = 36, which is
    // kUuidTextLength.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = kHex[bytes[i] >> 4];
    out[pos++] = kHex[bytes[i] & 0x0F];
  }
  out[pos] = '\0';
}

}  // namespace vantor::port
