// The sealed exchange of KovraApiClient against an in-process backend: what
// each request carries besides the operation's own members, the answer cap,
// the status rules, transport failures and the schema pin.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "tests/api/backend_fixture.h"
#include "tests/support/wait_limit.h"

namespace kovra {
namespace {

using testing::ANALYSIS_ID;
using testing::BackendTest;
using testing::CLIENT_VERSION;
using testing::json_of;
using testing::NOW_MS;
using testing::outcome;
using testing::PeerRequest;

// Outcome texts as outcome() reports them; any other result is the error code the client raised.
constexpr const char* REFUSED = "protocol error";
constexpr const char* ACCEPTED = "accepted";

class ExchangeTest : public BackendTest {
 protected:
  // Calls one operation with valid arguments; the backend answers it.
  void call(std::string_view operation, bool signed_in = true) {
    // Only operations that take an optional credential get nullptr when signed out. logout and
    // web_session always pass the credential.
    const SessionCredential* credential = signed_in ? &credential_ : nullptr;
    // The checks are independent ifs, so a name that matches none sends nothing, and
    // backend_.last() still shows the previous request.
    if (operation == "login") client_->login("user@example.com", "secret", CLIENT_VERSION);
    if (operation == "logout") client_->logout(credential_);
    if (operation == "web_session") client_->web_session_ticket(credential_);
    if (operation == "bootstrap") client_->bootstrap(digest_, CLIENT_VERSION, credential);
    if (operation == "analyze")
      client_->analyze(ANALYSIS_ID, digest_, "https://v.example/1", CLIENT_VERSION, credential);
    if (operation == "resume")
      client_->resume(ANALYSIS_ID, digest_, TransferTicket("recovery"), CLIENT_VERSION, credential);
    if (operation == "release") client_->release(ANALYSIS_ID, digest_, AnalysisReceipt("receipt"), credential);
    if (operation == "transfer_exchange") {
      client_->exchange_transfer(ANALYSIS_ID, "v1", TransferTicket("handle"), digest_, credential);
    }
  }

  // A correct answer for whatever operation the request names.
  void answer_every_operation(int schema = 3, bool bootstrap_opts_in = false) {
    // Whether the caller is signed in is read from session_token in the opened body, so each
    // answer matches what its request sent. bootstrap_opts_in adds the error policy confirmation
    // to bootstrap answers only.
    backend_.respond([this, schema, bootstrap_opts_in](const PeerRequest& request) {
      const std::string operation = request.operation();
      const bool signed_in = request.body().contains("session_token");
      Json body;
      if (operation == "login") body = json_of(R"({"session_token": "t", "expires_at": "2024-06-01T00:00:00Z"})");
      if (operation == "logout") body = json_of(R"({"revoked": true})");
      if (operation == "web_session") body = json_of(R"({"ticket": "abcdefghijklmnop", "expires_in": 120})");
      if (operation == "bootstrap") {
        body = testing::bootstrap_answer(signed_in, schema);
        if (bootstrap_opts_in) body["error_policy_version"] = 1;
      }
      if (operation == "analyze" || operation == "resume")
        body = testing::analysis_answer(ANALYSIS_ID, signed_in, schema);
      if (operation == "release") body = testing::release_answer(true, signed_in, schema);
      if (operation == "transfer_exchange") body = testing::transfer_grant_answer();
      return backend_.seal(request, 200, body);
    });
  }

