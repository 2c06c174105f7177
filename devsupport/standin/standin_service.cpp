#include "devsupport/standin/standin_service.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "app/platform/http_headers.h"
#include "app/services/purchase/purchase_navigation.h"
#include "devsupport/standin/standin_answer_faults.h"
#include "devsupport/standin/standin_documents.h"
#include "devsupport/standin/standin_purchase_pages.h"
#include "devsupport/standin/standin_text.h"
#include "devsupport/standin/standin_wire.h"

namespace kovra::devsupport::standin {
namespace {

namespace fs = std::filesystem;

// Bounds the replay memory: once this many nonces are held, each new one pushes out the oldest, so
// only the most recent 100000 count as seen.
constexpr std::size_t REMEMBERED_NONCES = 100000;
// Paths under this prefix go to the sealed API, and only for POST; any other method on them gets
// 405.
constexpr const char* API_PREFIX = "/api/downloader/v1/";
constexpr const char* MEDIA_PREFIX = "/media/";

// Milliseconds since the epoch from the system clock; used only when the options give no
// `clock_ms`.
std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// mkdtemp replaces the trailing XXXXXX in place, which is why the writable `pattern.data()` buffer
// is passed and `pattern` then holds the created folder's name; a null return means nothing was
// created.
fs::path make_temporary_folder() {
  std::string pattern = (fs::temp_directory_path() / "kovra-standin-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

// The stream state is checked after writing, so a file that cannot be opened and a failed write
// both throw.
void write_text_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool is_local_name(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

ServerResponse text_answer(int status, std::string content_type, std::string body) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::move(content_type)}};
  response.body = std::move(body);
  return response;
}

// The reason goes out twice: as the plain-text body and in X-Standin-Refusal, which `handle`
// copies into the exchange record.
ServerResponse refusal_answer(int status, const std::string& reason) {
  ServerResponse response = text_answer(status, "text/plain; charset=utf-8", reason + "\n");
  response.headers.emplace_back("X-Standin-Refusal", reason);
  return response;
}

// Status and code become the body and content type built by MediaFault::relay_error; the same
// status is the HTTP status.
ServerResponse relay_error_answer(int status, std::string_view code) {
  const MediaFault fault = MediaFault::relay_error(status, code);
  return text_answer(status, fault.content_type, fault.body);
}

// Maps a relay RemoteRefusal code to an HTTP status; any code not listed, such as
// "INVALID_REQUEST", gets 400.
int relay_status(const std::string& code) {
  if (code == "AUTH_REQUIRED") return 401;
  if (code == "ACCOUNT_DISABLED") return 403;
  if (code == "RELAY_TOKEN_EXPIRED") return 410;
  if (code == "RESOURCE_UNAVAILABLE") return 424;
  if (code == "ANALYSIS_BUSY") return 429;
  return 400;
}

// Every field with this name is removed, compared case-insensitively, before at most one is added
// back; an engaged but empty value therefore leaves the header out altogether.
void replace_header(HeaderFields& headers, std::string_view name, const std::optional<std::string>& value) {
  std::erase_if(headers, [&](const auto& field) { return HttpHeaders::names_equal(field.first, name); });
  if (value && !value->empty()) headers.emplace_back(std::string(name), *value);
}

// Applies the header and body changes of a media fault to a served file.
void spoil_media_answer(ServerResponse& response, const MediaFault& fault) {
  // Only engaged overrides touch the response; headers with no override keep what media_response
  // set.
  if (fault.content_type_override) replace_header(response.headers, "Content-Type", fault.content_type_override);
  if (fault.etag_override) replace_header(response.headers, "ETag", fault.etag_override);
  if (fault.content_encoding) replace_header(response.headers, "Content-Encoding", fault.content_encoding);
  if (fault.binding_override) {
    replace_header(response.headers, "X-Kovra-Relay-Resource-Binding", fault.binding_override);
  }
}

// Characters allowed in a relay bearer token; a token with any other character, such as '+', '/'
// or a space, is answered 400 INVALID_REQUEST before the model sees it.
bool is_token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The PKI's ready "localhost" credential serves a stand-in that answers
// under local names only.
bool serves_local_names_only(const StandinOptions& options) {
  // All three must hold: a non-local API or web host, or the payment provider's hosts, need a
  // certificate issued for those names.
  return is_local_name(options.api_host) && is_local_name(options.web_host) && !options.payment_provider;
}

std::vector<std::string> server_certificate_names(const StandinOptions& options) {
  std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
  // The constructor serves this all-local set with the PKI's ready localhost credential instead of
  // issuing a certificate.
  if (serves_local_names_only(options)) return names;
  names = {options.api_host};
  if (options.web_host != options.api_host) names.push_back(options.web_host);
  for (const char* local : {"localhost", "127.0.0.1", "::1"}) {
    if (local != options.api_host && local != options.web_host) names.emplace_back(local);
  }
  if (options.payment_provider) {
    names.emplace_back(purchase::GATEWAY_HOST);
    names.emplace_back(purchase::CASHIER_HOSTS[0]);
  }
  return names;
}

// Placeholder HTML served for the four fixed web paths in `handle` that no purchase page answers.
const char* WEB_PAGE =
    "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Kovra</title></head>"
    "<body><h1>Kovra 本地演示服务</h1><p>这是本地演示服务的占位页面。</p></body></html>\n";

}  // namespace

StandinService::StandinService(StandinOptions options) : options_(std::move(options)), media_(options_.media_folder) {
  // With no folder given, a temporary one is made and owned, so the destructor removes it.
  if (options_.state_dir.empty()) {
    state_dir_ = make_temporary_folder();
    owns_state_dir_ = true;
  } else {
    state_dir_ = options_.state_dir;
    // A folder that keeps keys and sessions is made owner-only.
    if (options_.keep_state) kept_state_.emplace(state_dir_);
    fs::create_directories(state_dir_);
  }
  std::optional<Json> kept;
  if (options_.keep_state) {
    // keep_state with no state_dir is refused, since `kept_state_` is made only for a given
    // folder.
    if (!kept_state_) throw std::invalid_argument("keep_state needs a state folder");
    kept = kept_state_->read();
  }

  const bool local_only = serves_local_names_only(options_);
  const std::vector<std::string> server_names = server_certificate_names(options_);
  std::optional<TlsFiles> kept_tls;
  // Earlier TLS files are looked for only when no PKI is given and a state was read;
  // `reusable_tls` gets the names the current options need.
  if (!options_.pki && kept) kept_tls = kept_state_->reusable_tls(*kept, server_names);
  if (kept_tls) {
    tls_ = std::move(*kept_tls);
  } else {
    const TestPki* pki = options_.pki;
    // Without a given PKI the service makes its own under state_dir/tls; `own_pki_` keeps it alive
    // for the service's lifetime.
    if (!pki) {
      fs::create_directories(state_dir_ / "tls");
      own_pki_ = std::make_unique<TestPki>(state_dir_ / "tls");
      pki = own_pki_.get();
    }
    tls_ = TlsFiles{.ca_file = pki->ca_bundle(),
                    .server = local_only ? pki->localhost() : pki->issue("standin-server", server_names),
                    .wrong_host = pki->wrong_host(),
                    .server_names = server_names};
  }

  // Key precedence: keys from the options, then keys from the kept state, then one new RSA-3072
  // key. The first pair is the current key used by key_id() and public_key_file().
  keys_ = options_.keys;
  if (keys_.empty() && kept) keys_ = kept_state_->read_keys(*kept);
  if (keys_.empty()) keys_.emplace_back(DEFAULT_KEY_ID, generate_rsa_key(3072));
  std::map<std::string, KeyPair> private_keys;
  for (const auto& [key_id, key] : keys_) {
    private_keys.emplace(key_id, key);
    // Every key's public PEM is written as <key id>_public.pem in the state folder; private keys
    // are written only when state is kept.
    write_text_file(state_dir_ / (key_id + "_public.pem"), public_pem(key));
    if (kept_state_) kept_state_->write_private_key(key_id, key);
  }
  peer_ = std::make_unique<EnvelopePeer>(std::move(private_keys));
  announcement_updated_ms_ = now_ms();

  const RequestHandler handler = [this](const ServerRequest& request) { return handle(request); };
  // Builds a main listener on `port`, where 0 picks a free port; both attempts below use it.
  const auto listener = [&](std::uint16_t port) {
    return std::make_unique<TlsTestServer>(TlsServerOptions{.certificate_file = tls_.server.certificate,
                                                            .private_key_file = tls_.server.private_key,
                                                            .port = port},
                                           handler);
  };
  // A kept state listens on its earlier port when it is free: the client
  // binds a partial download to the address it came from, so only the same
  // address lets it go on where it stopped.
  const std::uint16_t kept_port = kept && options_.port == 0 ? kept->value("port", std::uint16_t{0}) : 0;
  // When the kept port is taken, the runtime_error is caught and reported, and the listener falls
  // back to the configured port.
  if (kept_port != 0) {
    try {
      server_ = listener(kept_port);
    } catch (const std::runtime_error&) {
      std::cerr << "kovra-standin: port " << kept_port << " is taken; partial downloads of earlier runs start over"
                << std::endl;
    }
  }
  if (!server_) server_ = listener(options_.port);
  if (options_.tls12_listener) {
    tls12_server_ = std::make_unique<TlsTestServer>(TlsServerOptions{.certificate_file = tls_.server.certificate,
                                                                     .private_key_file = tls_.server.private_key,
                                                                     .protocols = TlsProtocols::TLS_1_2_ONLY},
                                                    handler);
  }
  if (options_.wrong_host_listener) {
    wrong_host_server_ =
        std::make_unique<TlsTestServer>(TlsServerOptions{.certificate_file = tls_.wrong_host.certificate,
                                                         .private_key_file = tls_.wrong_host.private_key},
                                        handler);
  }

  // The grants name addresses that hold the port, so the model comes after
  // the listener; requests that arrive before it are turned away.
  media_base_url_ = options_.media_base_url.empty() ? api_base_url() + "/media" : options_.media_base_url;
  // The model's grant and relay addresses embed port(), so they can only be filled in here, after
  // the main listener exists.
  ModelOptions model_options = options_.model;
  model_options.media_base_url = media_base_url_;
  model_options.relay_url = relay_url();
  // The model refers to the catalogue and media library; `catalogue_` is declared before `model_`,
  // so the model is destroyed first.
  catalogue_ = std::make_unique<Catalogue>(media_, options_.catalogue);
  model_ = std::make_unique<StandinModel>(std::move(model_options), *catalogue_, media_, now_ms());
  AnswerSettings answers = options_.answers;
  answers.web_host = options_.web_host;
  api_ = std::make_unique<StandinApi>(*model_, std::move(answers));
  if (kept) {
    try {
      // Any failure while restoring media or model state becomes a StandinStateError naming the
      // folder, telling the user to remove it.
      restore_generated_media(*kept, media_);
      model_->restore(kept->at("model"));
    } catch (const std::exception& error) {
      throw StandinStateError("the stand-in's state in " + state_dir_.string() + " cannot be used (" + error.what() +
                              "); remove the folder to start afresh");
    }
  }
  // Writes the state right away, so the file records the chosen port and key ids before the first
  // request.
  save_state();
  // Set only after everything above exists; `handle` answers 503 "starting" until then.
  ready_ = true;
}

void StandinService::save_state() {
  // Without kept state there is nothing to write. Only key ids go into the state file; private
  // keys were written separately in the constructor.
  if (!kept_state_) return;
  std::vector<std::string> key_ids;
  for (const auto& [key_id, key] : keys_) key_ids.push_back(key_id);
  // Requests on different listener threads may save at once; this lock makes each
  // snapshot-and-write whole.
  const std::lock_guard lock(save_mutex_);
  kept_state_->write(standin_state_json(state_dir_, port(), key_ids, tls_, model_->snapshot(), media_));
}

StandinService::~StandinService() {
  // Listeners stop before the folder is removed, so no handler still reads from it; removal errors
  // are ignored.
  stop();
  if (owns_state_dir_) {
    std::error_code ignored;
    fs::remove_all(state_dir_, ignored);
  }
}

void StandinService::stop() {
  {
    // The flag is set under `mutex_` so a waiter in wait_for_stop cannot miss the notification; a
    // second call only sets it again.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  for (auto* server : {server_.get(), tls12_server_.get(), wrong_host_server_.get()}) {
    if (server) server->stop();
  }
}

bool StandinService::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // True as soon as stop() has run, false when `limit` passes first; a zero limit just polls the
  // flag.
  return stop_signal_.wait_for(lock, limit, [this] { return stopping_; });
}

