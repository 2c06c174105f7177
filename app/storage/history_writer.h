#pragma once
// Writes the task history off the thread that owns it: one request at a
// time, in the order given. A save that has not started yet is replaced by
// a newer one (saves coalesce); a clear drops the saves waiting before it,
// so no save handed over before a clear lands after it, and a save handed
// over after a clear runs after it.
//
// Requests run on the writer's own thread, or on an injected executor
// (tests run the jobs when they choose). finish() runs what still waits on
// the calling thread and waits for a request in progress, so whatever was
// handed over is on disk when it returns; the destructor calls it.
//
// The listener learns each request's outcome on the thread that ran it; it
// hears nothing of a request that a newer one replaced or dropped.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "app/storage/local_history.h"

class QThreadPool;

namespace kovra {

class HistoryWriter {
 public:
  using Executor = std::function<void(std::function<void()> job)>;

  enum class Request { SAVE, CLEAR };
  struct Outcome {
    std::uint64_t ticket;  // as returned by save() or clear()
    Request request;
    std::exception_ptr error;  // null: written
  };
  using Listener = std::function<void(const Outcome&)>;

  // `store` is used only by the writer from now on. A null executor: the
  // writer's own thread.
  HistoryWriter(std::shared_ptr<LocalHistoryStore> store, Listener listener, Executor executor = {});
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Hand a request over and return at once with its ticket (increasing).
  std::uint64_t save(HistorySnapshot tasks);
  // `released`: tasks the caller lets go of, which the writer drops once
  // the clear has run, on its own thread, so that freeing a long history
  // does not hold up the caller's.
  std::uint64_t clear(HistorySnapshot released = {});

  // Blocks until every request handed over so far has run.
  void finish();

 private:
  struct State;
  std::uint64_t hand_over(Request request, HistorySnapshot tasks);

  std::shared_ptr<State> state_;
  std::unique_ptr<QThreadPool> thread_;  // when no executor was given
  Executor executor_;
};

}  // namespace kovra