  // The members the exchange added to the operation's own body.
  Json added_members() const {
    // Keeps only the three version members an exchange may add, so the comparison ignores each
    // operation's own fields. The keys are collected in the order the expected strings list them.
    Json added = Json::object();
    const Json body = backend_.last_body();
    for (const char* name : {"error_policy_version", "scheduling_version", "schema_version"}) {
      if (body.contains(name)) added[name] = body.at(name);
    }
    return added;
  }
};

TEST_F(ExchangeTest, AddsWhatEachOperationAsksForAndPostsToItsPath) {
  answer_every_operation();
  struct Case {
    const char* operation;
    const char* path;
    const char* added_before_opt_in;
    const char* added_after_opt_in;
  };
  // Before the opt-in, only bootstrap asks for error_policy_version 1. After a bootstrap answer
  // confirms it, release, analyze and resume ask for it too. login, logout, web_session and
  // transfer_exchange never get a member added.
  const std::vector<Case> cases{
      {"login", "/api/downloader/v1/login", "{}", "{}"},
      {"logout", "/api/downloader/v1/logout", "{}", "{}"},
      {"web_session", "/api/downloader/v1/web-session-ticket", "{}", "{}"},
      {"transfer_exchange", "/api/downloader/v1/transfer-exchange", "{}", "{}"},
      {"bootstrap", "/api/downloader/v1/bootstrap", R"({"error_policy_version":1,"schema_version":3})",
       R"({"error_policy_version":1,"schema_version":3})"},
      {"release", "/api/downloader/v1/release", R"({"schema_version":3})",
       R"({"error_policy_version":1,"schema_version":3})"},
      {"analyze", "/api/downloader/v1/analyze", R"({"scheduling_version":2,"schema_version":3})",
       R"({"error_policy_version":1,"scheduling_version":2,"schema_version":3})"},
      {"resume", "/api/downloader/v1/resume", R"({"scheduling_version":2,"schema_version":3})",
       R"({"error_policy_version":1,"scheduling_version":2,"schema_version":3})"},
  };
  for (const Case& c : cases) {
    call(c.operation);
    EXPECT_EQ(backend_.last().path(), c.path) << c.operation;
    EXPECT_EQ(backend_.last().opened->operation(), c.operation);
    EXPECT_EQ(backend_.last().http.method, "POST");
    EXPECT_EQ(added_members().dump(), c.added_before_opt_in) << c.operation;
  }

  // The opt-in starts only once a bootstrap answer confirms it, so this bootstrap must run before
  // the second pass.
  answer_every_operation(3, /*bootstrap_opts_in=*/true);
  call("bootstrap");
  ASSERT_TRUE(client_->error_policy_enabled());
  for (const Case& c : cases) {
    call(c.operation);
    EXPECT_EQ(added_members().dump(), c.added_after_opt_in) << c.operation;
  }
}

TEST_F(ExchangeTest, OnlyAnalysisAndResumeWaitForTheLongerReadLimit) {
  auto settings = options();
  settings.timeout_seconds = 7.0;
  settings.analysis_timeout_seconds = 95.5;
  // A separate client built with its own limits. Seconds become milliseconds: 95.5 gives 95500 and
  // 7.0 gives 7000.
  auto client = make_client(settings);
  answer_every_operation();
  using std::chrono::milliseconds;
  const auto timeouts_of = [&](auto&& run) {
    run();
    return backend_.last().http.timeouts;
  };
  // Analysis carries per-request timeouts. Only its read limit is raised to the analysis limit;
  // connect, write and pool keep timeout_seconds.
  const auto analysis = timeouts_of([&] { client.analyze(ANALYSIS_ID, digest_, "m", CLIENT_VERSION, &credential_); });
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(analysis->read, milliseconds(95500));
  EXPECT_EQ(analysis->connect, milliseconds(7000));
  EXPECT_EQ(analysis->write, milliseconds(7000));
  EXPECT_EQ(analysis->pool, milliseconds(7000));
  const auto resume =
      timeouts_of([&] { client.resume(ANALYSIS_ID, digest_, TransferTicket("r"), CLIENT_VERSION, &credential_); });
  ASSERT_TRUE(resume.has_value());
  EXPECT_EQ(resume->read, milliseconds(95500));
  // The others run under the client's own limits (set when it was built).
  EXPECT_FALSE(timeouts_of([&] { client.release(ANALYSIS_ID, digest_, AnalysisReceipt("r"), &credential_); }));
  EXPECT_FALSE(timeouts_of([&] { client.bootstrap(digest_, CLIENT_VERSION, &credential_); }));
}

TEST_F(ExchangeTest, SendsTheSealedHeadersAndTheCanonicalWireObjectOnly) {
  answer_every_operation();
  call("bootstrap");
  const HttpRequest request = backend_.last().http;
  EXPECT_EQ(request.url, "https://api.kovra.test/api/downloader/v1/bootstrap");
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    names.push_back(name);
    // The session token travels only inside the sealed body.
    EXPECT_EQ(value.find(credential_.reveal()), std::string::npos) << name;
  }
  // The header names and their order are fixed, and the session token may appear in none of their
  // values.
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "X-Encrypted", "X-Key-Id", "X-Request-Id", "X-Timestamp-Ms",
                                             "X-Session-Key", "Content-Type", "User-Agent", "Accept-Encoding"}));
  EXPECT_EQ(request.headers.get("Accept"), "application/json");
  // The timestamp comes from the fixture's fixed clock, NOW_MS.
  EXPECT_EQ(request.headers.get("X-Timestamp-Ms"), std::to_string(NOW_MS));
  const std::string wire = to_string(request.body);
  EXPECT_TRUE(wire.starts_with(R"({"ciphertext":")")) << wire.substr(0, 20);
  // Parsing and re-serializing the wire body must give back the same bytes, so only the canonical
  // form is sent.
  EXPECT_EQ(wire, canonical_json_bytes(json::parse_strict(wire)));
  // last_body is the opened body, and that is where the session token travels.
  EXPECT_EQ(backend_.last_body().at("session_token"), credential_.reveal());
}

