// The analysis, release, resume, transfer and relay exchanges that pass
// through the session service: what they send, how a rejection ends the
// session, and what happens to an answer that arrives for a session that has
// since changed.

#include <gtest/gtest.h>

#include "tests/services/account/session_test_support.h"

namespace kovra::testing {
namespace {

using SessionExchangeTest = SessionServiceTest;

// A digest and a credential that differ from the service's own, so a test can tell which pair was
// sent.
const MachineDigest CALLER_DIGEST(std::string(64, 'e'));
const SessionCredential CALLER_CREDENTIAL("caller-token");

// One backend exchange: a label for traces, the backend operation it records, and how to invoke it
// on a service.
struct Exchange {
  const char* name;
  BackendOp op;
  std::function<void(SessionService&)> call;
};

// Each exchange, called with a digest, version and credential of the
// caller's own where its signature has them.
const std::vector<Exchange>& exchanges() {
  // Built once and shared by every test. The same invocations run signed in and signed out.
  static const std::vector<Exchange> all = {
      {"analyze", BackendOp::ANALYZE,
       [](SessionService& s) { s.analyze("req", CALLER_DIGEST, "material", "V9.9", &CALLER_CREDENTIAL); }},
      {"resume", BackendOp::RESUME,
       [](SessionService& s) {
         s.resume("req", CALLER_DIGEST, TransferTicket("recovery"), "V9.9", &CALLER_CREDENTIAL);
       }},
      {"release", BackendOp::RELEASE,
       [](SessionService& s) { s.release("req", CALLER_DIGEST, AnalysisReceipt("receipt"), &CALLER_CREDENTIAL); }},
      {"exchange_transfer as the port", BackendOp::EXCHANGE_TRANSFER,
       [](SessionService& s) {
         // Calling through the AnalysisGateway reference selects the overload that takes a digest
         // and credential, which differs from the resolver overload below.
         AnalysisGateway& port = s;
         port.exchange_transfer("req", "c", TransferTicket("h"), CALLER_DIGEST, &CALLER_CREDENTIAL);
       }},
      {"exchange_transfer as the resolver", BackendOp::EXCHANGE_TRANSFER,
       [](SessionService& s) { s.exchange_transfer("req", "c", TransferTicket("h")); }},
      {"exchange_relay", BackendOp::EXCHANGE_RELAY,
       [](SessionService& s) { s.exchange_relay("req", "c", TransferTicket("h"), MediaFailureReason::INTEGRITY); }},
  };
  return all;
}

TEST_F(SessionExchangeTest, EveryExchangeSendsTheSessionsOwnIdentityWhateverTheCallerPassed) {
  for (const Exchange& exchange : exchanges()) {
    SCOPED_TRACE(exchange.name);
    exchange.call(service_);
    // Signed out, the caller's credential is ignored and the call goes without a token.
    EXPECT_EQ(backend_->calls(exchange.op).back().token, std::nullopt);
  }
  service_.login("user@example.com", "pw");
  for (const Exchange& exchange : exchanges()) {
    SCOPED_TRACE(exchange.name);
    exchange.call(service_);
    const BackendCall sent = backend_->calls(exchange.op).back();
    EXPECT_EQ(sent.token, "token-1");
    EXPECT_EQ(sent.machine_digest, SERVICE_DIGEST);
    EXPECT_EQ(sent.request_id, "req");
    // Only analyze and resume carry a client version, and it is the service's own, not the "V9.9"
    // passed in.
    if (exchange.op == BackendOp::ANALYZE || exchange.op == BackendOp::RESUME) {
      EXPECT_EQ(sent.client_version, SERVICE_VERSION);
    }
  }
  // Arguments other than identity reach the backend unchanged.
  EXPECT_EQ(backend_->calls(BackendOp::EXCHANGE_RELAY).back().failure_reason, MediaFailureReason::INTEGRITY);
  EXPECT_EQ(backend_->calls(BackendOp::RESUME).back().secret_argument, "recovery");
  EXPECT_EQ(backend_->calls(BackendOp::RELEASE).back().secret_argument, "receipt");
}

// Only AUTH_REQUIRED and ACCOUNT_DISABLED end a session, and only one that is current. Signed out,
// there is no current session to end, and a saved one is left alone.
TEST_F(SessionExchangeTest, ARejectionEndsTheSessionOnlyForInvalidatingCodesAndOnlyWhenSignedIn) {
  struct Case {
    ErrorCode rejection;
    bool signed_in;
    bool ends_session;
  };
  const std::vector<Case> cases = {
      {ErrorCode::AUTH_REQUIRED, true, true},     {ErrorCode::ACCOUNT_DISABLED, true, true},
      {ErrorCode::NETWORK_UNSTABLE, true, false}, {ErrorCode::PROTOCOL_ERROR, true, false},
      {ErrorCode::AUTH_REQUIRED, false, false},   {ErrorCode::ACCOUNT_DISABLED, false, false},
  };
  for (const Exchange& exchange : exchanges()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exchange.name) + " " + std::string(to_text(c.rejection)) +
                   (c.signed_in ? " signed in" : " signed out"));
      auto backend = std::make_shared<ScriptedBackend>();
      auto store = std::make_shared<ScriptedCredentialStore>();
      SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
      if (c.signed_in) {
        service.login("user@example.com", "pw");
      } else {
        // Only the store holds this credential, so it never becomes current.
        store->saved = shared_credential("saved");  // not current: stays untouched
      }
      backend->script(exchange.op, raising(c.rejection));

