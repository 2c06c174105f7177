#pragma once
// The product tab's page work (app/services/product/page_documents.h) as the
// tests drive it: by hand on the test's thread, or on the real
// "product-pages" thread with the thread of every piece of work recorded and
// the next piece held at a latch while the test looks at the UI thread.

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/thread_name.h"
#include "app/services/product/page_documents.h"

namespace kovra::testing {

// The names of the threads that ran a piece of work, in order; any thread
// may add to it.
class ThreadLog {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    names_.push_back(platform::current_thread_name());
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

// Runs the work when the test says so, on the test's thread.
class ManualPageWork final : public PageWork {
 public:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };

  void run(std::function<void()> work, std::function<void()> done) override {
    waiting.push_back({std::move(work), std::move(done)});
    ++given;
  }
  // Runs every job that waits, oldest first, with those given meanwhile.
  void finish() {
    while (!waiting.empty()) run_oldest();
  }
  // Runs the oldest job that waits, work and then its completion.
  void run_oldest() {
    Job next = std::move(waiting.front());
    waiting.pop_front();
    next.work();
    next.done();
  }

  std::deque<Job> waiting;
  int given = 0;
};

// Work on the real page documents' thread. Records the name of the thread
// that ran each piece of work, and can hold the next piece at a latch.
class RecordingPageWork final : public PageWork {
 public:
  explicit RecordingPageWork(QObject* context) : threaded_(context) {}
  // A piece of work still held goes on (and its result nowhere).
  ~RecordingPageWork() override { state_->release(); }
  RecordingPageWork(const RecordingPageWork&) = delete;
  RecordingPageWork& operator=(const RecordingPageWork&) = delete;

  void run(std::function<void()> work, std::function<void()> done) override {
    state_->count_given();
    threaded_.run(
        [state = state_, work = std::move(work)] {
          state->started(platform::current_thread_name());
          work();
        },
        [state = state_, done = std::move(done)] {
          done();
          state->finished();
        });
  }

  // The next piece of work to start waits until release().
  void hold_next() { state_->hold_next(); }
  // Waits until a held piece of work waits at the latch (false after `limit`).
  bool wait_until_held(std::chrono::seconds limit = std::chrono::seconds(60)) { return state_->wait_until_held(limit); }
  // Whether a held piece of work waits at the latch now.
  bool held() const { return state_->held(); }
  void release() { state_->release(); }

  // The threads that ran the work so far, in order.
  std::vector<std::string> threads() const { return state_->threads(); }
  // How many pieces of work were given, and how many have come back.
  int given() const { return state_->given(); }
  int finished() const { return state_->finished_count(); }

 private:
  class State {
   public:
    void started(std::string thread) {
      std::unique_lock lock(mutex_);
      threads_.push_back(std::move(thread));
      if (!hold_next_) return;
      hold_next_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    void finished() {
      std::lock_guard lock(mutex_);
      ++finished_;
    }
    void hold_next() {
      std::lock_guard lock(mutex_);
      hold_next_ = true;
    }
    bool wait_until_held(std::chrono::seconds limit) {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, limit, [this] { return held_; });
    }
    bool held() const {
      std::lock_guard lock(mutex_);
      return held_;
    }
    void release() {
      std::lock_guard lock(mutex_);
      held_ = false;
      hold_next_ = false;
      changed_.notify_all();
    }
    std::vector<std::string> threads() const {
      std::lock_guard lock(mutex_);
      return threads_;
    }
    int given() const {
      std::lock_guard lock(mutex_);
      return given_;
    }
    int finished_count() const {
      std::lock_guard lock(mutex_);
      return finished_;
    }
    void count_given() {
      std::lock_guard lock(mutex_);
      ++given_;
    }

   private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> threads_;
    bool hold_next_ = false;
    bool held_ = false;
    int given_ = 0;
    int finished_ = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  ThreadedPageWork threaded_;
};

}  // namespace kovra::testing
