// One thread that runs jobs one after the other, in the order they were posted, and the bound on what
// the jobs waiting for such threads may hold.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace platform::bridges {

// The bytes of call text that jobs not yet started may hold, together, in the queues of the workers that
// share the budget. A job that arrives when nothing waits is always taken, whatever its size: a single
// call never waits beside others, so the text waiting is at most the budget or one call.
class WaitingBudget {
 public:
  explicit WaitingBudget(std::size_t max_bytes) : max_(max_bytes) {}

  // Takes `bytes` from the budget; false, taking nothing, when they do not fit beside what waits.
  [[nodiscard]] bool take(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (used != 0 && (bytes > max_ || used > max_ - bytes)) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }
  void give_back(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  // The program's one budget, shared by the bridges' workers and the long argument texts on their way
  // from a page (platform/gtk): 512 MiB. Beside the program's own hundred
  // and fifty megabytes, the call running and the one arriving (held a few times over as it is handed
  // from the page), it keeps the process near 1 GiB however many large calls wait; 24 waiting calls of
  // 100 MiB would otherwise hold 2.4 GiB.
  static constexpr std::size_t kProgramBytes = std::size_t{512} << 20;
  [[nodiscard]] static const std::shared_ptr<WaitingBudget>& program() {
    static const auto budget = std::make_shared<WaitingBudget>(kProgramBytes);
    return budget;
  }

 private:
  const std::size_t max_;
  std::atomic<std::size_t> used_{0};
};

class SerialWorker {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // At most `max_queued` jobs wait, holding at most what `budget` admits.
  explicit SerialWorker(std::size_t max_queued,
                        std::shared_ptr<WaitingBudget> budget = WaitingBudget::program())
      : state_(std::make_shared<State>(max_queued, std::move(budget))), thread_([state = state_] { loop(*state); }) {}
  // Runs every job still queued, then ends the thread (unless `finish` has already ended it).
  ~SerialWorker() { end(std::nullopt); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  enum class Posted {
    kQueued,
    kTooMany,      // `max_queued` jobs are already waiting, or the worker is finishing
    kTooMuchData,  // the job's `bytes` do not fit in the waiting budget
  };
  // Queues `job`, which holds `bytes` of call text until it starts; otherwise runs nothing and says why.
  // A job that throws is dropped.
  [[nodiscard]] Posted post(std::function<void()> job, std::size_t bytes) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping || state_->queue.size() >= state_->max_queued) return Posted::kTooMany;
      if (!state_->budget->take(bytes)) return Posted::kTooMuchData;
      state_->queue.push_back({std::move(job), bytes});
    }
    state_->wake.notify_one();
    return Posted::kQueued;
  }

  // Takes no more jobs and runs the queued ones until `deadline`; those not started by then are dropped
  // unrun. True when the thread has ended. False when a job was still running at the deadline: the thread
  // is then left to end on its own, so a job must own (share) everything it touches.
  bool finish(Deadline deadline) { return end(deadline); }

 private:
  struct Waiting {
    std::function<void()> job;
    std::size_t bytes = 0;
  };
  struct State {
    State(std::size_t max, std::shared_ptr<WaitingBudget> b) : max_queued(max), budget(std::move(b)) {}
    const std::size_t max_queued;
    const std::shared_ptr<WaitingBudget> budget;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended_cv;
    std::deque<Waiting> queue;
    bool stopping = false;
    bool ended = false;
  };

  static void loop(State& s) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(s.mutex);
        s.wake.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
        if (s.queue.empty()) {
          s.ended = true;
          s.ended_cv.notify_all();
          return;
        }
        job = std::move(s.queue.front().job);
        s.budget->give_back(s.queue.front().bytes);
        s.queue.pop_front();
      }
      try {
        job();
      } catch (...) {
        // The job is gone with its reply function: the call's reply guard answers for it.
      }
    }
  }

  bool end(std::optional<Deadline> deadline) {
    if (!thread_.joinable()) return true;
    std::deque<Waiting> dropped;
    bool ended = false;
    {
      std::unique_lock lock(state_->mutex);
      state_->stopping = true;
      state_->wake.notify_all();
      const auto done = [this] { return state_->ended; };
      if (deadline) {
        ended = state_->ended_cv.wait_until(lock, *deadline, done);
      } else {
        state_->ended_cv.wait(lock, done);
        ended = true;
      }
      if (!ended) dropped.swap(state_->queue);
      for (const Waiting& w : dropped) state_->budget->give_back(w.bytes);
    }
    dropped.clear();  // outside the lock: a job's captures may reply as they go
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();
    }
    return ended;
  }

  std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
  std::thread thread_;            // last: starts after the state it uses
};

}  // namespace platform::bridges
