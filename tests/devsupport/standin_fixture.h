/*
 * Runs a StandinService in-process and pairs it with the client's V3EnvelopeCodec and two
 * HttpClients: a content-decoding one for sealed API posts and a non-decoding one for plain GETs.
 * A request is sealed, posted, and returned raw together with the exchange that can open it. The
 * typed helpers build request bodies as the client does and read answers through the client's own
 * contracts. One atomic millisecond clock, moved only by advance, is read by the service and by
 * the codec. The codec adds a separate client offset, so the two sides can be set apart.
 */
#pragma once
// A stand-in service run in-process on an ephemeral port, and a minimal
// client of its own: the client's envelope codec and HTTP client, without
// the backend client, so that these tests see the service's answers as they
// travel. Service and client share one hand-set clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/contracts.h"
#include "app/api/envelope.h"
#include "app/api/v3_envelope.h"
#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/platform/http_client.h"
#include "devsupport/standin/standin_service.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"

namespace kovra {

namespace standin = devsupport::standin;

inline constexpr std::int64_t STANDIN_START_MS = 1788228000000;  // 2026-09-01T02:00:00Z, 10:00 in UTC+8
inline constexpr const char* MACHINE_DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr const char* CLIENT_VERSION = "V2.3";
inline constexpr const char* DEMO_EMAIL = "demo@kovra.test";
inline constexpr const char* DEMO_PASSWORD = "kovra-demo-2026";
inline constexpr const char* FREE_EMAIL = "free@kovra.test";
inline constexpr const char* FREE_PASSWORD = "kovra-free-2026";
inline constexpr std::uint64_t TEST_VIDEO_BYTES = 48 * 1024;

// Only two operations have paths that differ from their names. Every other name becomes the last
// segment, e.g. "login" gives /api/downloader/v1/login.
inline std::string path_of(std::string_view operation) {
  if (operation == "web_session") return "/api/downloader/v1/web-session-ticket";
  if (operation == "transfer_exchange") return "/api/downloader/v1/transfer-exchange";
  return "/api/downloader/v1/" + std::string(operation);
}

// One answer as it arrived.
struct RawAnswer {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // Gives "" for an absent header, so tests compare against "" to assert that a header is missing.
  std::string header(std::string_view name) const { return headers.value_or(name, ""); }
};

class StandinHarness {
 public:
  // with_defaults fills the PKI, keys, clock and catalogue sizes before the service is built from
  // the options.
  explicit StandinHarness(standin::StandinOptions options = {}) : service_(with_defaults(std::move(options))) {}

  standin::StandinService& service() { return service_; }
  standin::FaultPlan& faults() { return service_.faults(); }
  // Moves the service and the codec together, since both clocks read now_ms_.
  void advance(std::int64_t ms) { now_ms_ += ms; }
  std::int64_t now() const { return now_ms_; }
  // Moves the client's clock away from the service's.
  void set_client_offset(std::int64_t ms) { client_offset_ms_ = ms; }

  // Seals `body` for `operation`, posts it to `post_path` (the operation's
  // own path by default) and returns the answer unopened, with the exchange
  // to open it.
  RawAnswer post(std::string_view operation, const Json& body, std::optional<V3EnvelopeExchange>& exchange,
                 const std::string& request_id = text::new_uuid4(), std::optional<std::string> post_path = {}) {
    // The request is always sealed with the operation's own path. A different post_path therefore
    // delivers it to a path that disagrees with the sealed one.
    SealedV3Request sealed = codec_.seal_request(
        {.operation = operation, .method = "POST", .path = path_of(operation), .request_id = request_id, .body = body});
    RawAnswer answer = post_sealed(sealed, post_path.value_or(path_of(operation)));
    // The exchange is handed back through the out-parameter only after a successful send. If
    // sending throws, it stays empty.
    exchange.emplace(std::move(sealed.exchange()));
    return answer;
  }

