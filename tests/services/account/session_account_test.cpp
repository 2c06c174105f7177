// Restore, sign-in, account refresh and sign-out of the session service, and
// how each of them meets the others when they overlap.

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/services/account/session_test_support.h"
#include "tests/support/log_capture.h"

namespace kovra::testing {
namespace {

using AccountSessionTest = SessionServiceTest;

// Collects the token of each recorded call in order, with nullopt for calls made without a
// session, so a whole sequence of calls can be compared at once.
std::vector<std::optional<std::string>> tokens(const std::vector<BackendCall>& calls) {
  std::vector<std::optional<std::string>> sent;
  for (const BackendCall& call : calls) sent.push_back(call.token);
  return sent;
}

// restore

TEST_F(AccountSessionTest, RestoreWithNothingSavedAnswersTheAnonymousAccount) {
  // With no saved session, restore makes one anonymous bootstrap and needs no credential.
  const AccountSnapshot account = service_.restore();
  EXPECT_FALSE(account.signed_in());
  ASSERT_EQ(backend_->calls().size(), 1u);
  const BackendCall bootstrap = backend_->calls()[0];
  EXPECT_EQ(bootstrap.op, BackendOp::BOOTSTRAP);
  EXPECT_EQ(bootstrap.token, std::nullopt);
  // The bootstrap carries the digest and version the service was built with.
  EXPECT_EQ(bootstrap.machine_digest, SERVICE_DIGEST);
  EXPECT_EQ(bootstrap.client_version, SERVICE_VERSION);
}

TEST_F(AccountSessionTest, RestoreAdoptsTheSavedSessionThenKeepsUsingItWithoutReadingTheStoreAgain) {
  // The saved credential's subject id reads back as its token text in the scripted backend, so
  // "saved" identifies it.
  store_->saved = shared_credential("saved");
  EXPECT_EQ(service_.restore().subject_id(), "saved");
  EXPECT_EQ(sent_token(), "saved");

  // A restore with a current session leaves its generation alone: an
  // exchange in flight across it still counts.
  const auto gate = backend_->hold(BackendOp::EXCHANGE_TRANSFER);
  // The exchange is held inside the backend while the second restore runs. It must still succeed
  // afterwards, which shows the session generation did not move.
  auto grant = in_background<TransferGrant>([&] { return service_.exchange_transfer("id", "c", TransferTicket("h")); });
  gate->wait_until_arrived();
  EXPECT_EQ(service_.restore().subject_id(), "saved");
  gate->open();
  EXPECT_EQ(grant->error(), std::nullopt);
  // One load only: the second restore starts from the credential already current.
  EXPECT_EQ(store_->loads, 1);
}

// AUTH_REQUIRED falls back to an anonymous bootstrap and deletes the saved session.
// ACCOUNT_DISABLED is raised and also deletes it. NETWORK_UNSTABLE is raised but keeps it for a
// later restore.
TEST_F(AccountSessionTest, RestoreMeetsEachBackendRejectionOfTheSavedSession) {
  struct Case {
    ErrorCode rejection;
    std::optional<ErrorCode> raised;  // nothing: the anonymous account is answered
    bool saved_session_kept;
  };
  for (const Case& c : {Case{ErrorCode::AUTH_REQUIRED, std::nullopt, false},
                        Case{ErrorCode::ACCOUNT_DISABLED, ErrorCode::ACCOUNT_DISABLED, false},
                        Case{ErrorCode::NETWORK_UNSTABLE, ErrorCode::NETWORK_UNSTABLE, true}}) {
    SCOPED_TRACE(to_text(c.rejection));
    // Each case gets its own backend, store and service, so scripts and recorded calls do not
    // carry over between cases.
    auto backend = std::make_shared<ScriptedBackend>();
    auto store = std::make_shared<ScriptedCredentialStore>();
    SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
    store->saved = shared_credential("saved");
    backend->script(BackendOp::BOOTSTRAP, raising(c.rejection));

    std::optional<AccountSnapshot> account;
    EXPECT_EQ(error_code([&] { account = service.restore(); }), c.raised);
    if (!c.raised) {
      ASSERT_TRUE(account);
      EXPECT_FALSE(account->signed_in());
      // The failed bootstrap with the saved token is followed by a retry that carries no token.
      EXPECT_EQ(tokens(backend->calls(BackendOp::BOOTSTRAP)),
                (std::vector<std::optional<std::string>>{"saved", std::nullopt}));
    }
    EXPECT_EQ(store->saved != nullptr, c.saved_session_kept);
    // Never made current: the next exchange goes without a session.
    service.exchange_transfer("id", "c", TransferTicket("h"));
    // In every case the rejected credential never became current, so the follow-up exchange is
    // anonymous.
    EXPECT_EQ(backend->calls(BackendOp::EXCHANGE_TRANSFER).back().token, std::nullopt);
  }
}

// A network failure leaves the session uncommitted, so the next restore reads the store again; two
// loads in all.
TEST_F(AccountSessionTest, RestoreAfterANetworkFailureReadsTheSavedSessionAgain) {
  store_->saved = shared_credential("saved");
  backend_->script(BackendOp::BOOTSTRAP, raising(ErrorCode::NETWORK_UNSTABLE));
  EXPECT_EQ(error_code([&] { service_.restore(); }), ErrorCode::NETWORK_UNSTABLE);
  EXPECT_EQ(service_.restore().subject_id(), "saved");
  EXPECT_EQ(store_->loads, 2);
}

TEST_F(AccountSessionTest, RestoreOvertakenByACompletedLoginLeavesTheLoginsSession) {
  store_->saved = shared_credential("saved");
  const auto gate = backend_->hold(BackendOp::BOOTSTRAP);
  // The restore is held at its bootstrap while a login completes.
  auto restore = in_background<AccountSnapshot>([&] { return service_.restore(); });
  gate->wait_until_arrived();
  EXPECT_EQ(service_.login("user@example.com", "pw").subject_id(), "token-1");
  gate->open();

  // The late restore sees that a login overtook it and raises AUTH_REQUIRED instead of replacing
  // the login's session with the saved one.
  EXPECT_EQ(restore->error(), ErrorCode::AUTH_REQUIRED);
  EXPECT_EQ(sent_token(), "token-1");
  EXPECT_EQ(store_->saved->reveal(), "token-1");
}

// login

TEST_F(AccountSessionTest, LoginInstallsAndSavesTheNewSession) {
  // The scripted backend numbers login tokens in order: token-1, then token-2.
  const AccountSnapshot account = service_.login("user@example.com", "secret-password");
  EXPECT_TRUE(account.signed_in());
  EXPECT_EQ(account.subject_id(), "token-1");
  EXPECT_EQ(store_->saved->reveal(), "token-1");
  EXPECT_EQ(sent_token(), "token-1");
  // The login call carries the service's own client version.
  EXPECT_EQ(backend_->calls(BackendOp::LOGIN)[0].client_version, SERVICE_VERSION);
}

TEST_F(AccountSessionTest, LoginReplacesACurrentSessionWithoutRevokingIt) {
  service_.login("user@example.com", "pw");
  // The second login replaces the first session without sending a LOGOUT for token-1.
  EXPECT_EQ(service_.login("user@example.com", "pw").subject_id(), "token-2");
  EXPECT_EQ(sent_token(), "token-2");
  EXPECT_TRUE(backend_->calls(BackendOp::LOGOUT).empty());
}

TEST_F(AccountSessionTest, ARefusedLoginRaisesItsErrorAndRevokesNothing) {
  backend_->script(BackendOp::LOGIN, raising(ErrorCode::INVALID_CREDENTIALS));
  // A refused login installs nothing, so there is nothing to revoke or save.
  EXPECT_EQ(error_code([&] { service_.login("user@example.com", "wrong"); }), ErrorCode::INVALID_CREDENTIALS);
  EXPECT_TRUE(backend_->calls(BackendOp::LOGOUT).empty());
  EXPECT_EQ(store_->saves, 0);
}

// The login itself succeeds and only its follow-up bootstrap fails. The freshly issued token-1
// must then be revoked and must not be saved.
TEST_F(AccountSessionTest, ALoginWhoseBootstrapFailsRevokesTheNewSession) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    ErrorCode raised;
  };
  const std::vector<Case> cases = {
      {"a backend refusal", raising(ErrorCode::NETWORK_UNSTABLE), ErrorCode::NETWORK_UNSTABLE},
      {"a malformed answer", [] { throw ProtocolError(); }, ErrorCode::PROTOCOL_ERROR},
      {"something unexpected", [] { throw std::runtime_error("unexpected"); }, ErrorCode::CREDENTIAL_STORAGE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<ScriptedBackend>();
    auto store = std::make_shared<ScriptedCredentialStore>();
    SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
    backend->script(BackendOp::BOOTSTRAP, c.failure);

    EXPECT_EQ(error_code([&] { service.login("user@example.com", "pw"); }), c.raised);
    // Exactly one revoke, carrying the new session's token.
    EXPECT_EQ(tokens(backend->calls(BackendOp::LOGOUT)), (std::vector<std::optional<std::string>>{"token-1"}));
    EXPECT_EQ(store->saves, 0);
  }
}

TEST_F(AccountSessionTest, ALoginThatCannotBeSavedHoldsForThisRunOnly) {
  // Saving fails but clearing works. The older saved session is removed so that the next start
  // cannot revive it alongside the new in-memory login.
  store_->saved = shared_credential("older");
  store_->save_failure = StoreFailure::UNREACHABLE;
  EXPECT_EQ(service_.login("user@example.com", "pw").subject_id(), "token-1");
  EXPECT_EQ(sent_token(), "token-1");
  EXPECT_EQ(store_->saved, nullptr);  // the next start finds no session
  EXPECT_TRUE(backend_->calls(BackendOp::LOGOUT).empty());
}

// The first login saves token-1. The second login gets token-2 but can neither save it nor clear
// token-1.
TEST_F(AccountSessionTest, ALoginThatCanNeitherBeSavedNorClearTheOldSessionSignsOutAndRevokes) {
  service_.login("user@example.com", "pw");
  store_->save_failure = StoreFailure::UNREACHABLE;
  store_->clear_failure = StoreFailure::UNREACHABLE;

  EXPECT_EQ(error_code([&] { service_.login("user@example.com", "pw"); }), ErrorCode::CREDENTIAL_STORAGE_ERROR);
  // token-2 exists only on the server and cannot be persisted, so it is revoked.
  EXPECT_EQ(tokens(backend_->calls(BackendOp::LOGOUT)), (std::vector<std::optional<std::string>>{"token-2"}));
  EXPECT_EQ(sent_token(), std::nullopt);  // even the earlier session is gone
  // token-1 is still in the store because the clear failed, even though it is no longer in memory.
  EXPECT_EQ(store_->saved->reveal(), "token-1");
}

// A login overtaken at either of its two exchanges by another login, a
// restore or a logout revokes its new server session and raises
// AUTH_REQUIRED; the session stays as the other operation made it.
TEST_F(AccountSessionTest, AnOvertakenLoginRevokesItsSessionAndLeavesTheNewerState) {
  // session_after is the token the next exchange and the store should show once the overtaker has
  // finished; nullopt means signed out.
  struct Overtaker {
    const char* name;
    std::function<void(SessionService&)> run;
    std::optional<std::string> session_after;
  };
  const std::vector<Overtaker> overtakers = {
      {"another login", [](SessionService& s) { s.login("other@example.com", "pw"); }, "token-2"},
      {"a restore", [](SessionService& s) { s.restore(); }, std::nullopt},
      {"a logout", [](SessionService& s) { s.logout(); }, std::nullopt},
  };
  // The login is held either at its own LOGIN call or at the bootstrap that follows it, and each
  // overtaker is tried at both points.
  for (const BackendOp held : {BackendOp::LOGIN, BackendOp::BOOTSTRAP}) {
    for (const Overtaker& overtaker : overtakers) {
      SCOPED_TRACE(std::string(overtaker.name) + (held == BackendOp::LOGIN ? " during login" : " during bootstrap"));
      auto backend = std::make_shared<ScriptedBackend>();
      auto store = std::make_shared<ScriptedCredentialStore>();
      SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
      // A failing revoke changes nothing the caller sees.
      backend->script(BackendOp::LOGOUT, [] { throw std::runtime_error("revoke failed"); });

      const auto gate = backend->hold(held);
      Background<AccountSnapshot> login(*backend, [&] { return service.login("user@example.com", "pw"); });
      gate->wait_until_arrived();
      overtaker.run(service);
      gate->open();

      EXPECT_EQ(login.error(), ErrorCode::AUTH_REQUIRED);
      const auto revoked = tokens(backend->calls(BackendOp::LOGOUT));
      // Counted rather than compared, because the overtaker may revoke other tokens. token-1 must
      // be revoked exactly once.
      EXPECT_EQ(std::count(revoked.begin(), revoked.end(), "token-1"), 1);
      service.exchange_transfer("id", "c", TransferTicket("h"));
      EXPECT_EQ(backend->calls(BackendOp::EXCHANGE_TRANSFER).back().token, overtaker.session_after);
      // The store must match the session in memory: the overtaker's token, or nothing.
      EXPECT_EQ(store->saved ? std::optional(store->saved->reveal()) : std::nullopt, overtaker.session_after);
    }
  }
}

// refresh_account

TEST_F(AccountSessionTest, RefreshWhileSignedOutIsAnonymousAndARejectionInvalidatesNothing) {
  // A saved session that was never restored is not used by refresh.
  store_->saved = shared_credential("saved");
  EXPECT_FALSE(service_.refresh_account().signed_in());
  EXPECT_EQ(backend_->calls(BackendOp::BOOTSTRAP)[0].token, std::nullopt);

  backend_->script(BackendOp::BOOTSTRAP, raising(ErrorCode::AUTH_REQUIRED));
  // A rejection while signed out has no session to end, so the store is not cleared.
  EXPECT_EQ(error_code([&] { service_.refresh_account(); }), ErrorCode::AUTH_REQUIRED);
  EXPECT_EQ(store_->clears, 0);
}

// AUTH_REQUIRED and ACCOUNT_DISABLED end a signed-in session and clear the store. GATEWAY_TIMEOUT
// is raised and leaves the session as it was.
TEST_F(AccountSessionTest, RefreshMeetsEachBackendAnswerOfTheCurrentSession) {
  struct Case {
    ErrorCode rejection;
    bool signed_out;
  };
  for (const Case& c : {Case{ErrorCode::AUTH_REQUIRED, true}, Case{ErrorCode::ACCOUNT_DISABLED, true},
                        Case{ErrorCode::GATEWAY_TIMEOUT, false}}) {
    SCOPED_TRACE(to_text(c.rejection));
    auto backend = std::make_shared<ScriptedBackend>();
    auto store = std::make_shared<ScriptedCredentialStore>();
    SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
    // Refresh before any login answers the anonymous account.
    EXPECT_EQ(service.refresh_account().signed_in(), false);
    service.login("user@example.com", "pw");
    EXPECT_EQ(service.refresh_account().subject_id(), "token-1");

    backend->script(BackendOp::BOOTSTRAP, raising(c.rejection));
    EXPECT_EQ(error_code([&] { service.refresh_account(); }), c.rejection);
    // This refresh runs unscripted, so it shows whether the session outlived the rejection.
    EXPECT_EQ(service.refresh_account().signed_in(), !c.signed_out);
    EXPECT_EQ(store->saved == nullptr, c.signed_out);
  }
}

TEST_F(AccountSessionTest, RefreshRaisesAuthRequiredWhenTheSessionChangedDuringTheCall) {
  service_.login("user@example.com", "pw");
  const auto gate = backend_->hold(BackendOp::BOOTSTRAP);
  // The refresh is held at its bootstrap while a second login replaces token-1 with token-2.
  auto refresh = in_background<AccountSnapshot>([&] { return service_.refresh_account(); });
  gate->wait_until_arrived();
  service_.login("user@example.com", "pw");
  gate->open();
  // The refreshed account belongs to a session that is no longer current, so it is refused.
  EXPECT_EQ(refresh->error(), ErrorCode::AUTH_REQUIRED);
}

// logout

TEST_F(AccountSessionTest, LogoutRevokesTheCurrentSessionAndAnswersTheSignedOutAccount) {
  service_.login("user@example.com", "pw");
  const AccountSnapshot account = service_.logout();
  EXPECT_FALSE(account.signed_in());
  // The revoke is followed by an anonymous bootstrap, whose account is the value returned.
  EXPECT_EQ(tokens(backend_->calls(BackendOp::LOGOUT)), (std::vector<std::optional<std::string>>{"token-1"}));
  EXPECT_EQ(backend_->calls(BackendOp::BOOTSTRAP).back().token, std::nullopt);
  EXPECT_EQ(store_->saved, nullptr);
  EXPECT_EQ(sent_token(), std::nullopt);
}

// With no current session, logout falls back to the saved credential, revokes it and deletes it.
TEST_F(AccountSessionTest, LogoutRevokesASavedSessionThatWasNeverRestored) {
  store_->saved = shared_credential("saved");
  EXPECT_FALSE(service_.logout().signed_in());
  EXPECT_EQ(tokens(backend_->calls(BackendOp::LOGOUT)), (std::vector<std::optional<std::string>>{"saved"}));
  EXPECT_EQ(store_->saved, nullptr);
}

TEST_F(AccountSessionTest, LogoutWithNothingToRevokeStillClearsLocally) {
  EXPECT_FALSE(service_.logout().signed_in());
  EXPECT_TRUE(backend_->calls(BackendOp::LOGOUT).empty());
  // The store is cleared even though there was nothing to revoke.
  EXPECT_EQ(store_->clears, 1);
}

TEST_F(AccountSessionTest, LogoutSignsOutLocallyWhateverTheRemoteRevokeDid) {
  service_.login("user@example.com", "pw");
  // An expected backend error from the revoke is logged as a single warning and does not stop the
  // local sign-out.
  backend_->script(BackendOp::LOGOUT, raising(ErrorCode::NETWORK_UNSTABLE));
  const LogCapture log;
  EXPECT_FALSE(service_.logout().signed_in());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, QtWarningMsg);
  EXPECT_EQ(records[0].category, "app.services.session_service");
  EXPECT_EQ(records[0].message, "Unable to revoke the remote Kovra session; the local session will still be cleared");
  EXPECT_EQ(sent_token(), std::nullopt);

