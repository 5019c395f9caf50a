// Locks and events.
#include "vantor/Sync.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>

#include "fault_injection.h"
#include "port/event.h"

// Compilation fails if any of these types becomes copyable; the tests below share each lock or
// event between threads by reference only.
static_assert(!std::is_copy_constructible_v<CCriticalSectionEx>);
static_assert(!std::is_copy_constructible_v<CEventEx>);
static_assert(!std::is_copy_assignable_v<CEventEx>);
static_assert(!std::is_copy_constructible_v<CAutoLock>);

namespace {

// Spins (sleeping) until pred holds or about 10 s have passed.
template <typename Pred>
bool Eventually(Pred pred) {
  // 10000 rounds of a 1 ms sleep give roughly 10 s; the check after the loop still counts a
  // predicate that turns true during the last sleep.
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// The lock is entered twice by this thread, so one Leave must leave it held; the other thread
// blocks in CAutoLock until the second Leave, and only then can join return.
TEST(CriticalSection, ReentrantHolderReleasesAfterLastLeave) {
  CCriticalSectionEx lock;
  lock.Enter();
  lock.Enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    CAutoLock hold(lock);
    entered = true;
  });
  lock.Leave();
  // Still held once: the other thread must not get in. Give it ample chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  lock.Leave();
  other.join();
  EXPECT_TRUE(entered);
}

// Four threads each add 10000 under the lock, so 4 × 10000 = 40000; any lost update would show as
// a smaller count.
TEST(CriticalSection, SerialisesCounter) {
  CCriticalSectionEx lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CAutoLock hold(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(Event, AutoResetIsConsumedByOneWait) {
  CEventEx ev;
  // Create(0, 0) makes an auto-reset event that starts unsignalled and answers 1; WaitForEvent(0)
  // only polls, answering 0 when signalled and -1 on timeout.
  EXPECT_EQ(ev.Create(0, 0), 1);
  EXPECT_EQ(ev.WaitForEvent(0), -1);
  ev.SetEvent();
  EXPECT_EQ(ev.WaitForEvent(0), 0);
  EXPECT_EQ(ev.WaitForEvent(0), -1);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  CEventEx ev;
  // Create(1, 1) makes a manual-reset event that starts signalled, so all five polls answer 0
  // without any SetEvent.
  ev.Create(1, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ev.WaitForEvent(0), 0);
  ev.ResetEvent();
  EXPECT_EQ(ev.WaitForEvent(0), -1);
}

TEST(Event, WithoutCreateEverythingIsHarmless) {
  CEventEx ev;
  // -2 is the answer when there is no event; even an INFINITE wait returns at once instead of
  // blocking.
  EXPECT_EQ(ev.WaitForEvent(0), -2);
  EXPECT_EQ(ev.WaitForEvent(INFINITE), -2);
  ev.SetEvent();
  ev.ResetEvent();
  ev.Close();
  ev.Close();
  EXPECT_EQ(ev.GetHandle(), nullptr);
}

// An event that cannot be made leaves the object without one (Create still
// answers 1, as documented), and every call stays harmless.
TEST(Event, CreateThatCannotMakeTheEventLeavesNone) {
  CEventEx ev;
  {
    // While refuse is in scope, making the event fails; after the scope a second Create works, and
    // because (1, 1) starts signalled the poll at the end answers 0, so the SetEvent on the
    // missing event changed nothing.
    ScopedFailure refuse(vantor::port::FaultPoint::kEventCreate, 1);
    EXPECT_EQ(ev.Create(1, 1), 1);
  }
  EXPECT_EQ(ev.GetHandle(), nullptr);
  EXPECT_EQ(ev.WaitForEvent(0), -2);
  ev.SetEvent();
  EXPECT_EQ(ev.Create(1, 1), 1);
  EXPECT_EQ(ev.WaitForEvent(0), 0);
}

TEST(Event, CloseTwiceThenWaitFails) {
  CEventEx ev;
  // Create(0, 1) starts signalled, yet after Close the wait answers -2, not 0: the signal went
  // with the event.
  ev.Create(0, 1);
  ev.Close();
  ev.Close();
  EXPECT_EQ(ev.WaitForEvent(0), -2);
}

TEST(Event, TimedWaitTimesOut) {
  CEventEx ev;
  ev.Create(0, 0);
  EXPECT_EQ(ev.WaitForEvent(30), -1);
}

TEST(Event, SetFromAnotherThreadWakesInfiniteWait) {
  CEventEx ev;
  ev.Create(0, 0);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ev.SetEvent();
  });
  // The setter sleeps 20 ms first, so the INFINITE wait is most likely already blocked when the
  // signal comes.
  EXPECT_EQ(ev.WaitForEvent(INFINITE), 0);
  setter.join();
}

