// The stand-in's scripted faults, each seen through the client's own
// envelope codec and HTTP client: a damaged answer must be refused there, an
// answer that only looks unusual (compressed, a skew inside the allowance)
// must still open.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/domain/error_policy.h"
#include "app/domain/errors.h"
#include "app/platform/http_errors.h"
#include "tests/devsupport/standin_fixture.h"
#include "tests/support/eventually.h"

namespace kovra {
namespace {

using standin::ApiFault;
using standin::DuplicateAt;
using standin::FaultPlan;
using standin::PlainAnswer;
using standin::RemoteError;

// Used only to size the compressed case: 2 * 2097152 + 1 = 4194305 decoded bytes, one byte past
// twice the cap. The test expects the opening to refuse that many.
constexpr std::size_t ANSWER_CAP = 2097152;  // the client's default answer cap

// A bootstrap with no session token, so every exchange in these tests can run without a login
// first.
Json device_bootstrap() { return StandinHarness::bootstrap_body(std::nullopt); }

// Each case arms one fault with arm_next, expects the opening to throw ProtocolError, then sends a
// second plain bootstrap that must open. This shows that the fault was taken by a single request
// and left the service answering normally. A fresh harness per case keeps an armed fault, or state
// changed by one case, from reaching the next.
TEST(StandinFaults, DamagedAnswersAreRefusedByTheClientsOpening) {
  struct Case {
    const char* name;
    ApiFault fault;
  };
  // The two skew cases sit one millisecond outside the 60000 ms answer that
  // AnAnswerTimeInsideTheAllowanceStillOpens accepts. Together they pin the boundary: 60000 ahead
  // opens, 60001 either way does not.
  const std::vector<Case> cases{
      {"time a minute and a millisecond ahead", ApiFault::skewed_timestamp(60001)},
      {"time a minute and a millisecond behind", ApiFault::skewed_timestamp(-60001)},
      {"the request's own nonce", ApiFault::reused_request_nonce()},
      {"another status in the associated data", ApiFault::wrong_associated_data()},
      {"a repeated plaintext member", ApiFault::duplicate_member(DuplicateAt::PLAINTEXT)},
      {"a repeated body member", ApiFault::duplicate_member(DuplicateAt::BODY)},
      {"a repeated wire member", ApiFault::duplicate_member(DuplicateAt::WIRE)},
      {"an oversized wire object", ApiFault::oversized_body()},
      {"a compressed body that decodes past twice the cap", ApiFault::compressed_body("gzip", 2 * ANSWER_CAP + 1)},
      {"a changed plaintext member",
       ApiFault::mutated_answer([](devsupport::PeerAnswer& answer) { answer.plaintext["request_digest"] = "0"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinHarness harness;
    harness.faults().arm_next(c.fault);
    // call both seals and opens, so the ProtocolError may come from parsing the wire body or from
    // opening it. Either counts as the client refusing the answer.
    EXPECT_THROW(harness.call("bootstrap", device_bootstrap()), ProtocolError);
    // the fault was used up: the next exchange opens
    EXPECT_NO_THROW(harness.call("bootstrap", device_bootstrap()));
  }
}

// Exactly 60000 ms ahead is the largest skew tested to pass. The harness clock never moves here,
// so client and service both read STANDIN_START_MS.
TEST(StandinFaults, AnAnswerTimeInsideTheAllowanceStillOpens) {
  StandinHarness harness;
  harness.faults().arm_next(ApiFault::skewed_timestamp(60000));
  const OpenedResponse opened = harness.call("bootstrap", device_bootstrap());
  // The opened time is the service clock plus the armed skew, STANDIN_START_MS + 60000. This shows
  // the skew really reached the client rather than being dropped by the service.
  EXPECT_EQ(*opened.timestamp_ms(), STANDIN_START_MS + 60000);
}

// The replay fault resends the first answer's bytes in reply to a second request. The same bytes
// fail against the second exchange but still open against the exchange they were sealed for. So
// the refusal depends on which exchange opens them, not on damage to the bytes.
TEST(StandinFaults, AReplayedAnswerIsTheServicesPreviousAnswerByteForByte) {
  StandinHarness harness;
  std::optional<V3EnvelopeExchange> first_exchange;
  const RawAnswer first = harness.post("bootstrap", device_bootstrap(), first_exchange);
  harness.faults().arm_next(ApiFault::replayed_answer());
  std::optional<V3EnvelopeExchange> second_exchange;
  const RawAnswer replay = harness.post("bootstrap", device_bootstrap(), second_exchange);
  EXPECT_EQ(replay.body, first.body);
  EXPECT_THROW(harness.open(replay, *second_exchange), ProtocolError);
  EXPECT_NO_THROW(harness.open(first, *first_exchange));
}

// post goes through the API client, which decodes content. By the time open parses answer.body it
// holds the decoded wire JSON, while the Content-Encoding header is still expected to name the
// encoding used.
TEST(StandinFaults, CompressedAnswersOpenInEveryEncodingTheClientOffers) {
  for (const char* encoding : {"gzip", "deflate", "zstd"}) {
    SCOPED_TRACE(encoding);
    StandinHarness harness;
    harness.faults().arm_next(ApiFault::compressed_body(encoding));
    std::optional<V3EnvelopeExchange> exchange;
    const RawAnswer answer = harness.post("bootstrap", device_bootstrap(), exchange);
    EXPECT_EQ(answer.header("Content-Encoding"), encoding);
    EXPECT_NO_THROW(harness.open(answer, *exchange));
  }
}

TEST(StandinFaults, GatewayPagesAreUnsealedHtmlWithoutEnvelopeHeaders) {
  // 524 is checked alongside the standard gateway statuses. Every status must give the same
  // unsealed HTML page.
  for (const int status : {502, 503, 504, 524}) {
    SCOPED_TRACE(status);
    StandinHarness harness;
    harness.faults().arm_next(ApiFault::gateway_page(status));
    std::optional<V3EnvelopeExchange> exchange;
    const RawAnswer answer = harness.post("bootstrap", device_bootstrap(), exchange);
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.header("Content-Type"), "text/html");
    // None of the five envelope headers may appear, whatever the status.
    for (const char* name : {"X-Encrypted", "X-Key-Id", "X-Request-Id", "X-Session-Key", "X-Timestamp-Ms"}) {
      EXPECT_FALSE(answer.headers.contains(name)) << name;
    }
    EXPECT_TRUE(answer.body.starts_with("<html>"));
  }
}

// The loop sends two analyze requests, one for each of the two faults armed for analyze. The
// answers are never opened, since a gateway page has no envelope. The only check is that the
// account's used quota is still 0 afterwards.
TEST(StandinFaults, AGatewayPageOrARemoteErrorLeavesTheModelUntouched) {
  StandinHarness harness;
  const std::string token = harness.login();
  harness.faults().arm_for("analyze", ApiFault::gateway_page(504));
  harness.faults().arm_for("analyze", ApiFault::remote_error({.code = "ANALYSIS_BUSY"}));
  for (int i = 0; i < 2; ++i) {
    const std::string id = text::new_uuid4();
    std::optional<V3EnvelopeExchange> exchange;
    harness.post("analyze", StandinHarness::analyze_body(id, "https://v.douyin.com/x/", token), exchange, id);
  }
  // bootstrap with the login token returns the account snapshot. A used count of 0 means neither
  // refused analyze was charged.
  EXPECT_EQ(harness.bootstrap(token).quota().used(), 0);
}

// A remote error can carry a policy and scheduling advice; it still arrives as a sealed answer
// that opens, with the error object inside. The test rebuilds a ClientError from that object the
// way the client would, and checks that the advised 360 seconds survive.
TEST(StandinFaults, RemoteErrorsCarryAdviceAndPoliciesAsArmed) {
  StandinHarness harness;
  const std::string token = harness.login();
  const std::string id = text::new_uuid4();
  harness.faults().arm_for("analyze",
                           ApiFault::remote_error({.code = "ANALYSIS_BUSY",
                                                   .with_policy = true,
                                                   .scheduling = standin::scheduling_advice(2, "maintenance", 360)}));
  const OpenedResponse busy =
      harness.call("analyze", StandinHarness::analyze_body(id, "https://v.douyin.com/x/", token), id);
  // No status was armed, and the service recorded 503 for this exchange. Compare the last case,
  // where an armed 500 is kept.
  EXPECT_EQ(harness.service().exchanges().back().status, 503);
  const Json& error = *busy.error();
  EXPECT_EQ(error.at("code"), "ANALYSIS_BUSY");
  EXPECT_EQ(error.at("schema_version"), 3);
  const ErrorPolicy policy = parse_error_policy(error.at("policy"), ErrorCode::ANALYSIS_BUSY, id);
  const ClientError client_error(ErrorCode::ANALYSIS_BUSY,
                                 {.retry_after_seconds = error.at("scheduling").at("retry_after_seconds").get<int>(),
                                  .scheduling_reason = error.at("scheduling").at("reason").get<std::string>(),
                                  .policy = policy});
  EXPECT_EQ(client_error.retry_after_seconds(), 360);

  // Without advice or policy the error object is the code and the marker.
  harness.faults().arm_for("release", ApiFault::remote_error({.code = "NETWORK_UNSTABLE"}));
  const std::string release_id = text::new_uuid4();
  const OpenedResponse plain =
      harness.call("release", StandinHarness::release_body(release_id, "ar_x", token), release_id);
  // With only a code armed, the error object holds exactly code and schema_version 3, with no
  // policy or scheduling members.
  EXPECT_EQ(*plain.error(), Json({{"code", "NETWORK_UNSTABLE"}, {"schema_version", 3}}));

  // An error object given whole is sent as it is, status included.
  harness.faults().arm_for(
      "login", ApiFault::remote_error(
                   {.code = "PROTOCOL_ERROR", .status = 500, .error_object = Json({{"code", "PROTOCOL_ERROR"}})}));
  // An armed error_object is sent unchanged. The service adds nothing, not even the schema_version
  // marker, and uses the armed 500 as its status.
  EXPECT_EQ(*harness.call("login", StandinHarness::login_body(DEMO_EMAIL, DEMO_PASSWORD)).error(),
            Json({{"code", "PROTOCOL_ERROR"}}));
  EXPECT_EQ(harness.service().exchanges().back().status, 500);
}

// The armed body replaces logout's answer but is still sealed, so it opens. Only the client's
// logout contract, parse_logout, throws ProtocolError on {"revoked": false}.
TEST(StandinFaults, AnArmedAnswerBodyReplacesTheOperationsAnswer) {
  StandinHarness harness;
  harness.faults().arm_for("logout", ApiFault::answer_body({{"revoked", false}}));
  // harness.login() runs before the logout call and goes through untouched, because the fault is
  // bound to logout.
  const OpenedResponse opened = harness.call("logout", {{"session_token", harness.login()}});
  EXPECT_THROW(parse_logout(*opened.body()), ProtocolError);
}

TEST(StandinFaults, FaultsApplyToTheOperationAndTheNumberOfRequestsTheyWereArmedFor) {
  StandinHarness harness;
  // gateway_hit posts without opening the answer and reports only whether the 502 page came back.
  const auto gateway_hit = [&](std::string_view operation, const Json& body) {
    std::optional<V3EnvelopeExchange> exchange;
    return harness.post(operation, body, exchange).status == 502;
  };
  const Json login = StandinHarness::login_body(DEMO_EMAIL, DEMO_PASSWORD);

  // Count 2 for login: the bootstrap does not consume it, the next two logins get the 502 page,
  // and the third login is served normally.
  harness.faults().arm_for("login", ApiFault::gateway_page(502), 2);
  EXPECT_FALSE(gateway_hit("bootstrap", device_bootstrap()));
  EXPECT_TRUE(gateway_hit("login", login));
  EXPECT_TRUE(gateway_hit("login", login));
  EXPECT_FALSE(gateway_hit("login", login));

  // arm_next with ALWAYS hits every operation and is never used up. pending() stays 1 after two
  // hits, until clear() removes it.
  harness.faults().arm_next(ApiFault::gateway_page(502), FaultPlan::ALWAYS);
  EXPECT_TRUE(gateway_hit("bootstrap", device_bootstrap()));
  EXPECT_TRUE(gateway_hit("login", login));
  EXPECT_EQ(harness.faults().pending(), 1u);
  harness.faults().clear();
  EXPECT_FALSE(gateway_hit("login", login));
}

// A one-hour stall is armed. A second thread waits until the service has taken the fault
// (pending() reaches 0) and then stops the service. The main thread's post must end with a status
// other than 200, or with a transport failure that is not the client's read timeout.
TEST(StandinFaults, AStalledAnswerEndsWhenTheServiceStops) {
  StandinHarness harness;
  harness.faults().arm_next(ApiFault::stalled(std::chrono::hours(1)));
  std::thread stopper([&] {
    // The fault is taken once the request is in the service; the stop
    // comes either way, so that the test ends.
    testing::eventually([&] { return harness.faults().pending() == 0; }, "the request to reach the service");
    harness.service().stop();
  });
  // Exactly one of the two is set. An empty status still compares unequal to 200, so the
  // transport-error path passes the first check too.
  std::optional<int> status;
  std::optional<HttpFailureKind> failure;
  try {
    std::optional<V3EnvelopeExchange> exchange;
    status = harness.post("bootstrap", device_bootstrap(), exchange).status;
  } catch (const HttpTransportError& error) {
    failure = error.kind();
  }
  // Joined before the checks, so the stopper thread is done with the harness before the assertions
  // run and before the harness is destroyed.
  stopper.join();
  EXPECT_NE(status, 200);
  // A stall that outlived the stop would end only at the client's own read
  // limit, an hour before the stall's.
  EXPECT_NE(failure, HttpFailureKind::READ_TIMEOUT) << "the stall went on after the service stopped";
}

TEST(StandinFaults, TheAnnouncementAndItsArmedReplacement) {
  StandinHarness harness;
  harness.service().set_announcement(7, "今晚 23:00 维护");
  // The announcement is a plain GET on the web base URL, outside the envelope. It is read through
  // the non-decoding media client.
  const RawAnswer normal = harness.get(harness.service().web_base_url() + standin::ANNOUNCEMENT_PATH);
  EXPECT_EQ(normal.status, 200);
  EXPECT_EQ(normal.header("Content-Type"), "application/json; charset=utf-8");
  const Json document = json::parse_strict(normal.body);
  // The announcement must have exactly these three members, no others.
  EXPECT_TRUE(json::has_exact_members(document, {"id", "content", "updated_at"}));
  EXPECT_EQ(document.at("id"), 7);
  EXPECT_EQ(document.at("content"), "今晚 23:00 维护");

  // arm_announcement replaces the whole answer. Status, content type and body come back exactly as
  // armed.
  harness.faults().arm_announcement(PlainAnswer{.status = 200, .content_type = "text/plain", .body = "{}"});
  const RawAnswer replaced = harness.get(harness.service().web_base_url() + standin::ANNOUNCEMENT_PATH);
  EXPECT_EQ(replaced.header("Content-Type"), "text/plain");
  EXPECT_EQ(replaced.body, "{}");
}

// A separate HttpClient trusts the service's CA. The TLS 1.2 listener must fail the handshake and
// the wrong-host listener must fail certificate verification. failure_of returns PROTOCOL only
// after recording a test failure, and that kind matches neither expectation.
TEST(StandinFaults, TheExtraListenersFailTheClientsTlsChecks) {
  StandinHarness harness({.tls12_listener = true, .wrong_host_listener = true});
  HttpClientOptions options = testing::test_client_options();
  options.tls.ca_bundle = harness.service().ca_file();
  HttpClient client(options);
  const auto failure_of = [&](const std::string& base) {
    try {
      client.send({.url = base + standin::ANNOUNCEMENT_PATH}).read_all(65536);
    } catch (const HttpTransportError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no failure";
    return HttpFailureKind::PROTOCOL;
  };
  EXPECT_EQ(failure_of(*harness.service().tls12_base_url()), HttpFailureKind::TLS_HANDSHAKE);
  EXPECT_EQ(failure_of(*harness.service().wrong_host_base_url()), HttpFailureKind::CERTIFICATE_VERIFICATION);

  // The main listener speaks TLS 1.3 only.
  HttpClientOptions tls12 = options;
  // Pinning both ends of the range to TLS 1.2 leaves the client nothing the main listener accepts,
  // so send throws before any answer.
  tls12.tls.min_version = tls12.tls.max_version = TlsVersion::TLS_1_2;
  HttpClient old_client(tls12);
  EXPECT_THROW(old_client.send({.url = harness.service().api_base_url() + standin::ANNOUNCEMENT_PATH}),
               HttpTransportError);
}

}  // namespace
}  // namespace kovra
