#pragma once
// KovraApiClient: the one component that talks to the backend. Each
// operation checks its arguments before anything is built or sent, seals its
// body in the version-3 envelope, posts it, opens and verifies the answer
// against the request, turns transport failures, gateway pages and backend
// refusals into client errors, and reads the answer with its strict contract.
// It retries nothing and keeps no session: the caller passes the credential,
// the machine digest and the client version into every call.
//
// Safe to call from any number of threads at once. The only state it learns
// from the backend is the quota schema (pinned by the first quota answer for
// the client's life) and the error-policy opt-in (rewritten by every
// successful bootstrap); one re-entrant lock guards just those two values,
// never across sealing, the network or parsing.
//
// Failures: ProtocolError for a refused argument (nothing sent) and for any
// malformed, oversized or unverifiable answer; ClientError NETWORK_UNSTABLE
// for a transport failure; GATEWAY_TIMEOUT / GATEWAY_UNAVAILABLE for an
// unsealed gateway page; the backend's own code for a refusal. After close()
// every operation fails with HttpClientClosed, which is no ClientError.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/api/endpoints.h"
#include "app/api/envelope.h"
#include "app/api/service_reachability.h"
#include "app/api/settings.h"
#include "app/api/v3_envelope.h"
#include "app/domain/account.h"
#include "app/domain/json.h"
#include "app/domain/resource.h"
#include "app/domain/secrets.h"
#include "app/platform/http_client.h"
#include "app/ports/analysis_gateway.h"

namespace kovra {

// Makes the envelope request id of an exchange whose caller gives none; it
// must give canonical version-4 UUID texts, or sealing refuses the exchange.
using RequestIdFactory = std::function<std::string()>;

class KovraApiClient : public BackendGateway {
 public:
  struct Options {
    // Answers every request in-process instead of the network (tests and
    // development programs). The type is final, so nothing that reaches the
    // network can be handed in through this seam.
    std::optional<InProcessTransport> transport;
    // Milliseconds since the Unix epoch; the wall clock when empty. Shared by
    // sealing, the answer checks and the client's own time reads.
    MillisecondClock clock_ms;
    // Fresh random version-4 UUIDs when empty.
    RequestIdFactory request_id_factory;
    // Told what each sealed exchange learnt of the service's reachability;
    // none when empty.
    std::shared_ptr<ServiceReachability> reachability;
  };

  // Loads and verifies the key ring, builds the envelope codec, the TLS 1.3
  // context and the HTTP client; sends nothing. Raises ConfigurationError.
  explicit KovraApiClient(ApiSettings settings, Options options = {});
  // Closes the HTTP client.
  ~KovraApiClient() override;
  KovraApiClient(const KovraApiClient&) = delete;
  KovraApiClient& operator=(const KovraApiClient&) = delete;

  // "KovraApiClient(host='<api host>')": nothing else of the settings.
  std::string repr() const;

  // Closes the connection pool; every later operation fails with
  // HttpClientClosed. A second call does nothing.
  void close();

  // The service's notice text (an unsealed GET on the web host), white space
  // folded; the empty text when there is none.
  std::string announcement();

  LoginSession login(const std::string& email, const std::string& password, const std::string& client_version) override;
  void logout(const SessionCredential& credential) override;
  WebSessionTicket web_session_ticket(const SessionCredential& credential) override;
  // Also switches the error-policy opt-in to what the accepted answer says.
  AccountSnapshot bootstrap(const MachineDigest& machine_digest, const std::string& client_version,
                            const SessionCredential* credential = nullptr) override;

  // `request_id` is also the envelope request id, so it must be a canonical
  // version-4 UUID text.
  AnalysisResult analyze(const std::string& request_id, const MachineDigest& machine_digest,
                         const std::string& material, const std::string& client_version,
                         const SessionCredential* credential = nullptr) override;
  AnalysisRelease release(const std::string& request_id, const MachineDigest& machine_digest,
                          const AnalysisReceipt& analysis_receipt,
                          const SessionCredential* credential = nullptr) override;
  // `request_id` (canonical lower-case UUID text) travels only in the body;
  // the envelope gets a fresh id.
  AnalysisResult resume(const std::string& request_id, const MachineDigest& machine_digest,
                        const TransferTicket& recovery_ticket, const std::string& client_version,
                        const SessionCredential* credential = nullptr) override;

  TransferGrant exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                  const TransferTicket& handle, const MachineDigest& machine_digest,
                                  const SessionCredential* credential = nullptr) override;
  // An expired relay grant raises ClientError TICKET_EXPIRED.
  RelayGrant exchange_relay(const std::string& analysis_request_id, const std::string& candidate_id,
                            const TransferTicket& handle, const MachineDigest& machine_digest,
                            MediaFailureReason failure_reason, const SessionCredential* credential = nullptr) override;

  // What the client has learnt from the backend so far.
  std::optional<int> quota_schema_version() const;
  bool error_policy_enabled() const;

 private:
  // One sealed exchange: adds the members this client's state asks for,
  // seals, posts, reads under the answer cap, opens and verifies, and raises
  // every refusal. The answer it returns has a body and no error. `body` is
  // wiped once sealed.
  OpenedResponse post_authenticated(ApiOperation operation, Json body,
                                    std::optional<std::string_view> request_id = std::nullopt);
  Json post(ApiOperation operation, Json body, std::optional<std::string_view> request_id = std::nullopt);

  // Reads the schema an answer reports, pins it on first use and refuses a
  // change for the life of the client.
  int accept_quota_schema(const Json& payload);

  // The shared road of both grant exchanges; a failure reason means relay.
  OpenedResponse exchange_grant(const std::string& analysis_request_id, const std::string& candidate_id,
                                const TransferTicket& handle, const MachineDigest& machine_digest,
                                const SessionCredential* credential, std::optional<MediaFailureReason> failure_reason);

  ApiSettings settings_;
  MillisecondClock clock_ms_;
  V3EnvelopeCodec codec_;
  RequestIdFactory request_id_factory_;
  std::string announcement_url_;
  HttpTimeouts analysis_timeouts_;
  std::unique_ptr<HttpClient> http_;
  std::shared_ptr<ServiceReachability> reachability_;

  mutable std::recursive_mutex schema_mutex_;
  std::optional<int> quota_schema_version_;  // guarded by schema_mutex_
  bool error_policy_enabled_ = false;        // guarded by schema_mutex_
};

std::ostream& operator<<(std::ostream& out, const KovraApiClient& client);

}  // namespace kovra