TEST_F(ExchangeTest, ReadsAnAnswerOfTwiceTheCapWholeAndNoMore) {
  auto settings = options();
  // With a cap of 1024 the client reads up to twice that, 2048 bytes. One byte more is refused,
  // even for a gateway page that would otherwise map to GATEWAY_UNAVAILABLE.
  settings.max_response_bytes = 1024;
  auto client = make_client(settings);
  // An unsealed gateway page is judged only after it has been read whole.
  for (const auto& [size, expected] :
       std::vector<std::pair<std::size_t, std::string>>{{2048, "GATEWAY_UNAVAILABLE"}, {2049, REFUSED}}) {
    backend_.respond_raw(
        [size](const HttpRequest&) { return InProcessAnswer{.status = 502, .body = Bytes(size, 'x')}; });
    EXPECT_EQ(outcome([&] { client.logout(credential_); }), expected) << size;
  }
  // The same cap holds for an answer that arrives in many pieces.
  backend_.respond_raw([](const HttpRequest&) {
    // The counter lives in a shared_ptr so every copy of body_source counts the same pieces. Five
    // pieces of 500 bytes make 2500, past 2048, so the answer is refused though no single piece is
    // large. After that an empty piece ends the stream.
    auto pieces = std::make_shared<int>(0);
    return InProcessAnswer{.status = 200,
                           .body_source = [pieces]() { return ++*pieces <= 5 ? Bytes(500, '{') : Bytes(); }};
  });
  EXPECT_EQ(outcome([&] { client.logout(credential_); }), REFUSED);
}

TEST_F(ExchangeTest, AnAnswerMustCarryABodyExactlyWhenItsStatusSucceeded) {
  struct Case {
    int status;
    bool body;  // else an error object
    std::string expected;
  };
  // A successful status needs a body and a failed one needs an error object. A mismatch either way
  // is refused, and a sealed 204 still needs its body.
  const std::vector<Case> cases{
      {200, true, ACCEPTED},         {204, true, ACCEPTED}, {200, false, REFUSED},         {401, true, REFUSED},
      {401, false, "AUTH_REQUIRED"}, {302, true, REFUSED},  {302, false, "AUTH_REQUIRED"},  // a redirect is not
                                                                                            // followed: it is opened
                                                                                            // like any answer
  };
  for (const Case& c : cases) {
    backend_.respond([&](const PeerRequest& request) {
      return c.body ? backend_.seal_as(request, c.status, "body", json_of(R"({"revoked": true})"))
                    : backend_.seal_as(request, c.status, "error", json_of(R"({"code": "AUTH_REQUIRED"})"));
    });
    EXPECT_EQ(outcome([&] { client_->logout(credential_); }), c.expected) << c.status << (c.body ? " body" : " error");
  }
  // An unsealed redirect is no answer of the backend.
  backend_.respond_raw([](const HttpRequest&) {
    // Without an envelope the redirect is refused and Location is never visited.
    return InProcessAnswer{.status = 302, .headers = {{"Location", "https://elsewhere.example/"}}};
  });
  EXPECT_EQ(outcome([&] { client_->logout(credential_); }), REFUSED);
}