  RawAnswer post_sealed(const SealedV3Request& sealed, const std::string& path) {
    HttpRequest request{.method = "POST", .url = service_.api_base_url() + path, .headers = sealed.headers()};
    // The wire body is sent in canonical JSON form, as the client sends it.
    request.body = to_bytes(canonical_json_bytes(sealed.wire_body()));
    return send(std::move(request));
  }

  // One whole sealed exchange; the opening's ProtocolError passes out.
  OpenedResponse call(std::string_view operation, const Json& body, const std::string& request_id = text::new_uuid4()) {
    std::optional<V3EnvelopeExchange> exchange;
    const RawAnswer answer = post(operation, body, exchange, request_id);
    // post has filled exchange if it returned. Any ProtocolError from parsing or opening
    // propagates to the caller.
    return open(answer, *exchange);
  }

  OpenedResponse open(const RawAnswer& answer, V3EnvelopeExchange& exchange) {
    const Json wire = codec_.parse_response_wire(answer.body);
    return codec_.open_response(exchange, answer.status, answer.headers, wire);
  }

  RawAnswer get(const std::string& url, HttpHeaders headers = {}, std::string method = "GET") {
    // Uses the non-decoding client, so the body is exactly the bytes the server sent, whatever the
    // content encoding.
    return send(HttpRequest{.method = std::move(method), .url = url, .headers = std::move(headers)}, media_http_);
  }

  // ---- request bodies, as the client builds them ----

  static Json login_body(std::string_view email, std::string_view password) {
    return {{"email", std::string(email)}, {"password", std::string(password)}, {"client_version", CLIENT_VERSION}};
  }
  static Json bootstrap_body(const std::optional<std::string>& token) {
    Json body = {{"machine_digest", MACHINE_DIGEST},
                 {"client_version", CLIENT_VERSION},
                 {"platform", "windows"},
                 {"error_policy_version", 1},
                 {"schema_version", 3}};
    // The session token is added only when given; without it this is the anonymous bootstrap.
    if (token) body["session_token"] = *token;
    return body;
  }
  static Json analyze_body(const std::string& request_id, std::string_view material, const std::string& token) {
    return {{"request_id", request_id},
            {"machine_digest", MACHINE_DIGEST},
            {"material", std::string(material)},
            {"client_version", CLIENT_VERSION},
            {"scheduling_version", 2},
            {"error_policy_version", 1},
            {"schema_version", 3},
            {"session_token", token}};
  }
  static Json release_body(const std::string& request_id, const std::string& receipt, const std::string& token) {
    return {{"request_id", request_id},    {"machine_digest", MACHINE_DIGEST},
            {"analysis_receipt", receipt}, {"error_policy_version", 1},
            {"schema_version", 3},         {"session_token", token}};
  }
  static Json transfer_body(const std::string& request_id, const std::string& candidate_id, const std::string& handle,
                            const std::string& token, std::optional<std::string> failure_reason = {}) {
    Json body = {{"analysis_request_id", request_id},
                 {"candidate_id", candidate_id},
                 {"transfer_handle", handle},
                 {"machine_digest", MACHINE_DIGEST},
                 {"session_token", token}};
    // A failure reason turns the request into a relay request by adding delivery_mode
    // relay_original. exchange_relay passes "media_forbidden".
    if (failure_reason) {
      body["delivery_mode"] = "relay_original";
      body["failure_reason"] = *failure_reason;
    }
    return body;
  }

  // ---- whole operations, read with the client's answer contracts ----

  std::string login(std::string_view email = DEMO_EMAIL, std::string_view password = DEMO_PASSWORD) {
    // Returns the revealed session credential, which later calls pass as session_token.
    return parse_login(*call("login", login_body(email, password)).body()).credential().reveal();
  }

  AccountSnapshot bootstrap(const std::optional<std::string>& token) {
    Json body = *call("bootstrap", bootstrap_body(token)).body();
    body.erase("error_policy_version");
    // The answer's error_policy_version member was erased just above, so parse_bootstrap never
    // sees it.
    return parse_bootstrap(body, token.has_value(), service_.web_host());
  }

