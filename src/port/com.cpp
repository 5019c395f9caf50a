// Per-thread COM initialisation count.
#include "port/com.h"

namespace vantor::port {
namespace {

// Each thread keeps its own count from zero, so one thread's calls never change another's.
thread_local int t_com_initializations = 0;

}  // namespace

// Gives 0 only when the count was zero and 1 otherwise; every call raises the count.
HRESULT ComInitialize() noexcept { return t_com_initializations++ == 0 ? 0 : 1; }

void ComUninitialize() noexcept {
  // A call at zero changes nothing, so the count never goes negative.
  if (t_com_initializations > 0) --t_com_initializations;
}

int ComInitializationCount() noexcept { return t_com_initializations; }

}  // namespace vantor::port
