// Port contract: injected failures, the seam through which tests make a
// chosen platform call fail.
//
// Some failures cannot be arranged from outside: a thread that will not
// start, an event that cannot be allocated, a write that stops part-way. The
// port functions that make those calls ask FailureInjected() first and, when
// it answers true, fail exactly as the system call would have (same result,
// errno set as shown below). Tests arm a failure with InjectFailure() or,
// better, with the scoped helper in tests/fault_injection.h.
//
// Nothing is armed unless a test arms it; the check is then one relaxed
// atomic load. All functions may be called from any thread.
#ifndef VANTOR_PORT_FAULT_INJECTION_H_
#define VANTOR_PORT_FAULT_INJECTION_H_

namespace vantor::port {

enum class FaultPoint {
  kThreadCreate,  // starting a thread (pthread_create answers EAGAIN)
  kEventCreate,   // allocating an event (the event cannot be made)
  kFileWrite,     // writing file data (write answers ENOSPC)
  kCount
};

// Arms `count` failures of `point`, which start after the next `skip` calls
// at that point have gone through. Replaces what was armed there before.
void InjectFailure(FaultPoint point, int count, int skip = 0) noexcept;

// Disarms every point.
void ClearInjectedFailures() noexcept;

// Asked by the port function before the real call: true when this call must
// fail (and one armed failure is used up).
bool FailureInjected(FaultPoint point) noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_FAULT_INJECTION_H_
