// CLock and CLockGuard: who holds the lock when.
#include "foundation/sync/locks.h"

#include <gtest/gtest.h>

#include "foundation/sync/event_thread.h"

namespace {

// A second thread that takes the lock and signals once it has it.
template <class Lock>
struct Contender {
  // The object under test; it is never owned here, and it must outlive the contender, whose
  // destructor waits for the thread that uses it.
  Lock* lock;
  HANDLE got = EventCreate(true);
  HANDLE thread = nullptr;
  // Got turns true only once this thread has entered, and it leaves at once, so a later contender
  // or the test can take the lock afterwards.
  static unsigned __stdcall Run(void* p) {
    auto* c = static_cast<Contender*>(p);
    c->lock->Enter();
    EventSet(c->got, true);
    c->lock->Leave();
    return 0;
  }
  // The thread starts in the constructor body, after the member initialisers have already created
  // `got`, so Run never sees it unset.
  explicit Contender(Lock* l) : lock(l) { thread = ThreadStart(Run, this); }
  // The destructor waits up to 10 s for the thread before it closes the event, so the thread's
  // EventSet never comes after the close.
  ~Contender() {
    ThreadWait(thread, 10000);
    ThreadClose(&thread);
    EventClose(&got);
  }
  bool Got(DWORD ms) { return EventWait(got, ms); }
};

TEST(CLockGuard, HoldsUntilLeaveAndEntersAgain) {
  CLock lock;
  {
    CLockGuard guard(lock);
    EXPECT_TRUE(guard.Held());
    Contender<CLock> other(&lock);
    // The 100 ms failure only shows the lock is held if the thread is running by then; the later
    // true result confirms it was only blocked.
    EXPECT_FALSE(other.Got(100)) << "the guard holds the lock";
    guard.Leave();
    EXPECT_FALSE(guard.Held());
    EXPECT_TRUE(other.Got(10000));
    // held_ is already 0 here, so the guard makes no second LeaveCriticalSection on a section this
    // thread no longer owns.
    guard.Leave();  // a second leave does nothing
    guard.Enter();
    EXPECT_TRUE(guard.Held());
    // Enter checks held_, so the guard still holds the lock only once; the destructor's single
    // Leave frees it, which the contender at the end proves.
    guard.Enter();  // already held: no second entry to leave later
  }
  Contender<CLock> after(&lock);
  EXPECT_TRUE(after.Got(10000)) << "the guard leaves at the end of its scope";
}

// Two entries need two leaves: after one Leave the count is 1 and another thread still cannot
// enter.
TEST(CLock, SameThreadMayEnterAgain) {
  CLock lock;
  lock.Enter();
  lock.Enter();
  lock.Leave();
  {
    Contender<CLock> other(&lock);
    EXPECT_FALSE(other.Got(100)) << "still held once";
    lock.Leave();
    EXPECT_TRUE(other.Got(10000));
  }
}

TEST(CLockGuard, HoldsForItsScope) {
  CLock lock;
  // The contender is made with new so that it outlives the scope in which `hold` ends, letting its
  // Got run after the release.
  Contender<CLock>* other = nullptr;
  {
    CLockGuard hold(lock);
    {
      // The inner guard enters a second time and leaves once at its own scope end, which leaves
      // the outer entry in place.
      CLockGuard again(lock);  // re-entry on the same thread
    }
    other = new Contender<CLock>(&lock);
    EXPECT_FALSE(other->Got(100)) << "still held after the inner scope";
  }
  EXPECT_TRUE(other->Got(10000)) << "released at the end of the scope";
  // The delete runs the destructor, which waits for the contender's thread.
  delete other;
}

TEST(CLock, HeldByThisThreadOnlyWhileEntered) {
  CLock lock;
  CLock guarded;
  // Asks HeldByThisThread from a fresh thread and waits for it, so `args` on this stack stays
  // valid; `held` starts true, so a thread that never ran fails the expectation.
  auto heldElsewhere = [](const auto& l) {
    struct Args {
      decltype(&l) lock;
      bool held;
    } args{&l, true};
    HANDLE t = ThreadStart([](void* p) -> unsigned {
      auto* a = static_cast<Args*>(p);
      a->held = a->lock->HeldByThisThread();
      return 0;
    }, &args);
    ThreadWait(t, 10000);
    ThreadClose(&t);
    return args.held;
  };
  EXPECT_FALSE(lock.HeldByThisThread());
  lock.Enter();
  lock.Enter();
  EXPECT_TRUE(lock.HeldByThisThread());
  EXPECT_FALSE(heldElsewhere(lock));
  lock.Leave();
  // Entered twice, left once: the section is still owned here.
  EXPECT_TRUE(lock.HeldByThisThread()) << "entered twice, left once";
  lock.Leave();
  EXPECT_FALSE(lock.HeldByThisThread());

  EXPECT_FALSE(guarded.HeldByThisThread());
  {
    CLockGuard hold(guarded);
    EXPECT_TRUE(guarded.HeldByThisThread());
    EXPECT_FALSE(heldElsewhere(guarded));
    // The guard's Leave frees the lock before the scope ends, and its Enter takes it back; the
    // destructor then leaves once.
    hold.Leave();
    EXPECT_FALSE(guarded.HeldByThisThread()) << "left before the end of the scope";
    hold.Enter();
    EXPECT_TRUE(guarded.HeldByThisThread());
  }
  EXPECT_FALSE(guarded.HeldByThisThread());
}

TEST(CLock, SleepOnLeavesTheLockUntilWoken) {
  struct Shared {
    CLock lock;
    CONDITION_VARIABLE woken = CONDITION_VARIABLE_INIT;
    bool go = false;
    bool heldAfter = false;
    // The sleeper sets this while it holds the lock, so the main thread's guard below is granted
    // only after SleepOn has released it.
    HANDLE asleep = EventCreate(true);
  } s;
  HANDLE t = ThreadStart([](void* p) -> unsigned {
    auto* s = static_cast<Shared*>(p);
    CLockGuard hold(s->lock);
    EventSet(s->asleep, true);
    while (!s->go) s->lock.SleepOn(s->woken, INFINITE);
    s->heldAfter = s->lock.HeldByThisThread();
    return 0;
  }, &s);
  ASSERT_TRUE(EventWait(s.asleep, 10000));
  {
    CLockGuard hold(s.lock);  // had only while the other thread sleeps
    // `go` is set under the lock: the sleeper cannot see it until this guard leaves and SleepOn
    // takes the lock back.
    s.go = true;
    WakeConditionVariable(&s.woken);
  }
  EXPECT_TRUE(ThreadWait(t, 10000));
  ThreadClose(&t);
  EventClose(&s.asleep);
  EXPECT_TRUE(s.heldAfter) << "held again once woken";

  CLockGuard hold(s.lock);
  // With 0 ms and no waker, SleepOn returns false, yet it still returns with the lock held again.
  EXPECT_FALSE(s.lock.SleepOn(s.woken, 0)) << "nobody wakes it: the time runs out";
  EXPECT_TRUE(s.lock.HeldByThisThread());
}

}  // namespace
