// The operations of KovraApiClient against an in-process backend: argument
// refusals before anything is sent, the bodies they build, and how each
// answer is read.

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "tests/api/backend_fixture.h"

namespace kovra {
namespace {

using testing::ANALYSIS_ID;
using testing::BackendTest;
using testing::CLIENT_VERSION;
using testing::json_of;
using testing::NOW_MS;
using testing::outcome;
using testing::PeerRequest;
using testing::repeated;

// The outcome text of a call refused as a protocol error. sent_or_refused turns it into "refused
// unsent" when no request went out.
constexpr const char* REFUSED = "protocol error";
// The outcome text of a call that completed normally.
constexpr const char* SENT = "accepted";

// Collects the top-level member names of a JSON object into a sorted set, so a body's shape can be
// compared regardless of member order or values.
std::set<std::string> member_names(const Json& object) {
  std::set<std::string> names;
  for (const auto& [name, value] : object.items()) names.insert(name);
  return names;
}

class OperationsTest : public BackendTest {
 protected:
  // Runs `call` and says whether it was refused before sending, or else how
  // it ended.
  template <typename Call>
  std::string sent_or_refused(Call&& call) {
    // The backend's request count before the call decides whether the call sent anything.
    const std::size_t before = backend_.request_count();
    const std::string result = outcome(std::forward<Call>(call));
    // An unchanged count means the call never reached the backend. A protocol-error refusal then
    // reads "refused unsent", and any other early failure gets an "unsent " prefix so it cannot
    // pass for a plain refusal or a sent call.
    if (backend_.request_count() == before) return result == REFUSED ? "refused unsent" : "unsent " + result;
    return result;
  }
};

TEST_F(OperationsTest, LoginChecksItsArgumentsAndSendsThemUnchanged) {
  answer_ok(json_of(R"({"session_token": "new-token", "expires_at": "2024-06-01T00:00:00Z"})"));
  // The email keeps its surrounding blanks. The expected body shows login trims nothing, and
  // canonical byte comparison ignores member order.
  const LoginSession session = client_->login(" a@b ", "pw", CLIENT_VERSION);
  EXPECT_EQ(session.credential().reveal(), "new-token");
  EXPECT_EQ(session.expires_at(), DateTime(2024, 6, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(canonical_json_bytes(backend_.last_body()),
            canonical_json_bytes(json_of(R"({"email": " a@b ", "password": "pw", "client_version": "V2.3"})")));

  struct Case {
    std::string email;
    std::string password;
    std::string version;
    std::string expected;
  };
  // 254 "x" plus "@" is 255 characters, so adding "x" makes 256 and is refused. 254 "字" plus "@"
  // is also 255 characters but 763 bytes, and it is sent, so the limit counts characters. Other
  // cases: an empty local part, a missing "@", an embedded NUL or an empty password are refused.
  // Passwords are sent at 128 characters and refused at 129. Versions are sent at 64 characters
  // and refused at 65, as is a version starting with a dot, holding a blank, ending in a newline
  // or using a non-ASCII digit.
  const std::string at_end = repeated("x", 254) + "@";
  const std::vector<Case> cases{
      {"a@b", "p", "V2.3", SENT},
      {"@b", "p", "V2.3", "refused unsent"},
      {repeated("字", 254) + "@", "p", "V2.3", SENT},  // characters, not bytes
      {at_end + "x", "p", "V2.3", "refused unsent"},
      {"abc", "p", "V2.3", "refused unsent"},
      {std::string("a@\0b", 4), "p", "V2.3", "refused unsent"},
      {"a@b", "", "V2.3", "refused unsent"},
      {"a@b", repeated("p", 128), "V2.3", SENT},
      {"a@b", repeated("p", 129), "V2.3", "refused unsent"},
      {"a@b", std::string("p\0q", 3), "V2.3", "refused unsent"},
      {"a@b", "p", repeated("v", 64), SENT},
      {"a@b", "p", "1.0+build_7-rc", SENT},
      {"a@b", "p", "", "refused unsent"},
      {"a@b", "p", repeated("v", 65), "refused unsent"},
      {"a@b", "p", ".V2", "refused unsent"},
      {"a@b", "p", "V 2", "refused unsent"},
      {"a@b", "p", "V2.3\n", "refused unsent"},
      {"a@b", "p", "V\u0662", "refused unsent"},  // an Arabic-Indic digit
  };
  for (const Case& c : cases) {
    // The message prints sizes rather than the email and password, since some hold NUL bytes.
    EXPECT_EQ(sent_or_refused([&] { client_->login(c.email, c.password, c.version); }), c.expected)
        << c.email.size() << " " << c.password.size() << " " << c.version;
  }
}

TEST_F(OperationsTest, LogoutAndTicketSendOnlyTheToken) {
  answer_ok(json_of(R"({"revoked": true})"));
  client_->logout(credential_);
  // The body is exactly the session token, and the token text is the fixture credential's.
  EXPECT_EQ(backend_.last_body(), json_of(R"({"session_token": "session-token-1"})"));
  answer_ok(json_of(R"({"revoked": false})"));
  // An answer of "revoked": false is refused, so logout only accepts a confirmed revocation.
  EXPECT_EQ(outcome([&] { client_->logout(credential_); }), REFUSED);

  answer_ok(json_of(R"({"ticket": "abcdefghijklmnop", "expires_in": 120})"));
  EXPECT_EQ(client_->web_session_ticket(credential_).reveal(), "abcdefghijklmnop");
  EXPECT_EQ(backend_.last_body(), json_of(R"({"session_token": "session-token-1"})"));
  answer_ok(json_of(R"({"ticket": "abcdefghijklmnop", "expires_in": 120.0})"));
  // The same ticket with expires_in written as 120.0 is refused, so the lifetime must be a JSON
  // integer.
  EXPECT_EQ(outcome([&] { client_->web_session_ticket(credential_); }), REFUSED);
}

TEST_F(OperationsTest, BootstrapReportsTheAccountOfTheKindOfRequest) {
  answer_ok(testing::bootstrap_answer(false));
  const AccountSnapshot anonymous = client_->bootstrap(digest_, CLIENT_VERSION);
  EXPECT_FALSE(anonymous.signed_in());
  Json body = backend_.last_body();
  // Without a credential the body has exactly these five members and no session_token.
  EXPECT_EQ(member_names(body), (std::set<std::string>{"machine_digest", "client_version", "platform",
                                                       "error_policy_version", "schema_version"}));
  EXPECT_EQ(body.at("platform"), "windows");
  EXPECT_EQ(body.at("machine_digest"), testing::DIGEST);

  answer_ok(testing::bootstrap_answer(true));
  const AccountSnapshot signed_in = client_->bootstrap(digest_, CLIENT_VERSION, &credential_);
  EXPECT_TRUE(signed_in.signed_in());
  // The signed-in answer's purchase link is read through the links of the returned snapshot.
  EXPECT_EQ(signed_in.links().purchase(), "https://www.kovra.test/purchase");
  // Passing the credential adds session_token to the body.
  EXPECT_EQ(backend_.last_body().at("session_token"), "session-token-1");

  // An answer for the other kind of request is refused.
  answer_ok(testing::bootstrap_answer(true));
  // A signed-in answer to an anonymous request is refused, and the reverse case below is refused
  // too, so the answer's state must match whether a credential was sent.
  EXPECT_EQ(outcome([&] { client_->bootstrap(digest_, CLIENT_VERSION); }), REFUSED);
  answer_ok(testing::bootstrap_answer(false));
  EXPECT_EQ(outcome([&] { client_->bootstrap(digest_, CLIENT_VERSION, &credential_); }), REFUSED);
  // First-party links are those of the configured web host only.
  Json foreign = testing::bootstrap_answer(true);
  // Links built on build::WEB_HOST rather than the test settings' web host are refused.
  foreign["links"] = testing::links_object(build::WEB_HOST);
  answer_ok(foreign);
  EXPECT_EQ(outcome([&] { client_->bootstrap(digest_, CLIENT_VERSION, &credential_); }), REFUSED);
  // An empty client version is refused before sending, even on a signed-in bootstrap.
  EXPECT_EQ(sent_or_refused([&] { client_->bootstrap(digest_, "", &credential_); }), "refused unsent");
}

TEST_F(OperationsTest, EachAcceptedBootstrapSetsTheErrorPolicyOptIn) {
  EXPECT_FALSE(client_->error_policy_enabled());
  Json opted_in = testing::bootstrap_answer(true);
  // An error_policy_version of 1 in the answer is what turns the opt-in on.
  opted_in["error_policy_version"] = 1;
  answer_ok(opted_in);
  client_->bootstrap(digest_, CLIENT_VERSION, &credential_);
  EXPECT_TRUE(client_->error_policy_enabled());

  // A bootstrap whose answer breaks its contract leaves the opt-in alone.
  Json broken = opted_in;
  // Dropping the version and claiming signed-out despite the credential makes the answer break its
  // contract.
  broken.erase("error_policy_version");
  broken["account"]["signed_in"] = false;
  answer_ok(broken);
  EXPECT_EQ(outcome([&] { client_->bootstrap(digest_, CLIENT_VERSION, &credential_); }), REFUSED);
  EXPECT_TRUE(client_->error_policy_enabled());

  answer_ok(testing::bootstrap_answer(true));
  client_->bootstrap(digest_, CLIENT_VERSION, &credential_);
  // A later accepted answer as built by bootstrap_answer(true) turns the opt-in off again, so each
  // accepted bootstrap overwrites the previous value.
  EXPECT_FALSE(client_->error_policy_enabled());
}

TEST_F(OperationsTest, AnalyzeSendsTheMaterialUnderTheAnalysisRequestId) {
  answer_ok(testing::analysis_answer(ANALYSIS_ID, /*signed_in=*/false));
  const AnalysisResult result = client_->analyze(ANALYSIS_ID, digest_, "  https://v.example/1 ", CLIENT_VERSION);
  EXPECT_EQ(result.request_id(), ANALYSIS_ID);
  EXPECT_EQ(result.videos().at(0).transfer_handle().reveal(), "handle-v1");
  // The analysis id doubles as the envelope's X-Request-Id header and as the body's request_id.
  EXPECT_EQ(backend_.last().http.headers.get("X-Request-Id"), ANALYSIS_ID);
  const Json body = backend_.last_body();
  EXPECT_EQ(member_names(body), (std::set<std::string>{"request_id", "machine_digest", "material", "client_version",
                                                       "scheduling_version", "schema_version"}));
  // Material is sent with its blanks, untrimmed.
  EXPECT_EQ(body.at("material"), "  https://v.example/1 ");

  answer_ok(testing::analysis_answer(ANALYSIS_ID, /*signed_in=*/true));
  client_->analyze(ANALYSIS_ID, digest_, "m", CLIENT_VERSION, &credential_);
  EXPECT_EQ(backend_.last_body().at("session_token"), "session-token-1");

  struct Case {
    std::string request_id;
    std::string material;
    std::string expected;
  };
  // 20000 "字" is sent and 20001 "m" is refused, so material length counts characters. Empty
  // material or material with a NUL is refused, but blanks alone are sent. The request id must be
  // lower-case, hyphenated and unbraced, and a version-1 UUID is refused here.
  const std::vector<Case> cases{
      {ANALYSIS_ID, repeated("字", 20000), SENT},
      {ANALYSIS_ID, repeated("m", 20001), "refused unsent"},
      {ANALYSIS_ID, "", "refused unsent"},
      {ANALYSIS_ID, "   ", SENT},
      {ANALYSIS_ID, std::string("a\0", 2), "refused unsent"},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "m", "refused unsent"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "m", "refused unsent"},
      {"0f8fad5bd9cb469fa16570867728950e", "m", "refused unsent"},
      {"0f8fad5b-d9cb-169f-a165-70867728950e", "m", "refused unsent"},  // version 1
  };
  for (const Case& c : cases) {
    // Every case passes the credential, so only the varied argument decides the result.
    EXPECT_EQ(
        sent_or_refused([&] { client_->analyze(c.request_id, digest_, c.material, CLIENT_VERSION, &credential_); }),
        c.expected)
        << c.request_id << " " << c.material.size();
  }
  // An answer for another request is no answer to this one.
  answer_ok(testing::analysis_answer("1f8fad5b-d9cb-469f-a165-70867728950e"));
  // The answer names a different request id, so it is refused even though the call itself was
  // valid.
  EXPECT_EQ(outcome([&] { client_->analyze(ANALYSIS_ID, digest_, "m", CLIENT_VERSION, &credential_); }), REFUSED);
}

TEST_F(OperationsTest, ReleaseNeedsNoClientVersionAndPassesTheVerdictOn) {
  answer_ok(testing::release_answer(/*released=*/false));
  // No client version is passed; the receipt and credential are enough.
  const AnalysisRelease release = client_->release(ANALYSIS_ID, digest_, AnalysisReceipt("receipt-1"), &credential_);
  EXPECT_FALSE(release.released());
  EXPECT_EQ(backend_.last().http.headers.get("X-Request-Id"), ANALYSIS_ID);
  // The body has exactly these five members, with no client_version.
  EXPECT_EQ(
      member_names(backend_.last_body()),
      (std::set<std::string>{"request_id", "machine_digest", "analysis_receipt", "session_token", "schema_version"}));
  EXPECT_EQ(backend_.last_body().at("analysis_receipt"), "receipt-1");

  // A 65-character id, an empty id and an upper-case UUID are each refused before sending.
  for (const std::string& id :
       {repeated("a", 65), std::string(), std::string("0F8FAD5B-D9CB-469F-A165-70867728950E")}) {
    EXPECT_EQ(sent_or_refused([&] { client_->release(id, digest_, AnalysisReceipt("r")); }), "refused unsent") << id;
  }
}

TEST_F(OperationsTest, ResumeSendsTheAnalysisIdInItsBodyUnderAFreshEnvelopeId) {
  answer_ok(testing::analysis_answer());
  client_->resume(ANALYSIS_ID, digest_, TransferTicket("recovery-1"), CLIENT_VERSION, &credential_);
  // Each resume gets its own envelope id, distinct from the analysis id. The analysis id travels
  // only in the body's analysis_request_id.
  const std::string first_envelope_id = *backend_.last().http.headers.get("X-Request-Id");
  EXPECT_NE(first_envelope_id, ANALYSIS_ID);
  const Json body = backend_.last_body();
  EXPECT_EQ(member_names(body),
            (std::set<std::string>{"analysis_request_id", "machine_digest", "recovery_ticket", "client_version",
                                   "session_token", "scheduling_version", "schema_version"}));
  EXPECT_EQ(body.at("analysis_request_id"), ANALYSIS_ID);
  EXPECT_EQ(body.at("recovery_ticket"), "recovery-1");
  client_->resume(ANALYSIS_ID, digest_, TransferTicket("recovery-1"), CLIENT_VERSION, &credential_);
  // A second identical resume still gets a different envelope id.
  EXPECT_NE(backend_.last().http.headers.get("X-Request-Id"), first_envelope_id);

  // Only the canonical lower-case text of a UUID, of any version.
  const std::string version_1 = "0f8fad5b-d9cb-169f-a165-70867728950e";
  answer_ok(testing::analysis_answer(version_1));
  // Resume sends a version-1 UUID, unlike analyze, which refuses the same id.
  EXPECT_EQ(
      sent_or_refused([&] { client_->resume(version_1, digest_, TransferTicket("r"), CLIENT_VERSION, &credential_); }),
      SENT);
  // Upper case, braces, a urn:uuid: prefix and a missing hyphen are each refused before sending.
  for (const std::string& id :
       {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), std::string("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
        std::string("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"),
        std::string("0f8fad5bd9cb469fa16570867728950e")}) {
    EXPECT_EQ(sent_or_refused([&] { client_->resume(id, digest_, TransferTicket("r"), CLIENT_VERSION); }),
              "refused unsent")
        << id;
  }
  // A recovery ticket of 8193 characters is refused; below, so are a ticket holding a NUL and a
  // version with a blank.
  EXPECT_EQ(sent_or_refused(
                [&] { client_->resume(version_1, digest_, TransferTicket(repeated("t", 8193)), CLIENT_VERSION); }),
            "refused unsent");
  EXPECT_EQ(sent_or_refused(
                [&] { client_->resume(version_1, digest_, TransferTicket(std::string("t\0", 2)), CLIENT_VERSION); }),
            "refused unsent");
  EXPECT_EQ(sent_or_refused([&] { client_->resume(version_1, digest_, TransferTicket("r"), "V 2"); }),
            "refused unsent");
}

TEST_F(OperationsTest, GrantExchangesCheckTheirArgumentsBeforeSending) {
  // A single grant answer is set up for all the cases below.
  answer_ok(testing::transfer_grant_answer());
  struct Case {
    std::string request_id;
    std::string candidate_id;
    std::string handle;
    std::string expected;
  };
  // Candidate ids are sent from 1 to 128 characters, blanks alone included, and refused when
  // empty, at 129 characters or with a NUL. Handles are sent at 8192 characters and refused at
  // 8193. Request ids are refused in upper case, braced, without hyphens, or as version 1.
  const std::vector<Case> cases{
      {ANALYSIS_ID, repeated("c", 128), "h", SENT},
      {ANALYSIS_ID, repeated("c", 129), "h", "refused unsent"},
      {ANALYSIS_ID, "", "h", "refused unsent"},
      {ANALYSIS_ID, " ", "h", SENT},
      {ANALYSIS_ID, std::string("c\0", 2), "h", "refused unsent"},
      {ANALYSIS_ID, "v1", repeated("h", 8192), SENT},
      {ANALYSIS_ID, "v1", repeated("h", 8193), "refused unsent"},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "v1", "h", "refused unsent"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "v1", "h", "refused unsent"},
      {"0f8fad5bd9cb469fa16570867728950e", "v1", "h", "refused unsent"},
      {"0f8fad5b-d9cb-169f-a165-70867728950e", "v1", "h", "refused unsent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sent_or_refused(
                  [&] { client_->exchange_transfer(c.request_id, c.candidate_id, TransferTicket(c.handle), digest_); }),
              c.expected)
        << c.request_id << " " << c.candidate_id.size() << " " << c.handle.size();
  }
  // A reason that names no member is refused before anything else.
  EXPECT_EQ(sent_or_refused([&] {
              // Every argument here is bad, including a reason of 99 that names no enum member.
              client_->exchange_relay("bad", "", TransferTicket("h"), digest_, static_cast<MediaFailureReason>(99));
            }),
            "refused unsent");
}

TEST_F(OperationsTest, GrantBodiesCarryTheirMembersAndNothingElse) {
  answer_ok(testing::transfer_grant_answer());
  client_->exchange_transfer(ANALYSIS_ID, "v1", TransferTicket("handle-v1"), digest_);
  // Without a credential the transfer body holds exactly these four members.
  EXPECT_EQ(member_names(backend_.last_body()),
            (std::set<std::string>{"analysis_request_id", "candidate_id", "transfer_handle", "machine_digest"}));
  const std::string first_id = *backend_.last().http.headers.get("X-Request-Id");
  const TransferGrant grant =
      client_->exchange_transfer(ANALYSIS_ID, "v1", TransferTicket("handle-v1"), digest_, &credential_);
  EXPECT_EQ(grant.target_url(), "https://cdn.example.com/v1.mp4");
  // The credential adds one member, session_token, for five.
  EXPECT_EQ(member_names(backend_.last_body()).size(), 5u);
  EXPECT_EQ(backend_.last_body().at("transfer_handle"), "handle-v1");
  // Each exchange gets a fresh envelope id, never the analysis id.
  EXPECT_NE(backend_.last().http.headers.get("X-Request-Id"), first_id);
  EXPECT_NE(backend_.last().http.headers.get("X-Request-Id"), ANALYSIS_ID);

  answer_ok(testing::relay_grant_answer());
  const RelayGrant relay = client_->exchange_relay(ANALYSIS_ID, "v1", TransferTicket("handle-v1"), digest_,
                                                   MediaFailureReason::NETWORK, &credential_);
  EXPECT_EQ(relay.relay_token().reveal(), "relay.token_1");
  const Json body = backend_.last_body();
  EXPECT_EQ(member_names(body),
            (std::set<std::string>{"analysis_request_id", "candidate_id", "transfer_handle", "machine_digest",
                                   "session_token", "delivery_mode", "failure_reason"}));
  // Relay bodies add a fixed delivery_mode and the failure reason's wire name; NETWORK is sent as
  // "media_network".
  EXPECT_EQ(body.at("delivery_mode"), "relay_original");
  EXPECT_EQ(body.at("failure_reason"), "media_network");
  client_->exchange_relay(ANALYSIS_ID, "v1", TransferTicket("handle-v1"), digest_, MediaFailureReason::INTEGRITY);
  // Without a credential the relay body has six members, one fewer than with it.
  EXPECT_EQ(member_names(backend_.last_body()).size(), 6u);
}

// Both ends of a transfer grant's lifetime are judged by the client's own
// clock, read once after the answer arrived, never by the answer's time stamp.
TEST_F(OperationsTest, ATransferGrantLivesAtMostTenMinutesByTheLocalClock) {
  struct Case {
    std::int64_t expires_in_seconds;  // after the answer's time stamp
    std::int64_t local_clock_offset_ms;
    std::string expected;
  };
  // The grant expires at the answer's time stamp plus expires_in, and the remaining time is that
  // expiry minus the local clock; it must be above 0 and at most 600 seconds. With the local clock
  // 59 s behind, 541 leaves 600 s and is sent, while 542 leaves 601 s and is refused. With the
  // clock 45 s ahead, 30 is already past and refused, and 640 leaves 595 s and is sent.
  const std::vector<Case> cases{
      {600, 0, SENT},
      {601, 0, REFUSED},
      {0, 0, REFUSED},
      {-1, 0, REFUSED},
      // A local clock behind the service's: ten minutes from the local clock.
      {600, -59000, REFUSED},
      {541, -59000, SENT},
      {542, -59000, REFUSED},
      // One ahead of it: a grant past the local clock is refused, and one more
      // than ten minutes after the answer's time stamp may still be taken.
      {30, 45000, REFUSED},
      {30, 29000, SENT},
      {640, 45000, SENT},
  };
  for (const Case& c : cases) {
    // The fixture's injected clock is what the client reads as local time.
    clock_ms_ = NOW_MS + c.local_clock_offset_ms;
    answer_ok(testing::transfer_grant_answer(c.expires_in_seconds));
    EXPECT_EQ(outcome([&] { client_->exchange_transfer(ANALYSIS_ID, "v1", TransferTicket("h"), digest_); }), c.expected)
        << c.expires_in_seconds << " " << c.local_clock_offset_ms;
  }
}

TEST_F(OperationsTest, ARelayGrantIsJudgedByTheAnswersOwnTimeStamp) {
  struct Case {
    std::int64_t expires_in_seconds;
    std::string target;
    std::string expected;
  };
  // Relay lifetimes above 120 s are refused, and zero or negative ones end as TICKET_EXPIRED
  // rather than as a protocol error. The target must equal the test relay URL exactly, so the
  // built-in relay URL or a trailing slash is refused.
  const std::vector<Case> cases{
      {120, testing::TEST_RELAY_URL, SENT},
      {121, testing::TEST_RELAY_URL, REFUSED},
      {0, testing::TEST_RELAY_URL, "TICKET_EXPIRED"},
      {-5, testing::TEST_RELAY_URL, "TICKET_EXPIRED"},
      // The relay endpoint follows the configured API host.
      {60, std::string(RELAY_TARGET_URL), REFUSED},
      {60, std::string(testing::TEST_RELAY_URL) + "/", REFUSED},
  };
  // The local clock runs almost a minute ahead; the envelope admits that.
  clock_ms_ = NOW_MS + 59000;
  for (const Case& c : cases) {
    answer_ok(testing::relay_grant_answer(c.expires_in_seconds, c.target));
    EXPECT_EQ(outcome([&] {
                client_->exchange_relay(ANALYSIS_ID, "v1", TransferTicket("h"), digest_, MediaFailureReason::FORBIDDEN);
              }),
              c.expected)
        << c.expires_in_seconds << " " << c.target;
  }
}

TEST_F(OperationsTest, RefusalsOfTheGrantExchangeCarryOnlyTheirCode) {
  // A refusal body holding only its code surfaces as that code.
  answer_with(401, json_of(R"({"code": "AUTH_REQUIRED"})"));
  EXPECT_EQ(outcome([&] { client_->exchange_transfer(ANALYSIS_ID, "v1", TransferTicket("h"), digest_); }),
            "AUTH_REQUIRED");
  answer_with(410, json_of(R"({"code": "TICKET_EXPIRED", "schema_version": 3})"));
  // An extra schema_version member beside the code turns the refusal into a protocol error.
  EXPECT_EQ(outcome([&] { client_->exchange_transfer(ANALYSIS_ID, "v1", TransferTicket("h"), digest_); }), REFUSED);
}

}  // namespace
}  // namespace kovra