// A manual-reset event stays signalled, so each of the four waiters answers 0 whether it began
// waiting before or after SetEvent.
TEST(Event, ManualResetWakesEveryWaiter) {
  CEventEx ev;
  ev.Create(1, 0);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (ev.WaitForEvent(INFINITE) == 0) ++woken;
    });
  }
  ev.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
  CEventEx ev;
  ev.Create(0, 0);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (ev.WaitForEvent(INFINITE) == 0) ++woken;
    });
  }
  // One signal per round; Eventually requires woken to equal exactly i, so a signal that woke two
  // waiters would make the count skip past i and the assertion fail.
  for (int i = 1; i <= 3; ++i) {
    ev.SetEvent();
    ASSERT_TRUE(Eventually([&] { return woken == i; }));
  }
  for (auto& t : waiters) t.join();
}

using vantor::port::EventCreate;
using vantor::port::EventCreateLinked;
using vantor::port::EventDestroy;
using vantor::port::EventSet;
using vantor::port::EventWait;
using vantor::port::EventWaitAny;
using vantor::port::WaitResult;

// Two auto-reset events, plain or linked, destroyed with the fixture.
struct EventPair {
  // With linked true, stop is made as the partner of work; both are created unsignalled.
  explicit EventPair(bool linked)
      : work(EventCreate(false, false)),
        stop(linked ? EventCreateLinked(work, false, false) : EventCreate(false, false)) {}
  ~EventPair() {
    EventDestroy(stop);  // either order is allowed; the partner goes last here
    EventDestroy(work);
  }
  EventPair(const EventPair&) = delete;
  EventPair& operator=(const EventPair&) = delete;
  HANDLE work;
  HANDLE stop;
};

// Runs fn on a thread whose cancellation is disabled (as the thread pool's
// workers wait) or enabled.
template <typename Fn>
void RunWithCancellation(bool enabled, Fn fn) {
  // The thread is joined before returning, so fn may capture locals by reference; the previous
  // cancel state is restored after fn.
  std::thread t([&] {
    int old = 0;
    pthread_setcancelstate(enabled ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, &old);
    fn();
    pthread_setcancelstate(old, nullptr);
  });
  t.join();
}

class EventWaitAnyTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(PlainAndLinked, EventWaitAnyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Linked" : "Plain";
                         });

// which is set to 0 when work ended the wait and to 1 when stop did.
TEST_P(EventWaitAnyTest, TellsWhichEventEndedTheWait) {
  EventPair ev(GetParam());
  ASSERT_NE(ev.stop, nullptr);
  for (bool cancellable : {true, false}) {
    RunWithCancellation(cancellable, [&] {
      int which = -1;
      EXPECT_EQ(EventWaitAny(ev.work, ev.stop, 0, &which), WaitResult::kTimeout);
      EventSet(ev.stop);
      EXPECT_EQ(EventWaitAny(ev.work, ev.stop, 0, &which), WaitResult::kSignalled);
      EXPECT_EQ(which, 1);
      // Both signalled: the first wins and only it is reset.
      EventSet(ev.work);
      EventSet(ev.stop);
      // With both set, work (index 0) is taken first and stop stays set for the next wait; after
      // that both are clear, so the 20 ms wait times out.
      EXPECT_EQ(EventWaitAny(ev.work, ev.stop, 0, &which), WaitResult::kSignalled);
      EXPECT_EQ(which, 0);
      EXPECT_EQ(EventWaitAny(ev.work, ev.stop, 0, &which), WaitResult::kSignalled);
      EXPECT_EQ(which, 1);
      EXPECT_EQ(EventWaitAny(ev.work, ev.stop, 20, &which), WaitResult::kTimeout);
      // A signal from before a timed wait is still taken by it.
      EventSet(ev.stop);
      EXPECT_EQ(EventWaitAny(ev.work, ev.stop, 20, &which), WaitResult::kSignalled);
      EXPECT_EQ(which, 1);
    });
  }
}