void StandinService::keep_state_after_request() {
  // Saving runs in a request's path; a failure is printed and the already computed answer still
  // goes out.
  try {
    save_state();
  } catch (const std::exception& error) {
    std::cerr << "kovra-standin: the state could not be saved: " << error.what() << std::endl;
  }
}

// ---- addresses and files ------------------------------------------------------

std::uint16_t StandinService::port() const { return server_->port(); }

std::string StandinService::api_base_url() const {
  return "https://" + url_host(options_.api_host) + ":" + std::to_string(port());
}

std::string StandinService::web_base_url() const {
  return "https://" + url_host(options_.web_host) + ":" + std::to_string(port());
}

std::string StandinService::relay_url() const { return api_base_url() + RELAY_PATH; }

// Uses the API host with the TLS 1.2 listener's own port; empty when that listener was not asked
// for.
std::optional<std::string> StandinService::tls12_base_url() const {
  if (!tls12_server_) return std::nullopt;
  return "https://" + url_host(options_.api_host) + ":" + std::to_string(tls12_server_->port());
}

std::optional<std::string> StandinService::wrong_host_base_url() const {
  if (!wrong_host_server_) return std::nullopt;
  return "https://" + url_host(options_.api_host) + ":" + std::to_string(wrong_host_server_->port());
}

