#pragma once
// The backend played in-process: a KovraApiClient whose HTTP client answers
// through an in-process transport, where the service-side envelope peer
// opens each request and a test's responder decides the answer. Every
// request is recorded, opened or not, so a test can say what was sent (or
// that nothing was).

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/kovra_client.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "tests/api/answer_outcome.h"
#include "tests/support/envelope_peer.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"

namespace kovra::testing {

inline constexpr const char* TEST_CURRENT_KEY_ID = "downloader-v3-202609-current";
inline constexpr const char* TEST_NEXT_KEY_ID = "downloader-v3-202609-next";
inline constexpr const char* TEST_API_HOST = "api.kovra.test";
inline constexpr const char* TEST_WEB_HOST = "www.kovra.test";
inline constexpr const char* TEST_RELAY_URL = "https://api.kovra.test/media/downloader/v1/relay";
// 2024-05-01T09:00:00Z: the client's clock and, unless a test says
// otherwise, the time stamp of every answer.
inline constexpr std::int64_t NOW_MS = 1714554000000;
inline constexpr const char* ANALYSIS_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* CLIENT_VERSION = "V2.3";
inline const std::string DIGEST(64, 'a');

// One request as the transport saw it, and as the peer opened it (nothing
// when the test answered without opening).
struct SeenRequest {
  HttpRequest http;
  std::optional<PeerRequest> opened;
  std::string path() const { return http.url.substr(http.url.find('/', 8)); }
};

// Writes the public keys of the two test key pairs for the settings' ring.
class TestKeyFiles {
 public:
  TestKeyFiles() {
    write(current(), public_pem(shared_rsa_key(0)));
    write(next(), public_pem(shared_rsa_key(1)));
  }
  std::filesystem::path current() const { return folder_.path() / "current.pem"; }
  std::filesystem::path next() const { return folder_.path() / "next.pem"; }
  KeyPathRing ring() const { return {{TEST_CURRENT_KEY_ID, current()}, {TEST_NEXT_KEY_ID, next()}}; }

 private:
  static void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  TemporaryFolder folder_;
};

// Settings of a development build pointing at the test hosts.
inline ApiSettings::Options test_settings_options(const TestKeyFiles& keys) {
  ApiSettings::Options options;
  options.base_url = std::string("https://") + TEST_API_HOST;
  options.web_base_url = std::string("https://") + TEST_WEB_HOST;
  options.trusted_test_hosts = {TEST_API_HOST, TEST_WEB_HOST};
  options.public_key_paths = keys.ring();
  options.current_key_id = TEST_CURRENT_KEY_ID;
  options.ca_bundle_path = test_pki().ca_bundle();
  return options;
}

class FakeBackend {
 public:
  // Answers one opened request.
  using Responder = std::function<InProcessAnswer(const PeerRequest&)>;
  // Answers a request without opening it (gateway pages, transport failures).
  using RawResponder = std::function<InProcessAnswer(const HttpRequest&)>;

  FakeBackend() : peer_({{TEST_CURRENT_KEY_ID, shared_rsa_key(0)}, {TEST_NEXT_KEY_ID, shared_rsa_key(1)}}) {}

  InProcessTransport transport() {
    return InProcessTransport([this](const HttpRequest& request) { return handle(request); });
  }

