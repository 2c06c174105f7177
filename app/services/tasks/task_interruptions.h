#pragma once
// The ways a task's worker run is cut short that are no failure of the task.
// The task service's worker run catches them as its own control flow; they
// never reach the user.

#include <exception>

namespace kovra::detail {

// The task was cancelled, or this run may no longer change its task.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "task cancelled"; }
};

// This run is no longer the task's current run (the task was started again).
class SupersededWork : public std::exception {
 public:
  const char* what() const noexcept override { return "task run superseded"; }
};

// The task was paused while it waited for its first analysis; the run ends
// and the task is started again when it is resumed.
class AnalysisPaused : public std::exception {
 public:
  const char* what() const noexcept override { return "analysis paused"; }
};

}  // namespace kovra::detail