      EXPECT_EQ(error_code([&] { exchange.call(service); }), c.rejection);
      // The rejected call is not retried.
      EXPECT_EQ(backend->calls(exchange.op).size(), 1u);
      // A second, unscripted call shows whether the session survived the rejection.
      exchange.call(service);
      const bool sent_session = backend->calls(exchange.op).back().token.has_value();
      EXPECT_EQ(sent_session, c.signed_in && !c.ends_session);
      // Signed in, the store holds token-1 unless the session ended. Signed out, it holds the
      // untouched saved credential.
      EXPECT_EQ(store->saved != nullptr, !c.ends_session);
    }
  }
}

// An answer for a session that changed while the call was held is dropped with AUTH_REQUIRED. An
// analysis or resume answered that way is released back to the backend.
TEST_F(SessionExchangeTest, AnAnswerForASessionThatChangedMeanwhileIsDroppedAndOnlyAnalysesAreGivenBack) {
  for (const Exchange& exchange : exchanges()) {
    // Signed in at the start and signed out meanwhile, or the reverse.
    for (const bool starts_signed_in : {true, false}) {
      SCOPED_TRACE(std::string(exchange.name) + (starts_signed_in ? ", sign-out" : ", sign-in") + " meanwhile");
      auto backend = std::make_shared<ScriptedBackend>();
      auto store = std::make_shared<ScriptedCredentialStore>();
      SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
      if (starts_signed_in) service.login("user@example.com", "pw");
      // A give-back is refused; neither the caller nor the session sees that.
      if (exchange.op != BackendOp::RELEASE) backend->script(BackendOp::RELEASE, raising(ErrorCode::AUTH_REQUIRED));

      const auto gate = backend->hold(exchange.op);
      Background<void> call(*backend, [&] { exchange.call(service); });
      gate->wait_until_arrived();
      if (starts_signed_in) {
        service.logout();
      } else {
        service.login("user@example.com", "pw");
      }
      gate->open();

      EXPECT_EQ(call.error(), ErrorCode::AUTH_REQUIRED);
      const std::vector<BackendCall> releases = backend->calls(BackendOp::RELEASE);
      if (exchange.op == BackendOp::ANALYZE || exchange.op == BackendOp::RESUME) {
        // Given back under the request id and the credential it was made with.
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_EQ(releases[0].request_id, "req");
        // The release carries the receipt the held analysis or resume returned for request "req".
        EXPECT_EQ(releases[0].secret_argument, "receipt-req");
        // The release uses the session the original call was made with, not the one that replaced
        // it.
        EXPECT_EQ(releases[0].token, starts_signed_in ? std::optional<std::string>("token-1") : std::nullopt);
      } else {
        // For the other exchanges nothing is released. The only RELEASE recorded is the held
        // release call itself.
        EXPECT_EQ(releases.size(), exchange.op == BackendOp::RELEASE ? 1u : 0u);
      }
      // The change made meanwhile stands.
      EXPECT_EQ(store->saved != nullptr, !starts_signed_in);
    }
  }
}