TEST_F(ExchangeTest, OnlyABootstrapMayConfirmTheErrorPolicyOptIn) {
  // Each call installs a fresh answer and runs one bootstrap, while the client's opt-in state
  // carries over from call to call.
  const auto bootstrap_with = [&](const char* confirmation) {
    Json answer = testing::bootstrap_answer(true);
    answer["error_policy_version"] = json_of(confirmation);
    answer_ok(answer);
    return outcome([&] { client_->bootstrap(digest_, CLIENT_VERSION, &credential_); });
  };
  EXPECT_EQ(bootstrap_with("1"), ACCEPTED);
  EXPECT_TRUE(client_->error_policy_enabled());
  // Only the integer 1 confirms. A boolean, a float, another number, null or a string is refused
  // and leaves the earlier confirmation in place.
  for (const char* wrong : {"true", "1.0", "2", "null", "\"1\""}) {
    EXPECT_EQ(bootstrap_with(wrong), REFUSED) << wrong;
    EXPECT_TRUE(client_->error_policy_enabled()) << "a refused answer changes nothing";
  }
  // The same member on an analysis answer is refused, because only a bootstrap may confirm the
  // opt-in.
  Json analysis = testing::analysis_answer();
  analysis["error_policy_version"] = 1;
  answer_ok(analysis);
  EXPECT_EQ(outcome([&] { call("analyze"); }), REFUSED);
}

TEST_F(ExchangeTest, TransportFailuresOfTheNetworkAreWorthAnotherTry) {
  // Failures along the network path map to NETWORK_UNSTABLE. TLS configuration, an unsupported
  // URL, cancellation and unclassified failures are refused instead.
  const std::vector<std::pair<HttpFailureKind, std::string>> cases{
      {HttpFailureKind::NAME_RESOLUTION, "NETWORK_UNSTABLE"},
      {HttpFailureKind::CONNECT_FAILED, "NETWORK_UNSTABLE"},
      {HttpFailureKind::CONNECT_TIMEOUT, "NETWORK_UNSTABLE"},
      {HttpFailureKind::WRITE_TIMEOUT, "NETWORK_UNSTABLE"},
      {HttpFailureKind::READ_TIMEOUT, "NETWORK_UNSTABLE"},
      {HttpFailureKind::POOL_TIMEOUT, "NETWORK_UNSTABLE"},
      {HttpFailureKind::TLS_HANDSHAKE, "NETWORK_UNSTABLE"},
      {HttpFailureKind::CERTIFICATE_VERIFICATION, "NETWORK_UNSTABLE"},
      {HttpFailureKind::CONNECTION_CLOSED, "NETWORK_UNSTABLE"},
      {HttpFailureKind::PROTOCOL, "NETWORK_UNSTABLE"},
      {HttpFailureKind::CONTENT_DECODING, "NETWORK_UNSTABLE"},
      {HttpFailureKind::TLS_CONFIGURATION, REFUSED},
      {HttpFailureKind::UNSUPPORTED_URL, REFUSED},
      {HttpFailureKind::CANCELLED, REFUSED},
      {HttpFailureKind::OTHER, REFUSED},
  };
  for (const auto& [kind, expected] : cases) {
    // Before the answer arrives, and while its body streams.
    backend_.respond_raw([kind](const HttpRequest&) -> InProcessAnswer { throw HttpTransportError(kind); });
    EXPECT_EQ(outcome([&] { call("analyze"); }), expected) << to_text(kind);
    backend_.respond_raw([kind](const HttpRequest&) {
      return InProcessAnswer{.status = 200, .body_source = [kind]() -> Bytes { throw HttpTransportError(kind); }};
    });
    EXPECT_EQ(outcome([&] { call("analyze"); }), expected) << to_text(kind) << " while reading";
  }
  // No failed exchange pins the quota schema.
  EXPECT_FALSE(client_->quota_schema_version().has_value());
}

TEST_F(ExchangeTest, PlainGatewayPagesBecomeGatewayErrors) {
  struct Case {
    int status;
    HttpHeaders headers;
    std::string body;
    std::string expected;
  };
  // 502 and 503 become GATEWAY_UNAVAILABLE and 504 and 524 become GATEWAY_TIMEOUT, whatever the
  // body. A bare 500 is refused.
  const std::vector<Case> cases{
      {502, {}, "", "GATEWAY_UNAVAILABLE"},
      {503, {{"Content-Type", "text/html"}}, "<html>busy</html>", "GATEWAY_UNAVAILABLE"},
      {504, {}, "[]", "GATEWAY_TIMEOUT"},
      {524, {}, R"({"error": "timeout"})", "GATEWAY_TIMEOUT"},
      // Traces of the envelope leave the answer to the envelope reader.
      {503, {{"x-encrypted", "3"}}, "", REFUSED},
      {504, {}, R"({"tag": 1})", REFUSED},
      {500, {}, "", REFUSED},
  };
  for (const Case& c : cases) {
    backend_.respond_raw([&c](const HttpRequest&) {
      return InProcessAnswer{.status = c.status, .headers = c.headers, .body = to_bytes(c.body)};
    });
    EXPECT_EQ(outcome([&] { call("bootstrap"); }), c.expected) << c.status << " " << c.body;
  }
  EXPECT_FALSE(client_->quota_schema_version().has_value());
}