fs::path StandinService::ca_file() const { return tls_.ca_file; }

// `keys_` always holds at least one pair after the constructor, so front() has an entry.
fs::path StandinService::public_key_file() const { return state_dir_ / (keys_.front().first + "_public.pem"); }

const std::string& StandinService::key_id() const { return keys_.front().first; }

PublicKeyRing StandinService::public_key_ring() const {
  PublicKeyRing ring;
  for (const auto& [key_id, key] : keys_) ring.push_back({key_id, public_pem(key)});
  return ring;
}

// An injected clock lets tests move time; it also drives request skew checks and answer
// timestamps.
std::int64_t StandinService::now_ms() const { return options_.clock_ms ? options_.clock_ms() : system_ms(); }

void StandinService::set_announcement(std::int64_t id, std::string content) {
  const std::lock_guard lock(mutex_);
  announcement_id_ = id;
  announcement_content_ = std::move(content);
  // Every change also moves the announcement's updated_at to now.
  announcement_updated_ms_ = now_ms();
}

std::vector<ExchangeRecord> StandinService::exchanges() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so callers never see the log while a listener appends to
  // it.
  return exchanges_;
}

void StandinService::clear_exchanges() {
  const std::lock_guard lock(mutex_);
  exchanges_.clear();
}

Json StandinService::connection_info() const {
  Json info = Json::object();
  info["api_base_url"] = api_base_url();
  info["web_base_url"] = web_base_url();
  info["web_host"] = options_.web_host;
  info["relay_url"] = relay_url();
  info["media_base_url"] = media_base_url_;
  info["announcement_url"] = web_base_url() + ANNOUNCEMENT_PATH;
  info["ca_file"] = ca_file().string();
  info["public_key_file"] = public_key_file().string();
  info["key_id"] = key_id();
  // Both fingerprints are computed on each call from the current CA file and current key.
  info["ca_sha256"] = certificate_sha256(ca_file());
  info["public_key_sha256"] = public_der_sha256_hex(keys_.front().second);
  if (const auto url = tls12_base_url()) info["tls12_base_url"] = *url;
  if (const auto url = wrong_host_base_url()) info["wrong_host_base_url"] = *url;
  Json accounts = Json::array();
  for (const AccountSpec& account : model_->accounts()) {
    Json entry = Json::object();
    entry["email"] = account.email;
    entry["password"] = account.password;
    entry["entitlement"] = entitlement_text(account.entitlement);
    entry["active"] = account.entitlement_active;
    entry["disabled"] = account.disabled;
    accounts.push_back(std::move(entry));
  }
  // The demo account's e-mail and password are also given as top-level fields beside the full
  // account list.
  const AccountSpec demo = model_->demo_account();
  info["demo_email"] = demo.email;
  info["demo_password"] = demo.password;
  info["accounts"] = std::move(accounts);
  info["state_dir"] = state_dir_.string();
  return info;
}

