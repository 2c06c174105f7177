/*
 * Implements the backend for tests with a script. Every operation goes through enter, which
 * records a BackendCall, counts the earlier calls of the same operation and runs the next step
 * queued for that operation; the operation then returns fixed results. Tests queue steps with
 * script, for example one from raising that throws a ClientError, or with hold, which adds a Gate
 * that open_all_gates can release later. One mutex guards the queued steps, the gates and the
 * recorded calls, and steps run outside it.
 */
#include "tests/support/scripted_backend.h"

#include <algorithm>

namespace kovra::testing {
namespace {

// Fixed times; LATER, ten minutes after NOW, serves as the expiry of sessions, tickets and grants.
const DateTime NOW(2024, 5, 1, 9, 0, 0, 0, 0);
const DateTime LATER(2024, 5, 1, 9, 10, 0, 0, 0);

// The quota with scope NONE and all counts zero, used for every quota field returned here.
QuotaSnapshot no_quota() { return QuotaSnapshot({.scope = QuotaScope::NONE, .limit = 0, .used = 0, .remaining = 0}); }

// One image candidate, with a receipt made from the request id: "r1" gives "receipt-r1".
AnalysisResult image_analysis(const std::string& request_id) {
  return AnalysisResult(
      {.request_id = request_id,
       .analysis_receipt = AnalysisReceipt("receipt-" + request_id),
       .kind = MediaKind::IMAGE,
       .videos = {},
       .images = {ImageCandidate(
           {.candidate_id = "i", .transfer_handle = TransferTicket("h"), .ordinal = 0, .size_bytes = 1})},
       .ticket_expires_at = LATER,
       .quota = no_quota(),
       .display_quota = no_quota(),
       .permanent_quota = no_quota()});
}

// No credential is recorded as no token, so the calls show which requests were anonymous.
std::optional<std::string> token_of(const SessionCredential* credential) {
  if (!credential) return std::nullopt;
  return credential->reveal();
}

}  // namespace

// The exception comes out of enter after the call was recorded, so it reaches the test through the
// backend method it scripted.
std::function<void()> raising(ErrorCode code) {
  return [code] { throw ClientError(code); };
}

// Steps queue per operation, oldest first; each call uses at most one, and calls beyond the queue
// run no step.
void ScriptedBackend::script(BackendOp op, std::function<void()> step) {
  const std::lock_guard lock(mutex_);
  steps_[op].push_back(std::move(step));
}

// The gate is kept in gates_ so that open_all_gates can reach it; the queued step passes the gate
// and then runs `after` when one was given.
std::shared_ptr<Gate> ScriptedBackend::hold(BackendOp op, std::function<void()> after) {
  auto gate = std::make_shared<Gate>();
  {
    const std::lock_guard lock(mutex_);
    gates_.push_back(gate);
  }
  script(op, [gate, after = std::move(after)] {
    gate->pass();
    if (after) after();
  });
  return gate;
}

// Opens every gate hold has made, including those whose steps already ran.
void ScriptedBackend::open_all_gates() {
  const std::lock_guard lock(mutex_);
  for (const auto& gate : gates_) gate->open();
}

std::vector<BackendCall> ScriptedBackend::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<BackendCall> ScriptedBackend::calls(BackendOp op) const {
  // The copy is made under the lock and filtered after it.
  std::vector<BackendCall> matching = calls();
  std::erase_if(matching, [op](const BackendCall& call) { return call.op != op; });
  return matching;
}

int ScriptedBackend::enter(BackendCall call) {
  std::function<void()> step;
  int earlier = 0;
  {
    const std::lock_guard lock(mutex_);
    // Counted before this call is added, so the first call of an operation gets 0.
    earlier = static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [&](const BackendCall& c) { return c.op == call.op; }));
    auto& queue = steps_[call.op];
    if (!queue.empty()) {
      step = std::move(queue.front());
      queue.pop_front();
    }
    // Recorded before the step runs, so a step that throws or waits still shows up in calls().
    calls_.push_back(std::move(call));
  }
  // Run outside the lock so that a waiting step does not stop other threads from recording calls
  // or opening gates.
  if (step) step();
  return earlier;
}

LoginSession ScriptedBackend::login(const std::string&, const std::string&, const std::string& client_version) {
  const int earlier = enter({.op = BackendOp::LOGIN, .client_version = client_version});
  // Tokens are numbered per login: the first gives "token-1" and the second "token-2".
  return LoginSession(SessionCredential("token-" + std::to_string(earlier + 1)), LATER);
}

