#pragma once
// What the scripted analysis gateways of the service tests share: the calls
// they received, the steps scripted for the next calls, the gates that hold
// calls, and the most calls in flight at once. A gateway chooses what a step
// is and what a call answers.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/gate.h"

namespace kovra::testing {

template <typename Step>
class AnalysisCallScript {
 public:
  struct Call {
    std::string operation;  // "analyze", "resume", "release" or "refresh"
    std::string request_id;
    std::string argument;  // the material, the recovery ticket or the receipt
  };

  void then(Step step) {
    const std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  // What calls that find no scripted step take (nothing when empty).
  void otherwise(Step step) {
    const std::lock_guard lock(mutex_);
    otherwise_ = std::move(step);
  }
  // A gate for a step to hold its call at; open_all_gates opens it.
  std::shared_ptr<Gate> new_gate() {
    auto gate = std::make_shared<Gate>();
    const std::lock_guard lock(mutex_);
    gates_.push_back(gate);
    return gate;
  }
  void open_all_gates() {
    const std::lock_guard lock(mutex_);
    for (const auto& gate : gates_) gate->open();
  }

  // The calls so far, all of them or those of one operation.
  std::vector<Call> calls(const std::string& operation = "") const {
    const std::lock_guard lock(mutex_);
    std::vector<Call> found;
    for (const Call& call : calls_) {
      if (operation.empty() || call.operation == operation) found.push_back(call);
    }
    return found;
  }
  int max_in_flight() const { return max_in_flight_.load(); }

  // A call that takes no step.
  void record(Call call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  // A call that takes the next scripted step (or the `otherwise` one, maybe
  // empty): counted in flight while `answer(step, request_id)` runs.
  template <typename Answer>
  auto take_step(Call call, Answer&& answer) {
    const int in_flight = ++in_flight_;
    int seen = max_in_flight_.load();
    while (in_flight > seen && !max_in_flight_.compare_exchange_weak(seen, in_flight)) {
    }
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{in_flight_};
    const std::string request_id = call.request_id;
    Step step;
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      } else {
        step = otherwise_;
      }
    }
    return answer(step, request_id);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::deque<Step> steps_;
  Step otherwise_;
  std::vector<std::shared_ptr<Gate>> gates_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

}  // namespace kovra::testing