TEST_P(EventWaitAnyTest, WakesWhenEitherEventIsSetLater) {
  EventPair ev(GetParam());
  for (bool cancellable : {true, false}) {
    RunWithCancellation(cancellable, [&] {
      for (int round = 0; round < 200; ++round) {
        int which = -1;
        // Rounds 0, 3, 6 and so on wait INFINITE, the others 10 s; even rounds set stop (which =
        // 1), odd rounds set work (which = 0), and the setter may run before or after the wait
        // begins.
        const DWORD timeout = round % 3 == 0 ? INFINITE : 10000;
        std::thread setter([&] { EventSet(round % 2 ? ev.work : ev.stop); });
        EXPECT_EQ(EventWaitAny(ev.work, ev.stop, timeout, &which), WaitResult::kSignalled);
        EXPECT_EQ(which, round % 2 ? 0 : 1);
        setter.join();
      }
    });
  }
  // A null first event makes the wait fail at once; which may be null here.
  EXPECT_EQ(EventWaitAny(nullptr, ev.stop, 0, nullptr), WaitResult::kFailed);
}

// Linked events share their waiters: a thread waiting for one of them must
// not take or lose the signal meant for a thread waiting for the other.
TEST(EventLinked, EachWaiterGetsItsOwnEvent) {
  HANDLE first = EventCreate(false, false);
  HANDLE second = EventCreateLinked(first, false, false);
  ASSERT_NE(second, nullptr);
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> woken{0};
    auto waitFor = [&](HANDLE ev, bool cancellable) {
      return std::thread([&woken, ev, cancellable] {
        pthread_setcancelstate(cancellable ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE,
                               nullptr);
        EXPECT_EQ(EventWait(ev, 10000), WaitResult::kSignalled);
        woken.fetch_add(1);
      });
    };
    // Waiter a uses first and is cancellable on even rounds, b uses second and is cancellable on
    // rounds divisible by 3; the events are set in the opposite order to the waits.
    std::thread a = waitFor(first, round % 2 == 0);
    std::thread b = waitFor(second, round % 3 == 0);
    EventSet(second);
    EventSet(first);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
  }
  // Linking to a null partner gives no event.
  EXPECT_EQ(EventCreateLinked(nullptr, false, false), nullptr);
  EventDestroy(first);  // the partner first: the second keeps the shared part alive
  // With first destroyed, second still times out when clear and is taken once set.
  EXPECT_EQ(EventWait(second, 0), WaitResult::kTimeout);
  EventSet(second);
  EXPECT_EQ(EventWait(second, 0), WaitResult::kSignalled);
  EventDestroy(second);
}

// A thread cancelled while it waits for linked events leaves no lock held.
TEST(EventLinked, CancelledWaiterLeavesEventsUsable) {
  EventPair ev(true);
  std::atomic<bool> waiting{false};
  pthread_t waiter;
  // A lambda without captures converts to a pthread start routine; arg points to locals of the
  // test, which outlive the thread because it is joined below.
  auto body = [](void* arg) -> void* {
    auto* self = static_cast<std::pair<EventPair*, std::atomic<bool>*>*>(arg);
    self->second->store(true);
    int which = -1;
    EventWaitAny(self->first->work, self->first->stop, INFINITE, &which);
    return nullptr;
  };
  std::pair<EventPair*, std::atomic<bool>*> arg{&ev, &waiting};
  ASSERT_EQ(pthread_create(&waiter, nullptr, body, &arg), 0);
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely asleep by now
  // The waiter is blocked in an INFINITE wait; PTHREAD_CANCELED from the join shows it ended by
  // cancellation, not by a signal.
  pthread_cancel(waiter);
  void* result = nullptr;
  pthread_join(waiter, &result);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // After the cancelled wait, this thread must still be able to set work and take it as index 0
  // within 1 s.
  EventSet(ev.work);
  int which = -1;
  EXPECT_EQ(EventWaitAny(ev.work, ev.stop, 1000, &which), WaitResult::kSignalled);
  EXPECT_EQ(which, 0);
}

}  // namespace
