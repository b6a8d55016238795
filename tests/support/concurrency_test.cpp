/*
 * Exercises the locks, the thread pool, the task runtime and the clocks with real threads. The
 * tests bring threads to a known point with latches or by polling a counter such as waiting() or
 * sleepers(), and only then release a lock or move the clock, so the results do not hang on
 * scheduling luck.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/clock.h"
#include "support/fifo_mutex.h"
#include "support/guarded.h"
#include "support/task_runtime.h"

namespace zoz::support {
namespace {
using namespace std::chrono_literals;

// Polls in 1 ms steps, for at least five seconds before it fails. The assertion returns from this
// helper only, so the caller goes on to its next line.
void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(done());
}

TEST(FifoMutex, WaitersAcquireInArrivalOrder) {
  FifoMutex mutex;
  // Held here until all eight threads have queued; otherwise the first ones would pass straight
  // through and prove nothing about order.
  mutex.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  constexpr int kWaiters = 8;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      mutex.lock();
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      mutex.unlock();
    });
    // Each waiter is queued before the next one starts.
    wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); });
  }
  // A newcomer cannot overtake the queue.
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(FifoMutex, AWaiterThatTimesOutLeavesTheQueue) {
  FifoMutex mutex;
  mutex.lock();
  EXPECT_FALSE(mutex.try_lock_for(20ms));
  // An expired waiter left in the queue would be counted here and would stand in front of the
  // later thread.
  EXPECT_EQ(mutex.waiting(), 0u);
  std::thread later([&] {
    EXPECT_TRUE(mutex.try_lock_for(10s));
    mutex.unlock();
  });
  wait_until([&] { return mutex.waiting() == 1; });
  mutex.unlock();
  later.join();
}

TEST(Guarded, AHolderThatThrowsPoisonsTheValue) {
  Guarded<std::vector<int>> guarded;
  {
    auto lock = guarded.lock();
    ASSERT_TRUE(lock);
    (*lock)->push_back(1);
  }
  // The exception unwinds while the lock is still held, and that is what poisons the value. The
  // plain end of scope above did not.
  EXPECT_THROW(
      {
        auto lock = guarded.lock();
        (*lock)->push_back(2);
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(guarded.poisoned());
  EXPECT_FALSE(guarded.lock());
}

TEST(ThreadPool, GrowsWhileTasksBlockAndDrainsOnDestruction) {
  constexpr int kTasks = 12;
  std::atomic<int> finished{0};
  {
    ThreadPool pool("test-pool", 64);
    std::latch all_running(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      // Every task waits for all the others: only a pool that grows to
      // kTasks threads gets through.
      pool.submit([&] {
        all_running.count_down();
        all_running.wait();
        ++finished;
      });
    }
    all_running.wait();
    EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kTasks));
    // These are queued just before the pool's destructor runs. The total of 112 below holds only
    // if the destructor finishes queued tasks before it returns.
    for (int i = 0; i < 100; ++i) pool.submit([&] { ++finished; });
  }
  EXPECT_EQ(finished.load(), kTasks + 100);
}

TEST(ThreadPool, StaysWithinItsThreadLimit) {
  ThreadPool pool("small-pool", 2);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i) {
    pool.submit([&] {
      int now = ++running;
      int seen = peak.load();
      // Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once
      // another thread has stored a value at least as high.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
      ++done;
    });
  }
  wait_until([&] { return done.load() == 10; });
  EXPECT_LE(peak.load(), 2);
}

TEST(TaskRuntime, BlockingWorkReturnsItsResult) {
  TaskRuntime runtime(4, 4);
  auto future = runtime.spawn_blocking_with_result([] { return std::string("frame"); });
  EXPECT_EQ(future.get(), "frame");
  EXPECT_EQ(runtime.run_blocking([] { return 42; }), 42);
  std::atomic<bool> ran{false};
  std::latch done(1);
  runtime.spawn([&] {
    // A task may wait for blocking work without starving the runtime.
    ran = runtime.run_blocking([] { return true; });
    done.count_down();
  });
  done.wait();
  EXPECT_TRUE(ran.load());
}

TEST(VirtualClock, AutoAdvanceMovesTimeBySleeps) {
  VirtualClock clock;
  auto start = clock.monotonic_now();
  auto wall = unix_now_seconds(clock);
  clock.sleep_for(210ms);
  clock.sleep_for(2s);
  EXPECT_EQ(clock.monotonic_now() - start, 2210ms);
  EXPECT_EQ(unix_now_seconds(clock), wall + 2);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{210ms, 2s}));
}

TEST(VirtualClock, ManualModeSleepsUntilAdvanced) {
  VirtualClock clock(false);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(5s);
    woke = true;
  });
  // The sleeper has to be registered before time moves. If it began after the 4 s step, its 5 s
  // would count from there and the last second would not wake it.
  wait_until([&] { return clock.sleepers() == 1; });
  clock.advance(4s);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(woke.load());
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(ProcessClock, ATestCanInstallItsOwnClock) {
  VirtualClock clock;
  set_process_clock(&clock);
  EXPECT_EQ(unix_now_seconds(), 1'700'000'000u);
  // The installed clock is a local variable, so it has to be taken out before the test returns.
  set_process_clock(nullptr);
  EXPECT_GT(unix_now_seconds(), 1'700'000'000u);
}

}  // namespace
}  // namespace zoz::support
