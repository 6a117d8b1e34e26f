// One thread that runs jobs one after the other, in the order they were posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::bridges {

class SerialWorker {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit SerialWorker(std::size_t max_queued)
      : state_(std::make_shared<State>(max_queued)), thread_([state = state_] { loop(*state); }) {}
  // Runs every job still queued, then ends the thread (unless `finish` has already ended it).
  ~SerialWorker() { end(std::nullopt); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // False, running nothing, when `max_queued` jobs are already waiting or the worker is finishing. A job
  // that throws is dropped.
  [[nodiscard]] bool post(std::function<void()> job) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping || state_->queue.size() >= state_->max_queued) return false;
      state_->queue.push_back(std::move(job));
    }
    state_->wake.notify_one();
    return true;
  }

  // Takes no more jobs and runs the queued ones until `deadline`; those not started by then are dropped
  // unrun. True when the thread has ended. False when a job was still running at the deadline: the thread
  // is then left to end on its own, so a job must own (share) everything it touches.
  bool finish(Deadline deadline) { return end(deadline); }

 private:
  struct State {
    explicit State(std::size_t max) : max_queued(max) {}
    const std::size_t max_queued;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended_cv;
    std::deque<std::function<void()>> queue;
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
        job = std::move(s.queue.front());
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
    std::deque<std::function<void()>> dropped;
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