// ---- routing ------------------------------------------------------------------

void StandinService::log(ExchangeRecord record) {
  {
    // The lock covers only the append; `on_exchange` runs without `mutex_` held, so a callback may
    // call exchanges() without blocking on the non-recursive mutex.
    const std::lock_guard lock(mutex_);
    exchanges_.push_back(record);
  }
  if (options_.on_exchange) options_.on_exchange(record);
}

void StandinService::withdraw_media(const std::string& name) {
  const std::lock_guard lock(mutex_);
  withdrawn_media_.insert(name);
}

void StandinService::restore_media(const std::string& name) {
  const std::lock_guard lock(mutex_);
  withdrawn_media_.erase(name);
}

bool StandinService::is_withdrawn(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  // The set's transparent comparator lets a string_view be looked up without building a string.
  return withdrawn_media_.find(name) != withdrawn_media_.end();
}

ServerResponse StandinService::handle(const ServerRequest& request) {
  // The query is cut off before routing: "/media/a.mp4?x=1" routes as "/media/a.mp4"; without '?'
  // the whole target is kept.
  const std::string path = request.target.substr(0, request.target.find('?'));
  ExchangeRecord record{.method = request.method, .path = path, .range = request.header("Range")};
  ServerResponse response;
  if (!ready_) {
    response = refusal_answer(503, "starting");
  } else if (path.starts_with(API_PREFIX)) {
    response = request.method == "POST" ? sealed_api(request, path, record) : refusal_answer(405, "method not allowed");
  } else if (path == ANNOUNCEMENT_PATH && request.method == "GET") {
    response = announcement(record);
  } else if (path == RELAY_PATH) {
    // Checked before the media branch because the relay path also starts with "/media/". Every
    // method reaches relay(), which answers non-GET/HEAD with 400 INVALID_REQUEST.
    response = relay(request, record);
  } else if (path.starts_with(MEDIA_PREFIX) && (request.method == "GET" || request.method == "HEAD")) {
    // The file name is what follows "/media/": "/media/clip.mp4" looks up "clip.mp4".
    response = media_file(request, path.substr(std::string_view(MEDIA_PREFIX).size()), record);
  } else if (auto page = purchase_page(request, path, options_.web_host)) {
    response = std::move(*page);
  } else if (request.method == "GET" && (path == "/client-session.html" || path == "/user/dashboard" ||
                                         path == "/user/invite" || path == "/user/subscription")) {
    response = text_answer(200, "text/html; charset=utf-8", WEB_PAGE);
  } else {
    response = refusal_answer(404, "not found");
  }
  // Every route's refusal, sealed API or not, reaches the log through its X-Standin-Refusal
  // header.
  record.status = response.status;
  for (const auto& [name, value] : response.headers) {
    if (HttpHeaders::names_equal(name, "X-Standin-Refusal")) record.refusal = value;
  }
  log(std::move(record));
  return response;
}

