/*
 * Implements the account session's operations on top of SessionState and the backend gateway. Each
 * one takes a snapshot or start record from the state, runs the backend call through guarded()
 * with no lock held, then checks the snapshot again and either returns the answer or raises
 * through throw_stale(). Login and restore add a final install or adopt step that repeats the
 * currency test under the state's lock. Logout revokes, clears locally and only then bootstraps
 * signed out. Stale answers that leave something at the backend are cleaned up: a fresh login
 * credential is revoked, and an analysis result is released.
 */
#include "app/services/account/session_service.h"

#include <QLoggingCategory>
#include <exception>
#include <optional>

#include "app/build_config.h"
#include "app/build_flavour.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/services/account/web_session_link.h"

namespace kovra {
namespace {

Q_LOGGING_CATEGORY(session_service_log, "app.services.session_service")

// The backend rejections that end the local session.
bool invalidates_session(ErrorCode code) {
  // Only these two codes lead guarded() to call invalidate_if_current and restore() to drop the
  // saved credential; any other ClientError leaves the session as it was.
  return code == ErrorCode::AUTH_REQUIRED || code == ErrorCode::ACCOUNT_DISABLED;
}

// What every operation raises in place of an answer that arrived after its
// session changed: the code alone, no advice, no policy.
[[noreturn]] void throw_stale() { throw ClientError(ErrorCode::AUTH_REQUIRED); }

// Used in both initialiser lists, so a null gateway fails before any other member is built; the
// store's null check runs last, in SessionState's constructor, since state_ is declared last.
std::shared_ptr<BackendGateway> required(std::shared_ptr<BackendGateway> gateway) {
  if (!gateway) throw ConfigurationError();
  return gateway;
}

}  // namespace

// This host is taken from the build as it is and is not run through the pattern that the other
// constructor applies.
SessionService::SessionService(std::shared_ptr<BackendGateway> gateway,
                               std::shared_ptr<CredentialStore> credential_store, MachineDigest machine_digest,
                               std::string client_version)
    : gateway_(required(std::move(gateway))),
      machine_digest_(std::move(machine_digest)),
      client_version_(std::move(client_version)),
      web_host_(build::WEB_HOST),
      state_(std::move(credential_store)) {}

#if !KOVRA_PACKAGED_BUILD
// The pattern takes 1 to 253 characters of lower-case letters, digits, dots and hyphens, first and
// last a letter or digit: "localhost" passes, and "Host:8080" fails on the upper case and the
// colon.
SessionService::SessionService(std::shared_ptr<BackendGateway> gateway,
                               std::shared_ptr<CredentialStore> credential_store, MachineDigest machine_digest,
                               std::string client_version, std::string web_host)
    : gateway_(required(std::move(gateway))),
      machine_digest_(std::move(machine_digest)),
      client_version_(std::move(client_version)),
      web_host_(std::move(web_host)),
      state_(std::move(credential_store)) {
  // The host is written into every address the session builds.
  if (!text::full_match("[a-z0-9](?:[a-z0-9.-]{0,251}[a-z0-9])?", web_host_)) throw ConfigurationError();
}
#endif

// decltype(exchange()) makes the wrapper return whatever the backend call returns. With a null
// captured credential the call was anonymous, so its rejection signs nothing out. The bare throw
// rethrows the original object, keeping its type.
template <typename Exchange>
auto SessionService::guarded(const SessionSnapshot& captured, Exchange&& exchange) -> decltype(exchange()) {
  try {
    return exchange();
  } catch (const ClientError& error) {
    if (captured.credential && invalidates_session(error.code())) state_.invalidate_if_current(captured);
    throw;
  }
}

// Account operations

AccountSnapshot SessionService::restore() {
  const RestoreStart start = state_.begin_restore();
  // Neither a current nor a saved credential: the restore is only an anonymous bootstrap, provided
  // nobody signed in meanwhile.
  if (!start.saved) return bootstrap_anonymous_if_current();

  // Left empty when the catch below swallows AUTH_REQUIRED, which is the signal to fall back to a
  // signed-out bootstrap.
  std::optional<AccountSnapshot> snapshot;
  try {
    snapshot.emplace(gateway_->bootstrap(machine_digest_, client_version_, start.saved.get()));
  } catch (const ClientError& error) {
    // Any other code leaves a loaded credential saved for the next restore.
    if (!invalidates_session(error.code())) throw;
    // Reached only for the two invalidating codes. If the session moved on, the error is raised
    // unchanged. ACCOUNT_DISABLED is raised after the removal. Only AUTH_REQUIRED with a
    // successful invalidation falls through.
    if (!state_.invalidate_if_current(start.session) || error.code() == ErrorCode::ACCOUNT_DISABLED) throw;
  }
  // After an invalidation, capture_signed_out sees the new generation, so this bootstrap is tied
  // to the signed-out session just made.
  if (!snapshot) return bootstrap_anonymous_if_current();
  // When the restore began with a current credential, adopt only confirms that nothing changed; it
  // installs `saved` only from a signed-out start.
  if (!state_.adopt_restored_if_current(start.saved, start.session)) throw_stale();
  return *std::move(snapshot);
}

AccountSnapshot SessionService::bootstrap_anonymous_if_current() {
  const std::optional<std::uint64_t> generation = state_.capture_signed_out();
  // Stale when a credential is current, for example when a login finished after the restore began.
  if (!generation) throw_stale();
  AccountSnapshot snapshot = gateway_->bootstrap(machine_digest_, client_version_, nullptr);
  // Any sign-in or invalidation since the capture advances the generation, so this signed-out
  // answer no longer matches.
  if (!state_.session_is_current({nullptr, *generation})) throw_stale();
  return snapshot;
}

AccountSnapshot SessionService::login(const std::string& email, const std::string& password) {
  // Bumps the attempt counter, so an earlier login still in flight fails its install step.
  const LoginAttempt attempt = state_.begin_login_attempt();
  // A failed sign-in made no server session, so there is nothing to revoke.
  const SharedCredential fresh = [&] {
    const LoginSession session = gateway_->login(email, password, client_version_);
    return std::make_shared<const SessionCredential>(session.credential());
  }();

  // An early check, so a login overtaken during the call costs no bootstrap; install repeats the
  // check under the lock.
  if (!state_.login_attempt_is_current(attempt)) {
    revoke_server_session(*fresh);
    throw_stale();
  }

  std::optional<AccountSnapshot> snapshot;
  try {
    snapshot.emplace(gateway_->bootstrap(machine_digest_, client_version_, fresh.get()));
  } catch (const ClientError&) {
    revoke_server_session(*fresh);
    throw;
  } catch (...) {
    revoke_server_session(*fresh);
    throw CredentialStorageError();
  }

  bool installed = false;
  try {
    // Install returns false if the attempt went stale after the check above, or raises after
    // signing out when neither save nor removal worked; both paths revoke the fresh server
    // session.
    installed = state_.install_authenticated_session(fresh, attempt);
  } catch (const CredentialStorageError&) {
    revoke_server_session(*fresh);
    throw;
  }
  if (!installed) {
    revoke_server_session(*fresh);
    throw_stale();
  }
  return *std::move(snapshot);
}

AccountSnapshot SessionService::refresh_account() {
  // A signed-out capture passes a null credential, so refreshing while signed out is an anonymous
  // bootstrap whose rejection changes nothing.
  const SessionSnapshot captured = state_.capture_session();
  AccountSnapshot snapshot = guarded(
      captured, [&] { return gateway_->bootstrap(machine_digest_, client_version_, captured.credential.get()); });
  if (!state_.session_is_current(captured)) throw_stale();
  return snapshot;
}

AccountSnapshot SessionService::logout() {
  // begin_logout bumps the attempt counter, so a login in flight cannot install after this logout.
  const LogoutStart start = state_.begin_logout();

  // Holds an unexpected revoke failure until the local sign-out has happened; a ClientError is
  // only logged.
  std::exception_ptr unexpected_revoke_error;
  if (start.to_revoke) {
    try {
      gateway_->logout(*start.to_revoke);
    } catch (const ClientError&) {
      qCWarning(session_service_log,
                "Unable to revoke the remote Kovra session; the local session will still be cleared");
    } catch (...) {
      unexpected_revoke_error = std::current_exception();
    }
  }

  // Stale when a restore, a login or a rejection changed the session during the revoke; then
  // nothing is cleared here.
  const std::optional<std::uint64_t> cleared_generation = state_.clear_if_current(start.session);
  if (!cleared_generation) throw_stale();
  if (unexpected_revoke_error) std::rethrow_exception(unexpected_revoke_error);

  // Fetched only after the local clear, under the generation that the clear produced.
  AccountSnapshot snapshot = gateway_->bootstrap(machine_digest_, client_version_, nullptr);
  if (!state_.session_is_current({nullptr, *cleared_generation})) throw_stale();
  return snapshot;
}

void SessionService::revoke_server_session(const SessionCredential& credential) noexcept {
  try {
    gateway_->logout(credential);
  } catch (...) {
  }
}

// Web-session links

std::string SessionService::create_web_session_url(const std::string& target) {
  const std::string next = validated_web_target(target, web_host_);
  const SessionSnapshot captured = state_.capture_session();
  if (!captured.credential) throw_stale();
  const WebSessionTicket ticket = guarded(captured, [&] { return gateway_->web_session_ticket(*captured.credential); });
  if (!state_.session_is_current(captured)) throw_stale();
  // The ticket is used only after the currency check, so a ticket fetched for a replaced session
  // is dropped.
  return client_session_url(web_host_, next, ticket);
}

// Analysis gateway and resolvers

AnalysisResult SessionService::analyze(const std::string& request_id, const MachineDigest&, const std::string& material,
                                       const std::string&, const SessionCredential*) {
  // A stale answer here holds an analysis at the backend, so it is released under the credential
  // it was made with before the raise.
  const SessionSnapshot captured = state_.capture_session();
  AnalysisResult result = guarded(captured, [&] {
    return gateway_->analyze(request_id, machine_digest_, material, client_version_, captured.credential.get());
  });
  if (state_.session_is_current(captured)) return result;
  release_stale_analysis(request_id, result, captured.credential.get());
  // throw_stale is [[noreturn]], so no return is needed after it.
  throw_stale();
}

AnalysisResult SessionService::resume(const std::string& request_id, const MachineDigest&,
                                      const TransferTicket& recovery_ticket, const std::string&,
                                      const SessionCredential*) {
  const SessionSnapshot captured = state_.capture_session();
  AnalysisResult result = guarded(captured, [&] {
    return gateway_->resume(request_id, machine_digest_, recovery_ticket, client_version_, captured.credential.get());
  });
  if (state_.session_is_current(captured)) return result;
  // Same path as analyze: the resumed result's receipt is released under the captured credential.
  release_stale_analysis(request_id, result, captured.credential.get());
  throw_stale();
}

AnalysisRelease SessionService::release(const std::string& request_id, const MachineDigest&,
                                        const AnalysisReceipt& analysis_receipt, const SessionCredential*) {
  const SessionSnapshot captured = state_.capture_session();
  AnalysisRelease released = guarded(captured, [&] {
    return gateway_->release(request_id, machine_digest_, analysis_receipt, captured.credential.get());
  });
  // The release took effect at the backend; only its answer is dropped.
  if (!state_.session_is_current(captured)) throw_stale();
  return released;
}

TransferGrant SessionService::exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                                const TransferTicket& handle, const MachineDigest&,
                                                const SessionCredential*) {
  // The AnalysisGateway overload drops its digest and credential arguments and delegates to the
  // resolver overload.
  return exchange_transfer(analysis_request_id, candidate_id, handle);
}

