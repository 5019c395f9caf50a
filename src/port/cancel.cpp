// Cancellation state through pthread_setcancelstate.
#include "port/cancel.h"

#include <pthread.h>

namespace vantor::port {

// Turns cancellation off and returns the state it replaced, for RestoreCancellation or
// NoCancellation's destructor to put back, so nested spans each restore what they found.
int DisableCancellation() noexcept {
  int old = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  return old;
}

void RestoreCancellation(int previous) noexcept { pthread_setcancelstate(previous, nullptr); }

// An inner guard stores "disabled", so only the outermost one re-enables cancellation.
NoCancellation::NoCancellation() noexcept : m_old(DisableCancellation()) {}

NoCancellation::~NoCancellation() { RestoreCancellation(m_old); }

}  // namespace vantor::port
