// The stand-in's sealed API as a client sees it: every answer is opened with
// the client's codec and read with the client's own answer contracts, so an
// answer the client would refuse fails here.

#include <gtest/gtest.h>

#include "app/domain/error_policy.h"
#include "app/domain/errors.h"
#include "devsupport/standin/standin_documents.h"
#include "tests/devsupport/standin_fixture.h"

namespace kovra {
namespace {

// A share text with the link in the middle of other words, so the analysis has to find the link
// inside it.
constexpr const char* VIDEO_LINK = "7.94 复制打开抖音，看看作品 https://v.douyin.com/iAbCdEf/ 一起来看";

// The account's quota() is its daily figure; this helper only names it so.
const QuotaSnapshot& daily(const AccountSnapshot& account) { return account.quota(); }

TEST(StandinApi, SignedInRoadFromLoginToReleaseReadsWithTheClientContracts) {
  StandinHarness harness;
  // The returned session token is passed to each signed-in call below.
  const std::string token = harness.login();

  // Each answer below goes through the client's own parsers, so a shape the client refuses fails
  // the test here.
  const AccountSnapshot account = harness.bootstrap(token);
  EXPECT_TRUE(account.signed_in());
  EXPECT_EQ(account.display_email(), DEMO_EMAIL);
  EXPECT_EQ(account.subject_id(), "10001");
  EXPECT_EQ(account.entitlement().mode(), EntitlementMode::SUBSCRIBER);
  EXPECT_TRUE(account.entitlement().active());
  EXPECT_EQ(daily(account).scope(), QuotaScope::SUBSCRIBER_DAILY);
  // The demo account starts with 20 daily analyses; the lifetime figure is a separate quota with
  // its own scope.
  EXPECT_EQ(daily(account).remaining(), 20);
  EXPECT_EQ(account.permanent_quota().scope(), QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_EQ(account.links().user_center(), "https://127.0.0.1/user/dashboard");
  EXPECT_EQ(account.links().purchase(), "https://127.0.0.1/user/subscription?product=rudadazivuzireduv");
  // The renew link is the same address as the purchase link.
  EXPECT_EQ(account.links().renew(), account.links().purchase());

  const AnalysisResult analysis = harness.analyze(token, VIDEO_LINK);
  EXPECT_EQ(analysis.kind(), MediaKind::VIDEO);
  // This link yields three video candidates, the first being the original at TEST_VIDEO_BYTES.
  ASSERT_EQ(analysis.videos().size(), 3u);
  EXPECT_TRUE(analysis.videos()[0].is_original());
  EXPECT_EQ(analysis.videos()[0].size_bytes(), static_cast<std::int64_t>(TEST_VIDEO_BYTES));
  EXPECT_EQ(analysis.quota().scope(), QuotaScope::SUBSCRIBER_DAILY);
  // One analysis charges one: 20 − 1 = 19 remaining.
  EXPECT_EQ(analysis.display_quota().remaining(), 19);

  const TransferGrant grant = harness.exchange_transfer(token, analysis, analysis.videos()[0]);
  // The grant points under the service's media base, and fetching it returns exactly the test
  // video's bytes.
  EXPECT_TRUE(grant.target_url().starts_with(harness.service().media_base_url() + "/"));
  const RawAnswer media = harness.get(grant.target_url());
  EXPECT_EQ(media.status, 200);
  EXPECT_EQ(media.body.size(), TEST_VIDEO_BYTES);

  const AnalysisRelease release = harness.release(token, analysis);
  EXPECT_TRUE(release.released());
  // Releasing the analysis refunds its charge, back to 20.
  EXPECT_EQ(release.display_quota().remaining(), 20);

  // These two answers are taken raw from call() and checked with the client's parse functions.
  const Json ticket = *harness.call("web_session", {{"session_token", token}}).body();
  EXPECT_NO_THROW(parse_web_session_ticket(ticket));
  EXPECT_NO_THROW(parse_logout(*harness.call("logout", {{"session_token", token}}).body()));
}

// Two separate harnesses analyse the same link; the second candidate's address must match between
// the runs.
TEST(StandinApi, TheSameLinkGivesTheSameCandidatesAndAddressesInEveryRun) {
  std::string first_url;
  for (int run = 0; run < 2; ++run) {
    StandinHarness harness;
    const std::string token = harness.login();
    const AnalysisResult analysis = harness.analyze(token, VIDEO_LINK);
    const std::string url = harness.exchange_transfer(token, analysis, analysis.videos()[1]).target_url();
    // Only the part from the media segment on is compared.
    const std::string path = url.substr(url.find("/media/"));
    if (run == 0) first_url = path;
    EXPECT_EQ(path, first_url);
  }
}

TEST(StandinApi, SignedOutBootstrapDescribesTheDeviceOnly) {
  StandinHarness harness;
  // Without a token, the bootstrap describes the device alone: not signed in, an empty subject,
  // and no lifetime quota or entitlement.
  const AccountSnapshot device = harness.bootstrap(std::nullopt);
  EXPECT_FALSE(device.signed_in());
  EXPECT_EQ(device.subject_id(), "");
  EXPECT_EQ(device.permanent_quota().scope(), QuotaScope::NONE);
  EXPECT_EQ(device.entitlement().mode(), EntitlementMode::NONE);
}

TEST(StandinApi, BootstrapConfirmsTheErrorPolicyOptInOnlyWhenConfiguredTo) {
  for (const bool confirm : {true, false}) {
    // confirm_error_policy decides whether bootstrap answers carry error_policy_version; when
    // present, its value is 1.
    StandinHarness harness({.answers = {.confirm_error_policy = confirm}});
    const Json body = *harness.call("bootstrap", StandinHarness::bootstrap_body(std::nullopt)).body();
    EXPECT_EQ(body.contains("error_policy_version"), confirm);
    if (confirm) {
      EXPECT_EQ(body.at("error_policy_version"), 1);
    }
  }
}

TEST(StandinApi, OlderSchemaAnswersPassTheOlderContracts) {
  // Schema 2 answers have no permanent quota, and an analysis's quota and display quota coincide;
  // release still works.
  StandinHarness harness({.answers = {.schema = 2}});
  const std::string token = harness.login();
  const AccountSnapshot account = harness.bootstrap(token);
  EXPECT_EQ(account.permanent_quota().scope(), QuotaScope::NONE);  // the older schema has none
  const AnalysisResult analysis = harness.analyze(token, VIDEO_LINK);
  EXPECT_EQ(analysis.quota(), analysis.display_quota());
  EXPECT_TRUE(harness.release(token, analysis).released());
}

TEST(StandinApi, APictureSetAndAMixedPublicationCarryImages) {
  StandinHarness harness;
  const std::string token = harness.login();
  // A note link is analysed as a picture set of three images with no video, while the mixed link
  // carries both kinds.
  const AnalysisResult images = harness.analyze(token, "https://www.douyin.com/note/7300000000000000001");
  EXPECT_EQ(images.kind(), MediaKind::IMAGE);
  EXPECT_TRUE(images.videos().empty());
  EXPECT_EQ(images.images().size(), 3u);
  const AnalysisResult mixed = harness.analyze(token, "https://v.douyin.com/mixed-1/");
  EXPECT_EQ(mixed.kind(), MediaKind::MIXED);
  EXPECT_FALSE(mixed.videos().empty());
  EXPECT_FALSE(mixed.images().empty());
}

// ---- quota --------------------------------------------------------------------

class StandinQuota : public ::testing::Test {
 protected:
  // Changes the demo account's limits in the model before any charge, so each test sets its own
  // starting figures.
  void limit_demo(std::int64_t daily_limit, std::int64_t lifetime_limit) {
    harness_.service().model().update_account(DEMO_EMAIL, [&](standin::AccountSpec& account) {
      account.daily_limit = daily_limit;
      account.lifetime_limit = lifetime_limit;
    });
  }

  // The code of a refused analysis, or "" when it was not refused.
  std::string refusal_of_analysis(const std::string& token, const std::string& material) {
    // A fresh id goes both into the body and in as the envelope's request id; using call() instead
    // of analyze() lets a refusal come back as its code rather than fail a parse.
    const std::string id = text::new_uuid4();
    const OpenedResponse opened = harness_.call("analyze", StandinHarness::analyze_body(id, material, token), id);
    // An opened answer carries either an error or a body; only the error's code is read here.
    return opened.error() ? opened.error()->at("code").get<std::string>() : "";
  }

  StandinHarness harness_;
};

TEST_F(StandinQuota, ADailyChargeFallsToThePermanentQuotaAndThenRefuses) {
  // Daily limit 2 and lifetime 1: the first two analyses charge the day, the third charges the
  // lifetime quota, and a fourth finds both spent.
  limit_demo(2, 1);
  const std::string token = harness_.login();
  const AnalysisResult first = harness_.analyze(token, VIDEO_LINK);
  EXPECT_EQ(first.quota().scope(), QuotaScope::SUBSCRIBER_DAILY);
  EXPECT_EQ(first.display_quota().used(), 1);
  harness_.analyze(token, VIDEO_LINK);
  const AnalysisResult third = harness_.analyze(token, VIDEO_LINK);
  EXPECT_EQ(third.quota().scope(), QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_EQ(third.display_quota().remaining(), 0);
  EXPECT_EQ(third.permanent_quota().remaining(), 0);
  // The refusal names the daily quota even though the lifetime one is spent as well.
  EXPECT_EQ(refusal_of_analysis(token, VIDEO_LINK), "DAILY_QUOTA_EXHAUSTED");

  // Releasing the permanent charge gives that figure back, not the daily one.
  const AnalysisRelease release = harness_.release(token, third);
  EXPECT_EQ(release.quota().scope(), QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_EQ(release.permanent_quota().remaining(), 1);
  EXPECT_EQ(release.display_quota().remaining(), 0);
}

TEST_F(StandinQuota, AFreeAccountSpendsItsPermanentQuotaThenNeedsAnEntitlement) {
  // The free account has no daily entitlement: its display limit is 0 and each analysis takes from
  // a lifetime quota, leaving 2, then 1, then 0.
  const std::string token = harness_.login(FREE_EMAIL, FREE_PASSWORD);
  for (std::int64_t left : {2, 1, 0}) {
    const AnalysisResult analysis = harness_.analyze(token, VIDEO_LINK);
    EXPECT_EQ(analysis.quota().scope(), QuotaScope::ACCOUNT_LIFETIME);
    EXPECT_EQ(analysis.permanent_quota().remaining(), left);
    EXPECT_EQ(analysis.display_quota().limit(), 0);
  }
  // With the lifetime quota spent, the refusal asks for an entitlement rather than reporting an
  // exhausted quota.
  EXPECT_EQ(refusal_of_analysis(token, VIDEO_LINK), "ENTITLEMENT_REQUIRED");
}

TEST_F(StandinQuota, AReleaseRefundsOnceAndARepeatedRequestIdIsNotChargedAgain) {
  const std::string token = harness_.login();
  const std::string id = text::new_uuid4();
  // Sending the same request id twice charges once: used stays 1, the transfer handles are new,
  // and the receipt is unchanged.
  const AnalysisResult analysis = harness_.analyze(token, VIDEO_LINK, id);
  const AnalysisResult again = harness_.analyze(token, VIDEO_LINK, id);
  EXPECT_EQ(again.display_quota().used(), 1);
  EXPECT_NE(again.videos()[0].transfer_handle().reveal(), analysis.videos()[0].transfer_handle().reveal());
  EXPECT_EQ(again.analysis_receipt().reveal(), analysis.analysis_receipt().reveal());

  // The first release refunds; the second reports nothing released, and the used count stays at 0
  // rather than dropping below it.
  EXPECT_TRUE(harness_.release(token, analysis).released());
  const AnalysisRelease second = harness_.release(token, analysis);
  EXPECT_FALSE(second.released());
  EXPECT_EQ(second.display_quota().used(), 0);
}

TEST_F(StandinQuota, TheDailyFigureResetsAtMidnightInUtcPlusEight) {
  const std::string token = harness_.login();
  harness_.analyze(token, VIDEO_LINK);
  const AccountSnapshot before = harness_.bootstrap(token);
  EXPECT_EQ(daily(before).used(), 1);
  ASSERT_TRUE(daily(before).resets_at().has_value());
  // The reset instant is the next midnight at an offset of 8 hours, 28800 seconds east of UTC.
  EXPECT_EQ(daily(before).resets_at()->unix_ms(), 1788278400000);  // 2026-09-02T00:00:00+08:00
  EXPECT_EQ(daily(before).resets_at()->offset_seconds(), 8 * 3600);

  // Advancing to one millisecond before the reset keeps the charge; one more millisecond clears
  // it.
  harness_.advance(1788278400000 - STANDIN_START_MS - 1);
  EXPECT_EQ(daily(harness_.bootstrap(token)).used(), 1);
  harness_.advance(1);
  EXPECT_EQ(daily(harness_.bootstrap(token)).used(), 0);
}

TEST_F(StandinQuota, AReleaseAfterTheResetRefundsNothingOfTheNewDay) {
  const std::string token = harness_.login();
  // The release comes after 24 hours and a new day's charge; it succeeds but leaves that day's
  // used count at 1.
  const AnalysisResult yesterday = harness_.analyze(token, VIDEO_LINK);
  harness_.advance(24LL * 3600 * 1000);
  harness_.analyze(token, VIDEO_LINK);
  const AnalysisRelease release = harness_.release(token, yesterday);
  EXPECT_TRUE(release.released());
  EXPECT_EQ(release.display_quota().used(), 1);
}

// ---- refusals of the model ------------------------------------------------------

TEST(StandinApi, AccountRefusalsComeAsSealedErrorsWithTheirStatus) {
  // Each case gives the call, the HTTP status the service must record and the error code the
  // opened answer must carry.
  struct Case {
    const char* name;
    std::function<OpenedResponse(StandinHarness&)> call;
    int status;
    const char* code;
  };
  const std::vector<Case> cases{
      {"wrong password", [](StandinHarness& h) { return h.call("login", StandinHarness::login_body(DEMO_EMAIL, "x")); },
       401, "INVALID_CREDENTIALS"},
      {"unknown account",
       [](StandinHarness& h) { return h.call("login", StandinHarness::login_body("nobody@kovra.test", "x")); }, 401,
       "INVALID_CREDENTIALS"},
      {"disabled account",
       [](StandinHarness& h) {
         // The disabled account is refused with its correct password, as ACCOUNT_DISABLED with
         // 403, and not as wrong credentials.
         return h.call("login", StandinHarness::login_body("disabled@kovra.test", "kovra-disabled-2026"));
       },
       403, "ACCOUNT_DISABLED"},
      {"unknown session",
       [](StandinHarness& h) { return h.call("bootstrap", StandinHarness::bootstrap_body("st_gone")); }, 401,
       "AUTH_REQUIRED"},
      {"unsupported material",
       [](StandinHarness& h) {
         const std::string id = text::new_uuid4();
         // Material without a link is refused as unsupported with 422.
         return h.call("analyze", StandinHarness::analyze_body(id, "no link here", h.login()), id);
       },
       422, "MATERIAL_UNSUPPORTED"},
      {"lapsed subscription",
       [](StandinHarness& h) {
         const std::string id = text::new_uuid4();
         // The lapsed account can sign in, but its analysis is refused with 402.
         return h.call("analyze",
                       StandinHarness::analyze_body(id, VIDEO_LINK, h.login("lapsed@kovra.test", "kovra-lapsed-2026")),
                       id);
       },
       402, "ENTITLEMENT_REQUIRED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case keeps one case's sessions and charges out of the next.
    StandinHarness harness;
    const OpenedResponse opened = c.call(harness);
    ASSERT_TRUE(opened.error().has_value());
    EXPECT_EQ(opened.error()->at("code"), c.code);
    // The status is taken from the service's log of exchanges, whose last entry is this case's
    // call.
    EXPECT_EQ(harness.service().exchanges().back().status, c.status);
  }
}

TEST(StandinApi, RefusalsCarryAPolicyAndTheSchemaMarkerExactlyWhereTheClientExpectsThem) {
  StandinHarness harness;
  // login asks for no policy and is no quota operation: the code alone
  const OpenedResponse login = harness.call("login", StandinHarness::login_body(DEMO_EMAIL, "wrong"));
  // The refused login's error holds the code and nothing else.
  EXPECT_EQ(*login.error(), Json({{"code", "INVALID_CREDENTIALS"}}));

  // an analysis that asked for a policy gets one tied to its request id
  const std::string id = text::new_uuid4();
  // analyze_body carries the opt-in, so the error has schema_version 3 and a policy that parses
  // for MATERIAL_UNSUPPORTED and this id.
  const OpenedResponse analysis =
      harness.call("analyze", StandinHarness::analyze_body(id, "no link", harness.login()), id);
  const Json& error = *analysis.error();
  EXPECT_EQ(error.at("schema_version"), 3);
  const ErrorPolicy policy = parse_error_policy(error.at("policy"), ErrorCode::MATERIAL_UNSUPPORTED, id);
  EXPECT_EQ(policy.reason(), "MATERIAL_UNSUPPORTED");

  // the same refusal without the opt-in in the request carries none
  const std::string other = text::new_uuid4();
  Json body = StandinHarness::analyze_body(other, "no link", harness.login());
  // Dropping error_policy_version from the body removes the policy from the refusal.
  body.erase("error_policy_version");
  EXPECT_FALSE(harness.call("analyze", body, other).error()->contains("policy"));
}

TEST(StandinApi, EveryGeneratedPolicyPassesTheClientsPolicyCheck) {
  for (const ErrorCode code : {ErrorCode::AUTH_REQUIRED, ErrorCode::INVALID_CREDENTIALS, ErrorCode::ACCOUNT_DISABLED,
                               ErrorCode::ENTITLEMENT_REQUIRED, ErrorCode::DAILY_QUOTA_EXHAUSTED,
                               ErrorCode::MATERIAL_UNSUPPORTED, ErrorCode::ANALYSIS_BUSY, ErrorCode::NETWORK_UNSTABLE,
                               ErrorCode::TICKET_EXPIRED, ErrorCode::RESOURCE_UNAVAILABLE}) {
    // Each of the ten codes gets a policy from the model's generator, which is read with the
    // client's parser for the same code and id.
    const std::string code_text(to_text(code));
    SCOPED_TRACE(code_text);
    const std::string id = text::new_uuid4();
    const ErrorPolicy policy = parse_error_policy(standin::error_policy(code_text, id), code, id);
    // The parsed reason must not be UNKNOWN, and the message must equal a second generation for
    // the same code and id, so generation is repeatable.
    EXPECT_NE(policy.reason(), "UNKNOWN");
    EXPECT_EQ(policy.message(), standin::error_policy(code_text, id).at("message").get<std::string>());
  }
}

TEST(StandinApi, GrantsAreRefusedOnceTheAnalysisIsReleasedRefreshedOrExpired) {
  StandinHarness harness;
  const std::string token = harness.login();
  // Tries to exchange a candidate's handle under the given session token and returns "granted" or
  // the refusal code.
  const auto code_of = [&](const AnalysisResult& analysis, const VideoCandidate& video, const std::string& as) {
    const OpenedResponse opened =
        harness.call("transfer_exchange", StandinHarness::transfer_body(analysis.request_id(), video.candidate_id(),
                                                                        video.transfer_handle().reveal(), as));
    return opened.error() ? opened.error()->at("code").get<std::string>() : std::string("granted");
  };

  const AnalysisResult expiring = harness.analyze(token, VIDEO_LINK);
  EXPECT_EQ(code_of(expiring, expiring.videos()[0], token), "granted");
  // A handle exchanged under another account's token is refused as AUTH_REQUIRED.
  EXPECT_EQ(code_of(expiring, expiring.videos()[0], harness.login(FREE_EMAIL, FREE_PASSWORD)), "AUTH_REQUIRED");
  harness.advance(30LL * 60 * 1000);  // the handles' lifetime
  // 30 minutes later, the same handle has expired.
  EXPECT_EQ(code_of(expiring, expiring.videos()[0], token), "TICKET_EXPIRED");

  const std::string id = text::new_uuid4();
  const AnalysisResult first = harness.analyze(token, VIDEO_LINK, id);
  harness.analyze(token, VIDEO_LINK, id);  // fresh handles replace the first ones
  // Repeating a request id issues new handles, and the first answer's handles are then expired.
  EXPECT_EQ(code_of(first, first.videos()[0], token), "TICKET_EXPIRED");

  const AnalysisResult released = harness.analyze(token, VIDEO_LINK);
  harness.release(token, released);
  // Once the analysis is released, its handles no longer exchange.
  EXPECT_EQ(code_of(released, released.videos()[0], token), "TICKET_EXPIRED");
}

TEST(StandinApi, ADefinedPublicationWhoseMediaIsGoneIsUnavailable) {
  StandinHarness harness;
  const std::string link = "https://v.douyin.com/defined/";
  // A publication defined by its link, with a single candidate whose media file does not exist.
  harness.service().catalogue().define(
      link,
      {.title = "定义的作品",
       .kind = "video",
       .videos = {{.candidate_id = "only", .media_name = "missing.mp4", .quality_label = "720P", .size_bytes = 10}}});
  const std::string token = harness.login();
  // The analysis still succeeds with the defined title; the missing file shows only when the
  // handle is exchanged.
  const AnalysisResult analysis = harness.analyze(token, link);
  EXPECT_EQ(analysis.title(), "定义的作品");
  ASSERT_EQ(analysis.videos().size(), 1u);
  const VideoCandidate& video = analysis.videos()[0];
  const OpenedResponse opened =
      harness.call("transfer_exchange", StandinHarness::transfer_body(analysis.request_id(), video.candidate_id(),
                                                                      video.transfer_handle().reveal(), token));
  EXPECT_EQ(opened.error()->at("code"), "RESOURCE_UNAVAILABLE");
}

TEST(StandinApi, ResumeAnalysesTheMaterialBehindARecoveryTicket) {
  StandinHarness harness;
  const std::string token = harness.login();
  // The model issues a recovery ticket for the link and the demo account; resume analyses that
  // material under a new request id.
  const std::string ticket = harness.service().model().issue_recovery_ticket(VIDEO_LINK, DEMO_EMAIL);
  const std::string id = text::new_uuid4();
  // Built field by field, including the scheduling and schema versions that resume takes.
  const Json body = {{"analysis_request_id", id}, {"machine_digest", MACHINE_DIGEST},
                     {"recovery_ticket", ticket}, {"client_version", CLIENT_VERSION},
                     {"scheduling_version", 2},   {"schema_version", 3},
                     {"session_token", token}};
  const AnalysisResult resumed = parse_analysis(*harness.call("resume", body).body(), id, true);
  EXPECT_EQ(resumed.request_id(), id);
  EXPECT_EQ(resumed.videos().size(), 3u);

  Json unknown = body;
  unknown["recovery_ticket"] = "rv_unknown";
  // A ticket the model never issued is refused as expired.
  EXPECT_EQ(harness.call("resume", unknown).error()->at("code"), "TICKET_EXPIRED");
}

// ---- requests the service does not take ----------------------------------------------

TEST(StandinApi, RequestsTheServiceDoesNotTakeAreRefusedUnsealedWithTheReason) {
  // Each case sends something the service refuses before answering: it must give 400, name the
  // reason in X-Standin-Refusal, send no X-Encrypted header and log the same reason.
  struct Case {
    const char* name;
    std::function<RawAnswer(StandinHarness&)> send;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"request time a minute and a millisecond behind",
       [](StandinHarness& h) {
         // An offset of −60001 ms puts the client one millisecond more than a minute behind the
         // service's clock.
         h.set_client_offset(-60001);
         std::optional<V3EnvelopeExchange> exchange;
         return h.post("bootstrap", StandinHarness::bootstrap_body(std::nullopt), exchange);
       },
       "request time outside the allowed skew"},
      {"the same sealed request twice",
       [](StandinHarness& h) {
         // The request is sealed once with the service's key ring and clock so the very same bytes
         // can be posted twice; the first post is accepted with 200.
         V3EnvelopeCodec codec(h.service().public_key_ring(),
                               {.current_key_id = h.service().key_id(), .clock_ms = [&h] { return h.now(); }});
         const SealedV3Request sealed = codec.seal_request({.operation = "bootstrap",
                                                            .method = "POST",
                                                            .path = path_of("bootstrap"),
                                                            .request_id = text::new_uuid4(),
                                                            .body = StandinHarness::bootstrap_body(std::nullopt)});
         EXPECT_EQ(h.post_sealed(sealed, path_of("bootstrap")).status, 200);
         return h.post_sealed(sealed, path_of("bootstrap"));
       },
       "replayed request"},
      {"sealed for one path, posted to another",
       [](StandinHarness& h) {
         std::optional<V3EnvelopeExchange> exchange;
         // Sealed for the logout path but posted to the web_session path; the path is covered by
         // the seal, so the tag check fails.
         return h.post("logout", {{"session_token", "st_x"}}, exchange, text::new_uuid4(), path_of("web_session"));
       },
       "envelope refused: GCM tag does not verify"},
      {"a member the operation does not take",
       [](StandinHarness& h) {
         Json body = StandinHarness::bootstrap_body(std::nullopt);
         // scheduling_version is taken by resume but not by bootstrap.
         body["scheduling_version"] = 2;
         std::optional<V3EnvelopeExchange> exchange;
         return h.post("bootstrap", body, exchange);
       },
       "unexpected member scheduling_version"},
      {"a bootstrap without the error-policy request",
       [](StandinHarness& h) {
         Json body = StandinHarness::bootstrap_body(std::nullopt);
         // Bootstrap requires the error-policy opt-in.
         body.erase("error_policy_version");
         std::optional<V3EnvelopeExchange> exchange;
         return h.post("bootstrap", body, exchange);
       },
       "missing error_policy_version"},
      {"an analysis whose request id is not the envelope's",
       [](StandinHarness& h) {
         std::optional<V3EnvelopeExchange> exchange;
         // post gives the envelope its own request id, so the fresh id in the body differs from
         // it.
         return h.post("analyze", StandinHarness::analyze_body(text::new_uuid4(), VIDEO_LINK, "st_x"), exchange);
       },
       "request_id differs from the envelope's"},
      {"a relay exchange with an unknown failure reason",
       [](StandinHarness& h) {
         std::optional<V3EnvelopeExchange> exchange;
         // "media_gone" is not a failure reason the transfer exchange knows.
         return h.post("transfer_exchange",
                       StandinHarness::transfer_body(text::new_uuid4(), "c", "h", "st_x", "media_gone"), exchange);
       },
       "failure_reason is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinHarness harness;
    const RawAnswer answer = c.send(harness);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.header("X-Standin-Refusal"), c.reason);
    // A refusal is sent unsealed, so the encryption header is absent.
    EXPECT_FALSE(answer.headers.contains("X-Encrypted"));
    EXPECT_EQ(harness.service().exchanges().back().refusal, c.reason);
  }
}

}  // namespace
}  // namespace kovra