TransferGrant SessionService::exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                                const TransferTicket& handle) {
  const SessionSnapshot captured = state_.capture_session();
  TransferGrant grant = guarded(captured, [&] {
    return gateway_->exchange_transfer(analysis_request_id, candidate_id, handle, machine_digest_,
                                       captured.credential.get());
  });
  // A stale grant is dropped without any release call, and AUTH_REQUIRED is raised.
  if (!state_.session_is_current(captured)) throw_stale();
  return grant;
}

RelayGrant SessionService::exchange_relay(const std::string& analysis_request_id, const std::string& candidate_id,
                                          const TransferTicket& handle, MediaFailureReason failure_reason) {
  const SessionSnapshot captured = state_.capture_session();
  RelayGrant grant = guarded(captured, [&] {
    return gateway_->exchange_relay(analysis_request_id, candidate_id, handle, machine_digest_, failure_reason,
                                    captured.credential.get());
  });
  if (!state_.session_is_current(captured)) throw_stale();
  return grant;
}

void SessionService::release_stale_analysis(const std::string& request_id, const AnalysisResult& result,
                                            const SessionCredential* credential) noexcept {
  try {
    // The credential may be null when the analysis ran signed out; the receipt names what is given
    // back.
    gateway_->release(request_id, machine_digest_, result.analysis_receipt(), credential);
  } catch (...) {
  }
}

}  // namespace kovra
