#pragma once
// A backend for tests of the services that sit on the backend port: it logs
// every call with what it carried, answers with plain records that tell
// which session they belong to, and lets a test hold any call at a gate or
// make it fail.
//
// Answers by default:
// - login: a new credential "token-<n>" for the n-th login;
// - bootstrap: an account signed in exactly when a credential came, whose
//   subject_id is the token sent ("" when none);
// - web_session_ticket: "ticket-<n>-" padded to 16 characters with "x";
// - analyze, resume: an image analysis under the request id, receipt
//   "receipt-<request id>";
// - release: released; exchange_transfer, exchange_relay: a valid grant.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/errors.h"
#include "app/ports/analysis_gateway.h"
#include "tests/support/gate.h"

namespace kovra::testing {

enum class BackendOp {
  LOGIN,
  LOGOUT,
  WEB_SESSION_TICKET,
  BOOTSTRAP,
  ANALYZE,
  RESUME,
  EXCHANGE_TRANSFER,
  RELEASE,
  EXCHANGE_RELAY,
};

// One call as the backend received it. Secrets are revealed here because the
// tests must check which ones were sent.
struct BackendCall {
  BackendOp op;
  std::optional<std::string> token;  // the session token sent, if any
  std::string machine_digest;        // empty for calls that carry none
  std::string client_version;        // empty for calls that carry none
  std::string request_id;            // the request or analysis request id, if any
  std::string secret_argument;       // receipt, handle or recovery ticket, if any
  std::optional<MediaFailureReason> failure_reason;
};

// A step that raises ClientError(code).
std::function<void()> raising(ErrorCode code);

class ScriptedBackend final : public BackendGateway {
 public:
  ~ScriptedBackend() override { open_all_gates(); }

  // The next call of `op` runs `step` (which may raise) before answering.
  void script(BackendOp op, std::function<void()> step);
  // The next call of `op` waits at the returned gate, then runs `after`
  // (which may raise) before answering.
  std::shared_ptr<Gate> hold(BackendOp op, std::function<void()> after = {});
  // Opens every gate handed out, so no thread stays held after a test.
  void open_all_gates();

  std::vector<BackendCall> calls() const;
  std::vector<BackendCall> calls(BackendOp op) const;

  LoginSession login(const std::string& email, const std::string& password, const std::string& client_version) override;
  void logout(const SessionCredential& credential) override;
  WebSessionTicket web_session_ticket(const SessionCredential& credential) override;
  AccountSnapshot bootstrap(const MachineDigest& machine_digest, const std::string& client_version,
                            const SessionCredential* credential) override;
  AnalysisResult analyze(const std::string& request_id, const MachineDigest& machine_digest,
                         const std::string& material, const std::string& client_version,
                         const SessionCredential* credential) override;
  AnalysisResult resume(const std::string& request_id, const MachineDigest& machine_digest,
                        const TransferTicket& recovery_ticket, const std::string& client_version,
                        const SessionCredential* credential) override;
  TransferGrant exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                  const TransferTicket& handle, const MachineDigest& machine_digest,
                                  const SessionCredential* credential) override;
  AnalysisRelease release(const std::string& request_id, const MachineDigest& machine_digest,
                          const AnalysisReceipt& analysis_receipt, const SessionCredential* credential) override;
  RelayGrant exchange_relay(const std::string& analysis_request_id, const std::string& candidate_id,
                            const TransferTicket& handle, const MachineDigest& machine_digest,
                            MediaFailureReason failure_reason, const SessionCredential* credential) override;

 private:
  // Logs the call, then runs its scripted step, if any, outside the lock.
  // Returns how many calls of the same operation came before it.
  int enter(BackendCall call);

  mutable std::mutex mutex_;
  std::vector<BackendCall> calls_;
  std::map<BackendOp, std::deque<std::function<void()>>> steps_;
  std::vector<std::shared_ptr<Gate>> gates_;
};

}  // namespace kovra::testing
