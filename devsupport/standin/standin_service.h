#pragma once
// The local stand-in of the Kovra backend: one process (or one object in a
// test) that speaks the sealed version-3 API over TLS 1.3 on 127.0.0.1 with a
// per-run test CA, server certificate and RSA-3072 key pair, and serves the
// announcement, the service's web pages, the relay endpoint and the media
// files themselves.
//
//   StandinService service({.model = {...}});        // ephemeral port
//   service.api_base_url();   // "https://127.0.0.1:<port>"
//   service.ca_file();        // the CA bundle a client trusts
//   service.public_key_ring();
//   service.faults().arm_for("analyze", ApiFault::gateway_page(502));
//
// Routes on the listener:
//   POST /api/downloader/v1/<operation>   the sealed API
//   GET  /api/client/v382/announcement    the announcement (unsealed JSON)
//   GET  /media/downloader/v1/relay       the relay endpoint (Bearer relay token)
//   GET  /media/<name>                    media files, with byte ranges and ETags
//   GET  /client-session.html, /user/...  the web pages (the purchase
//        window's pages in standin_purchase_pages.h, placeholders otherwise)
//
// A request the service does not take (not opened, stale, replayed,
// malformed body) is answered unsealed with 400 and the reason in the header
// "X-Standin-Refusal", which the exchange log keeps too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/api/public_key_ring.h"
#include "app/domain/json.h"
#include "devsupport/envelope_peer.h"
#include "devsupport/standin/standin_api.h"
#include "devsupport/standin/standin_catalogue.h"
#include "devsupport/standin/standin_faults.h"
#include "devsupport/standin/standin_media.h"
#include "devsupport/standin/standin_model.h"
#include "devsupport/standin/standin_state.h"
#include "devsupport/test_certificates.h"
#include "devsupport/test_keys.h"
#include "devsupport/tls_test_server.h"

namespace kovra::devsupport::standin {

inline constexpr const char* DEFAULT_KEY_ID = "standin-v3-current";
inline constexpr const char* RELAY_PATH = "/media/downloader/v1/relay";
inline constexpr const char* ANNOUNCEMENT_PATH = "/api/client/v382/announcement";

// One request as the service saw it.
struct ExchangeRecord {
  std::string method;
  std::string path;
  std::string operation;   // of a sealed API request
  std::string request_id;  // the envelope's
  Json body;               // the opened request body
  int status = 0;
  std::string error_code;  // of a sealed refusal
  std::string refusal;     // why a request was not taken
  bool faulted = false;    // an armed fault was applied
  std::string range;       // the Range header of a media or relay request
};

struct StandinOptions {
  // Where the CA file, the public key and the certificates go; a temporary
  // folder, removed with the service, when empty.
  std::filesystem::path state_dir;
  // Keep the key pairs, certificates, accounts, quota, sessions, analyses
  // and generated media in `state_dir` and take them up again at the next
  // start (see standin_state.h); given keys or certificates still win.
  bool keep_state = false;
  std::uint16_t port = 0;  // 0 picks a free port
  // The host named in the API base address and the relay address, and the
  // host of the first-party links (written without a port).
  std::string api_host = "127.0.0.1";
  std::string web_host = "127.0.0.1";
  // Where direct grants point; "<api base>/media" when empty (served here).
  std::string media_base_url;
  // Files served at /media/<name> besides the generated ones; its videos
  // become the renditions of every publication when there are any.
  std::filesystem::path media_folder;
  // The service's key pairs by key id, the current one first (a client may
  // seal under any of them); one new RSA-3072 key under DEFAULT_KEY_ID when
  // empty.
  std::vector<std::pair<std::string, KeyPair>> keys;
  // The certificates to use; the service makes its own in the state folder
  // when none is given.
  const TestPki* pki = nullptr;
  // The service's clock, milliseconds since the epoch (system clock when empty).
  std::function<std::int64_t()> clock_ms;
  std::int64_t max_request_skew_ms = 60000;
  // Extra listeners for transport faults, serving the same routes.
  bool tls12_listener = false;       // TLS 1.2 only
  bool wrong_host_listener = false;  // a certificate for "wrong-host.invalid" only
  // Also answer as the payment provider (its gateway and first cashier
  // host, by the Host of a request); the certificate then names those hosts,
  // which a test maps to this port in its browser.
  bool payment_provider = false;
  ModelOptions model;                // media_base_url and relay_url are filled in
  CatalogueOptions catalogue;
  AnswerSettings answers;  // web_host is filled in
  // Called after every request (from the listener's threads).
  std::function<void(const ExchangeRecord&)> on_exchange;
};

class StandinService {
 public:
  explicit StandinService(StandinOptions options);
  ~StandinService();
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  // Stops every listener (a stalled answer ends at once). Idempotent.
  void stop();