  void respond(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
    raw_responder_ = nullptr;
  }
  void respond_raw(RawResponder responder) {
    std::lock_guard lock(mutex_);
    raw_responder_ = std::move(responder);
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const { return requests().size(); }
  SeenRequest last() const {
    const auto all = requests();
    if (all.empty()) throw std::logic_error("no request was sent");
    return all.back();
  }
  // The body the client sealed into its last request.
  Json last_body() const { return last().opened->body(); }

  // A correct sealed answer carrying `payload`, after `tweak` had its say.
  InProcessAnswer seal(const PeerRequest& request, int status, Json payload,
                       const std::function<void(PeerAnswer&)>& tweak = {}) const {
    PeerAnswer answer = peer_.answer_to(request, status, std::move(payload), answer_time_ms);
    if (tweak) tweak(answer);
    const SealedAnswer sealed = peer_.seal_answer(request, answer);
    return InProcessAnswer{.status = answer.status_code, .headers = sealed.headers, .body = to_bytes(sealed.raw)};
  }

  // A correct sealed answer whose plaintext carries `payload` under
  // `member` ("body" or "error") whatever the status says.
  InProcessAnswer seal_as(const PeerRequest& request, int status, const char* member, const Json& payload) const {
    return seal(request, status, payload, [member](PeerAnswer& answer) {
      Json value = answer.plaintext.contains("body") ? answer.plaintext.at("body") : answer.plaintext.at("error");
      answer.plaintext.erase("body");
      answer.plaintext.erase("error");
      answer.plaintext[member] = std::move(value);
    });
  }

  // The time stamp of answers this backend seals.
  std::atomic<std::int64_t> answer_time_ms = NOW_MS;

 private:
  InProcessAnswer handle(const HttpRequest& request) {
    Responder responder;
    RawResponder raw_responder;
    {
      std::lock_guard lock(mutex_);
      responder = responder_;
      raw_responder = raw_responder_;
    }
    SeenRequest seen{.http = request};
    if (raw_responder) {
      record(seen);
      return raw_responder(request);
    }
    seen.opened = peer_.open_request(seen.path(), request.headers, to_string(request.body));
    record(seen);
    if (!responder) throw std::logic_error("the test set no responder");
    return responder(*seen.opened);
  }

  void record(const SeenRequest& seen) {
    std::lock_guard lock(mutex_);
    requests_.push_back(seen);
  }

  EnvelopePeer peer_;
  mutable std::mutex mutex_;
  Responder responder_;
  RawResponder raw_responder_;
  std::vector<SeenRequest> requests_;
};

// --- answer bodies a correct backend gives -----------------------------------

inline Json quota_object(std::string_view scope, int limit, int used, bool with_reset) {
  Json quota = Json::object();
  quota["scope"] = std::string(scope);
  quota["limit"] = limit;
  quota["used"] = used;
  quota["remaining"] = limit - used;
  if (with_reset) quota["resets_at"] = nullptr;
  return quota;
}

inline Json permanent_quota(bool signed_in, bool with_reset) {
  return signed_in ? quota_object("account_lifetime", 5, 2, with_reset) : quota_object("none", 0, 0, with_reset);
}

inline Json links_object(std::string_view host = TEST_WEB_HOST) {
  Json links = Json::object();
  for (const char* name : {"user_center", "purchase", "renew"}) {
    links[name] = "https://" + std::string(host) + "/" + name;
  }
  return links;
}

// A bootstrap answer in the current quota schema (3) or the older one (2).
inline Json bootstrap_answer(bool signed_in, int schema = 3) {
  Json answer = Json::object();
  answer["server_time"] = "2024-05-01T09:00:00Z";
  Json account = Json::object();
  account["signed_in"] = signed_in;
  account["display_email"] = signed_in ? "user@example.com" : "";
  if (schema == 3) account["subject_id"] = signed_in ? "1234" : "";
  answer["account"] = account;
  answer["entitlement"] = json_of(R"({"mode": "free", "active": true, "expires_at": null})");
  answer["links"] = links_object();
  if (schema == 3) {
    answer["schema_version"] = 3;
    answer["display_quota"] = quota_object("subscriber_daily", 10, 3, true);
    answer["permanent_quota"] = permanent_quota(signed_in, true);
  } else {
    answer["quota"] = quota_object("subscriber_daily", 10, 3, true);
  }
  return answer;
}

inline void add_analysis_figures(Json& answer, bool signed_in, int schema) {
  if (schema == 3) {
    answer["schema_version"] = 3;
    answer["reserved_quota"] = quota_object("subscriber_daily", 10, 4, false);
    answer["display_quota"] = quota_object("subscriber_daily", 10, 3, false);
    answer["permanent_quota"] = permanent_quota(signed_in, false);
  } else {
    answer["quota"] = quota_object("subscriber_daily", 10, 3, false);
  }
}

inline Json analysis_answer(std::string_view request_id = ANALYSIS_ID, bool signed_in = true, int schema = 3) {
  Json answer = json_of(R"({"analysis_receipt": "receipt-1", "kind": "video", "images": [],
                            "ticket_expires_at": "2024-05-01T09:10:00Z",
                            "videos": [{"candidate_id": "v1", "transfer_handle": "handle-v1",
                                        "quality_label": "1080p", "is_original": true, "width": 1920,
                                        "height": 1080, "bitrate_bps": 4000000, "size_bytes": 1234,
                                        "source_order": 0}]})");
  answer["request_id"] = std::string(request_id);
  add_analysis_figures(answer, signed_in, schema);
  return answer;
}

inline Json release_answer(bool released = true, bool signed_in = true, int schema = 3) {
  Json answer = Json::object();
  answer["released"] = released;
  add_analysis_figures(answer, signed_in, schema);
  return answer;
}

// "2024-05-01T09:00:00Z" moved by `seconds`.
inline std::string utc_text_after(std::int64_t seconds) {
  return DateTime::from_unix_ms(NOW_MS + seconds * 1000).iso_text();
}

inline Json transfer_grant_answer(std::int64_t expires_in_seconds = 300) {
  Json answer = Json::object();
  answer["target_url"] = "https://cdn.example.com/v1.mp4";
  answer["expires_at"] = utc_text_after(expires_in_seconds);
  return answer;
}

inline Json relay_grant_answer(std::int64_t expires_in_seconds = 60, std::string target = TEST_RELAY_URL) {
  Json answer = Json::object();
  answer["target_url"] = std::move(target);
  answer["expires_at"] = utc_text_after(expires_in_seconds);
  answer["relay_token"] = "relay.token_1";
  answer["source_binding"] = std::string(64, 'b');
  return answer;
}

// --- the client under test -------------------------------------------------

class BackendTest : public ::testing::Test {
 protected:
  KovraApiClient make_client(ApiSettings::Options options) {
    return KovraApiClient(ApiSettings(options),
                          {.transport = backend_.transport(), .clock_ms = [this] { return clock_ms_.load(); }});
  }
  ApiSettings::Options options() const { return test_settings_options(keys_); }

  // Every opened request is answered with `payload` at `status`.
  void answer_with(int status, const Json& payload) {
    backend_.respond(
        [this, status, payload](const PeerRequest& request) { return backend_.seal(request, status, payload); });
  }
  void answer_ok(const Json& payload) { answer_with(200, payload); }

  MachineDigest digest_{DIGEST};
  SessionCredential credential_{"session-token-1"};
  std::atomic<std::int64_t> clock_ms_ = NOW_MS;
  TestKeyFiles keys_;
  FakeBackend backend_;
  std::unique_ptr<KovraApiClient> client_ = std::make_unique<KovraApiClient>(
      ApiSettings(test_settings_options(keys_)),
      KovraApiClient::Options{.transport = backend_.transport(), .clock_ms = [this] { return clock_ms_.load(); }});
};

}  // namespace kovra::testing
