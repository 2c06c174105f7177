// The analysis scheduler over the account session, the real API client and
// the stand-in service, whose answers the tests hold in flight at a gate.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/services/account/session_service.h"
#include "app/services/tasks/analysis/analysis_scheduler.h"
#include "tests/integration/standin_backend.h"
#include "tests/services/tasks/analysis/analysis_scheduling_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/scripted_credential_store.h"

namespace kovra::integration {
namespace {

using testing::ManualClock;
using testing::outcome_of;
using testing::TaskRunDouble;

using testing::eventually;
using testing::WAIT_LIMIT;

class AnalysisSchedulerAgainstStandin : public SharedStandin {
 protected:
  void SetUp() override {
    email_ = backend().new_account();
    session_ =
        std::make_shared<SessionService>(backend().client(), std::make_shared<testing::ScriptedCredentialStore>(),
                                         machine_digest(), CLIENT_VERSION, service().web_host());
    session_->login(email_, ACCOUNT_PASSWORD);
    scheduler_ = std::make_unique<AnalysisScheduler>(
        session_, AnalysisCaller{.machine_digest = machine_digest(), .client_version = CLIENT_VERSION},
        AnalysisSchedulerOptions{.batch_request_spacing_seconds = 0.0,
                                 .recovery_clock = clock_.reader(),
                                 .retry_random_unit = [] { return 0.0; },
                                 .event_wait = clock_.waiter(/*real_ms=*/1)});
    service().clear_exchanges();
  }
  void TearDown() override {
    gate_->open();
    SharedStandin::TearDown();
  }

  std::unique_ptr<TaskRunDouble> new_task() {
    auto task = std::make_unique<TaskRunDouble>(text::new_uuid4());
    task->hand_back = [this](const AnalysisResult& result) {
      session_->release(result.request_id(), machine_digest(), result.analysis_receipt(), nullptr);
    };
    return task;
  }
  std::future<std::string> start(TaskRunDouble& task) {
    return std::async(std::launch::async, [this, &task] {
      return outcome_of([&] { scheduler_->request_analysis(task.run(), {.material = VIDEO_LINK}); });
    });
  }
  // The request ids of the analyses the service received, in arrival order.
  std::vector<std::string> analyses_received() const {
    std::vector<std::string> ids;
    for (const auto& exchange : service().exchanges()) {
      if (exchange.operation == "analyze") ids.push_back(exchange.body.at("request_id"));
    }
    return ids;
  }
  std::int64_t daily_used() const { return service().model().account_view(email_, backend().now_ms()).daily.used; }

  std::string email_;
  std::shared_ptr<SessionService> session_;
  ManualClock clock_;
  std::unique_ptr<AnalysisScheduler> scheduler_;
  std::shared_ptr<standin::AnswerGate> gate_ = std::make_shared<standin::AnswerGate>();
};

// Two submissions of two tasks each: the batch turns order each submission,
// and only the shared slot keeps the two submissions from overlapping.
TEST_F(AnalysisSchedulerAgainstStandin, TheServiceSeesOneAnalysisAtATimeAndEachSubmissionInOrder) {
  backend().faults().arm_for("analyze", standin::ApiFault::held(gate_), standin::FaultPlan::ALWAYS);
  std::vector<std::unique_ptr<TaskRunDouble>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(new_task());
  link_batch({&tasks[0]->batch, &tasks[1]->batch});
  link_batch({&tasks[2]->batch, &tasks[3]->batch});
  std::vector<std::future<std::string>> roads;
  for (auto& task : tasks) roads.push_back(start(*task));

  ASSERT_TRUE(gate_->wait_for_arrivals(1, WAIT_LIMIT)) << "the first analysis never reached the service";
  // Every task is waiting now; while the first answer is held, the first
  // task of the other submission must not get its request out: the gate
  // counts the analyses it holds at once, and lets one through at a time.
  for (auto& task : tasks) ASSERT_TRUE(eventually([&] { return !task->reports().empty(); }, "every task's first report"));
  for (int answered = 1; answered <= 4; ++answered) {
    ASSERT_TRUE(gate_->wait_for_arrivals(answered, WAIT_LIMIT)) << "analysis " << answered << " never came";
    gate_->let_through();
  }
  for (auto& road : roads) EXPECT_EQ(road.get(), "ok");

  EXPECT_EQ(gate_->most_held_at_once(), 1) << "a second analysis went out beside a held one";
  const auto received = analyses_received();
  ASSERT_EQ(received.size(), 4u);
  const auto position = [&](const TaskRunDouble& task) {
    return std::find(received.begin(), received.end(), task.id()) - received.begin();
  };
  EXPECT_LT(position(*tasks[0]), position(*tasks[1]));
  EXPECT_LT(position(*tasks[2]), position(*tasks[3]));
  EXPECT_EQ(daily_used(), 4);
}

TEST_F(AnalysisSchedulerAgainstStandin, ATaskCancelledWhileItsRequestIsInFlightGetsItsAnalysisReleased) {
  backend().faults().arm_for("analyze", standin::ApiFault::held(gate_));
  const auto task = new_task();
  task->batch.ensure_control();
  auto road = start(*task);
  ASSERT_TRUE(gate_->wait_for_arrivals(1, WAIT_LIMIT)) << "the analysis never reached the service";
  EXPECT_EQ(daily_used(), 1) << "the held analysis is already charged";
  task->cancel();
  gate_->let_through();
  EXPECT_EQ(road.get(), "cancelled");

  EXPECT_EQ(task->released(), (std::vector<std::string>{task->id()}));
  const auto exchanges = service().exchanges();
  EXPECT_TRUE(std::any_of(exchanges.begin(), exchanges.end(), [&](const standin::ExchangeRecord& exchange) {
    return exchange.operation == "release" && exchange.body.at("request_id") == task->id();
  }));
  EXPECT_EQ(daily_used(), 0);
}

}  // namespace
}  // namespace kovra::integration