  // An unexpected revoke failure is raised after the local sign-out, in
  // place of the anonymous bootstrap.
  service_.login("user@example.com", "pw");
  const std::size_t bootstraps = backend_->calls(BackendOp::BOOTSTRAP).size();
  // An unexpected exception from the revoke is raised after the store and memory are cleared, and
  // the anonymous bootstrap is skipped.
  backend_->script(BackendOp::LOGOUT, [] { throw std::runtime_error("unexpected"); });
  EXPECT_THROW(service_.logout(), std::runtime_error);
  EXPECT_EQ(backend_->calls(BackendOp::BOOTSTRAP).size(), bootstraps);
  EXPECT_EQ(store_->saved, nullptr);
  EXPECT_EQ(sent_token(), std::nullopt);
}

TEST_F(AccountSessionTest, LogoutThatCannotRemoveTheSavedSessionRaisesAfterSigningOutInMemory) {
  service_.login("user@example.com", "pw");
  store_->clear_failure = StoreFailure::UNREACHABLE;
  // Clearing the store fails, so logout raises after signing out in memory. No anonymous bootstrap
  // follows.
  EXPECT_EQ(error_code([&] { service_.logout(); }), ErrorCode::CREDENTIAL_STORAGE_ERROR);
  EXPECT_EQ(backend_->calls(BackendOp::BOOTSTRAP).size(), 1u);  // only the login's
  EXPECT_EQ(sent_token(), std::nullopt);

  // Signed out, with a saved session that can be neither read nor removed.
  store_->load_failure = StoreFailure::UNREACHABLE;
  const std::size_t revokes = backend_->calls(BackendOp::LOGOUT).size();
  EXPECT_EQ(error_code([&] { service_.logout(); }), ErrorCode::CREDENTIAL_STORAGE_ERROR);
  EXPECT_EQ(backend_->calls(BackendOp::LOGOUT).size(), revokes);
}

