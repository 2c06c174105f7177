#pragma once
// The operations of the stand-in service between the opened request and the
// answer to seal: reads the request body, runs the operation on the model
// and writes the answer document, or the error object of a refusal.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/domain/json.h"
#include "devsupport/standin/standin_faults.h"
#include "devsupport/standin/standin_model.h"
#include "devsupport/standin/standin_requests.h"

namespace kovra::devsupport::standin {

struct AnswerSettings {
  std::string web_host;              // of the first-party links
  int schema = 3;                    // 2 answers every quota operation in the older schema
  bool confirm_error_policy = true;  // bootstrap answers confirm the error-policy opt-in
  bool attach_policies = true;       // refusals carry a policy when the request asked for one
};

// One request as the service has read it.
struct ApiRequest {
  std::string operation;
  std::string request_id;  // the envelope's
  Json body;
  RequestTraits traits;
  int answer_schema = 0;  // 3 or 2 for a quota operation, 0 for the others
};

struct ApiAnswer {
  int status = 200;
  Json payload;      // the body, or the error object when status is not 2xx
  std::string code;  // the error code of a refusal
};

class StandinApi {
 public:
  StandinApi(StandinModel& model, AnswerSettings settings) : model_(model), settings_(std::move(settings)) {}

  // Reads the body of `operation`; throws RequestRefusal.
  ApiRequest read(std::string_view operation, const std::string& request_id, Json body) const;
  // Runs the operation; a refusal of the model becomes a sealed error.
  // Throws RequestRefusal for a request the service does not take.
  ApiAnswer run(const ApiRequest& request, std::int64_t now_ms) const;
  // The sealed error answer that `error` describes for this request.
  ApiAnswer error_answer(const ApiRequest& request, const RemoteError& error) const;

  const AnswerSettings& settings() const { return settings_; }

 private:
  Json body_of(const ApiRequest& request, std::int64_t now_ms) const;

  StandinModel& model_;
  AnswerSettings settings_;
};

}  // namespace kovra::devsupport::standin
