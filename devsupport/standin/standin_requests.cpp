#include "devsupport/standin/standin_requests.h"

#include <map>
#include <set>
#include <vector>

#include "app/domain/text.h"
#include "devsupport/standin/standin_model.h"

namespace kovra::devsupport::standin {
namespace {

// Built once on first use; std::less<> lets find take a string_view without building a
// std::string. Paths must match exactly, so a trailing slash finds nothing.
const std::map<std::string, std::string, std::less<>>& operations_by_path() {
  static const std::map<std::string, std::string, std::less<>> operations{
      {"/api/downloader/v1/login", "login"},
      {"/api/downloader/v1/logout", "logout"},
      {"/api/downloader/v1/web-session-ticket", "web_session"},
      {"/api/downloader/v1/bootstrap", "bootstrap"},
      {"/api/downloader/v1/analyze", "analyze"},
      {"/api/downloader/v1/resume", "resume"},
      {"/api/downloader/v1/release", "release"},
      {"/api/downloader/v1/transfer-exchange", "transfer_exchange"},
  };
  return operations;
}

[[noreturn]] void refuse(const std::string& what) { throw RequestRefusal(what); }

void require(bool ok, const std::string& what) {
  if (!ok) refuse(what);
}

// True only for a present member holding a JSON string; a number or null under that name counts as
// absent text.
bool is_text(const Json& body, const char* name) { return body.contains(name) && body.at(name).is_string(); }

const std::string& text_member(const Json& body, const char* name) {
  require(is_text(body, name), std::string(name) + " is not text");
  return body.at(name).get_ref<const std::string&>();
}

// The bounds apply to text::code_point_count of the value, not to its byte size; invalid UTF-8 or
// an embedded NUL fails the same check and gets the same message.
void require_text(const Json& body, const char* name, std::size_t min_chars, std::size_t max_chars) {
  const std::string& value = text_member(body, name);
  const std::size_t length = text::code_point_count(value);
  require(text::is_valid_utf8(value) && length >= min_chars && length <= max_chars && !text::contains_nul(value),
          std::string(name) + " has a bad length");
}

// The member must be a JSON integer equal to `expected`; 1.0, "1" or any other version number are
// refused, so an unsupported version is rejected, not downgraded.
void require_integer(const Json& body, const char* name, std::int64_t expected) {
  require(body.contains(name) && body.at(name).is_number_integer() && body.at(name).get<std::int64_t>() == expected,
          std::string(name) + " must be " + std::to_string(expected));
}

// Lower-case hex only, grouped 8-4-4-4-12; resume accepts any UUID of this shape, while
// transfer_exchange asks text::is_canonical_uuid4.
bool is_canonical_uuid(std::string_view value) {
  return text::full_match("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", value);
}

// The member set: `required` always, each of `optional` when present.
void require_members(const Json& body, const std::vector<const char*>& required,
                     const std::vector<const char*>& optional) {
  require(body.is_object(), "body is not an object");
  std::set<std::string> allowed;
  for (const char* name : required) {
    require(body.contains(name), std::string("missing ") + name);
    allowed.insert(name);
  }
  for (const char* name : optional) allowed.insert(name);
  // Members outside required and optional are refused, so a misspelt optional member is an error,
  // not silently ignored.
  for (const auto& [name, value] : body.items()) require(allowed.contains(name), "unexpected member " + name);
}

// Runs after the operation's member-set check, so it sees only shared members that the operation
// allowed; each is validated only when present, and require_members has already enforced the
// required ones.
void check_common(const Json& body, RequestTraits& traits) {
  if (body.contains("machine_digest")) {
    require(is_text(body, "machine_digest") && text::is_lower_hex(text_member(body, "machine_digest"), 64),
            "machine_digest is not 64 lower-case hex digits");
  }
  if (body.contains("client_version")) {
    require(is_text(body, "client_version") &&
                text::full_match("[A-Za-z0-9][A-Za-z0-9._+-]{0,63}", text_member(body, "client_version")),
            "client_version is malformed");
  }
  if (body.contains("session_token")) {
    // The token is copied into traits only after its length passes.
    require_text(body, "session_token", 1, 16384);
    traits.session_token = text_member(body, "session_token");
  }
  if (body.contains("error_policy_version")) {
    // Each version member, when present, must hold its single accepted value, and its presence is
    // recorded in traits.
    require_integer(body, "error_policy_version", 1);
    traits.policy_requested = true;
  }
  if (body.contains("scheduling_version")) {
    require_integer(body, "scheduling_version", 2);
    traits.scheduling_requested = true;
  }
  if (body.contains("schema_version")) {
    require_integer(body, "schema_version", 3);
    traits.schema_3_requested = true;
  }
}

}  // namespace

std::optional<std::string> operation_of_path(std::string_view path) {
  const auto found = operations_by_path().find(path);
  if (found == operations_by_path().end()) return std::nullopt;
  return found->second;
}

// The four operations whose answers carry quota figures in the model's views.
bool is_quota_operation(std::string_view operation) {
  return operation == "bootstrap" || operation == "analyze" || operation == "resume" || operation == "release";
}

RequestTraits check_request_body(std::string_view operation, const Json& body, std::string_view envelope_request_id) {
  RequestTraits traits;
  if (operation == "login") {
    // login allows no optional members, so a session token or version member in its body is
    // refused.
    require_members(body, {"email", "password", "client_version"}, {});
    require_text(body, "email", 3, 255);
    require(text_member(body, "email").find('@') != std::string::npos, "email has no @");
    require_text(body, "password", 1, 128);
  } else if (operation == "logout" || operation == "web_session") {
    require_members(body, {"session_token"}, {});
  } else if (operation == "bootstrap") {
    require_members(body, {"machine_digest", "client_version", "platform", "error_policy_version"},
                    {"session_token", "schema_version"});
    require(is_text(body, "platform") && text_member(body, "platform") == "windows", "platform must be windows");
  } else if (operation == "analyze") {
    require_members(body, {"request_id", "machine_digest", "material", "client_version", "scheduling_version"},
                    {"session_token", "error_policy_version", "schema_version"});
    // analyze and release must repeat the envelope's request id in the body; a mismatch is
    // refused.
    require(is_text(body, "request_id") && text_member(body, "request_id") == envelope_request_id,
            "request_id differs from the envelope's");
    require_text(body, "material", 1, 20000);
  } else if (operation == "resume") {
    require_members(
        body, {"analysis_request_id", "machine_digest", "recovery_ticket", "client_version", "scheduling_version"},
        {"session_token", "error_policy_version", "schema_version"});
    require(is_text(body, "analysis_request_id") && is_canonical_uuid(text_member(body, "analysis_request_id")),
            "analysis_request_id is not a canonical UUID");
    require_text(body, "recovery_ticket", 1, 8192);
  } else if (operation == "release") {
    require_members(body, {"request_id", "machine_digest", "analysis_receipt"},
                    {"session_token", "error_policy_version", "schema_version"});
    require(is_text(body, "request_id") && text_member(body, "request_id") == envelope_request_id,
            "request_id differs from the envelope's");
    require_text(body, "analysis_receipt", 1, 16384);
  } else if (operation == "transfer_exchange") {
    // A body carrying delivery_mode asks for a relay grant and must also name one of four failure
    // reasons; without delivery_mode the exchange is a direct one and failure_reason is not
    // allowed either.
    const bool relay = body.is_object() && body.contains("delivery_mode");
    if (relay) {
      require_members(body,
                      {"analysis_request_id", "candidate_id", "transfer_handle", "machine_digest", "delivery_mode",
                       "failure_reason"},
                      {"session_token"});
      require(is_text(body, "delivery_mode") && text_member(body, "delivery_mode") == "relay_original",
              "delivery_mode must be relay_original");
      const std::set<std::string> reasons{"media_forbidden", "media_unavailable", "media_network", "media_integrity"};
      require(is_text(body, "failure_reason") && reasons.contains(text_member(body, "failure_reason")),
              "failure_reason is unknown");
    } else {
      require_members(body, {"analysis_request_id", "candidate_id", "transfer_handle", "machine_digest"},
                      {"session_token"});
    }
    require(is_text(body, "analysis_request_id") && text::is_canonical_uuid4(text_member(body, "analysis_request_id")),
            "analysis_request_id is not a canonical version-4 UUID");
    require_text(body, "candidate_id", 1, 128);
    require_text(body, "transfer_handle", 1, 8192);
  } else {
    // operation_of_path only yields the names handled above, so this catches callers passing any
    // other text.
    refuse("unknown operation");
  }
  // Shared members are checked last, so their errors arise only for bodies whose member set is
  // already right.
  check_common(body, traits);
  return traits;
}

}  // namespace kovra::devsupport::standin
