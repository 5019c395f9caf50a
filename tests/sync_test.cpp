// Locks and events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

#include "port/event.h"
#include "vantor/Sync.h"

static_assert(!std::is_copy_constructible_v<CCriticalSectionEx>);
static_assert(!std::is_copy_constructible_v<CEventEx>);
static_assert(!std::is_copy_assignable_v<CEventEx>);
static_assert(!std::is_copy_constructible_v<CAutoLock>);

namespace {

// Spins (sleeping) until pred holds or about 10 s have passed.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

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
  EXPECT_EQ(ev.Create(0, 0), 1);
  EXPECT_EQ(ev.WaitForEvent(0), -1);
  ev.SetEvent();
  EXPECT_EQ(ev.WaitForEvent(0), 0);
  EXPECT_EQ(ev.WaitForEvent(0), -1);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  CEventEx ev;
  ev.Create(1, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ev.WaitForEvent(0), 0);
  ev.ResetEvent();
  EXPECT_EQ(ev.WaitForEvent(0), -1);
}

TEST(Event, WithoutCreateEverythingIsHarmless) {
  CEventEx ev;
  EXPECT_EQ(ev.WaitForEvent(0), -2);
  EXPECT_EQ(ev.WaitForEvent(INFINITE), -2);
  ev.SetEvent();
  ev.ResetEvent();
  ev.Close();
  ev.Close();
  EXPECT_EQ(ev.GetHandle(), nullptr);
}

TEST(Event, CloseTwiceThenWaitFails) {
  CEventEx ev;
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
  EXPECT_EQ(ev.WaitForEvent(INFINITE), 0);
  setter.join();
}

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
  for (int i = 1; i <= 3; ++i) {
    ev.SetEvent();
    ASSERT_TRUE(Eventually([&] { return woken == i; }));
  }
  for (auto& t : waiters) t.join();
}

using vantor::port::EventCreate;
using vantor::port::EventDestroy;
using vantor::port::EventSet;
using vantor::port::EventWaitAny;
using vantor::port::WaitResult;

TEST(EventWaitAny, TellsWhichEventEndedTheWait) {
  HANDLE work = EventCreate(false, false);
  HANDLE stop = EventCreate(false, false);
  int which = -1;
  EXPECT_EQ(EventWaitAny(work, stop, 0, &which), WaitResult::kTimeout);
  EventSet(stop);
  EXPECT_EQ(EventWaitAny(work, stop, 0, &which), WaitResult::kSignalled);
  EXPECT_EQ(which, 1);
  // Both signalled: the first wins and only it is reset.
  EventSet(work);
  EventSet(stop);
  EXPECT_EQ(EventWaitAny(work, stop, 0, &which), WaitResult::kSignalled);
  EXPECT_EQ(which, 0);
  EXPECT_EQ(EventWaitAny(work, stop, 0, &which), WaitResult::kSignalled);
  EXPECT_EQ(which, 1);
  EXPECT_EQ(EventWaitAny(work, stop, 20, &which), WaitResult::kTimeout);
  EventDestroy(work);
  EventDestroy(stop);
}

TEST(EventWaitAny, WakesWhenSecondEventIsSetLater) {
  HANDLE work = EventCreate(false, false);
  HANDLE stop = EventCreate(false, false);
  for (int round = 0; round < 200; ++round) {
    int which = -1;
    std::thread setter([&] { EventSet(round % 2 ? work : stop); });
    EXPECT_EQ(EventWaitAny(work, stop, INFINITE, &which), WaitResult::kSignalled);
    EXPECT_EQ(which, round % 2 ? 0 : 1);
    setter.join();
  }
  EXPECT_EQ(EventWaitAny(nullptr, stop, 0, nullptr), WaitResult::kFailed);
  EventDestroy(work);
  EventDestroy(stop);
}

}  // namespace
