#include "port/fault_injection.h"

#include <atomic>

namespace vantor::port {
namespace {

constexpr int kPoints = static_cast<int>(FaultPoint::kCount);

// Per point: calls still to let through before failing, and failures left.
// `g_armed` is read first on every call, so an unarmed point costs one load.
std::atomic<int> g_skip[kPoints];
std::atomic<int> g_armed[kPoints];

// Takes one unit from `counter` if it holds any; true when one was taken.
bool TakeOne(std::atomic<int>& counter) noexcept {
  int value = counter.load(std::memory_order_relaxed);
  while (value > 0) {
    if (counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

}  // namespace

void InjectFailure(FaultPoint point, int count, int skip) noexcept {
  const int i = static_cast<int>(point);
  if (i < 0 || i >= kPoints) return;
  g_armed[i].store(0, std::memory_order_relaxed);
  g_skip[i].store(skip > 0 ? skip : 0, std::memory_order_relaxed);
  g_armed[i].store(count > 0 ? count : 0, std::memory_order_release);
}

void ClearInjectedFailures() noexcept {
  for (int i = 0; i < kPoints; ++i) {
    g_armed[i].store(0, std::memory_order_relaxed);
    g_skip[i].store(0, std::memory_order_relaxed);
  }
}

bool FailureInjected(FaultPoint point) noexcept {
  const int i = static_cast<int>(point);
  if (i < 0 || i >= kPoints) return false;
  if (g_armed[i].load(std::memory_order_relaxed) == 0) return false;
  if (TakeOne(g_skip[i])) return false;
  return TakeOne(g_armed[i]);
}

}  // namespace vantor::port