TEST_F(ExchangeTest, TheFirstQuotaAnswerPinsTheSchemaForGood) {
  EXPECT_FALSE(client_->quota_schema_version().has_value());
  // The first answer to a quota operation sets the pin, here a bootstrap answered in schema 2.
  answer_every_operation(/*schema=*/2);
  call("bootstrap");
  EXPECT_EQ(client_->quota_schema_version(), 2);
  // Pinned at 2, quota requests stop asking for schema 3.
  call("analyze");
  EXPECT_FALSE(backend_.last_body().contains("schema_version"));
  call("release");
  EXPECT_FALSE(backend_.last_body().contains("schema_version"));

  // A later answer in schema 3, body or refusal, is refused; the pin stays.
  answer_every_operation(/*schema=*/3);
  EXPECT_EQ(outcome([&] { call("analyze"); }), REFUSED);
  answer_with(429, json_of(R"({"code": "ANALYSIS_BUSY", "schema_version": 3})"));
  EXPECT_EQ(outcome([&] { call("analyze"); }), REFUSED);
  // A refusal in schema 2 is read as one.
  answer_with(429, json_of(R"({"code": "ANALYSIS_BUSY"})"));
  EXPECT_EQ(outcome([&] { call("analyze"); }), "ANALYSIS_BUSY");
  // A refusal read under the pin leaves it at 2.
  EXPECT_EQ(client_->quota_schema_version(), 2);
  // Operations outside the quota schema are not judged by it.
  answer_with(401, json_of(R"({"code": "AUTH_REQUIRED"})"));
  EXPECT_EQ(outcome([&] { call("logout"); }), "AUTH_REQUIRED");
}

