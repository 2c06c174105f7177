#pragma once
// The local stand-in service as the whole client meets it: one service per
// test suite (on an ephemeral port, with the run's test certificates and a
// shared RSA key, so no suite waits for key generation), and clients built
// the way start-up builds them, only with settings that point at the
// stand-in, trust its CA and its public key, and share its hand-set clock.
//
// Tests of one suite share the service's state, so each test signs in with
// an account of its own (new_account) where quota or session state matters,
// and the clock only ever moves forward.

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/kovra_client.h"
#include "app/api/settings.h"
#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/transfers/http_transfer.h"
#include "devsupport/standin/standin_service.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"
#include "tests/support/wait_limit.h"

namespace kovra::integration {

namespace standin = devsupport::standin;

inline constexpr std::int64_t START_MS = 1788228000000;  // 2026-09-01T02:00:00Z
inline constexpr const char* CLIENT_VERSION = "V2.3";
inline constexpr const char* DEMO_EMAIL = "demo@kovra.test";
inline constexpr const char* DEMO_PASSWORD = "kovra-demo-2026";
inline constexpr const char* ACCOUNT_PASSWORD = "integration-pass-1";
// Large enough that a download takes several reads of the engine's chunk.
inline constexpr std::uint64_t VIDEO_BYTES = 192 * 1024;
inline constexpr const char* VIDEO_LINK = "9.99 复制打开抖音，看看作品 https://v.douyin.com/integration/ 一起来看";

inline const MachineDigest& machine_digest() {
  static const MachineDigest digest(std::string(64, 'c'));
  return digest;
}

// The code of the ClientError that `call` raises ("PROTOCOL_ERROR" for a
// ProtocolError), or "accepted" when it raises nothing.
inline std::string outcome(const std::function<void()>& call) {
  try {
    call();
    return "accepted";
  } catch (const ClientError& error) {
    return std::string(to_text(error.code()));
  }
}

// The transfer engine as the program builds it, aimed at the stand-in: it
// trusts the stand-in's CA and relays through `relay_endpoint`.
inline transfers::HttpTransferOptions standin_transfer_options(const std::filesystem::path& ca_file,
                                                               const std::string& relay_endpoint,
                                                               std::size_t chunk_size) {
  transfers::HttpTransferOptions options;
  // Only a fault ends an exchange with the stand-in: a slow machine meets
  // the wait limit.
  options.timeout = testing::WAIT_LIMIT;
  options.chunk_size = chunk_size;
  options.address_policy = transfers::AddressPolicy::admitting_loopback();
  options.ca_bundle = ca_file;
  options.relay_endpoint = relay_endpoint;
  // Grants name 127.0.0.1 itself: nothing is ever looked up.
  options.resolver = [](const std::string&) -> std::vector<std::string> {
    throw transfers::NameResolutionError(EAI_NONAME);
  };
  // The manager's control callback does every wait of a download.
  options.pause_step = [](const transfers::ControlEvent*) {
    throw std::logic_error("a test transfer waited for real");
  };
  return options;
}

class StandinBackend {
 public:
  // `answers` changes how the service answers (an older quota schema, no
  // error-policy confirmation).
  explicit StandinBackend(standin::AnswerSettings answers = {}) : service_(options(std::move(answers))) {}

  standin::StandinService& service() { return service_; }
  standin::FaultPlan& faults() { return service_.faults(); }
  std::int64_t now_ms() const { return now_ms_.load(); }
  void advance(std::int64_t ms) { now_ms_ += ms; }

  // Settings as start-up makes them, pointed at `base_url` (the stand-in's
  // API address unless given) and at the stand-in's web pages.
  ApiSettings settings(std::optional<std::string> base_url = std::nullopt) const {
    ApiSettings::Options options;
    options.base_url = base_url.value_or(service_.api_base_url());
    options.web_base_url = base_url.value_or(service_.web_base_url());
    options.trusted_test_hosts = {"127.0.0.1"};
    options.public_key_paths = KeyPathRing{{service_.key_id(), service_.public_key_file()}};
    options.current_key_id = service_.key_id();
    options.ca_bundle_path = service_.ca_file();
    // Only a fault ends an exchange with the stand-in: a slow machine meets
    // the wait limit, and a fault that hangs still fails its test.
    options.timeout_seconds = static_cast<double>(testing::WAIT_LIMIT.count());
    options.analysis_timeout_seconds = static_cast<double>(testing::WAIT_LIMIT.count());
    return ApiSettings(options);
  }

  std::shared_ptr<KovraApiClient> client(std::optional<std::string> base_url = std::nullopt) {
    return std::make_shared<KovraApiClient>(settings(std::move(base_url)),
                                            KovraApiClient::Options{.clock_ms = [this] { return now_ms(); }});
  }

  // A new subscriber account no other test uses, with room in its quota.
  std::string new_account(const std::function<void(standin::AccountSpec&)>& change = {}) {
    static std::atomic<int> counter{0};
    const int number = ++counter;
    standin::AccountSpec account{.email = "it-" + std::to_string(number) + "@kovra.test",
                                 .password = ACCOUNT_PASSWORD,
                                 .subject_id = std::to_string(20000 + number),
                                 .entitlement_expires_ms = START_MS + 365LL * 24 * 3600 * 1000,
                                 .daily_limit = 50,
                                 .lifetime_limit = 5};
    if (change) change(account);
    service_.model().add_account(account);
    return account.email;
  }

  // The bytes the stand-in serves for a media address or name.
  std::string media_bytes(const std::string& url_or_name) {
    const std::string name = url_or_name.substr(url_or_name.rfind('/') + 1);
    const auto item = service_.media().find(name);
    if (!item) throw std::logic_error("the stand-in holds no such media file");
    return service_.media().bytes(*item);
  }

 private:
  standin::StandinOptions options(standin::AnswerSettings answers) {
    standin::StandinOptions options;
    options.answers = std::move(answers);
    options.pki = &testing::test_pki();
    options.keys = {{"standin-integration-current", testing::shared_rsa_key(0)}};
    options.clock_ms = [this] { return now_ms(); };
    options.tls12_listener = true;
    options.wrong_host_listener = true;
    options.catalogue = {.video_bytes = VIDEO_BYTES, .image_bytes = 4096};
    return options;
  }

  std::atomic<std::int64_t> now_ms_{START_MS};
  standin::StandinService service_;
};

// A test fixture whose suite shares one stand-in: made before the suite's
// first test, stopped after its last; faults a test left armed are cleared.
// A suite that needs the service to answer otherwise declares its own
// SetUpTestSuite calling start_backend.
class SharedStandin : public ::testing::Test {
 public:
  static void SetUpTestSuite() { start_backend({}); }
  static void TearDownTestSuite() { backend_.reset(); }
  static void start_backend(standin::AnswerSettings answers) {
    backend_ = std::make_unique<StandinBackend>(std::move(answers));
  }

 protected:
  void TearDown() override { backend_->faults().clear(); }
  static StandinBackend& backend() { return *backend_; }
  static standin::StandinService& service() { return backend_->service(); }

 private:
  static inline std::unique_ptr<StandinBackend> backend_;
};

}  // namespace kovra::integration
