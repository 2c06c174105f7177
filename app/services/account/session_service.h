#pragma once
// The account session: owns the signed-in credential and is the one gate to
// the backend's account, analysis and grant operations. It restores, signs
// in, signs out and refreshes the account, opens signed-in web pages through
// one-time tickets, serves the task service as its analysis gateway and the
// download orchestration as its transfer and relay resolvers.
//
// Every operation takes a snapshot of the session, calls the backend with no
// lock held, and accepts the answer only if the snapshot is still current
// afterwards. An answer that a concurrent sign-in, sign-out, restore or
// server rejection has made stale never reaches the caller: the operation
// raises ClientError(AUTH_REQUIRED) instead (a stale analysis is given back
// to the backend first, a stale sign-in's server session revoked). A backend
// rejection with AUTH_REQUIRED or ACCOUNT_DISABLED signs the session out, but
// only if it is still the one that was rejected.
//
// Whatever a caller passes for the machine digest, the client version or the
// credential is ignored: the session sends its own digest and version and
// the credential current when the call began.
//
// Safe to call from several threads at once; the operations themselves are
// not serialised.

#include <memory>
#include <string>

#include "app/build_flavour.h"
#include "app/domain/account.h"
#include "app/domain/resource.h"
#include "app/domain/secrets.h"
#include "app/ports/analysis_gateway.h"
#include "app/services/account/session_state.h"
#include "app/storage/credential_store.h"

namespace kovra {

class SessionService final : public AnalysisGateway, public AccountRefresher {
 public:
  // Stores its arguments and reads nothing: the service starts signed out,
  // and only restore() brings a saved session back. A null gateway or store
  // is refused with ConfigurationError. The account pages are those of the
  // service's web host (build::WEB_HOST).
  SessionService(std::shared_ptr<BackendGateway> gateway, std::shared_ptr<CredentialStore> credential_store,
                 MachineDigest machine_digest, std::string client_version);
#if !KOVRA_PACKAGED_BUILD
  // Development builds and tests: the account pages of another web host (a
  // lower-case host name without port; anything else is ConfigurationError).
  SessionService(std::shared_ptr<BackendGateway> gateway, std::shared_ptr<CredentialStore> credential_store,
                 MachineDigest machine_digest, std::string client_version, std::string web_host);
#endif

  SessionService(const SessionService&) = delete;
  SessionService& operator=(const SessionService&) = delete;

  // Account operations. Each answers the account as the backend now sees it.

  // Brings back the current or the saved session; signed out when there is
  // none. A saved session that is proven bad, or that the backend rejects
  // with AUTH_REQUIRED, is removed and the signed-out account returned;
  // ACCOUNT_DISABLED removes it and is raised. When the key store cannot be
  // reached, the saved session is kept and CredentialStorageError raised, so
  // that a later restore can still bring it back. Other failures change
  // nothing.
  AccountSnapshot restore();

  // Signs in and saves the new session. When it cannot be saved, the old
  // saved session is removed and the sign-in holds for this run only; when
  // neither works, CredentialStorageError is raised and the user is signed
  // out. A sign-in overtaken by a newer sign-in, a restore or a sign-out
  // raises AUTH_REQUIRED and its server session is revoked. The password
  // goes to the backend and nowhere else.
  AccountSnapshot login(const std::string& email, const std::string& password);

  // The account of the current session (signed out when there is none).
  AccountSnapshot refresh_account() override;

  // Revokes the current (else the saved) session at the backend, signs out
  // locally whatever the revoke did, and answers the signed-out account. A
  // saved session that cannot be removed raises CredentialStorageError after
  // the in-memory sign-out; an unexpected failure of the revoke is raised
  // after the local sign-out in place of the answer.
  AccountSnapshot logout();

  // The client-session address that opens `target` signed in, with a fresh
  // one-time ticket. `target` must be one of the account pages on the web
  // host, written exactly (ProtocolError otherwise, before anything else);
  // nobody signed in is AUTH_REQUIRED without a backend call.
  std::string create_web_session_url(const std::string& target);

  // Analysis gateway. The digest, version and credential arguments are
  // ignored (see above).
  AnalysisResult analyze(const std::string& request_id, const MachineDigest& machine_digest,
                         const std::string& material, const std::string& client_version,
                         const SessionCredential* credential = nullptr) override;
  AnalysisResult resume(const std::string& request_id, const MachineDigest& machine_digest,
                        const TransferTicket& recovery_ticket, const std::string& client_version,
                        const SessionCredential* credential = nullptr) override;
  AnalysisRelease release(const std::string& request_id, const MachineDigest& machine_digest,
                          const AnalysisReceipt& analysis_receipt,
                          const SessionCredential* credential = nullptr) override;
  TransferGrant exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                  const TransferTicket& handle, const MachineDigest& machine_digest,
                                  const SessionCredential* credential = nullptr) override;

  // The download orchestration's resolvers.
  TransferGrant exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                  const TransferTicket& handle);
  RelayGrant exchange_relay(const std::string& analysis_request_id, const std::string& candidate_id,
                            const TransferTicket& handle, MediaFailureReason failure_reason);

  // "SessionService(<redacted>)", signed in or not.
  std::string repr() const { return "SessionService(<redacted>)"; }

 private:
  AccountSnapshot bootstrap_anonymous_if_current();
  // Ends a server session that will not be used; any failure is swallowed,
  // so that it never hides what the sign-in reports.
  void revoke_server_session(const SessionCredential& credential) noexcept;
  // Gives back an analysis whose answer came too late for its session, under
  // the credential it was made with; any failure is swallowed.
  void release_stale_analysis(const std::string& request_id, const AnalysisResult& result,
                              const SessionCredential* credential) noexcept;

  // Runs one backend exchange for the session of `captured`. A rejection with
  // AUTH_REQUIRED or ACCOUNT_DISABLED of a captured credential signs that
  // session out if it is still current; every failure passes unchanged.
  template <typename Exchange>
  auto guarded(const SessionSnapshot& captured, Exchange&& exchange) -> decltype(exchange());

  const std::shared_ptr<BackendGateway> gateway_;
  const MachineDigest machine_digest_;
  const std::string client_version_;
  const std::string web_host_;
  SessionState state_;
};

}  // namespace kovra
