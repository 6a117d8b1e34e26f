#include "platform/bridges/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace {

using platform::bridges::SerialWorker;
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
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(worker.post([&order, i] { order.push_back(i); }));
  EXPECT_TRUE(worker.finish(std::chrono::steady_clock::now() + 30s));
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(worker.post([] {}));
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
    ASSERT_TRUE(worker.post([release, started, ended] {
      started->set_value();
      release->get_future().wait();
      ended->set_value();
    }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker.post(Tracked(dropped, ran)));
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

}  // namespace
