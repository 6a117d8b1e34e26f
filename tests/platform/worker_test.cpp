#include "platform/bridges/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <vector>

namespace {

using platform::bridges::SerialWorker;
using platform::bridges::WaitingBudget;
using Posted = SerialWorker::Posted;
using namespace std::chrono_literals;

// Counts how many of its copies were destroyed without having run.
struct Tracked {
  std::shared_ptr<std::atomic<int>> dropped;
  std::shared_ptr<std::atomic<int>> ran;
  bool done = false;
  Tracked(std::shared_ptr<std::atomic<int>> d, std::shared_ptr<std::atomic<int>> r) : dropped(d), ran(r) {}
  Tracked(const Tracked& o) : dropped(o.dropped), ran(o.ran) {}
  Tracked(Tracked&& o) noexcept : dropped(o.dropped), ran(o.ran), done(o.done) { o.done = true; }
  ~Tracked() {
    if (!done) ++*dropped;
  }
  void operator()() {
    done = true;
    ++*ran;
  }
};

TEST(SerialWorker, FinishRunsTheQueueInOrderAndTakesNoMore) {
  std::vector<int> order;
  SerialWorker worker(100);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(worker.post([&order, i] { order.push_back(i); }, 1), Posted::kQueued);
  EXPECT_TRUE(worker.finish(std::chrono::steady_clock::now() + 30s));
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(worker.post([] {}, 0), Posted::kTooMany);
}

TEST(SerialWorker, AJobThatDoesNotReturnLeavesTheThreadBehindAndDropsTheQueue) {
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  auto dropped = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<std::atomic<int>>(0);
  const auto begin = std::chrono::steady_clock::now();
  {
    SerialWorker worker(100);
    ASSERT_EQ(worker.post(
                  [release, started, ended] {
                    started->set_value();
                    release->get_future().wait();
                    ended->set_value();
                  },
                  0),
              Posted::kQueued);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(worker.post(Tracked(dropped, ran), 10), Posted::kQueued);
    started->get_future().wait();
    EXPECT_FALSE(worker.finish(std::chrono::steady_clock::now() + 100ms));
    EXPECT_EQ(dropped->load(), 3);
  }  // the destructor does not wait for the thread either
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(ran->load(), 0);
  // The job still owns what it uses and ends normally once let go.
  release->set_value();
  ended->get_future().wait();
}

// A job that runs until let go, and tells when it has started.
struct Blocker {
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
  std::function<void()> job() const {
    return [release = release, started = started] {
      started->set_value();
      release->get_future().wait();
    };
  }
};

TEST(SerialWorker, WaitingJobsHoldAtMostTheBudgetWithTheWorkersThatShareIt) {
  const auto budget = std::make_shared<WaitingBudget>(100);
  Blocker first, second;
  SerialWorker a(1000, budget);
  SerialWorker b(1000, budget);
  ASSERT_EQ(a.post(first.job(), 90), Posted::kQueued);
  first.started->get_future().wait();  // a running job holds nothing of the budget
  ASSERT_EQ(b.post(second.job(), 0), Posted::kQueued);
  second.started->get_future().wait();

  EXPECT_EQ(a.post([] {}, 60), Posted::kQueued);
  EXPECT_EQ(b.post([] {}, 40), Posted::kQueued);
  EXPECT_EQ(a.post([] {}, 1), Posted::kTooMuchData);  // with what waits behind the other worker
  EXPECT_EQ(b.post([] {}, 0), Posted::kQueued);
  EXPECT_EQ(b.post([] {}, std::numeric_limits<std::size_t>::max()), Posted::kTooMuchData);

  // Jobs that start give their bytes back: then a call larger than the whole budget may wait alone.
  first.release->set_value();
  second.release->set_value();
  const auto drained = [&] {
    std::promise<void> pa, pb;
    EXPECT_EQ(a.post([&pa] { pa.set_value(); }, 0), Posted::kQueued);
    EXPECT_EQ(b.post([&pb] { pb.set_value(); }, 0), Posted::kQueued);
    pa.get_future().wait();
    pb.get_future().wait();
  };
  drained();
  Blocker third;
  ASSERT_EQ(a.post(third.job(), 0), Posted::kQueued);
  third.started->get_future().wait();
  EXPECT_EQ(a.post([] {}, 5000), Posted::kQueued);
  EXPECT_EQ(b.post([] {}, 1), Posted::kTooMuchData);

  // Jobs dropped unrun give theirs back too.
  EXPECT_FALSE(a.finish(std::chrono::steady_clock::now() + 50ms));
  EXPECT_EQ(b.post([] {}, 100), Posted::kQueued);
  third.release->set_value();
}

}  // namespace