  AnalysisResult analyze(const std::string& token, std::string_view material,
                         const std::string& request_id = text::new_uuid4()) {
    return parse_analysis(*call("analyze", analyze_body(request_id, material, token), request_id).body(), request_id,
                          true);
  }

  AnalysisRelease release(const std::string& token, const AnalysisResult& analysis) {
    const std::string& id = analysis.request_id();
    return parse_release(*call("release", release_body(id, analysis.analysis_receipt().reveal(), token), id).body(),
                         true);
  }

  TransferGrant exchange_transfer(const std::string& token, const AnalysisResult& analysis,
                                  const VideoCandidate& video) {
    const OpenedResponse opened = call("transfer_exchange", transfer_body(analysis.request_id(), video.candidate_id(),
                                                                          video.transfer_handle().reveal(), token));
    // The transfer grant is judged against the client's own time, offset included. A
    // set_client_offset therefore changes how this grant's times look to the client.
    return parse_transfer_grant(*opened.body(), utc_instant_from_unix_ms(now_ms_ + client_offset_ms_));
  }

  RelayGrant exchange_relay(const std::string& token, const AnalysisResult& analysis, const VideoCandidate& video) {
    const OpenedResponse opened =
        call("transfer_exchange", transfer_body(analysis.request_id(), video.candidate_id(),
                                                video.transfer_handle().reveal(), token, "media_forbidden"));
    // The relay grant is judged against the answer's own timestamp instead, so the client offset
    // plays no part here.
    return parse_relay_grant(*opened.body(), utc_instant_from_unix_ms(*opened.timestamp_ms()), service_.relay_url());
  }

 private:
  // The test PKI is always used. A single shared RSA key is used unless keys were given. Catalogue
  // sizes are replaced only while video_bytes is still the library default: a test that set
  // video_bytes keeps its image_bytes, while one that set only image_bytes gets 4096.
  standin::StandinOptions with_defaults(standin::StandinOptions options) {
    options.pki = &testing::test_pki();
    if (options.keys.empty()) options.keys = {{"standin-test-current", testing::shared_rsa_key(0)}};
    // The service reads the harness clock on each call rather than copying it.
    options.clock_ms = [this] { return now_ms_.load(); };
    if (options.catalogue.video_bytes == standin::CatalogueOptions{}.video_bytes) {
      options.catalogue.video_bytes = TEST_VIDEO_BYTES;
      options.catalogue.image_bytes = 4096;
    }
    return options;
  }

  static HttpClientOptions client_options(const standin::StandinService& service, bool decode_content) {
    HttpClientOptions options = testing::test_client_options();
    options.tls.ca_bundle = service.ca_file();
    options.decode_content = decode_content;
    return options;
  }

  RawAnswer send(HttpRequest request) { return send(std::move(request), api_http_); }

  static RawAnswer send(HttpRequest request, HttpClient& http) {
    HttpResponse response = http.send(std::move(request));
    RawAnswer answer{.status = response.status(), .headers = response.headers()};
    // Every answer body is read up to a 64 MiB limit.
    answer.body = to_string(response.read_all(64 * 1024 * 1024));
    return answer;
  }

  // Declared before service_ and codec_ because members initialize in declaration order, and both
  // clocks read these values.
  std::atomic<std::int64_t> now_ms_{STANDIN_START_MS};
  std::atomic<std::int64_t> client_offset_ms_{0};
  standin::StandinService service_;
  // Must follow service_: its initializer reads the service's public key ring and current key id.
  V3EnvelopeCodec codec_{service_.public_key_ring(), {.current_key_id = service_.key_id(), .clock_ms = [this] {
                                                        return now_ms_ + client_offset_ms_;
                                                      }}};
  // Content decoding on, so sealed answers reach the codec decoded.
  HttpClient api_http_{client_options(service_, true)};
  // Content decoding off, for media, relay and announcement GETs.
  HttpClient media_http_{client_options(service_, false)};
};

}  // namespace kovra