void ScriptedBackend::logout(const SessionCredential& credential) {
  enter({.op = BackendOp::LOGOUT, .token = credential.reveal()});
}

WebSessionTicket ScriptedBackend::web_session_ticket(const SessionCredential& credential) {
  const int earlier = enter({.op = BackendOp::WEB_SESSION_TICKET, .token = credential.reveal()});
  std::string ticket = "ticket-" + std::to_string(earlier + 1) + "-";
  // Padded with 'x' to at least 16 characters: "ticket-1-" has 9, so the first ticket is
  // "ticket-1-xxxxxxx".
  ticket.resize(std::max<std::size_t>(ticket.size(), 16), 'x');
  return WebSessionTicket(ticket);
}

AccountSnapshot ScriptedBackend::bootstrap(const MachineDigest& machine_digest, const std::string& client_version,
                                           const SessionCredential* credential) {
  enter({.op = BackendOp::BOOTSTRAP,
         .token = token_of(credential),
         .machine_digest = machine_digest.reveal(),
         .client_version = client_version});
  // signed_in and the e-mail follow from whether a credential was given, and subject_id repeats
  // the token.
  return AccountSnapshot({.server_time = NOW,
                          .signed_in = credential != nullptr,
                          .display_email = credential ? "user@example.com" : "",
                          .entitlement = EntitlementSnapshot(EntitlementMode::NONE, false),
                          .quota = no_quota(),
                          .permanent_quota = no_quota(),
                          .links = FirstPartyLinks({"", "", ""}),
                          .subject_id = credential ? credential->reveal() : ""});
}

AnalysisResult ScriptedBackend::analyze(const std::string& request_id, const MachineDigest& machine_digest,
                                        const std::string&, const std::string& client_version,
                                        const SessionCredential* credential) {
  enter({.op = BackendOp::ANALYZE,
         .token = token_of(credential),
         .machine_digest = machine_digest.reveal(),
         .client_version = client_version,
         .request_id = request_id});
  return image_analysis(request_id);
}

AnalysisResult ScriptedBackend::resume(const std::string& request_id, const MachineDigest& machine_digest,
                                       const TransferTicket& recovery_ticket, const std::string& client_version,
                                       const SessionCredential* credential) {
  enter({.op = BackendOp::RESUME,
         .token = token_of(credential),
         .machine_digest = machine_digest.reveal(),
         .client_version = client_version,
         .request_id = request_id,
         .secret_argument = recovery_ticket.reveal()});
  return image_analysis(request_id);
}

TransferGrant ScriptedBackend::exchange_transfer(const std::string& analysis_request_id, const std::string&,
                                                 const TransferTicket& handle, const MachineDigest& machine_digest,
                                                 const SessionCredential* credential) {
  enter({.op = BackendOp::EXCHANGE_TRANSFER,
         .token = token_of(credential),
         .machine_digest = machine_digest.reveal(),
         .request_id = analysis_request_id,
         .secret_argument = handle.reveal()});
  return TransferGrant("https://media.example/v", LATER);
}

AnalysisRelease ScriptedBackend::release(const std::string& request_id, const MachineDigest& machine_digest,
                                         const AnalysisReceipt& analysis_receipt, const SessionCredential* credential) {
  enter({.op = BackendOp::RELEASE,
         .token = token_of(credential),
         .machine_digest = machine_digest.reveal(),
         .request_id = request_id,
         .secret_argument = analysis_receipt.reveal()});
  return AnalysisRelease(
      {.released = true, .quota = no_quota(), .display_quota = no_quota(), .permanent_quota = no_quota()});
}

RelayGrant ScriptedBackend::exchange_relay(const std::string& analysis_request_id, const std::string&,
                                           const TransferTicket& handle, const MachineDigest& machine_digest,
                                           MediaFailureReason failure_reason, const SessionCredential* credential) {
  enter({.op = BackendOp::EXCHANGE_RELAY,
         .token = token_of(credential),
         .machine_digest = machine_digest.reveal(),
         .request_id = analysis_request_id,
         .secret_argument = handle.reveal(),
         .failure_reason = failure_reason});
  // Fixed values whatever the failure reason; the reason is kept only in the recorded call.
  return RelayGrant({.target_url = std::string(RELAY_TARGET_URL),
                     .expires_at = LATER,
                     .relay_token = RelayToken("relay-token"),
                     .source_binding = std::string(64, 'b')});
}

}  // namespace kovra::testing
