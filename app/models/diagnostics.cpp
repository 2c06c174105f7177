/*
 * Builds the diagnostics object by passing each task field through a filter that keeps only known
 * forms. Ids must be canonical version-4 UUIDs, enumerations real members, the error code a
 * parseable ErrorCode, and the reason one of known_reasons(). Anything else becomes a fixed
 * placeholder.
 */
#include "app/models/diagnostics.h"

#include "app/domain/error_policy.h"
#include "app/domain/errors.h"
#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/models/task_state.h"

namespace kovra {
namespace {

// A lower-case version-4 UUID passes unchanged; anything else is hidden.
std::string safe_id(const std::string& value) { return text::is_canonical_uuid4(value) ? value : "unknown"; }

template <typename E>
std::string member_text(E value) {
  return is_member(value) ? std::string(to_text(value)) : "unknown";
}

}  // namespace

std::string copyable_task_diagnostics(const DownloadTask& task) {
  Json document = Json::object();
  document["diagnostics_version"] = 1;
  document["task_id"] = safe_id(task.id);
  document["control_request_id"] = safe_id(task.diagnostic_id);
  document["stage"] = member_text(task.stage);
  document["status"] = member_text(task.status);
  document["error_code"] = try_from_text<ErrorCode>(task.error_code) ? task.error_code : "unknown";
  document["reason"] = known_reasons().count(task.diagnostic_reason) ? task.diagnostic_reason : "UNKNOWN";
  return json::write_indented(document);
}

}  // namespace kovra