  std::uint16_t port() const;
  std::string api_base_url() const;  // "https://<api host>:<port>"
  std::string web_base_url() const;  // "https://<web host>:<port>"
  const std::string& web_host() const { return options_.web_host; }
  std::string relay_url() const;
  const std::string& media_base_url() const { return media_base_url_; }
  std::optional<std::string> tls12_base_url() const;
  std::optional<std::string> wrong_host_base_url() const;

  const std::filesystem::path& state_dir() const { return state_dir_; }
  std::filesystem::path ca_file() const;
  std::filesystem::path public_key_file() const;  // of the current key
  const std::string& key_id() const;              // the current key id
  // Every public key by key id, as the client's codec takes them.
  PublicKeyRing public_key_ring() const;

  StandinModel& model() { return *model_; }
  FaultPlan& faults() { return faults_; }
  MediaLibrary& media() { return media_; }
  Catalogue& catalogue() { return *catalogue_; }
  std::int64_t now_ms() const;

  void set_announcement(std::int64_t id, std::string content);

  // The media host loses (or gets back) a file the backend still grants:
  // /media/<name> answers 404 and the relay RESOURCE_UNAVAILABLE for it.
  void withdraw_media(const std::string& name);
  void restore_media(const std::string& name);

  std::vector<ExchangeRecord> exchanges() const;
  void clear_exchanges();

  // What a client needs: the addresses, the CA and key files, the key id,
  // the fingerprints of the CA and the current public key (SHA-256) and the
  // accounts (e-mail, password, entitlement), as one JSON object.
  Json connection_info() const;

  // With keep_state, writes the state file now; the service also does so
  // after every sealed request. Changes made through model() by hand are
  // kept from the next call on.
  void save_state();

 private:
  ServerResponse handle(const ServerRequest& request);
  ServerResponse sealed_api(const ServerRequest& request, const std::string& path, ExchangeRecord& record);
  // The request opened and checked, or the refusal to answer with.
  std::variant<PeerRequest, ServerResponse> open_sealed_request(const ServerRequest& request, const std::string& path,
                                                                const std::string& operation, std::int64_t now,
                                                                ExchangeRecord& record);
  ServerResponse announcement(ExchangeRecord& record);
  ServerResponse relay(const ServerRequest& request, ExchangeRecord& record);
  ServerResponse media_file(const ServerRequest& request, const std::string& name, ExchangeRecord& record);
  bool seen_before(const Bytes& request_nonce);
  bool is_withdrawn(std::string_view name) const;
  void log(ExchangeRecord record);
  bool wait_for_stop(std::chrono::milliseconds limit);
  // save_state from a request: a state that cannot be written is reported
  // on standard error and the answer goes out all the same.
  void keep_state_after_request();

  StandinOptions options_;
  std::filesystem::path state_dir_;
  bool owns_state_dir_ = false;
  std::optional<StandinStateFolder> kept_state_;
  std::mutex save_mutex_;
  std::unique_ptr<TestPki> own_pki_;
  TlsFiles tls_;
  std::vector<std::pair<std::string, KeyPair>> keys_;
  std::unique_ptr<EnvelopePeer> peer_;
  MediaLibrary media_;
  std::unique_ptr<Catalogue> catalogue_;
  std::unique_ptr<StandinModel> model_;
  std::unique_ptr<StandinApi> api_;
  std::atomic<bool> ready_{false};
  FaultPlan faults_;
  std::string media_base_url_;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::set<Bytes> seen_nonces_;
  std::deque<Bytes> seen_order_;
  std::optional<ServerResponse> last_sealed_answer_;
  std::vector<ExchangeRecord> exchanges_;
  std::set<std::string, std::less<>> withdrawn_media_;
  std::int64_t announcement_id_ = 1;
  std::string announcement_content_ = "Kovra 本地演示服务运行中";
  std::int64_t announcement_updated_ms_ = 0;

  // Listeners last: they stop (and join their threads) before the rest goes.
  std::unique_ptr<TlsTestServer> server_;
  std::unique_ptr<TlsTestServer> tls12_server_;
  std::unique_ptr<TlsTestServer> wrong_host_server_;
};

}  // namespace kovra::devsupport::standin
