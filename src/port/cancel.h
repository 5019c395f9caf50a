// Port contract: keeping thread cancellation out of library code.
//
// The thread pool ends a task by force with deferred cancellation: the task's
// thread is unwound at its next cancellation point (open, read, write, sleep,
// wait, ...). Library code that a task calls must not be unwound there when
// it holds a lock it took by hand or when it runs inside a noexcept function
// (unwinding through one calls std::terminate). Such code holds a
// NoCancellation for its duration; a cancellation requested meanwhile stays
// pending and acts at the task's next cancellation point after it.
#ifndef VANTOR_PORT_CANCEL_H_
#define VANTOR_PORT_CANCEL_H_

namespace vantor::port {

// Disables cancellation of the calling thread; the destructor restores the
// previous state. Nests. Never a cancellation point itself.
class NoCancellation {
 public:
  NoCancellation() noexcept;
  ~NoCancellation();
  NoCancellation(const NoCancellation&) = delete;
  NoCancellation& operator=(const NoCancellation&) = delete;

 private:
  int m_old;
};

// The same as two calls, for code whose disabled span does not follow a
// scope (the trace line from BeginTrace to EndTrace).
int DisableCancellation() noexcept;
void RestoreCancellation(int previous) noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_CANCEL_H_
