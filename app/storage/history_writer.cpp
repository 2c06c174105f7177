#include "app/storage/history_writer.h"

#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "app/platform/thread_name.h"

namespace kovra {

struct HistoryWriter::State {
  struct Pending {
    std::uint64_t ticket;
    Request request;
    HistorySnapshot tasks;
  };

  std::shared_ptr<LocalHistoryStore> store;
  Listener listener;

  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Pending> pending;  // at most a clear, then a save
  std::uint64_t last_ticket = 0;
  bool running = false;    // a thread is carrying out requests
  bool scheduled = false;  // a job handed to the executor has not started

  // Carries out the waiting requests one after another until none is left;
  // returns at once when another thread is already doing so.
  void drain() {
    std::unique_lock lock(mutex);
    if (running) return;
    running = true;
    while (!pending.empty()) {
      Pending next = std::move(pending.front());
      pending.pop_front();
      lock.unlock();
      Outcome outcome{next.ticket, next.request, nullptr};
      try {
        if (next.request == Request::SAVE) {
          store->save_snapshot(next.tasks);
        } else {
          store->clear();
        }
      } catch (...) {
        outcome.error = std::current_exception();
      }
      next.tasks.clear();
      try {
        if (listener) listener(outcome);
      } catch (...) {
        // A listener's failure must not stop the writing.
      }
      lock.lock();
    }
    running = false;
    idle.notify_all();
  }
};

HistoryWriter::HistoryWriter(std::shared_ptr<LocalHistoryStore> store, Listener listener, Executor executor)
    : state_(std::make_shared<State>()), executor_(std::move(executor)) {
  state_->store = std::move(store);
  state_->listener = std::move(listener);
  if (!executor_) {
    thread_ = std::make_unique<QThreadPool>();
    thread_->setMaxThreadCount(1);
    QThreadPool* thread = thread_.get();
    executor_ = [thread](std::function<void()> job) {
      thread->start([job = std::move(job)] {
        platform::set_current_thread_name("kovra-history");
        job();
      });
    };
  }
}

HistoryWriter::~HistoryWriter() {
  finish();
  // The pool, if any, now waits only for a job that finds nothing to do.
}

std::uint64_t HistoryWriter::save(HistorySnapshot tasks) {
  return hand_over(Request::SAVE, std::move(tasks));
}

std::uint64_t HistoryWriter::clear(HistorySnapshot released) {
  return hand_over(Request::CLEAR, std::move(released));
}

std::uint64_t HistoryWriter::hand_over(Request request, HistorySnapshot tasks) {
  std::uint64_t ticket = 0;
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    std::deque<State::Pending>& pending = state_->pending;
    ticket = ++state_->last_ticket;
    if (request == Request::CLEAR) {
      // The file goes anyway: saves waiting before the clear never land.
      std::erase_if(pending, [](const State::Pending& waiting) { return waiting.request == Request::SAVE; });
    }
    if (!pending.empty() && pending.back().request == request) {
      pending.back() = State::Pending{ticket, request, std::move(tasks)};
    } else {
      pending.push_back(State::Pending{ticket, request, std::move(tasks)});
    }
    if (!state_->running && !state_->scheduled) {
      state_->scheduled = true;
      start = true;
    }
  }
  if (start) {
    try {
      executor_([state = state_] {
        {
          std::lock_guard lock(state->mutex);
          state->scheduled = false;
        }
        state->drain();
      });
    } catch (...) {
      std::lock_guard lock(state_->mutex);
      state_->scheduled = false;
      throw;
    }
  }
  return ticket;
}

void HistoryWriter::finish() {
  for (;;) {
    {
      std::unique_lock lock(state_->mutex);
      state_->idle.wait(lock, [this] { return !state_->running; });
      if (state_->pending.empty()) return;
    }
    state_->drain();
  }
}

}  // namespace kovra