TEST_F(AccountSessionTest, LogoutOvertakenByALoginDuringTheRevokeLeavesTheLoginsSession) {
  service_.login("user@example.com", "pw");
  // The logout is held at its revoke while a new login installs token-2.
  const auto gate = backend_->hold(BackendOp::LOGOUT);
  auto logout = in_background<AccountSnapshot>([&] { return service_.logout(); });
  gate->wait_until_arrived();
  service_.login("user@example.com", "pw");
  gate->open();
  // The logout refuses to clear a session it did not start from, and token-2 stays in memory and
  // in the store.
  EXPECT_EQ(logout->error(), ErrorCode::AUTH_REQUIRED);
  EXPECT_EQ(sent_token(), "token-2");
  EXPECT_EQ(store_->saved->reveal(), "token-2");
}

TEST_F(AccountSessionTest, LogoutRaisesAuthRequiredWhenSignedInAgainDuringItsAnonymousBootstrap) {
  // Nothing is signed in, so the logout goes straight to its anonymous bootstrap, where it is
  // held.
  const auto gate = backend_->hold(BackendOp::BOOTSTRAP);
  auto logout = in_background<AccountSnapshot>([&] { return service_.logout(); });
  gate->wait_until_arrived();
  service_.login("user@example.com", "pw");
  gate->open();
  EXPECT_EQ(logout->error(), ErrorCode::AUTH_REQUIRED);
  // The account answered by the held bootstrap would describe a signed-out state that no longer
  // holds, so the logout raises instead.
  EXPECT_EQ(sent_token(), "token-1");
}

TEST_F(AccountSessionTest, NothingLoggedCarriesAToken) {
  const LogCapture log;
  store_->saved = shared_credential("saved-token");
  store_->clear_failure = StoreFailure::UNREACHABLE;
  // This sequence produces two warnings. The first is the failed removal of the rejected saved
  // session at restore; the second is the failed revoke at logout, whose failed clear then raises.
  backend_->script(BackendOp::BOOTSTRAP, raising(ErrorCode::AUTH_REQUIRED));
  service_.restore();
  service_.login("user@example.com", "pw");
  backend_->script(BackendOp::LOGOUT, raising(ErrorCode::NETWORK_UNSTABLE));
  EXPECT_THROW(service_.logout(), CredentialStorageError);

  EXPECT_EQ(log.records().size(), 2u);
  for (const LogRecord& record : log.records()) {
    // No record may contain a token or anything shaped like an e-mail address.
    EXPECT_EQ(record.message.find("token"), std::string::npos);
    EXPECT_EQ(record.message.find("@"), std::string::npos);
  }
}

}  // namespace
}  // namespace kovra::testing
