// KovraApiClient against the stand-in service over real TLS 1.3: every
// operation sealed, posted, opened and read with the client's contracts as
// in the program, the service's refusals as the user's error codes, and
// answers spoiled on the way back refused.

#include <gtest/gtest.h>

#include <thread>

#include "app/domain/error_policy.h"
#include "devsupport/standin/standin_documents.h"
#include "tests/integration/standin_backend.h"

namespace kovra::integration {
namespace {

using standin::ApiFault;
using standin::DuplicateAt;

// Milliseconds in a day, used to check that a sign-in session lasts thirty days on the backend's
// clock.
constexpr std::int64_t DAY_MS = 24LL * 3600 * 1000;

// The helpers pass the fixed machine digest and client version, so each test states only what
// varies; accounts from new_account keep each test's quota counts apart.
class ApiClientAgainstStandin : public SharedStandin {
 protected:
  // A fresh client for each test: the schema pin and the error-policy opt-in
  // start unset, as after start-up.
  std::shared_ptr<KovraApiClient> client_ = backend().client();

  SessionCredential sign_in(const std::string& email, const std::string& password = ACCOUNT_PASSWORD) {
    return client_->login(email, password, CLIENT_VERSION).credential();
  }
  // A null credential makes a signed-out bootstrap, and the request then carries no session token,
  // as the first test checks.
  AccountSnapshot bootstrap(const SessionCredential* credential = nullptr) {
    return client_->bootstrap(machine_digest(), CLIENT_VERSION, credential);
  }
  // The default request id is a fresh UUID on each call, so every call is a new analysis unless
  // the caller passes an id to reuse.
  AnalysisResult analyze(const SessionCredential& credential, const std::string& material = VIDEO_LINK,
                         const std::string& request_id = text::new_uuid4()) {
    return client_->analyze(request_id, machine_digest(), material, CLIENT_VERSION, &credential);
  }
  std::int64_t daily_used(const std::string& email) {
    return service().model().account_view(email, backend().now_ms()).daily.used;
  }
};

TEST_F(ApiClientAgainstStandin, ASignedOutBootstrapPinsSchemaThreeAndConfirmsTheErrorPolicyOptIn) {
  EXPECT_EQ(client_->quota_schema_version(), std::nullopt);
  EXPECT_FALSE(client_->error_policy_enabled());

  const AccountSnapshot device = bootstrap();
  EXPECT_FALSE(device.signed_in());
  EXPECT_EQ(device.subject_id(), "");
  EXPECT_EQ(device.server_time().unix_ms(), backend().now_ms());
  EXPECT_EQ(client_->quota_schema_version(), 3);
  EXPECT_TRUE(client_->error_policy_enabled());

  // What the client sent: the opt-in and the schema it asks for, no session.
  const standin::ExchangeRecord sent = service().exchanges().back();
  EXPECT_EQ(sent.operation, "bootstrap");
  EXPECT_EQ(sent.body.at("error_policy_version"), 1);
  EXPECT_EQ(sent.body.at("schema_version"), 3);
  EXPECT_FALSE(sent.body.contains("session_token"));
}

TEST_F(ApiClientAgainstStandin, AccountOperationsFromSignInToSignOut) {
  const LoginSession session = client_->login(DEMO_EMAIL, DEMO_PASSWORD, CLIENT_VERSION);
  // The expiry comes from the backend clock: now plus 30 × DAY_MS.
  EXPECT_EQ(session.expires_at().unix_ms(), backend().now_ms() + 30 * DAY_MS);
  const SessionCredential& credential = session.credential();

  const AccountSnapshot account = bootstrap(&credential);
  EXPECT_TRUE(account.signed_in());
  EXPECT_EQ(account.display_email(), DEMO_EMAIL);
  EXPECT_EQ(account.subject_id(), "10001");
  EXPECT_EQ(account.entitlement().mode(), EntitlementMode::SUBSCRIBER);
  EXPECT_TRUE(account.entitlement().active());
  EXPECT_EQ(account.quota().scope(), QuotaScope::SUBSCRIBER_DAILY);
  EXPECT_EQ(account.permanent_quota().scope(), QuotaScope::ACCOUNT_LIFETIME);
  // First-party links name the web host, never the port the stand-in listens on.
  EXPECT_EQ(account.links().user_center(), "https://127.0.0.1/user/dashboard");

  // Each ticket request issues a new ticket, so two calls in a row must differ.
  const WebSessionTicket first = client_->web_session_ticket(credential);
  const WebSessionTicket second = client_->web_session_ticket(credential);
  EXPECT_FALSE(first.reveal().empty());
  EXPECT_NE(first.reveal(), second.reveal());

  // After logout the same credential is refused with AUTH_REQUIRED; outcome gives the failing
  // call's code as text.
  client_->logout(credential);
  EXPECT_EQ(outcome([&] { bootstrap(&credential); }), "AUTH_REQUIRED");
  EXPECT_EQ(outcome([&] { client_->web_session_ticket(credential); }), "AUTH_REQUIRED");
}

TEST_F(ApiClientAgainstStandin, AnalysisReleaseAndResumeKeepTheQuotaTrue) {
  const std::string email = backend().new_account();
  const SessionCredential credential = sign_in(email);
  bootstrap(&credential);

  // One analysis charges one use of the daily quota, seen both in the answer's display quota and
  // in the model.
  const AnalysisResult analysis = analyze(credential);
  EXPECT_EQ(analysis.kind(), MediaKind::VIDEO);
  ASSERT_EQ(analysis.videos().size(), 3u);
  EXPECT_TRUE(analysis.videos()[0].is_original());
  EXPECT_EQ(analysis.videos()[0].size_bytes(), static_cast<std::int64_t>(VIDEO_BYTES));
  EXPECT_EQ(analysis.quota().scope(), QuotaScope::SUBSCRIBER_DAILY);
  EXPECT_EQ(analysis.display_quota().used(), 1);
  EXPECT_EQ(daily_used(email), 1);

  // A resume after a restart: the recovery ticket stands for the material,
  // the analysis keeps its request id and is not charged again.
  const std::string ticket = service().model().issue_recovery_ticket(VIDEO_LINK, email);
  const AnalysisResult resumed =
      client_->resume(analysis.request_id(), machine_digest(), TransferTicket(ticket), CLIENT_VERSION, &credential);
  EXPECT_EQ(resumed.request_id(), analysis.request_id());
  ASSERT_EQ(resumed.videos().size(), analysis.videos().size());
  EXPECT_EQ(resumed.videos()[0].candidate_id(), analysis.videos()[0].candidate_id());
  // Candidate ids stay the same across the resume, while transfer handles are issued anew.
  EXPECT_NE(resumed.videos()[0].transfer_handle().reveal(), analysis.videos()[0].transfer_handle().reveal());
  EXPECT_EQ(daily_used(email), 1);

  // Release needs the analysis receipt and refunds the one use that was charged.
  const AnalysisRelease release =
      client_->release(analysis.request_id(), machine_digest(), analysis.analysis_receipt(), &credential);
  EXPECT_TRUE(release.released());
  EXPECT_EQ(release.display_quota().used(), 0);
  EXPECT_EQ(daily_used(email), 0);
  // Released once: a second release refunds nothing more.
  EXPECT_FALSE(
      client_->release(analysis.request_id(), machine_digest(), analysis.analysis_receipt(), &credential).released());
  EXPECT_EQ(daily_used(email), 0);
}

TEST_F(ApiClientAgainstStandin, GrantExchangesPointAtTheMediaAndAtTheRelayEndpoint) {
  const SessionCredential credential = sign_in(backend().new_account());
  const AnalysisResult analysis = analyze(credential);
  const VideoCandidate& original = analysis.videos()[0];

  // A direct grant points under the media base URL, and what it serves is the whole original of
  // VIDEO_BYTES.
  const TransferGrant direct = client_->exchange_transfer(analysis.request_id(), original.candidate_id(),
                                                          original.transfer_handle(), machine_digest(), &credential);
  EXPECT_TRUE(direct.target_url().starts_with(service().media_base_url() + "/"));
  EXPECT_EQ(backend().media_bytes(direct.target_url()).size(), VIDEO_BYTES);

  // A relay grant names the relay endpoint from the backend settings and binds the source as 64
  // lowercase hex characters.
  const RelayGrant relay =
      client_->exchange_relay(analysis.request_id(), original.candidate_id(), original.transfer_handle(),
                              machine_digest(), MediaFailureReason::FORBIDDEN, &credential);
  EXPECT_EQ(relay.target_url(), backend().settings().relay_target_url());
  EXPECT_EQ(relay.target_url(), service().relay_url());
  EXPECT_TRUE(text::is_lower_hex(relay.source_binding(), 64));
  EXPECT_FALSE(relay.relay_token().reveal().empty());

  // The relay request tells the service why the direct route failed and which analysis it belongs
  // to.
  const standin::ExchangeRecord sent = service().exchanges().back();
  EXPECT_EQ(sent.body.at("delivery_mode"), "relay_original");
  EXPECT_EQ(sent.body.at("failure_reason"), "media_forbidden");
  EXPECT_EQ(sent.body.at("analysis_request_id"), analysis.request_id());
}

TEST_F(ApiClientAgainstStandin, TheAnnouncementIsTheServicesNoticeWithItsWhiteSpaceFolded) {
  // Leading and trailing white space, the trailing ideographic space included, is stripped, and
  // the inner newline-and-tab run folds to one space; an empty notice stays empty.
  service().set_announcement(7, "  今日维护\n\t21:00 开始\u3000");
  EXPECT_EQ(client_->announcement(), "今日维护 21:00 开始");
  service().set_announcement(8, "");
  EXPECT_EQ(client_->announcement(), "");
}

TEST_F(ApiClientAgainstStandin, ThreadsShareOneClientAndEachGetsItsOwnAnswers) {
  const std::string email = backend().new_account();
  const SessionCredential credential = sign_in(email);
  bootstrap(&credential);

  constexpr int THREADS = 6;
  constexpr int ROUNDS = 4;
  // Each thread writes only its own vector in outcomes, so no lock is needed; join makes the
  // results visible before they are read.
  std::vector<std::vector<std::string>> outcomes(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        const std::string request_id = text::new_uuid4();
        outcomes[t].push_back(outcome([&] {
          const AnalysisResult analysis = analyze(credential, VIDEO_LINK, request_id);
          // Comparing request ids shows the shared client never hands one thread the answer meant
          // for another.
          if (analysis.request_id() != request_id) throw std::logic_error("another thread's analysis");
          if (!client_->release(request_id, machine_digest(), analysis.analysis_receipt(), &credential).released()) {
            throw std::logic_error("not released");
          }
          if (!bootstrap(&credential).signed_in()) throw std::logic_error("signed out");
          client_->announcement();
        }));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (const auto& results : outcomes) {
    EXPECT_EQ(results, std::vector<std::string>(ROUNDS, "accepted"));
  }
  // 24 analyses (6 threads × 4 rounds), each released, leave the daily count back at 0.
  EXPECT_EQ(daily_used(email), 0);
}

// ---- refusals of the service -----------------------------------------------------

TEST_F(ApiClientAgainstStandin, TheServicesRefusalsSurfaceAsTheirClientErrors) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* code;
  };
  // Each case names a call the service refuses and the code the client must raise; outcome turns
  // the thrown error into that code as text.
  const std::vector<Case> cases{
      {"wrong password", [this] { sign_in(DEMO_EMAIL, "not-the-password"); }, "INVALID_CREDENTIALS"},
      {"unknown account", [this] { sign_in("nobody@kovra.test"); }, "INVALID_CREDENTIALS"},
      {"disabled account", [this] { sign_in("disabled@kovra.test", "kovra-disabled-2026"); }, "ACCOUNT_DISABLED"},
      {"a session the service does not know",
       [this] {
         const SessionCredential unknown("st_unknown");
         bootstrap(&unknown);
       },
       "AUTH_REQUIRED"},
      {"daily and permanent quota used up",
       [this] {
         // With both the daily and the lifetime limit at zero, the code raised is the daily one.
         analyze(sign_in(backend().new_account([](standin::AccountSpec& account) {
           account.daily_limit = 0;
           account.lifetime_limit = 0;
         })));
       },
       "DAILY_QUOTA_EXHAUSTED"},
      {"lapsed subscription", [this] { analyze(sign_in("lapsed@kovra.test", "kovra-lapsed-2026")); },
       "ENTITLEMENT_REQUIRED"},
      {"material without a link", [this] { analyze(sign_in(backend().new_account()), "只有文字"); },
       "MATERIAL_UNSUPPORTED"},
      {"unsupported link", [this] { analyze(sign_in(backend().new_account()), "https://v.douyin.com/unsupported/"); },
       "MATERIAL_UNSUPPORTED"},
      {"a recovery ticket the service never issued",
       [this] {
         const SessionCredential credential = sign_in(backend().new_account());
         client_->resume(text::new_uuid4(), machine_digest(), TransferTicket("rv_unknown"), CLIENT_VERSION,
                         &credential);
       },
       "TICKET_EXPIRED"},
      {"handles past their lifetime",
       [this] {
         const SessionCredential credential = sign_in(backend().new_account());
         const AnalysisResult analysis = analyze(credential);
         // Moving the backend clock 30 minutes ahead is enough to expire the analysis's transfer
         // handle.
         backend().advance(30LL * 60 * 1000);
         const VideoCandidate& video = analysis.videos()[0];
         client_->exchange_transfer(analysis.request_id(), video.candidate_id(), video.transfer_handle(),
                                    machine_digest(), &credential);
       },
       "TICKET_EXPIRED"},
  };
  for (const Case& c : cases) {
    // All cases share one loop, so SCOPED_TRACE labels any failure with the case's name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.call), c.code);
  }
}

TEST_F(ApiClientAgainstStandin, ARefusalCarriesTheServicesPolicyOnlyOnceTheOptInIsConfirmed) {
  const SessionCredential credential = sign_in(backend().new_account());
  // Returns the ClientError the refusal raised, and throws if the analysis goes through, so an
  // accepted call cannot pass as a refusal.
  const auto refusal = [&](const std::string& request_id) -> ClientError {
    try {
      analyze(credential, "no link in here", request_id);
    } catch (const ClientError& error) {
      return error;
    }
    throw std::logic_error("the analysis was not refused");
  };

  // Before any bootstrap the client has not opted in: the fixed message.
  const ClientError plain = refusal(text::new_uuid4());
  EXPECT_EQ(plain.code(), ErrorCode::MATERIAL_UNSUPPORTED);
  EXPECT_FALSE(plain.policy().has_value());
  EXPECT_EQ(plain.user_message(), user_message(ErrorCode::MATERIAL_UNSUPPORTED));
  // Without a confirmed opt-in, the request carries no error_policy_version, and the error falls
  // back to the fixed message for its code.
  EXPECT_FALSE(service().exchanges().back().body.contains("error_policy_version"));

  // Bootstrap confirms the opt-in; from then on, refusals carry the service's policy, whose
  // diagnostic id is the request id and whose message replaces the fixed one.
  bootstrap(&credential);
  const std::string request_id = text::new_uuid4();
  const ClientError guided = refusal(request_id);
  EXPECT_EQ(guided.code(), ErrorCode::MATERIAL_UNSUPPORTED);
  ASSERT_TRUE(guided.policy().has_value());
  EXPECT_EQ(guided.policy()->diagnostic_id(), request_id);
  EXPECT_EQ(guided.policy()->reason(), "MATERIAL_UNSUPPORTED");
  const std::string served = standin::error_policy("MATERIAL_UNSUPPORTED", request_id).at("message");
  EXPECT_EQ(guided.policy()->message(), served);
  EXPECT_EQ(guided.user_message(), served);
}

// ---- faults on the way back ----------------------------------------------------

TEST_F(ApiClientAgainstStandin, GatewayPagesAndSpoiledAnswersEndAsTheirErrorsAndTheClientCarriesOn) {
  struct Case {
    const char* name;
    ApiFault fault;
    const char* code;
  };
  // Gateway pages map by status: 502 and 503 become GATEWAY_UNAVAILABLE, 504 and 524 become
  // GATEWAY_TIMEOUT. Skew up to 60000 ms either way is accepted, and 60001 ahead or behind is
  // refused. A gzip body is read, while a zstd body that decodes to one byte past 2 × 2097152 is
  // refused.
  const std::vector<Case> cases{
      {"502 page", ApiFault::gateway_page(502), "GATEWAY_UNAVAILABLE"},
      {"503 page", ApiFault::gateway_page(503), "GATEWAY_UNAVAILABLE"},
      {"504 page", ApiFault::gateway_page(504), "GATEWAY_TIMEOUT"},
      {"524 page", ApiFault::gateway_page(524), "GATEWAY_TIMEOUT"},
      {"time a minute and a millisecond ahead", ApiFault::skewed_timestamp(60001), "PROTOCOL_ERROR"},
      {"time a minute and a millisecond behind", ApiFault::skewed_timestamp(-60001), "PROTOCOL_ERROR"},
      {"time a minute ahead", ApiFault::skewed_timestamp(60000), "accepted"},
      {"sealed under the request's own nonce", ApiFault::reused_request_nonce(), "PROTOCOL_ERROR"},
      {"the previous answer replayed", ApiFault::replayed_answer(), "PROTOCOL_ERROR"},
      {"another status in the associated data", ApiFault::wrong_associated_data(), "PROTOCOL_ERROR"},
      {"a repeated plaintext member", ApiFault::duplicate_member(DuplicateAt::PLAINTEXT), "PROTOCOL_ERROR"},
      {"a repeated body member", ApiFault::duplicate_member(DuplicateAt::BODY), "PROTOCOL_ERROR"},
      {"a repeated wire member", ApiFault::duplicate_member(DuplicateAt::WIRE), "PROTOCOL_ERROR"},
      {"an oversized body", ApiFault::oversized_body(), "PROTOCOL_ERROR"},
      {"a gzip body", ApiFault::compressed_body("gzip"), "accepted"},
      {"a zstd body that decodes past the cap", ApiFault::compressed_body("zstd", 2 * 2097152 + 1), "PROTOCOL_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // arm_for without a plan spoils one answer only; pending() reaching 0 shows this bootstrap
    // spent it. The next bootstrap must then be accepted, so a spoiled answer leaves nothing
    // behind in the client.
    backend().faults().arm_for("bootstrap", c.fault);
    EXPECT_EQ(outcome([&] { bootstrap(); }), c.code);
    EXPECT_EQ(backend().faults().pending(), 0u);
    EXPECT_EQ(outcome([&] { bootstrap(); }), "accepted");
  }
}

TEST_F(ApiClientAgainstStandin, AListenerItCannotTrustIsAnUnstableNetworkAndHearsNothing) {
  // A TLS 1.2 listener and one serving the wrong host name both fail the client's checks before
  // any request is sent. Each call therefore reports NETWORK_UNSTABLE, and the service logs no
  // exchange.
  for (const auto& base_url : {service().tls12_base_url(), service().wrong_host_base_url()}) {
    ASSERT_TRUE(base_url.has_value());
    SCOPED_TRACE(*base_url);
    const auto client = backend().client(*base_url);
    service().clear_exchanges();
    EXPECT_EQ(outcome([&] { client->bootstrap(machine_digest(), CLIENT_VERSION); }), "NETWORK_UNSTABLE");
    EXPECT_EQ(outcome([&] { client->login(DEMO_EMAIL, DEMO_PASSWORD, CLIENT_VERSION); }), "NETWORK_UNSTABLE");
    EXPECT_EQ(outcome([&] { client->announcement(); }), "NETWORK_UNSTABLE");
    EXPECT_TRUE(service().exchanges().empty());
  }
}

// ---- an older service -------------------------------------------------------------

// A service that still answers in quota schema 2 and does not know error
// policies.
class ApiClientAgainstOlderStandin : public ApiClientAgainstStandin {
 public:
  // Starts the backend for this suite speaking schema 2 and not confirming the error-policy
  // opt-in.
  static void SetUpTestSuite() { start_backend({.schema = 2, .confirm_error_policy = false}); }
};

TEST_F(ApiClientAgainstOlderStandin, TheFirstAnswerPinsSchemaTwoAndLaterRequestsSpeakIt) {
  const std::string email = backend().new_account();
  const SessionCredential credential = sign_in(email);
  const AccountSnapshot account = bootstrap(&credential);
  EXPECT_TRUE(account.signed_in());
  // Schema 2 has no permanent quota, so its scope is NONE.
  EXPECT_EQ(account.permanent_quota().scope(), QuotaScope::NONE);
  EXPECT_EQ(client_->quota_schema_version(), 2);
  EXPECT_FALSE(client_->error_policy_enabled());

  const AnalysisResult analysis = analyze(credential);
  // Once pinned to 2, requests leave out schema_version and the opt-in, and the quota equals the
  // display quota.
  const Json sent = service().exchanges().back().body;
  EXPECT_FALSE(sent.contains("schema_version"));
  EXPECT_FALSE(sent.contains("error_policy_version"));
  EXPECT_EQ(analysis.quota(), analysis.display_quota());
  EXPECT_TRUE(
      client_->release(analysis.request_id(), machine_digest(), analysis.analysis_receipt(), &credential).released());
  EXPECT_EQ(daily_used(email), 0);

  // Refusals come as the code alone; one that speaks schema 3 now is refused
  // and leaves the pin where it was.
  EXPECT_EQ(outcome([&] { analyze(credential, "no link in here"); }), "MATERIAL_UNSUPPORTED");
  // An error object that claims schema 3 contradicts the pin, so it is refused as PROTOCOL_ERROR
  // and the pin stays at 2; the same code without a schema then comes through as ANALYSIS_BUSY.
  backend().faults().arm_for(
      "analyze", ApiFault::remote_error({.code = "ANALYSIS_BUSY",
                                         .error_object = Json({{"code", "ANALYSIS_BUSY"}, {"schema_version", 3}})}));
  EXPECT_EQ(outcome([&] { analyze(credential); }), "PROTOCOL_ERROR");
  EXPECT_EQ(client_->quota_schema_version(), 2);
  backend().faults().arm_for("analyze", ApiFault::remote_error({.code = "ANALYSIS_BUSY"}));
  EXPECT_EQ(outcome([&] { analyze(credential); }), "ANALYSIS_BUSY");
}

}  // namespace
}  // namespace kovra::integration