// ---- the sealed API -------------------------------------------------------------

bool StandinService::seen_before(const Bytes& request_nonce) {
  const std::lock_guard lock(mutex_);
  // A failed insert means the nonce is still remembered, that is, a replay. The deque keeps
  // arrival order so the oldest can be evicted.
  if (!seen_nonces_.insert(request_nonce).second) return true;
  seen_order_.push_back(request_nonce);
  if (seen_order_.size() > REMEMBERED_NONCES) {
    seen_nonces_.erase(seen_order_.front());
    seen_order_.pop_front();
  }
  return false;
}

std::variant<PeerRequest, ServerResponse> StandinService::open_sealed_request(const ServerRequest& request,
                                                                              const std::string& path,
                                                                              const std::string& operation,
                                                                              std::int64_t now,
                                                                              ExchangeRecord& record) {
  PeerRequest opened;
  try {
    // The received bytes must equal the canonical serialisation of the parsed JSON; any other
    // spelling of the same value is refused before the envelope is opened.
    const nlohmann::json wire = nlohmann::json::parse(request.body);
    if (peer_canonical(wire) != request.body) return refusal_answer(400, "wire body is not canonical JSON");
    HttpHeaders headers;
    for (const auto& [name, value] : request.headers) headers.add(name, value);
    opened = peer_->open_request(path, headers, request.body);
  } catch (const PeerRefusal& refusal) {
    return refusal_answer(400, std::string("envelope refused: ") + refusal.what());
  } catch (const std::exception&) {
    return refusal_answer(400, "envelope refused: malformed request");
  }
  // Filled before the later checks, so stale, replayed or mismatched requests still show their id
  // and body in the log.
  record.request_id = opened.request_id;
  record.body = opened.body();
  const std::int64_t skew = now - opened.timestamp_ms;
  // The window is symmetric: with 60000 ms allowed and now 1000000, timestamps from 940000 to
  // 1060000 pass.
  if (skew > options_.max_request_skew_ms || -skew > options_.max_request_skew_ms) {
    return refusal_answer(400, "request time outside the allowed skew");
  }
  // The nonce is recorded before the operation check, so a request refused for naming the wrong
  // operation still uses up its nonce.
  if (seen_before(opened.request_nonce)) return refusal_answer(400, "replayed request");
  if (opened.operation() != operation) return refusal_answer(400, "operation does not match the path");
  return opened;
}

