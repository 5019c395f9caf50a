// Alternate signal stacks for threads, released when the thread ends.
#include "port/altstack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vantor::port {
namespace {

// The stack this unit made for the thread, if any; the destructor runs when
// the thread ends, after its entry function has returned or unwound.
class ThreadAltStack {
 public:
  ThreadAltStack() = default;
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;
  ~ThreadAltStack() { Release(); }

  bool held() const { return m_mapping != nullptr; }

  bool Make() {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
    const size_t total = guard + kAltSignalStackSize;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    // A handler that overruns the stack meets the guard page instead of
    // whatever memory lies below.
    mprotect(mapping, guard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = kAltSignalStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(mapping, total);
      return false;
    }
    m_mapping = mapping;
    m_total = total;
    m_stack = stack.ss_sp;
    return true;
  }

 private:
  void Release() {
    if (m_mapping == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == m_stack &&
        (current.ss_flags & SS_ONSTACK) == 0) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(m_mapping, m_total);
    m_mapping = nullptr;
  }

  void* m_mapping = nullptr;
  size_t m_total = 0;
  void* m_stack = nullptr;
};

thread_local ThreadAltStack t_alt_stack;

}  // namespace

bool EnsureAltSignalStack() noexcept {
  if (t_alt_stack.held()) return true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_sp != nullptr && current.ss_size >= kAltSignalStackSize) {
    return true;
  }
  return t_alt_stack.Make();
}

}  // namespace vantor::port