TEST_F(SessionExchangeTest, AStaleAnalysisIsStillRefusedWhenItsGiveBackFailsOnTheNetwork) {
  // The release fails on the network, yet the stale analysis is still refused rather than
  // returned.
  backend_->script(BackendOp::RELEASE, raising(ErrorCode::NETWORK_UNSTABLE));
  const auto gate = backend_->hold(BackendOp::ANALYZE);
  auto analysis =
      in_background<AnalysisResult>([&] { return service_.analyze("req", CALLER_DIGEST, "material", "V9.9"); });
  gate->wait_until_arrived();
  service_.login("user@example.com", "pw");
  gate->open();
  EXPECT_EQ(analysis->error(), ErrorCode::AUTH_REQUIRED);
  EXPECT_EQ(backend_->calls(BackendOp::RELEASE).size(), 1u);
}

TEST_F(SessionExchangeTest, ALateRejectionOfAnOlderSessionLeavesTheNewerOne) {
  service_.login("user@example.com", "pw");
  // The held analysis is scripted to fail with AUTH_REQUIRED once released. By then token-1 has
  // been replaced.
  const auto gate = backend_->hold(BackendOp::ANALYZE, raising(ErrorCode::AUTH_REQUIRED));
  auto analysis =
      in_background<AnalysisResult>([&] { return service_.analyze("req", CALLER_DIGEST, "material", "V9.9"); });
  gate->wait_until_arrived();
  service_.login("user@example.com", "pw");
  gate->open();

  EXPECT_EQ(analysis->error(), ErrorCode::AUTH_REQUIRED);
  // The rejection belongs to token-1, so token-2 is neither invalidated nor removed from the
  // store.
  EXPECT_EQ(sent_token(), "token-2");
  EXPECT_EQ(store_->saved->reveal(), "token-2");
}

TEST_F(SessionExchangeTest, ExchangesOverlapEachOtherAndAccountOperationsWithoutWaitingForAnyLock) {
  service_.login("user@example.com", "pw");
  const auto analysis_gate = backend_->hold(BackendOp::ANALYZE);
  const auto relay_gate = backend_->hold(BackendOp::EXCHANGE_RELAY);
  auto analysis =
      in_background<AnalysisResult>([&] { return service_.analyze("req", CALLER_DIGEST, "material", "V9.9"); });
  auto relay = in_background<RelayGrant>(
      [&] { return service_.exchange_relay("req", "c", TransferTicket("h"), MediaFailureReason::NETWORK); });
  analysis_gate->wait_until_arrived();
  // Both calls are now waiting inside the backend at the same time.
  relay_gate->wait_until_arrived();

  // Both held inside the backend, yet the session answers.
  EXPECT_EQ(service_.refresh_account().subject_id(), "token-1");
  EXPECT_EQ(sent_token(), "token-1");

  analysis_gate->open();
  relay_gate->open();
  EXPECT_EQ(analysis->get().request_id(), "req");
  EXPECT_EQ(relay->get().target_url(), RELAY_TARGET_URL);
}

TEST_F(SessionExchangeTest, TheTaskServiceFindsTheAccountRefreshOnItsAnalysisGateway) {
  AnalysisGateway& gateway = service_;
  // The cast succeeds because the service object also implements AccountRefresher.
  auto* refresher = dynamic_cast<AccountRefresher*>(&gateway);
  ASSERT_NE(refresher, nullptr);
  EXPECT_FALSE(refresher->refresh_account().signed_in());
}

}  // namespace
}  // namespace kovra::testing