ServerResponse StandinService::sealed_api(const ServerRequest& request, const std::string& path,
                                          ExchangeRecord& record) {
  using Kind = ApiFault::Kind;
  const std::int64_t now = now_ms();
  const std::optional<std::string> operation = operation_of_path(path);
  // An unknown operation path is answered 404 before any envelope work.
  if (!operation) return refusal_answer(404, "unknown operation path");
  record.operation = *operation;
  auto opening = open_sealed_request(request, path, *operation, now, record);
  if (auto* refusal = std::get_if<ServerResponse>(&opening)) return std::move(*refusal);
  const PeerRequest& opened = std::get<PeerRequest>(opening);

  std::optional<ApiFault> fault;
  ApiAnswer answer;
  try {
    // A body that breaks the operation's rules throws RequestRefusal here and is answered 400 with
    // that reason.
    const ApiRequest api_request = api_->read(*operation, opened.request_id, opened.body());
    const auto& token = api_request.traits.session_token;
    // Any header value containing the session token as a substring is refused, whatever the
    // header's name.
    for (const auto& [name, value] : request.headers) {
      if (token && value.find(*token) != std::string::npos) {
        return refusal_answer(400, "session token in a request header");
      }
    }
    // The fault is taken only after the request passed every check, so refused requests leave
    // armed faults in place.
    fault = faults_.take_api(*operation);
    record.faulted = fault.has_value();
    // A gateway page goes out as unsealed HTML and the operation never runs, so the model is
    // untouched.
    if (fault && fault->kind == Kind::GATEWAY_PAGE) {
      return text_answer(fault->status, "text/html", gateway_page_html(fault->status));
    }
    // Remote-error and answer-body faults replace the run; state is saved only after a real run.
    if (fault && fault->kind == Kind::REMOTE_ERROR) {
      answer = api_->error_answer(api_request, *fault->error);
    } else if (fault && fault->kind == Kind::ANSWER_BODY) {
      answer = ApiAnswer{.status = fault->status, .payload = fault->body};
    } else {
      answer = api_->run(api_request, now);
      keep_state_after_request();
    }
  } catch (const RequestRefusal& refusal) {
    return refusal_answer(400, refusal.what());
  }
  record.error_code = answer.code;

  const bool skewed = fault && fault->kind == Kind::SKEWED_TIMESTAMP;
  // A skewed-timestamp fault shifts only the answer's timestamp by `offset_ms`; the request's own
  // time is unchanged.
  PeerAnswer peer_answer =
      peer_->answer_to(opened, answer.status, answer.payload, now + (skewed ? fault->offset_ms : 0));
  if (fault) spoil_before_sealing(peer_answer, *fault, opened);
  const SealedAnswer sealed = peer_->seal_answer(opened, peer_answer);
  ServerResponse response;
  response.status = answer.status;
  for (const auto& [name, value] : sealed.headers) response.headers.emplace_back(name, value);
  response.body = sealed.raw;
  std::optional<ServerResponse> previous;
  {
    const std::lock_guard lock(mutex_);
    // The unspoiled response is stored, and the one it replaces is handed to spoil_after_sealing
    // as `previous`.
    previous = std::exchange(last_sealed_answer_, response);
  }
  if (fault) spoil_after_sealing(response, sealed, *fault, previous);
  // The stall lasts `fault->stall` unless stop() comes first, in which case 503 "stopping" goes
  // out instead of the answer.
  if (fault && fault->kind == Kind::STALL && wait_for_stop(fault->stall)) return refusal_answer(503, "stopping");
  // A held answer waits at its gate; the callback polls the stop flag, and a false result from
  // pass() turns the answer into 503.
  if (fault && fault->kind == Kind::HELD && fault->gate &&
      !fault->gate->pass([this] { return wait_for_stop(std::chrono::milliseconds(0)); })) {
    return refusal_answer(503, "stopping");
  }
  return response;
}

