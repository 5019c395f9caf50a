// Port contract: fresh identifiers.
//
// The Linux stand-in for the Windows GUID generator, for file names that must
// not collide (crash dumps).
#ifndef VANTOR_PORT_UUID_H_
#define VANTOR_PORT_UUID_H_

#include <cstddef>

namespace vantor::port {

// Length of a UUID in text form, without the terminating NUL.
constexpr size_t kUuidTextLength = 36;

// Writes a fresh random (version 4) UUID into out as 36 lowercase hex digits
// in the groups "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" and a NUL.
// Randomness comes from the kernel (getrandom, else /dev/urandom); should both
// fail, the clock, the process id and a counter still make the text unique
// within the machine. Async-signal-safe: it allocates nothing and takes no
// lock, so a crash handler may call it. Never fails, never throws.
void NewUuidText(char (&out)[kUuidTextLength + 1]) noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_UUID_H_