TEST_F(ExchangeTest, ARefusalPinsTheSchemaItReports) {
  struct Case {
    const char* error;
    std::string expected;
    std::optional<int> pinned;
  };
  // A refusal naming schema 3 pins 3, and one naming none pins 2. An explicit 2 or a string is no
  // valid refusal and pins nothing, while null pins 2 but is still refused.
  const std::vector<Case> cases{
      {R"({"code": "ANALYSIS_BUSY", "schema_version": 3})", "ANALYSIS_BUSY", 3},
      {R"({"code": "ANALYSIS_BUSY"})", "ANALYSIS_BUSY", 2},
      // Null counts as absent for the pin, but is no member of a schema 2 refusal.
      {R"({"code": "ANALYSIS_BUSY", "schema_version": null})", REFUSED, 2},
      {R"({"code": "ANALYSIS_BUSY", "schema_version": 2})", REFUSED, std::nullopt},
      {R"({"code": "ANALYSIS_BUSY", "schema_version": "3"})", REFUSED, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh client for each case, so no earlier pin carries over.
    auto client = make_client(options());
    answer_with(503, json_of(c.error));
    EXPECT_EQ(outcome([&] { client.analyze(ANALYSIS_ID, digest_, "m", CLIENT_VERSION, &credential_); }), c.expected)
        << c.error;
    EXPECT_EQ(client.quota_schema_version(), c.pinned) << c.error;
  }
}

TEST_F(ExchangeTest, AnOptInConfirmedDuringAnExchangeDoesNotWidenWhatItAccepts) {
  // The analysis is built while the opt-in is off; a bootstrap that opts in
  // completes while the analysis waits for its answer.
  std::mutex mutex;
  std::condition_variable changed;
  bool analysis_sent = false;
  bool bootstrap_done = false;
  backend_.respond([&](const PeerRequest& request) {
    if (request.operation() == "bootstrap") {
      Json answer = testing::bootstrap_answer(true);
      answer["error_policy_version"] = 1;
      return backend_.seal(request, 200, answer);
    }
    // Each non-bootstrap request waits here until the bootstrap has finished, which holds the
    // analysis answer back.
    std::unique_lock lock(mutex);
    analysis_sent = true;
    changed.notify_all();
    // If the bootstrap does not finish within WAIT_LIMIT, a plain analysis answer goes back. The
    // thread then still ends, and the final expectation fails instead of hanging.
    if (!changed.wait_for(lock, testing::WAIT_LIMIT, [&] { return bootstrap_done; })) {
      return backend_.seal(request, 200, testing::analysis_answer());  // the bootstrap was held up
    }
    // The refusal carries a policy object, which the analysis, built before the opt-in, did not
    // ask for.
    Json error = json_of(R"({"code": "ANALYSIS_BUSY", "schema_version": 3})");
    error["policy"] = json_of(R"({"version": 1, "category": "capacity", "reason": "CAPACITY_BUSY",
                                  "action": "wait", "retry_after_seconds": 5, "max_attempts": 1,
                                  "message": "稍后再试"})");
    error["policy"]["diagnostic_id"] = ANALYSIS_ID;
    return backend_.seal(request, 503, error);
  });
  std::string analysis_outcome;
  std::thread analysis([&] { analysis_outcome = outcome([&] { call("analyze"); }); });
  {
    std::unique_lock lock(mutex);
    // The bootstrap starts only after the backend holds the analysis request.
    ASSERT_TRUE(changed.wait_for(lock, testing::WAIT_LIMIT, [&] { return analysis_sent; }))
        << "the analysis never reached the service";
  }
  // The bootstrap runs while the analysis is on the wire: the client holds
  // no lock across the network.
  call("bootstrap");
  EXPECT_TRUE(client_->error_policy_enabled());
  {
    // The flag is set under the mutex, so the waiting predicate cannot miss it.
    std::lock_guard lock(mutex);
    bootstrap_done = true;
  }
  changed.notify_all();
  analysis.join();
  EXPECT_EQ(analysis_outcome, REFUSED) << "the analysis asked for no policy";
}

TEST_F(ExchangeTest, ManyThreadsShareOneClient) {
  answer_every_operation();
  std::vector<std::thread> threads;
  std::atomic<int> succeeded = 0;
  for (int i = 0; i < 8; ++i) {
    // Even threads bootstrap and odd ones exchange transfers, all through one client. Exceptions
    // are swallowed, so any failure shows only in the count.
    threads.emplace_back([&, i] {
      const std::string request_id = text::new_uuid4();
      try {
        if (i % 2 == 0) {
          client_->bootstrap(digest_, CLIENT_VERSION, &credential_);
        } else {
          client_->exchange_transfer(request_id, "v1", TransferTicket("h"), digest_, &credential_);
        }
        ++succeeded;
      } catch (const std::exception&) {
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded, 8);
  // The bootstraps pin schema 3, the default of answer_every_operation.
  EXPECT_EQ(client_->quota_schema_version(), 3);
}

TEST_F(ExchangeTest, EachExchangeGetsAFreshRequestIdUnlessTheOperationBringsOne) {
  answer_every_operation();
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    call("logout");
    // A logout brings no request id of its own, so each exchange gets a new canonical UUIDv4 and
    // the three are distinct.
    const std::string id = *backend_.last().http.headers.get("X-Request-Id");
    EXPECT_TRUE(text::is_canonical_uuid4(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 3u);
  call("analyze");
  // Analyze sends its analysis id as the request id.
  EXPECT_EQ(backend_.last().http.headers.get("X-Request-Id"), ANALYSIS_ID);

  // A factory that makes no canonical id makes every exchange refused unsent.
  auto settings = options();
  // A client over the same transport whose factory always yields a non-canonical id.
  KovraApiClient client(ApiSettings(settings), {.transport = backend_.transport(),
                                                .clock_ms = [] { return NOW_MS; },
                                                .request_id_factory = [] { return std::string("not-a-uuid"); }});
  // The request count is unchanged afterwards, so the refusal happens before anything is sent.
  const std::size_t sent = backend_.request_count();
  EXPECT_EQ(outcome([&] { client.logout(credential_); }), REFUSED);
  EXPECT_EQ(backend_.request_count(), sent);
}

}  // namespace
}  // namespace kovra
