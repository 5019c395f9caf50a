// Scoped failure injection for tests: the named port call fails `count`
// times (after `skip` calls went through) while the object lives.
#ifndef VANTOR_TESTS_FAULT_INJECTION_H_
#define VANTOR_TESTS_FAULT_INJECTION_H_

#include "port/fault_injection.h"

class ScopedFailure {
 public:
  ScopedFailure(vantor::port::FaultPoint point, int count, int skip = 0) {
    vantor::port::InjectFailure(point, count, skip);
  }
  ~ScopedFailure() { vantor::port::ClearInjectedFailures(); }
  ScopedFailure(const ScopedFailure&) = delete;
  ScopedFailure& operator=(const ScopedFailure&) = delete;
};

#endif  // VANTOR_TESTS_FAULT_INJECTION_H_
