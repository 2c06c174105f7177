/*
 * Connects an opened request to the answer to seal. read checks an operation's body and fixes the
 * answer schema. run dispatches on the operation name to the model and renders the matching
 * document. A RemoteRefusal from the model becomes an error answer through error_answer. The model
 * is held by reference and shared with its owner, while the settings are kept as a copy.
 */
#include "devsupport/standin/standin_api.h"

#include "devsupport/standin/standin_documents.h"

namespace kovra::devsupport::standin {
namespace {

std::string text_of(const Json& body, const char* name) { return body.at(name).get<std::string>(); }

// An absent member gives nullopt; a present member that is not a string throws from get.
std::optional<std::string> optional_text(const Json& body, const char* name) {
  if (!body.contains(name)) return std::nullopt;
  return body.at(name).get<std::string>();
}

}  // namespace

ApiRequest StandinApi::read(std::string_view operation, const std::string& request_id, Json body) const {
  ApiRequest request;
  request.operation = std::string(operation);
  request.request_id = request_id;
  // The body is checked before it is moved into the request; the traits carry the session token
  // and what the request asked for.
  request.traits = check_request_body(operation, body, request_id);
  request.body = std::move(body);
  if (is_quota_operation(operation)) {
    // A quota operation is answered in schema 3 only when the settings allow 3 and the request
    // asked for it, otherwise in 2. Other operations keep 0.
    request.answer_schema = settings_.schema == 3 && request.traits.schema_3_requested ? 3 : 2;
  }
  return request;
}

Json StandinApi::body_of(const ApiRequest& request, std::int64_t now_ms) const {
  const Json& body = request.body;
  const std::string& operation = request.operation;
  const auto& token = request.traits.session_token;
  // Operation names are compared in turn; an unrecognised name ends in RequestRefusal, which run
  // lets through.
  if (operation == "login") {
    return login_document(model_.login(text_of(body, "email"), text_of(body, "password"), now_ms));
  }
  if (operation == "logout") {
    model_.logout(*token, now_ms);
    return logout_document();
  }
  if (operation == "web_session") return web_session_document(model_.web_session_ticket(*token, now_ms));
  if (operation == "bootstrap") {
    return bootstrap_document(model_.bootstrap(token, now_ms), now_ms, request.answer_schema, settings_.web_host,
                              settings_.confirm_error_policy);
  }
  if (operation == "analyze") {
    return analysis_document(model_.analyze(text_of(body, "request_id"), text_of(body, "machine_digest"),
                                            text_of(body, "material"), token, now_ms),
                             request.answer_schema);
  }
  if (operation == "resume") {
    return analysis_document(model_.resume(text_of(body, "analysis_request_id"), text_of(body, "machine_digest"),
                                           text_of(body, "recovery_ticket"), token, now_ms),
                             request.answer_schema);
  }
  if (operation == "release") {
    return release_document(model_.release(text_of(body, "request_id"), text_of(body, "machine_digest"),
                                           text_of(body, "analysis_receipt"), token, now_ms),
                            request.answer_schema);
  }
  if (operation == "transfer_exchange") {
    return grant_document(model_.exchange({.analysis_request_id = text_of(body, "analysis_request_id"),
                                           .candidate_id = text_of(body, "candidate_id"),
                                           .transfer_handle = text_of(body, "transfer_handle"),
                                           .machine_digest = text_of(body, "machine_digest"),
                                           .session_token = token,
                                           .failure_reason = optional_text(body, "failure_reason")},
                                          now_ms));
  }
  throw RequestRefusal("unknown operation");
}

ApiAnswer StandinApi::run(const ApiRequest& request, std::int64_t now_ms) const {
  try {
    return ApiAnswer{.status = 200, .payload = body_of(request, now_ms)};
  } catch (const RemoteRefusal& refusal) {
    RemoteError error{.code = refusal.code()};
    // A policy goes with every refusal whose request asked for one.
    error.with_policy = settings_.attach_policies && request.traits.policy_requested;
    return error_answer(request, error);
  }
}

ApiAnswer StandinApi::error_answer(const ApiRequest& request, const RemoteError& error) const {
  ApiAnswer answer;
  answer.code = error.code;
  // An explicit status wins; otherwise the status is derived from the error code.
  answer.status = error.status.value_or(status_for_code(error.code));
  // A ready-made error object is sent as it is, skipping the policy and schema handling below.
  if (error.error_object) {
    answer.payload = *error.error_object;
    return answer;
  }
  std::optional<Json> policy = error.policy;
  // An explicit policy wins; otherwise one is generated only when with_policy is set.
  if (!policy && error.with_policy) policy = error_policy(error.code, request.request_id);
  answer.payload = error_document(error.code, request.answer_schema == 3, policy, error.scheduling);
  return answer;
}

}  // namespace kovra::devsupport::standin