// ---- unsealed routes --------------------------------------------------------------

ServerResponse StandinService::announcement(ExchangeRecord& record) {
  // An armed announcement fault replaces the whole answer with its status, content type and body.
  if (auto answer = faults_.take_announcement()) {
    record.faulted = true;
    return text_answer(answer->status, answer->content_type, answer->body);
  }
  Json document = Json::object();
  {
    // Read under the lock so id, content and time come from the same set_announcement call.
    const std::lock_guard lock(mutex_);
    document["id"] = announcement_id_;
    document["content"] = announcement_content_;
    document["updated_at"] = iso_utc(announcement_updated_ms_);
  }
  return text_answer(200, "application/json; charset=utf-8", document.dump());
}

ServerResponse StandinService::relay(const ServerRequest& request, ExchangeRecord& record) {
  const std::optional<MediaFault> fault = faults_.take_media(MediaRoute::RELAY);
  record.faulted = fault.has_value();
  // A fault with a status answers before the method and token checks.
  if (fault && fault->status) return text_answer(*fault->status, fault->content_type, fault->body);
  if (request.method != "GET" && request.method != "HEAD") return relay_error_answer(400, "INVALID_REQUEST");

  constexpr std::string_view BEARER = "Bearer ";
  const std::string authorization = request.header("Authorization");
  // The prefix is matched case-sensitively: "bearer abc" yields an empty token and 400
  // INVALID_REQUEST.
  const std::string token = authorization.starts_with(BEARER) ? authorization.substr(BEARER.size()) : "";
  if (token.empty() || !std::all_of(token.begin(), token.end(), is_token_character)) {
    return relay_error_answer(400, "INVALID_REQUEST");
  }
  RelayPass pass;
  try {
    pass = model_->open_relay(token, now_ms());
  } catch (const RemoteRefusal& refusal) {
    // The refusal's code is logged and mapped to a status, e.g. RELAY_TOKEN_EXPIRED becomes 410.
    record.error_code = refusal.code();
    return relay_error_answer(relay_status(refusal.code()), refusal.code());
  }
  const std::optional<MediaItem> item = media_.find(pass.media_name);
  // A granted file that is missing or withdrawn answers 424, not 404.
  if (!item || is_withdrawn(pass.media_name)) return relay_error_answer(424, "RESOURCE_UNAVAILABLE");
  // The pass's source binding goes out as a header; a fault's `cut_after_bytes` is handed to
  // media_response for the served bytes.
  ServerResponse response =
      media_response(media_, *item, request, {{"X-Kovra-Relay-Resource-Binding", pass.source_binding}},
                     fault ? fault->cut_after_bytes : std::nullopt);
  if (fault) spoil_media_answer(response, *fault);
  return response;
}

ServerResponse StandinService::media_file(const ServerRequest& request, const std::string& name,
                                          ExchangeRecord& record) {
  const std::optional<MediaFault> fault = faults_.take_media(MediaRoute::MEDIA);
  record.faulted = fault.has_value();
  if (fault && fault->status) return text_answer(*fault->status, fault->content_type, fault->body);
  const std::optional<MediaItem> item = media_.find(name);
  // A missing or withdrawn file answers a plain HTML 404, unlike the relay's 424.
  if (!item || is_withdrawn(name)) {
    return text_answer(404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>");
  }
  ServerResponse response = media_response(media_, *item, request, {}, fault ? fault->cut_after_bytes : std::nullopt);
  if (fault) spoil_media_answer(response, *fault);
  return response;
}

}  // namespace kovra::devsupport::standin
